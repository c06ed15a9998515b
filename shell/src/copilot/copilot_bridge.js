// The Copilot pane's bridge: installed at document start in every document of the pane, it
// answers the desktop program's questions about the page through window.__qorCopilot. It never
// calls the program; an evaluated operation's value is the only channel. Every finder fails
// closed: what cannot be found is reported missing, never assumed. Text lengths are counted in
// UTF-16 code units, the page's own measure.
(function () {
  'use strict';
  if (window.__qorCopilot) return;
  var now = function () {
    return Date.now();
  };

  // The app's host and the sign-in hosts, written in by the pane when it installs the script.
  var HOSTS = /*pane-hosts*/ { app: '', signIn: [] };

  var ANSWER_MIN_PROSE = 40;
  var GUTTER_MIN_LINES = 3;
  var GUTTER_MAX_BLOCKS = 4000;
  var ARTIFACT_MIN_PX = 64;
  var ARTIFACT_MAX_BYTES = 4 * 1024 * 1024;
  // Where the web app's own icons come from: images from there are never the answer's.
  var ARTIFACT_CHROME_HOSTS = [
    'res.cdn.office.net',
    'static2.sharepointonline.com',
    'static.microsoft',
  ];
  var ARTIFACT_CHROME_PATHS = ['/assets/', '/item-types/', '/icons/', '/icon/'];

  // The quiet clock: the last change anywhere in the document. The document itself is watched,
  // not its body: this script runs before a body exists.
  var quiet = { at: now() };
  try {
    new MutationObserver(function () {
      quiet.at = now();
    }).observe(document, { childList: true, subtree: true, characterData: true });
  } catch (e) {
    /* no observer: the clock keeps the install time */
  }
  window.__qorQuiet = quiet;
  window.__qorLoadedAt = now();

  var net = {
    inflight: 0,
    uploads: 0,
    uploadsInflight: 0,
    lastUploadStartAt: 0,
    lastUploadEndAt: 0,
    failures: 0,
    wrapped: false,
    open: {},
    seq: 0,
  };
  window.__qorNet = net;
  // Artifacts are read through the page's own fetch as it was, so reading one never counts as a
  // request the upload wait would hold the next send for.
  var rawFetch = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  var personTouchedAt = 0;

  function isUploadBody(body) {
    try {
      if (body === undefined || body === null || body === '') return false;
      if (typeof FormData !== 'undefined' && body instanceof FormData) return true;
      if (typeof File !== 'undefined' && body instanceof File) return true;
      if (typeof Blob !== 'undefined' && body instanceof Blob) return true;
      if (typeof ArrayBuffer !== 'undefined' && body instanceof ArrayBuffer) return true;
      return false;
    } catch (e) {
      return false;
    }
  }
  function looksLikeUpload(input, init) {
    try {
      if (init && isUploadBody(init.body)) return true;
      var type = null;
      if (init && init.headers && typeof init.headers.get === 'function')
        type = init.headers.get('content-type');
      if (
        !type &&
        typeof Request !== 'undefined' &&
        input instanceof Request &&
        input.headers &&
        typeof input.headers.get === 'function'
      )
        type = input.headers.get('content-type');
      type = String(type || '').toLowerCase();
      return (
        type.indexOf('multipart/form-data') >= 0 || type.indexOf('application/octet-stream') >= 0
      );
    } catch (e) {
      return false;
    }
  }
  function netStarted(upload) {
    var token = ++net.seq;
    net.open[token] = now();
    net.inflight++;
    if (upload) {
      net.uploads++;
      net.uploadsInflight++;
      net.lastUploadStartAt = now();
    }
    return token;
  }
  function netEnded(upload, ok, token) {
    delete net.open[token];
    net.inflight = Math.max(0, net.inflight - 1);
    if (upload) {
      net.uploadsInflight = Math.max(0, net.uploadsInflight - 1);
      net.lastUploadEndAt = now();
    }
    if (!ok) net.failures++;
  }
  function freshInflight(ms) {
    var n = 0,
      t = now();
    for (var k in net.open) if (t - net.open[k] < ms) n++;
    return n;
  }
  try {
    if (typeof window.fetch === 'function') {
      var savedFetch = window.fetch;
      window.fetch = function (input, init) {
        var upload = looksLikeUpload(input, init);
        var token = netStarted(upload);
        var done = false;
        var end = function (ok) {
          if (!done) {
            done = true;
            netEnded(upload, ok, token);
          }
        };
        try {
          return savedFetch.apply(this, arguments).then(
            function (r) {
              end(true);
              return r;
            },
            function (e) {
              end(false);
              throw e;
            },
          );
        } catch (e) {
          end(false);
          throw e;
        }
      };
    }
    if (
      typeof XMLHttpRequest !== 'undefined' &&
      typeof XMLHttpRequest.prototype.send === 'function'
    ) {
      var savedSend = XMLHttpRequest.prototype.send;
      XMLHttpRequest.prototype.send = function (body) {
        var upload = isUploadBody(body);
        var token = netStarted(upload);
        var xhr = this,
          done = false;
        try {
          xhr.addEventListener('loadend', function () {
            if (!done) {
              done = true;
              netEnded(upload, xhr.status > 0 && xhr.status < 400, token);
            }
          });
        } catch (e) {
          /* stays counted as open */
        }
        try {
          return savedSend.apply(this, arguments);
        } catch (e) {
          if (!done) {
            done = true;
            netEnded(upload, false, token);
          }
          throw e;
        }
      };
    }
    net.wrapped = true;
  } catch (e) {
    net.wrapped = false;
  }

  var CHECKS = [
    [
      '#m365-chat-editor-target-element',
      'composer',
      'visible',
      'always',
      'live',
      'the composer itself, by its own id',
    ],
    [
      '[role="textbox"][aria-label="Message Copilot"]',
      'composer',
      'visible',
      'always',
      'live',
      'the same element by label; English-dependent',
    ],
    [
      '.fai-EditorInput__input',
      'composer',
      'visible',
      'always',
      'live',
      'the one human-written class among the atomics',
    ],
    [
      '[contenteditable="true"][role="textbox"]',
      'composer',
      'visible',
      'fallback',
      'guess',
      'generic fallback',
    ],
    ['[contenteditable="true"]', 'composer', 'visible', 'fallback', 'guess', 'generic fallback'],
    ['[role="textbox"]', 'composer', 'visible', 'fallback', 'guess', 'generic fallback'],
    [
      'textarea',
      'composer',
      'visible',
      'fallback',
      'guess',
      'generic fallback; this page has none',
    ],
    [
      'button[aria-label="Send"]',
      'submit',
      'shown',
      'typing',
      'live',
      'mounted only while the composer has text',
    ],
    [
      'button[aria-label^="Send" i]',
      'submit',
      'shown',
      'fallback',
      'guess',
      'prefix fallback for a relabelled button',
    ],
    [
      'button[data-testid="submit-button"]',
      'submit',
      'shown',
      'fallback',
      'guess',
      'generic fallback; no testid on this page',
    ],
    ['button[type="submit"]', 'submit', 'shown', 'fallback', 'guess', 'generic fallback'],
    [
      'button[aria-label="Stop generating"]',
      'stop',
      'shown',
      'answering',
      'live',
      'the busy signal; absent when idle',
    ],
    ['button[aria-label^="Stop" i]', 'stop', 'shown', 'fallback', 'guess', 'prefix fallback'],
    ['button[aria-label="Cancel" i]', 'stop', 'shown', 'fallback', 'guess', 'generic fallback'],
    [
      '[data-testid="markdown-reply"]',
      'response',
      'any',
      'after-answer',
      'live',
      'the rendered answer; aria-hidden on purpose, so never furniture',
    ],
    [
      '[role="article"]',
      'response',
      'any',
      'after-answer',
      'live',
      'one per turn in the role=feed transcript',
    ],
    [
      '[data-testid="CopyButtonTestId"]',
      'response',
      'any',
      'after-answer',
      'live',
      'completion signal, and the fallback anchor for response()',
    ],
    [
      'button[aria-label^="Try Again Used" i]',
      'answeredWith',
      'any',
      'after-answer',
      'live',
      'carries which model actually answered',
    ],
    [
      'img[src^="blob:"], img[src^="data:"]',
      'artifact',
      'any',
      'fallback',
      'guess',
      'guess: a generated image held as a blob or inlined in the answer',
    ],
    [
      'a[download], a[href^="blob:"]',
      'artifact-link',
      'any',
      'fallback',
      'guess',
      'guess: a file the answer offers; the download route catches these by their bytes, not by this',
    ],
    [
      '#gptModeSwitcher',
      'model',
      'any',
      'always',
      'live',
      'the picker button; its text is the current model',
    ],
    [
      '[role="menuitemradio"]',
      'menu',
      'any',
      'menu-open',
      'live',
      'effort and model options; only in the DOM while the picker is open',
    ],
    [
      '[role="menuitem"]',
      'menu',
      'any',
      'menu-open',
      'live',
      'vendor submenus; only in the DOM while the picker is open',
    ],
    [
      '[data-testid*="attachment" i]',
      'attachment',
      'any',
      'fallback',
      'guess',
      'guess: a testid naming attachments',
    ],
    [
      'button[aria-label*="Remove" i][aria-label*="attach" i]',
      'attachment',
      'any',
      'fallback',
      'guess',
      'guess: the per-chip remove button',
    ],
    [
      '[class*="attachment" i][role="listitem"]',
      'attachment',
      'any',
      'fallback',
      'guess',
      'guess: a chip as a list item',
    ],
    [
      '[data-testid*="file-card" i], [class*="FileCard" i]',
      'attachment',
      'any',
      'fallback',
      'guess',
      'guess: a file card in the composer',
    ],
    [
      '[role="progressbar"]',
      'progress',
      'any',
      'fallback',
      'guess',
      'guess: any progress indicator, used only to hold the send',
    ],
    [
      'button[aria-label="Dismiss upload message"]',
      'notice',
      'shown',
      'after-attach',
      'live',
      'the OneDrive upload banner; expected whenever files are attached',
    ],
    [
      'button[aria-label^="Dismiss" i]',
      'notice',
      'shown',
      'fallback',
      'guess',
      'guess: any dismiss control, for when the label changes',
    ],
    [
      'input[type=file]#upload-file-button',
      'upload',
      'any',
      'always',
      'live',
      'used by copilot_attach over CDP; hidden 0x0 by design',
    ],
    ['input[type=file]', 'upload', 'any', 'fallback', 'guess', 'fallback for when the id moves'],
  ].map(function (r) {
    return { sel: r[0], use: r[1], vis: r[2], when: r[3], read: r[4], note: r[5] };
  });

  function visible(el) {
    if (!el) return false;
    var r = el.getBoundingClientRect();
    return r.width > 40 && r.height > 8;
  }
  function shown(el) {
    if (!el) return false;
    var r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return false;
    var s = getComputedStyle(el);
    return s.visibility !== 'hidden' && s.display !== 'none';
  }
  function passes(vis, el) {
    return vis === 'visible' ? visible(el) : vis === 'shown' ? shown(el) : true;
  }
  function all(sel, root) {
    return Array.prototype.slice.call((root || document).querySelectorAll(sel));
  }
  function kids(el) {
    return Array.prototype.slice.call(el.children || []);
  }
  function tagOf(el) {
    return String(el.tagName || '').toUpperCase();
  }
  function roleOf(el) {
    return String((el.getAttribute && el.getAttribute('role')) || '').toLowerCase();
  }
  function rendered(el) {
    return String(el.innerText || '');
  }
  // Where one selector matches several nodes, the live one is the one mounted most recently.
  function pick(use) {
    for (var i = 0; i < CHECKS.length; i++) {
      var c = CHECKS[i];
      if (c.use !== use) continue;
      var found = all(c.sel).filter(function (el) {
        return passes(c.vis, el);
      });
      if (found.length) return found[found.length - 1];
    }
    return null;
  }
  // The first matching entry's count, never a sum: several selectors for one control would count
  // one chip several times.
  function countUse(use) {
    for (var i = 0; i < CHECKS.length; i++) {
      var c = CHECKS[i];
      if (c.use !== use) continue;
      var n;
      try {
        n = document.querySelectorAll(c.sel).length;
      } catch (e) {
        continue;
      }
      if (n > 0) return { sel: c.sel, count: n };
    }
    return { sel: '', count: 0 };
  }
  // Only the first matching group, so one close control is never clicked twice.
  function noticeControls() {
    for (var i = 0; i < CHECKS.length; i++) {
      var c = CHECKS[i];
      if (c.use !== 'notice') continue;
      var found;
      try {
        found = all(c.sel).filter(shown);
      } catch (e) {
        continue;
      }
      if (found.length) return found;
    }
    return [];
  }
  function composer() {
    return pick('composer');
  }
  function submitControl() {
    return pick('submit');
  }
  function stopControl() {
    return pick('stop');
  }
  var COPY_RESPONSE = '[data-testid="CopyButtonTestId"]';
  var REPLY = '[data-testid="markdown-reply"]';
  // One Copy Response control per finished answer.
  function answers() {
    return document.querySelectorAll(COPY_RESPONSE).length;
  }
  function composerText() {
    var c = composer();
    if (!c) return '';
    var v = c.value !== undefined && c.value !== null ? c.value : rendered(c);
    return String(v).trim();
  }
  function threadId() {
    var m = /\/chat\/conversation\/([0-9a-f-]{36})/i.exec(location.pathname);
    return m ? m[1].toLowerCase() : '';
  }
  // The transcript is virtualised: its container existing does not mean the conversation is in it.
  function scroller() {
    var el =
      document.querySelector('[role="feed"][aria-label="Chat conversation"]') ||
      document.querySelector('.fui-Virtualizer-Scroll-View-Dynamic__container');
    if (el) return el;
    var best = null,
      bestLen = -1;
    all('div').forEach(function (d) {
      try {
        if (d.scrollHeight - d.clientHeight <= 40) return;
        var o = getComputedStyle(d).overflowY;
        if (o.indexOf('auto') < 0 && o.indexOf('scroll') < 0) return;
        var len = rendered(d).length;
        if (len > bestLen) {
          best = d;
          bestLen = len;
        }
      } catch (e) {
        /* skipped */
      }
    });
    return best;
  }
  function quietSince() {
    var q = window.__qorQuiet;
    return q ? now() - q.at : 0;
  }
  function errorText(e) {
    return 'error: ' + (e && e.message ? e.message : String(e));
  }

  // The Markdown walk: the rendered answer back into Markdown, keyed on standard tags and ARIA
  // roles. Code blocks keep their newlines and leading white space: the patch engine anchors on
  // the exact lines of a fenced block. Whatever cannot be decided reads as "not a code block".
  var CONTROLS = 'button, [role="button"]';
  function isFurniture(el) {
    try {
      var tag = tagOf(el);
      if (tag === 'BUTTON' || tag === 'SVG' || tag === 'STYLE' || tag === 'SCRIPT') return true;
      return roleOf(el) === 'button' || el.getAttribute('aria-hidden') === 'true';
    } catch (e) {
      return false;
    }
  }
  // Prose left once the controls are out. Asked of text, not of tags: the page lays tables out
  // as plain elements with a citation button on every cell.
  function proseLength(node) {
    try {
      var clone = node.cloneNode(true);
      all(CONTROLS + ', svg, style, script, [aria-hidden="true"]', clone).forEach(function (el) {
        el.remove();
      });
      return String(clone.textContent || '')
        .replace(/\s+/g, ' ')
        .trim().length;
    } catch (e) {
      return 0;
    }
  }
  function isToolbar(node) {
    return !!node.querySelector(CONTROLS) && proseLength(node) < ANSWER_MIN_PROSE;
  }
  function answerText(node) {
    try {
      if (!node || tagOf(node) === 'BUTTON' || roleOf(node) === 'button') return '';
      if (isToolbar(node)) return '';
      return rendered(node).trim();
    } catch (e) {
      return '';
    }
  }
  function collapseBlankLines(text) {
    return text.replace(/\n{3,}/g, '\n\n').trim();
  }
  function markdownOf(node) {
    try {
      if (!node || isFurniture(node) || isToolbar(node)) return '';
      return collapseBlankLines(mdBlocks(node, '').join('\n\n'));
    } catch (e) {
      try {
        return rendered(node).trim();
      } catch (e2) {
        return '';
      }
    }
  }
  function mdInline(node) {
    return mdInlineList(node.childNodes);
  }
  // A run of siblings is walked as one list, so a code span stays on its sentence's line.
  function mdInlineList(nodes) {
    var out = '';
    try {
      for (var i = 0; i < nodes.length; i++) {
        var n = nodes[i];
        if (n.nodeType === 3) {
          out += n.nodeValue;
          continue;
        }
        if (n.nodeType !== 1 || isFurniture(n)) continue;
        var tag = tagOf(n);
        if (tag === 'BR') out += '\n';
        else if (tag === 'CODE' || tag === 'KBD' || tag === 'SAMP') {
          var code = rendered(n).replace(/\n/g, ' ');
          var tick = code.indexOf('`') >= 0 ? '``' : '`';
          out += tick + code + tick;
        } else if (tag === 'STRONG' || tag === 'B') out += wrapped('**', n);
        else if (tag === 'EM' || tag === 'I') out += wrapped('*', n);
        else if (tag === 'DEL' || tag === 'S') out += wrapped('~~', n);
        else if (tag === 'A') {
          var label = mdInline(n).trim();
          var target = n.getAttribute('href') || '';
          out += target && target !== label ? '[' + label + '](' + target + ')' : label;
        } else out += mdInline(n);
      }
    } catch (e) {
      /* what was gathered */
    }
    return out;
  }
  // An empty emphasis writes nothing, not a bare pair of marks.
  function wrapped(mark, el) {
    var inner = mdInline(el).trim();
    return inner ? mark + inner + mark : '';
  }
  function cellText(el) {
    return mdInline(el)
      .replace(/\s*\n\s*/g, ' ')
      .replace(/\|/g, '\\|')
      .trim();
  }
  function codeLang(pre) {
    try {
      var els = [pre].concat(all('code', pre));
      for (var i = 0; i < els.length; i++) {
        var el = els[i];
        var cls = typeof el.className === 'string' ? el.className : (el.className || {}).baseVal;
        var m = /(?:^|\s)(?:language|lang)-([\w+#.-]+)/.exec(cls || '');
        if (m) return m[1];
        var named = (el.getAttribute('data-language') || el.getAttribute('data-lang') || '').trim();
        if (named) return named;
      }
      // A header bar above the block naming its language.
      var level = pre.parentElement;
      for (var up = 0; up < 2 && level; up++) {
        var first = level.firstElementChild;
        if (first && first !== pre && !first.contains(pre)) {
          var line = rendered(first).split('\n')[0].trim();
          if (line && line.length <= 20 && /^[\w+#.-]+$/.test(line)) return line.toLowerCase();
        }
        level = level.parentElement;
      }
    } catch (e) {
      /* no language */
    }
    return '';
  }
  function fenceFor(body) {
    var fence = '```';
    while (body.indexOf(fence) >= 0) fence += '`';
    return fence;
  }
  function fenced(lang, body) {
    var fence = fenceFor(body);
    return fence + lang + '\n' + body + '\n' + fence;
  }
  var HOLDS_BLOCKS = /^(P|DIV|UL|OL|PRE|TABLE|BLOCKQUOTE|HR|SECTION|ARTICLE|MAIN|H[1-6])$/;
  function holdsBlocks(el) {
    try {
      for (var c = el.firstElementChild; c; c = c.nextElementSibling)
        if (HOLDS_BLOCKS.test(tagOf(c))) return true;
    } catch (e) {
      /* no */
    }
    return false;
  }

  // A code block rendered as an editor: one code text box, its lines marked by index. A node that
  // holds the editor among other content is never replaced by the editor's fence.
  function editorFence(el) {
    try {
      var box = null;
      if (roleOf(el) === 'textbox' && /code/i.test(el.getAttribute('aria-label') || '')) box = el;
      else {
        var boxes = el.querySelectorAll('[role="textbox"][aria-label*="ode"]');
        if (boxes.length !== 1) return null;
        box = boxes[0];
        if (!wrapsOnly(el, box)) return null;
      }
      var lines = all('[data-line-index]', box).map(function (line, pos) {
        var index = parseInt(line.getAttribute('data-line-index'), 10);
        return {
          index: isNaN(index) ? pos : index,
          pos: pos,
          text: rendered(line)
            .replace(/\u00a0/g, ' ')
            .replace(/\s+$/, ''),
        };
      });
      if (!lines.length) return null;
      // By index, not document order: the gutter cells are interleaved with the lines.
      lines.sort(function (a, b) {
        return a.index - b.index || a.pos - b.pos;
      });
      var body = lines
        .map(function (l) {
          return l.text;
        })
        .join('\n');
      if (!body.trim()) return null;
      var start = el;
      while (start && !start.hasAttribute('class')) start = start.parentElement;
      start = start || el;
      var badge = null;
      for (var up = 0; up < 6 && start && !badge; up++) {
        badge = start.querySelector('#language-badge, [id^="language-badge"]');
        start = start.parentElement;
      }
      var lang = '';
      if (badge) lang = gutterLabelLang(badge.getAttribute('aria-label') || rendered(badge)) || '';
      return fenced(lang, body);
    } catch (e) {
      return null;
    }
  }
  function wrapsOnly(el, box) {
    try {
      var children = kids(el);
      for (var i = 0; i < children.length; i++) {
        var c = children[i];
        if (c === box || isFurniture(c) || String(c.id || '').indexOf('language-badge') === 0)
          continue;
        if (c.contains(box)) {
          if (!wrapsOnly(c, box)) return false;
          continue;
        }
        if (saysBeyondChrome(c)) return false;
      }
      return true;
    } catch (e) {
      return false;
    }
  }
  function saysBeyondChrome(c) {
    var text = rendered(c);
    all(CONTROLS + ', [id^="language-badge"]', c).forEach(function (d) {
      var chrome = rendered(d).trim();
      if (chrome) text = text.replace(chrome, '');
    });
    return text.trim();
  }

  // A code block rendered with a line-number gutter reaches the walk as a label, then each line's
  // number and its text as blocks of their own. The rule bails out whenever in doubt: a miss
  // leaves a plain reading, a false match would delete a line from an answer.
  function gutterFence(el) {
    try {
      if (!el.firstChild || !holdsBlocks(el)) return null;
      var blocks = [];
      if (!gutterScan(el, blocks, 0)) return null;
      var code = gutterCodeBlock(blocks);
      return code ? fenced(code.lang, code.body) : null;
    } catch (e) {
      return null;
    }
  }
  // Text as written: runs of spaces kept, furniture left out.
  function rawText(el) {
    var out = '';
    try {
      for (var c = el.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === 3) out += c.nodeValue;
        else if (c.nodeType !== 1 || isFurniture(c)) continue;
        else if (tagOf(c) === 'BR') out += '\n';
        else out += rawText(c);
      }
    } catch (e) {
      /* what was gathered */
    }
    return out;
  }
  var GUTTER_STOP_TAGS = /^(PRE|TABLE|UL|OL|LI|BLOCKQUOTE|H[1-6])$/;
  var GUTTER_STOP_ROLES = /^(list|listitem|table|grid|row|cell|gridcell|columnheader|rowheader)$/;
  function gutterScan(el, out, depth) {
    if (depth > 8 || out.length > GUTTER_MAX_BLOCKS) return false;
    var children = kids(el);
    for (var i = 0; i < children.length; i++) {
      var c = children[i];
      if (isFurniture(c)) continue;
      if (GUTTER_STOP_TAGS.test(tagOf(c)) || GUTTER_STOP_ROLES.test(roleOf(c))) return false;
      if (holdsBlocks(c)) {
        if (!gutterScan(c, out, depth + 1)) return false;
        continue;
      }
      var text = rawText(c).replace(/[\r\n]+$/, '');
      if (text.trim()) out.push(text);
      if (out.length > GUTTER_MAX_BLOCKS) return false;
      // Prose is given up after one or two leaves.
      if (out.length <= 2 && !gutterCouldStart(out)) return false;
    }
    return true;
  }
  function gutterCouldStart(out) {
    if (!out.length) return true;
    if (out[0].trim() === '1') return true;
    if (gutterLabelLang(out[0]) === null) return false;
    return out.length < 2 || out[1].trim() === '1';
  }
  function isGutterNumber(s) {
    return /^[0-9]{1,6}$/.test(s);
  }
  // A code block's display label as a fence language: one word or none. Null when the label
  // reads as a sentence.
  function gutterLabelLang(label) {
    var s = String(label === null || label === undefined ? '' : label)
      .replace(/\s+/g, ' ')
      .trim();
    if (!s || s.length > 24 || s.split(' ').length > 3) return null;
    if (!/^[A-Za-z][A-Za-z0-9 +#.-]*$/.test(s)) return null;
    var low = s.toLowerCase();
    if (low === 'plain text' || low === 'plaintext') return 'text';
    return /^[A-Za-z0-9_+#.-]+$/.test(s) ? low : '';
  }
  function gutterCodeBlock(blocks) {
    if (!blocks.length) return null;
    var lang = '',
      i = 0;
    if (!isGutterNumber(blocks[0].trim())) {
      lang = gutterLabelLang(blocks[0]);
      if (lang === null) return null;
      i = 1;
    }
    var expected = 1,
      pending = false,
      lines = [],
      filled = 0;
    for (; i < blocks.length; i++) {
      var trimmed = blocks[i].trim();
      if (isGutterNumber(trimmed) && +trimmed === expected) {
        // Two numbers in a row: the line between them rendered empty.
        if (pending) lines.push('');
        pending = true;
        expected++;
        continue;
      }
      if (!pending) return null;
      var line = blocks[i].replace(/[\r\n]+$/, '');
      if (/[\r\n]/.test(line)) return null;
      lines.push(line);
      if (line.trim()) filled++;
      pending = false;
    }
    if (pending) lines.push('');
    if (lines.length < GUTTER_MIN_LINES || filled * 2 < lines.length) return null;
    return { lang: lang, body: lines.join('\n') };
  }

  var BLOCK_TAGS = /^(PRE|H[1-6]|HR|UL|OL|BLOCKQUOTE|TABLE|P|DIV|SECTION|ARTICLE|MAIN|LI|DD|DT)$/;
  var CELLS = '[role="cell"], [role="gridcell"], [role="columnheader"], [role="rowheader"], td, th';
  function mdBlocks(node, indent) {
    indent = indent || '';
    var out = [];
    var run = [];
    var flush = function () {
      if (!run.length) return;
      var text = mdInlineList(run)
        .replace(/[ \t]+\n/g, '\n')
        .replace(/[ \t]{2,}/g, ' ')
        .trim();
      run = [];
      if (text) out.push(indent + text);
    };
    try {
      // Recognised code structure wins over inferred shape, the editor first.
      var code = editorFence(node) || gutterFence(node);
      if (code) return [code];
      for (var c = node.firstChild; c; c = c.nextSibling) {
        if (c.nodeType === 3) {
          if (/\S/.test(c.nodeValue) || run.length) run.push(c);
          continue;
        }
        if (c.nodeType !== 1 || isFurniture(c)) continue;
        var tag = tagOf(c),
          role = roleOf(c);
        var isTable = tag === 'TABLE' || role === 'table' || role === 'grid';
        if (!isTable && !BLOCK_TAGS.test(tag)) {
          run.push(c);
          continue;
        }
        flush();
        if (isTable) mdTable(c, out);
        else if (tag === 'PRE') out.push(fenced(codeLang(c), rendered(c).replace(/\s+$/, '')));
        else if (/^H[1-6]$/.test(tag)) {
          var heading = mdInline(c).trim();
          if (heading) out.push('#'.repeat(+tag[1]) + ' ' + heading);
        } else if (tag === 'HR') out.push('---');
        else if (tag === 'UL' || tag === 'OL') mdList(c, tag === 'OL', indent, out);
        else if (tag === 'BLOCKQUOTE') {
          var quoted = mdBlocks(c, '').join('\n\n');
          if (quoted.trim())
            out.push(
              quoted
                .split('\n')
                .map(function (line) {
                  return indent + '> ' + line;
                })
                .join('\n'),
            );
        } else if (holdsBlocks(c)) out.push.apply(out, mdBlocks(c, indent));
        else {
          var text = mdInline(c)
            .replace(/[ \t]+\n/g, '\n')
            .trim();
          if (text) out.push(indent + text);
        }
      }
      flush();
    } catch (e) {
      /* what was gathered */
    }
    return out.filter(function (block) {
      return block && block.trim();
    });
  }
  function mdList(list, ordered, indent, out) {
    var first = 1;
    if (ordered) {
      var start = parseInt(list.getAttribute('start'), 10);
      if (!isNaN(start) && start !== 0) first = start;
    }
    var items = [];
    kids(list).forEach(function (li) {
      if (tagOf(li) !== 'LI') return;
      var marker = ordered ? first + items.length + '. ' : '- ';
      var blocks = mdBlocks(li, indent + (ordered ? '   ' : '  '));
      var item = indent + marker + (blocks[0] || '').replace(/^\s+/, '');
      if (blocks.length > 1) item += '\n' + blocks.slice(1).join('\n');
      items.push(item);
    });
    if (items.length) out.push(items.join('\n'));
  }
  function mdTable(table, out) {
    var rows = tagOf(table) === 'TABLE' ? all('tr', table) : all('[role="row"]', table);
    var lines = [];
    rows.forEach(function (row) {
      var cells = all(CELLS, row);
      if (!cells.length) cells = kids(row);
      if (!cells.length) return;
      lines.push('| ' + cells.map(cellText).join(' | ') + ' |');
      if (lines.length === 1)
        lines.push(
          '| ' +
            cells
              .map(function () {
                return '---';
              })
              .join(' | ') +
            ' |',
        );
    });
    if (lines.length) out.push(lines.join('\n'));
  }

  // Turns and the last answer. Each turn of the feed is an article opened by a heading naming its
  // speaker; the headings come first so the user's own question is never read as the answer.
  function speakerOf(article) {
    var h = article.querySelector('h1,h2,h3,h4,h5,h6');
    var t = String(h ? h.textContent : '')
      .replace(/\s+/g, ' ')
      .trim()
      .toLowerCase();
    if (t.indexOf('copilot said') === 0) return 'copilot';
    if (t.indexOf('you said') === 0) return 'you';
    return '';
  }
  // The last Copilot article, "pending" when the user's message is the latest turn, or null.
  function lastCopilotTurn() {
    var turns = all('[role="article"]');
    for (var i = turns.length - 1; i >= 0; i--) {
      var who = speakerOf(turns[i]);
      if (who === 'copilot') return turns[i];
      if (who === 'you') return 'pending';
    }
    return null;
  }
  function walked(el) {
    return collapseBlankLines(mdBlocks(el, '').join('\n\n'));
  }
  // Every body of the turn, not only the last: a reasoning answer ends with an empty one.
  function turnReplies(turn) {
    return collapseBlankLines(
      all(REPLY, turn)
        .filter(function (r) {
          return r.getAttribute('data-message-type') !== 'Progress';
        })
        .map(walked)
        .filter(Boolean)
        .join('\n\n'),
    );
  }
  // The whole article without the page talking about the turn (its speaker heading and a
  // reasoning-time disclosure).
  function turnText(article) {
    var chatter = /^(copilot said:?|reasoned for [0-9.]+\s*(ms|s|sec|seconds?|m|min|minutes?))$/i;
    return collapseBlankLines(
      walked(article)
        .split('\n')
        .filter(function (line) {
          return !chatter.test(line.replace(/[#*_>\s]/g, ' ').trim());
        })
        .join('\n'),
    );
  }
  // The levels above the last Copy Response control that still belong to its answer, inside out:
  // a level holding a second control holds two answers, one holding the composer is the
  // application shell. response() and answerBlock() share this climb so they agree.
  function answerClimb(anchor) {
    var shell = composer();
    var levels = [];
    var node = anchor;
    for (var i = 0; i < 16; i++) {
      var parent = node.parentElement;
      if (!parent || parent === document.body || parent === document.documentElement) break;
      if (parent.querySelectorAll(COPY_RESPONSE).length > 1) break;
      if (shell && parent.contains(shell)) break;
      levels.push(parent);
      node = parent;
    }
    return levels;
  }
  function lastCopyControl() {
    var copies = all(COPY_RESPONSE);
    return copies.length ? copies[copies.length - 1] : null;
  }
  // What one level of the climb says beside the action bar.
  function levelText(level, anchor) {
    var parts = [];
    kids(level).forEach(function (child) {
      if (child.contains(anchor)) return;
      if (roleOf(child) === 'article' && speakerOf(child) === 'you') return;
      if (/^\s*you said/i.test(child.textContent || '')) return;
      if (!answerText(child)) return;
      var md = markdownOf(child);
      if (md) parts.push(md);
    });
    return parts.join('\n\n');
  }
  function okAnswer(text, via) {
    return { state: 'ok', text: text, length: text.length, via: via, format: 'markdown' };
  }
  function readResponse() {
    var turn = lastCopilotTurn();
    if (turn === 'pending') return { state: 'no-response' };
    if (turn) {
      var replies = turnReplies(turn);
      if (replies) return okAnswer(replies, 'markdown-reply');
      var text = turnText(turn);
      if (text) return okAnswer(text, 'article');
      // Nothing readable: the answer is a picture, or one still loading. A labelled turn never
      // falls through to the page-wide routes, which would read whatever else is on the page.
      var images = turn.querySelectorAll('img').length;
      return {
        state: 'ok',
        text: '',
        length: 0,
        via: images ? 'article-image' : 'article-empty',
        images: images,
        format: 'markdown',
      };
    }
    // Walked directly: the reply's own aria-hidden would make it furniture for markdownOf.
    var bodies = all(REPLY);
    if (bodies.length) {
      var body = walked(bodies[bodies.length - 1]);
      if (body) return okAnswer(body, 'markdown-reply');
    }
    var anchor = lastCopyControl();
    if (!anchor) return { state: 'no-response' };
    // The first level that says more than a label: climbing on for richer text would reach the
    // user's question.
    var levels = answerClimb(anchor);
    var best = '';
    for (var i = 0; i < levels.length; i++) {
      var said = levelText(levels[i], anchor);
      if (said.length >= ANSWER_MIN_PROSE) return okAnswer(said, 'siblings');
      if (said.length > best.length) best = said;
    }
    if (best) return okAnswer(best, 'siblings-thin');
    if (levels.length) {
      var outer = levels[levels.length - 1];
      var whole = markdownOf(outer) || rendered(outer).trim();
      if (whole) return okAnswer(whole, 'container');
    }
    return { state: 'no-response' };
  }
  // The outermost block holding exactly the last answer; anchored on the reply's article so an
  // image of the question above is never the answer's.
  function answerBlock() {
    var replies = all(REPLY);
    if (replies.length) {
      var last = replies[replies.length - 1];
      return last.closest('[role="article"]') || last;
    }
    var anchor = lastCopyControl();
    if (!anchor) return null;
    var levels = answerClimb(anchor);
    return levels.length ? levels[levels.length - 1] : null;
  }

  // Sending: one slot beside the composer holds the voice control, Send or Stop, and which one
  // is mounted is the state; the page never disables them, so presence is the signal.
  function isDisabled(control) {
    return (
      control.disabled === true ||
      control.getAttribute('aria-disabled') === 'true' ||
      control.getAttribute('data-disabled') === 'true' ||
      control.classList.contains('disabled')
    );
  }
  function readiness() {
    if (stopControl()) return 'busy';
    var send = submitControl();
    if (send) return isDisabled(send) ? 'send-disabled' : 'ready';
    // An empty composer at rest is ready; text with no control means the markup moved.
    return composerText() ? 'no-control' : 'ready';
  }
  // A text area's value set through the platform's setter, so the page's framework notices.
  function setValue(el, value) {
    var proto =
      typeof HTMLTextAreaElement !== 'undefined' && el instanceof HTMLTextAreaElement
        ? HTMLTextAreaElement.prototype
        : Object.getPrototypeOf(el);
    var descriptor = Object.getOwnPropertyDescriptor(proto, 'value');
    if (descriptor && descriptor.set) descriptor.set.call(el, value);
    else el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }
  function hasValue(el) {
    return el.value !== undefined && el.value !== null;
  }
  function firstFileInput() {
    return document.querySelector('input[type=file]#upload-file-button, input[type=file]');
  }
  // Each field in its own guard: one failing probe costs its own field, never the record.
  function setOr(record, key, fallback, read) {
    try {
      record[key] = read();
    } catch (e) {
      record[key] = fallback;
    }
  }
  function since(at) {
    return at ? now() - at : -1;
  }
  // Facts about attachments; whether they have landed is the caller's judgement.
  function uploads() {
    var q = window.__qorQuiet;
    var record = {
      input: -1,
      chips: 0,
      chipSelector: '',
      progress: 0,
      inflight: net.inflight,
      uploadsInflight: net.uploadsInflight,
      uploadsSeen: net.uploads,
      uploadFailures: net.failures,
      netWrapped: net.wrapped,
      sinceUploadStart: since(net.lastUploadStartAt),
      sinceUploadEnd: since(net.lastUploadEndAt),
      quietMs: q ? now() - q.at : -1,
      notices: 0,
      ready: 'unknown',
    };
    setOr(record, 'input', -1, function () {
      var input = firstFileInput();
      return input && input.files ? input.files.length : -1;
    });
    try {
      var chips = countUse('attachment');
      record.chips = chips.count;
      record.chipSelector = chips.sel;
    } catch (e) {
      record.chips = -1;
    }
    setOr(record, 'progress', -1, function () {
      return countUse('progress').count;
    });
    setOr(record, 'notices', -1, function () {
      return noticeControls().length;
    });
    setOr(record, 'ready', 'error', readiness);
    return record;
  }

  // Artifacts of the last answer: ids live as long as the document, one counter for all.
  var artifactEls = {},
    artifactBuf = {},
    artifactSeq = 0;
  function register(prefix, el) {
    var id = prefix + ++artifactSeq;
    artifactEls[id] = el;
    return id;
  }
  function schemeOf(src) {
    var colon = src.indexOf(':');
    return colon >= 0 ? src.slice(0, colon).toLowerCase() : '';
  }
  // An image the page shipped rather than one the answer produced (a chip's file-type badge, a
  // citation's icon). Both rules err towards offering an item rather than dropping a real one.
  function isPageFurnitureImage(el, src) {
    try {
      var low = String(src).toLowerCase();
      if (low.indexOf('blob:') === 0 || low.indexOf('data:') === 0) return false;
      var chrome = ARTIFACT_CHROME_HOSTS.concat(ARTIFACT_CHROME_PATHS);
      for (var i = 0; i < chrome.length; i++) if (low.indexOf(chrome[i]) >= 0) return true;
      return !!el.closest(
        'button, [role="button"], a, [data-testid*="citation" i], [data-testid*="attachment" i]',
      );
    } catch (e) {
      return false;
    }
  }
  function artifactName(el, src) {
    var alt = String(el.getAttribute('alt') || '').trim();
    if (alt) return alt.slice(0, 80);
    var path = String(src).split('?')[0].split('#')[0];
    var last = path.slice(path.lastIndexOf('/') + 1);
    if (last && last.length < 80 && last.indexOf(';base64') < 0) return last;
    return 'image from the answer';
  }
  // Natural size, else the element's own, else its layout box. Zero means "cannot tell".
  function imageSize(img) {
    var w = img.naturalWidth || img.width || 0,
      h = img.naturalHeight || img.height || 0;
    if (!w || !h) {
      try {
        var box = img.getBoundingClientRect();
        if (!w) w = Math.round(box.width);
        if (!h) h = Math.round(box.height);
      } catch (e) {
        /* keeps 0 */
      }
    }
    return { width: w || 0, height: h || 0 };
  }
  function listArtifacts() {
    var block = answerBlock();
    if (!block) return { state: 'no-answer', items: [] };
    var items = [];
    all('img', block).forEach(function (img) {
      var src = img.currentSrc || img.getAttribute('src') || '';
      if (!src || isPageFurnitureImage(img, src)) return;
      var size = imageSize(img);
      // Too small only when both sides are known: an image still decoding is never dropped.
      if (
        size.width &&
        size.height &&
        (size.width < ARTIFACT_MIN_PX || size.height < ARTIFACT_MIN_PX)
      )
        return;
      items.push({
        id: register('img', img),
        kind: 'image',
        src: src.slice(0, 180),
        scheme: schemeOf(src),
        name: artifactName(img, src),
        width: size.width,
        height: size.height,
      });
    });
    var seen = {};
    all('a[href^="blob:"], a[href^="data:"], a[download]', block).forEach(function (a) {
      var target = a.getAttribute('href');
      if (!target || seen[target]) return;
      var low = target.toLowerCase();
      // An ordinary link counts only when it asks to be downloaded: every citation is a link.
      if (low.indexOf('blob:') !== 0 && low.indexOf('data:') !== 0 && !a.hasAttribute('download'))
        return;
      seen[target] = true;
      var name =
        String(a.getAttribute('download') || '').trim() ||
        String(a.innerText || a.textContent || '').trim() ||
        'file from the answer';
      items.push({
        id: register('file', a),
        kind: 'file',
        src: target.slice(0, 180),
        scheme: schemeOf(target),
        name: name.slice(0, 80),
        width: 0,
        height: 0,
      });
    });
    return { state: 'ok', items: items };
  }
  // Reads one artifact's bytes; the evaluation cannot wait for a promise, so the result is
  // parked for capturedArtifact. Nothing is cut short: a half image under a confident name is
  // worse than none.
  function startCapture(id, el) {
    var src = el.currentSrc || el.getAttribute('src') || el.getAttribute('href') || '';
    if (!src) {
      artifactBuf[id] = { state: 'error: nothing to read -- no source' };
      return artifactBuf[id].state;
    }
    var shortSrc = src.slice(0, 180);
    var failed = function (e) {
      artifactBuf[id] = { state: errorText(e), src: shortSrc };
    };
    artifactBuf[id] = { state: 'running', src: shortSrc };
    try {
      (rawFetch || window.fetch)(src)
        .then(function (response) {
          if (!response.ok) throw new Error('HTTP ' + response.status);
          return response.blob();
        })
        .then(function (blob) {
          if (blob.size > ARTIFACT_MAX_BYTES) {
            artifactBuf[id] = {
              state: 'too-large',
              size: blob.size,
              mime: blob.type,
              src: shortSrc,
            };
            return;
          }
          var reader = new FileReader();
          reader.onload = function () {
            var url = String(reader.result),
              comma = url.indexOf(',');
            artifactBuf[id] = {
              state: 'done',
              mime: blob.type,
              size: blob.size,
              src: shortSrc,
              b64: comma >= 0 ? url.slice(comma + 1) : '',
            };
          };
          reader.onerror = function () {
            artifactBuf[id] = { state: 'error: the image could not be read', src: shortSrc };
          };
          reader.readAsDataURL(blob);
        })
        .catch(failed);
    } catch (e) {
      failed(e);
    }
    return artifactBuf[id].state;
  }

  // The health report: every selector the finders use, counted, and what the page shows, never
  // what the conversation says.
  function diagnosticsReport() {
    var record = {
      bridge: true,
      at: now(),
      url: 'unknown',
      probe: 'unknown',
      ready: 'unknown',
      settled: 'unknown',
      model: 'unknown',
      answeredWith: 'unknown',
      composerChars: 0,
      answers: -1,
      accept: 'unknown',
      uploads: null,
      response: { state: 'unknown', length: 0 },
      selectors: [],
    };
    var fill = function (key, read) {
      try {
        record[key] = read();
      } catch (e) {
        record[key] = 'error: ' + String(e);
      }
    };
    fill('url', function () {
      return location.origin + location.pathname;
    });
    fill('probe', api.probe);
    fill('ready', api.ready);
    fill('settled', function () {
      return api.settled();
    });
    fill('model', api.model);
    fill('answeredWith', api.answeredWith);
    setOr(record, 'answers', -1, api.answerCount);
    fill('accept', api.acceptTypes);
    setOr(record, 'composerChars', -1, function () {
      return composerText().length;
    });
    setOr(record, 'uploads', null, uploads);
    try {
      var r = api.response();
      record.response = { state: r.state, length: r.length || 0 };
    } catch (e) {
      record.response = { state: 'error: ' + String(e), length: 0 };
    }
    record.selectors = CHECKS.map(function (c) {
      var row = {
        selector: c.sel,
        use: c.use,
        when: c.when,
        read: c.read,
        note: c.note || '',
        matches: 0,
        usable: 0,
        error: '',
      };
      try {
        var found = all(c.sel);
        var usable = found.filter(function (el) {
          return passes(c.vis, el);
        }).length;
        row.matches = found.length;
        row.usable = usable;
      } catch (e) {
        row.error = e && e.message ? e.message : String(e);
      }
      return row;
    });
    return record;
  }

  document.addEventListener(
    'pointerdown',
    function (e) {
      // Only the person presses: the bridge's own clicks are untrusted and make no pointer press.
      if (e.isTrusted) personTouchedAt = now();
    },
    true,
  );

  var api = {
    probe: function () {
      return composer() ? 'ready' : 'no-composer';
    },
    touchedWithin: function (ms) {
      return typeof ms === 'number' && personTouchedAt && now() - personTouchedAt < ms
        ? 'yes'
        : 'no';
    },
    ready: function () {
      try {
        return readiness();
      } catch (e) {
        return errorText(e);
      }
    },
    // Finished, not accepting: the send control comes back before the text stops arriving, so
    // completion is the stop control gone, the quiet clock still and this turn's Copy Response
    // control mounted.
    settled: function (quietMs, minAnswers) {
      try {
        if (stopControl()) return 'busy';
        var q = window.__qorQuiet;
        if (!q) return 'unknown';
        var win = typeof quietMs === 'number' ? quietMs : 900;
        var still = now() - q.at;
        if (still < win) return 'settling';
        var want = typeof minAnswers === 'number' && minAnswers > 0 ? minAnswers : 0;
        // A page pausing mid-answer is quiet too; after 40 windows a control whose handle changed
        // stops holding every turn until its time-out.
        if (want > 0 && answers() < want)
          return still >= 40 * win ? 'settled-unanchored' : 'settling';
        return 'settled';
      } catch (e) {
        return errorText(e);
      }
    },
    answerCount: function () {
      try {
        return answers();
      } catch (e) {
        return -1;
      }
    },
    thread: function () {
      try {
        return JSON.stringify({
          id: threadId(),
          url: location.href,
          title: document.title || '',
          answers: answers(),
        });
      } catch (e) {
        return JSON.stringify({ id: '', error: String(e) });
      }
    },
    // Whether the conversation asked for is open, fully arrived and still. Typing into one still
    // loading lands one conversation's context in another's thread, so every branch that is not
    // certain answers something other than "ready".
    threadState: function (expectId, quietMs) {
      try {
        var want = typeof expectId === 'string' ? expectId.toLowerCase() : '';
        var here = threadId();
        if (want && want !== here) return 'wrong-thread:' + (here || 'none');
        // The page keeps one request open for as long as it is loaded: only young ones count.
        if (freshInflight(10000) > 0) return 'loading';
        var win = typeof quietMs === 'number' && quietMs > 0 ? quietMs : 900;
        var sc = scroller();
        if (!sc) {
          if (!composer() || want) return 'loading';
          return quietSince() < win ? 'settling' : 'ready';
        }
        var t = window.__qorThread;
        if (!t || t.id !== here) {
          t = { id: here, h: -1, len: -1, at: now() };
          window.__qorThread = t;
        }
        // Every arrival at the bottom makes the virtualised transcript render the next stretch.
        sc.scrollTop = sc.scrollHeight;
        var h = sc.scrollHeight,
          len = rendered(sc).length;
        if (h !== t.h || len !== t.len) {
          t.h = h;
          t.len = len;
          t.at = now();
          return 'growing';
        }
        if (now() - t.at < win) return 'growing';
        if (quietSince() < win) return 'settling';
        if (sc.scrollHeight - sc.scrollTop - sc.clientHeight > 4) return 'growing';
        return 'ready';
      } catch (e) {
        return errorText(e);
      }
    },
    notices: function () {
      try {
        return noticeControls().length;
      } catch (e) {
        return -1;
      }
    },
    dismissNotices: function () {
      try {
        var n = 0;
        noticeControls().forEach(function (b) {
          try {
            b.click();
            n++;
          } catch (e) {
            /* next */
          }
        });
        return n;
      } catch (e) {
        return -1;
      }
    },
    composerChars: function () {
      try {
        return composerText().length;
      } catch (e) {
        return -1;
      }
    },
    // The file input's own list is the authority: it is what the page enforces.
    acceptTypes: function () {
      try {
        var input = firstFileInput();
        if (!input) return 'no-input';
        return input.getAttribute('accept') || '';
      } catch (e) {
        return errorText(e);
      }
    },
    uploads: uploads,
    response: function () {
      try {
        return readResponse();
      } catch (e) {
        return { state: errorText(e) };
      }
    },
    answerHtml: function (limit) {
      try {
        var cap = typeof limit === 'number' && limit > 0 ? limit : 20000;
        var block = answerBlock();
        if (!block) return { state: 'no-answer' };
        var html = block.outerHTML || '';
        return {
          state: 'ok',
          length: html.length,
          truncated: html.length > cap,
          url: location.href,
          title: document.title || '',
          html: html.slice(0, cap),
        };
      } catch (e) {
        return { state: errorText(e) };
      }
    },
    // The model that actually answered ("Auto" is a router), spelled out by the retry control.
    answeredWith: function () {
      var b = document.querySelector('button[aria-label^="Try Again Used" i]');
      if (!b) return 'unknown';
      return (
        String(b.getAttribute('aria-label') || '')
          .replace(/^Try Again Used\s*/i, '')
          .trim() || 'unknown'
      );
    },
    // Cheapest signal first. "unknown" is never signed in: a page still loading looks the same
    // as one with no composer.
    signedIn: function () {
      try {
        var host = String(location.hostname || '').toLowerCase();
        var onSignIn =
          host.indexOf('login.') === 0 ||
          HOSTS.signIn.some(function (h) {
            return h && host.indexOf(h) >= 0;
          });
        if (onSignIn) {
          // A signed-in profile passes through a sign-in host for a few seconds to renew its
          // token; only a page asking for something, or one that has not moved in 15 s, is out.
          var asking = document.querySelector(
            'input[type="password"], input[name="loginfmt"], input[type="email"], #i0116, ' +
              '#tilesHolder, [data-test-id="accountTile"]',
          );
          if (asking && shown(asking)) return 'no';
          var loaded = window.__qorLoadedAt;
          return loaded && now() - loaded > 15000 ? 'no' : 'unknown';
        }
        if (!HOSTS.app || host.indexOf(HOSTS.app) < 0) return 'unknown';
        if (document.querySelector('[aria-label*="account" i]')) return 'yes';
        return composer() ? 'yes' : 'unknown';
      } catch (e) {
        return 'unknown';
      }
    },
    openModelMenu: function () {
      var b = document.getElementById('gptModeSwitcher');
      if (!b) return 'no-selector';
      b.click();
      return 'opened';
    },
    // The entries carry no usable handle, so their visible text is all there is.
    modelOptions: function () {
      return all('[role="menuitemradio"], [role="menuitem"]').map(function (el) {
        var lines = rendered(el).trim().split('\n');
        return {
          label: (lines[0] || '').trim(),
          hint: (lines[1] || '').trim(),
          kind: roleOf(el) === 'menuitem' ? 'submenu' : 'effort',
          checked: el.getAttribute('aria-checked') === 'true',
        };
      });
    },
    // Exact, without regard to case: a prefix would make "Claude" ambiguous beside "Claude Opus".
    chooseModel: function (label) {
      var want = String(label === null || label === undefined ? '' : label)
        .trim()
        .toLowerCase();
      if (!want) return 'no-label';
      var items = all('[role="menuitemradio"], [role="menuitem"]');
      for (var i = 0; i < items.length; i++) {
        if (rendered(items[i]).split('\n')[0].trim().toLowerCase() === want) {
          items[i].click();
          return 'clicked';
        }
      }
      return 'no-match';
    },
    model: function () {
      var b = document.getElementById('gptModeSwitcher');
      if (!b) return 'no-selector';
      return rendered(b).trim() || 'unknown';
    },
    diagnostics: function () {
      return diagnosticsReport();
    },
    artifacts: function () {
      try {
        return listArtifacts();
      } catch (e) {
        return { state: errorText(e), items: [] };
      }
    },
    captureArtifact: function (id) {
      try {
        var el = artifactEls[id];
        if (!el) return 'no-such-artifact';
        // Never read twice: an earlier capture answers its own state.
        if (artifactBuf[id] && artifactBuf[id].state) return artifactBuf[id].state;
        return startCapture(id, el);
      } catch (e) {
        return errorText(e);
      }
    },
    capturedArtifact: function (id) {
      return artifactBuf[id] || { state: 'unknown' };
    },
    // The caret goes to the end, so the host's text insertion appends instead of overwriting a
    // selection the user did not make.
    focus: function () {
      var c = composer();
      if (!c) return 'no-composer';
      c.focus();
      try {
        if (typeof c.setSelectionRange === 'function' && typeof c.value === 'string') {
          c.setSelectionRange(c.value.length, c.value.length);
        } else {
          var r = document.createRange();
          r.selectNodeContents(c);
          r.collapse(false);
          var s = getSelection();
          s.removeAllRanges();
          s.addRange(r);
        }
      } catch (e) {
        /* the caret stays where the focus put it */
      }
      return 'ok';
    },
    insert: function (text) {
      var c = composer();
      if (!c) return 'no-composer';
      c.focus();
      try {
        if (document.execCommand('insertText', false, String(text))) return 'ok';
        if (!hasValue(c)) return 'refused';
        setValue(c, String(c.value || '') + String(text));
        return 'ok';
      } catch (e) {
        return errorText(e);
      }
    },
    // Through editing commands, never by replacing markup, so the page's editor state follows.
    clearComposer: function () {
      var c = composer();
      if (!c) return 'no-composer';
      try {
        c.focus();
        if (hasValue(c)) {
          setValue(c, '');
        } else {
          var range = document.createRange();
          range.selectNodeContents(c);
          var selection = getSelection();
          selection.removeAllRanges();
          selection.addRange(range);
          if (!document.execCommand('insertText', false, '')) document.execCommand('delete', false);
          selection.removeAllRanges();
        }
        return composerText() ? 'refused' : 'ok';
      } catch (e) {
        return errorText(e);
      }
    },
    // Two samples a couple of seconds apart tell a page that is generating from one that only
    // looks busy.
    progress: function () {
      try {
        var replies = all(REPLY);
        return JSON.stringify({
          answers: answers(),
          composer: composerText().length,
          reply: replies.length ? rendered(replies[replies.length - 1]).length : -1,
          stop: stopControl() ? 1 : 0,
          ready: api.ready(),
        });
      } catch (e) {
        return JSON.stringify({ error: errorText(e) });
      }
    },
    unstick: function () {
      var did = [];
      try {
        var stop = stopControl();
        if (stop) {
          stop.click();
          did.push('stopped');
        }
        if (composerText()) did.push('composer:' + api.clearComposer());
        var closed = api.dismissNotices();
        if (closed > 0) did.push('notices:' + closed);
        return JSON.stringify({ did: did, ready: api.ready() });
      } catch (e) {
        return JSON.stringify({ did: did, error: e && e.message ? e.message : String(e) });
      }
    },
    // A click addresses the control itself; a key event goes wherever the focus moved.
    clickSubmit: function () {
      try {
        var s = submitControl();
        if (!s) return 'no-control';
        s.click();
        return 'ok';
      } catch (e) {
        return errorText(e);
      }
    },
  };
  window.__qorCopilot = api;
})();
