// The Copilot pane's bridge: installed at document start in every document of the pane, it
// answers the desktop program's questions about the page through window.__qorCopilot. It never
// calls the program; an evaluated operation's value is the only channel. Every finder fails
// closed: what cannot be found is reported missing, never assumed.
(function () {
  'use strict';
  if (window.__qorCopilot) return;
  var now = function () {
    return Date.now();
  };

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
  var rawFetch = typeof window.fetch === 'function' ? window.fetch.bind(window) : null;
  var personTouchedAt = 0;
  var ARTIFACT_MIN_PX = 64;
  var ARTIFACT_MAX_BYTES = 4 * 1024 * 1024;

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
  function answers() {
    return document.querySelectorAll('[data-testid="CopyButtonTestId"]').length;
  }
  function composerText() {
    var c = composer();
    if (!c) return '';
    var v =
      c.value !== undefined && c.value !== null ? c.value : c.innerText || c.textContent || '';
    return String(v).trim();
  }
  function threadId() {
    var m = /\/chat\/conversation\/([0-9a-f-]{36})/i.exec(location.pathname);
    return m ? m[1].toLowerCase() : '';
  }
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
        var len = (d.innerText || '').length;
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
  function errorText(e) {
    return 'error: ' + (e && e.message ? e.message : String(e));
  }

  // Turns and the last answer. Each turn of the feed is an article opened by a heading naming its
  // speaker; the speaker headings come first so the user's own question is never read as the answer.
  function speakerOf(article) {
    var h = article.querySelector('h1,h2,h3,h4,h5,h6');
    var t = (h ? h.textContent : '').replace(/\s+/g, ' ').trim().toLowerCase();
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
  function tidy(text) {
    return text.replace(/\n{3,}/g, '\n\n').trim();
  }
  function walked(el) {
    var out = [];
    mdBlocks(el, out, 0);
    return tidy(out.join('\n\n'));
  }
  function turnReplies(turn) {
    return tidy(
      all('[data-testid="markdown-reply"]', turn)
        .filter(function (r) {
          return r.getAttribute('data-message-type') !== 'Progress';
        })
        .map(walked)
        .filter(Boolean)
        .join('\n\n'),
    );
  }
  function turnText(article) {
    var chatter = /^(copilot said:?|reasoned for [0-9.]+\s*(ms|s|sec|seconds?|m|min|minutes?))$/i;
    return tidy(
      walked(article)
        .split('\n')
        .filter(function (line) {
          return !chatter.test(line.replace(/[#*_>\s]+/g, ' ').trim());
        })
        .join('\n'),
    );
  }
  // The outermost block that holds exactly the last answer.
  function answerBlock() {
    var replies = all('[data-testid="markdown-reply"]');
    if (replies.length) {
      var last = replies[replies.length - 1];
      return last.closest('[role="article"]') || last;
    }
    var copies = all('[data-testid="CopyButtonTestId"]');
    if (!copies.length) return null;
    var shell = composer();
    var node = copies[copies.length - 1];
    var outer = null;
    for (var level = 0; level < 16; level++) {
      var parent = node.parentElement;
      if (!parent || parent === document.body || parent === document.documentElement) break;
      if (parent.querySelectorAll('[data-testid="CopyButtonTestId"]').length > 1) break;
      if (shell && parent.contains(shell)) break;
      outer = parent;
      node = parent;
    }
    return outer;
  }
  function readResponse() {
    var turn = lastCopilotTurn();
    if (turn === 'pending') return { state: 'no-response' };
    var answer = function (text, via) {
      return { state: 'ok', text: text, length: text.length, via: via, format: 'markdown' };
    };
    if (turn) {
      var replies = turnReplies(turn);
      if (replies) return answer(replies, 'markdown-reply');
      var text = turnText(turn);
      if (text) return answer(text, 'article');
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
    var bodies = all('[data-testid="markdown-reply"]');
    if (bodies.length) {
      var body = walked(bodies[bodies.length - 1]);
      if (body) return answer(body, 'markdown-reply');
    }
    var block = answerBlock();
    if (!block) return { state: 'no-response' };
    var whole = walked(block) || (block.innerText || '').trim();
    return whole ? answer(whole, 'container') : { state: 'no-response' };
  }

  // The Markdown walk: block elements become Markdown blocks, inline ones Markdown spans.
  function mdInline(node) {
    if (node.nodeType === 3) return node.nodeValue.replace(/\s+/g, ' ');
    if (node.nodeType !== 1) return '';
    var tag = node.localName;
    if (
      tag === 'button' ||
      tag === 'svg' ||
      (node.getAttribute('aria-hidden') === 'true' && tag !== 'div')
    )
      return '';
    var inner = mdInlineList(node);
    if (tag === 'strong' || tag === 'b') return inner.trim() ? '**' + inner.trim() + '**' : '';
    if (tag === 'em' || tag === 'i') return inner.trim() ? '*' + inner.trim() + '*' : '';
    if (tag === 'code') return '`' + node.textContent + '`';
    if (tag === 'a') {
      var href = node.getAttribute('href');
      return href ? '[' + inner.trim() + '](' + href + ')' : inner;
    }
    if (tag === 'br') return '\n';
    if (tag === 'img')
      return node.alt ? '![' + node.alt + '](' + (node.getAttribute('src') || '') + ')' : '';
    return inner;
  }
  function mdInlineList(node) {
    var out = '';
    for (var c = node.firstChild; c; c = c.nextSibling) out += mdInline(c);
    return out;
  }
  function codeLang(pre) {
    var code = pre.querySelector('code') || pre;
    var m = /(?:language|lang)-([\w+#.-]+)/.exec(code.className || '');
    return m ? m[1] : pre.getAttribute('data-language') || '';
  }
  function fenceFor(text) {
    var longest = 0,
      run = /`+/g,
      m;
    while ((m = run.exec(text))) longest = Math.max(longest, m[0].length);
    return '`'.repeat(Math.max(3, longest + 1));
  }
  function cellText(cell) {
    return mdInlineList(cell).trim().replace(/\|/g, '\\|').replace(/\n/g, ' ');
  }
  var BLOCKS = {
    p: 1,
    div: 1,
    section: 1,
    article: 1,
    ul: 1,
    ol: 1,
    pre: 1,
    table: 1,
    blockquote: 1,
    hr: 1,
    h1: 1,
    h2: 1,
    h3: 1,
    h4: 1,
    h5: 1,
    h6: 1,
  };
  function holdsBlocks(node) {
    for (var c = node.firstElementChild; c; c = c.nextElementSibling)
      if (BLOCKS[c.localName]) return true;
    return false;
  }
  function mdBlocks(node, out, depth) {
    var inline = '';
    var flush = function () {
      var t = inline.trim();
      if (t) out.push(t);
      inline = '';
    };
    for (var c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeType !== 1) {
        inline += mdInline(c);
        continue;
      }
      var tag = c.localName;
      if (tag === 'button' || tag === 'svg' || tag === 'style' || tag === 'script') continue;
      if (/^h[1-6]$/.test(tag)) {
        flush();
        out.push('#'.repeat(+tag[1]) + ' ' + mdInlineList(c).trim());
      } else if (tag === 'pre') {
        flush();
        var code = (c.querySelector('code') || c).textContent.replace(/\n$/, '');
        var fence = fenceFor(code);
        out.push(fence + codeLang(c) + '\n' + code + '\n' + fence);
      } else if (tag === 'ul' || tag === 'ol') {
        flush();
        var n = 1,
          lines = [];
        for (var li = c.firstElementChild; li; li = li.nextElementSibling) {
          if (li.localName !== 'li') continue;
          var marker = tag === 'ol' ? n++ + '. ' : '- ';
          var parts = [];
          mdBlocks(li, parts, depth + 1);
          var body = parts
            .join('\n')
            .split('\n')
            .join('\n' + ' '.repeat(marker.length));
          lines.push(marker + body);
        }
        out.push(lines.join('\n'));
      } else if (tag === 'table') {
        flush();
        var rows = all('tr', c).map(function (tr) {
          return all('th,td', tr).map(cellText);
        });
        if (rows.length) {
          var width = Math.max.apply(
            null,
            rows.map(function (r) {
              return r.length;
            }),
          );
          var line = function (r) {
            while (r.length < width) r.push('');
            return '| ' + r.join(' | ') + ' |';
          };
          var table = [line(rows[0]), '|' + ' --- |'.repeat(width)];
          for (var i = 1; i < rows.length; i++) table.push(line(rows[i]));
          out.push(table.join('\n'));
        }
      } else if (tag === 'blockquote') {
        flush();
        var q = [];
        mdBlocks(c, q, depth + 1);
        out.push(
          q
            .join('\n\n')
            .split('\n')
            .map(function (l) {
              return '> ' + l;
            })
            .join('\n'),
        );
      } else if (tag === 'hr') {
        flush();
        out.push('---');
      } else if (BLOCKS[tag] || holdsBlocks(c)) {
        flush();
        mdBlocks(c, out, depth);
      } else inline += mdInline(c);
    }
    flush();
  }
  function markdownOf(el) {
    var out = [];
    mdBlocks(el, out, 0);
    return out.join('\n\n').trim();
  }
  function answerText() {
    var r = readResponse();
    return r.state === 'ok' ? { text: r.text, via: r.via } : null;
  }

  function firstFileInput() {
    return document.querySelector('input[type=file]#upload-file-button, input[type=file]');
  }
  function guarded(read, fallback) {
    try {
      return read();
    } catch (e) {
      return fallback;
    }
  }
  function since(at) {
    return at ? now() - at : -1;
  }
  function uploads() {
    var chips = guarded(function () {
      return countUse('attachment');
    }, null);
    return {
      input: guarded(function () {
        var input = firstFileInput();
        return input && input.files ? input.files.length : -1;
      }, -1),
      chips: chips ? chips.count : -1,
      chipSelector: chips ? chips.sel : '',
      progress: guarded(function () {
        return countUse('progress').count;
      }, -1),
      inflight: net.inflight,
      uploadsInflight: net.uploadsInflight,
      uploadsSeen: net.uploads,
      uploadFailures: net.failures,
      netWrapped: net.wrapped,
      sinceUploadStart: since(net.lastUploadStartAt),
      sinceUploadEnd: since(net.lastUploadEndAt),
      quietMs: quiet ? now() - quiet.at : -1,
      notices: guarded(function () {
        return noticeControls().length;
      }, -1),
      ready: guarded(function () {
        return readiness();
      }, 'error'),
    };
  }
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
    return composerText() ? 'no-control' : 'ready';
  }
  // Sets a text area's value the way typing would, so the page's framework notices.
  function setValue(el, value) {
    var proto = Object.getPrototypeOf(el);
    var setter = Object.getOwnPropertyDescriptor(proto, 'value');
    if (setter && setter.set) setter.set.call(el, value);
    else el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }

  // Artifacts of the last answer.
  var artifactEls = {},
    artifactBuf = {},
    artifactSeq = 0;
  function artifactId(el, prefix) {
    for (var k in artifactEls) if (artifactEls[k] === el) return k;
    var id = prefix + ++artifactSeq;
    artifactEls[id] = el;
    return id;
  }

  document.addEventListener(
    'pointerdown',
    function (e) {
      if (e.isTrusted) personTouchedAt = now();
    },
    true,
  );

  var api = {
    probe: function () {
      return composer() ? 'ready' : 'no-composer';
    },
    touchedWithin: function (ms) {
      return personTouchedAt && now() - personTouchedAt < ms ? 'yes' : 'no';
    },
    ready: function () {
      try {
        return readiness();
      } catch (e) {
        return errorText(e);
      }
    },
    settled: function (quietMs, minAnswers) {
      try {
        quietMs = typeof quietMs === 'number' ? quietMs : 900;
        minAnswers = typeof minAnswers === 'number' ? minAnswers : 0;
        if (stopControl()) return 'busy';
        if (answers() < minAnswers) return 'unknown';
        if (now() - quiet.at < quietMs) return 'settling';
        return answerBlock() ? 'settled' : 'settled-unanchored';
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
          title: document.title,
          answers: answers(),
        });
      } catch (e) {
        return JSON.stringify({ error: errorText(e) });
      }
    },
    threadState: function (expectId, quietMs) {
      try {
        quietMs = typeof quietMs === 'number' ? quietMs : 900;
        var id = threadId();
        if (expectId && id !== String(expectId).toLowerCase())
          return 'wrong-thread:' + (id || 'none');
        var sc = scroller();
        if (!sc || freshInflight(quietMs) > 0) return 'loading';
        var t = window.__qorThread;
        var h = sc.scrollHeight,
          len = (sc.innerText || '').length;
        if (!t || t.id !== id) {
          window.__qorThread = { id: id, h: h, len: len, at: now() };
          return 'growing';
        }
        if (t.h !== h || t.len !== len) {
          t.h = h;
          t.len = len;
          t.at = now();
          return 'growing';
        }
        return now() - t.at < quietMs ? 'settling' : 'ready';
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
    answeredWith: function () {
      var b = document.querySelector('button[aria-label^="Try Again Used" i]');
      if (!b) return 'unknown';
      return (
        b
          .getAttribute('aria-label')
          .replace(/^Try Again Used\s*/i, '')
          .trim() || 'unknown'
      );
    },
    signedIn: function () {
      try {
        if (composer()) return 'yes';
        if (document.querySelector('input[type=email], input[type=password], input[name=loginfmt]'))
          return 'no';
        return 'unknown';
      } catch (e) {
        return 'unknown';
      }
    },
    openModelMenu: function () {
      var b = document.querySelector('#gptModeSwitcher');
      if (!b) return 'no-selector';
      b.click();
      return 'opened';
    },
    modelOptions: function () {
      return all('[role="menuitemradio"], [role="menuitem"]').map(function (el) {
        var lines = (el.innerText || el.textContent || '')
          .split('\n')
          .map(function (l) {
            return l.trim();
          })
          .filter(Boolean);
        return {
          label: lines[0] || '',
          hint: lines.slice(1).join(' '),
          kind: el.getAttribute('role') === 'menuitem' ? 'submenu' : 'option',
          checked: el.getAttribute('aria-checked') === 'true',
        };
      });
    },
    chooseModel: function (label) {
      var want = String(label === null || label === undefined ? '' : label)
        .trim()
        .toLowerCase();
      if (!want) return 'no-label';
      var items = all('[role="menuitemradio"], [role="menuitem"]');
      for (var i = 0; i < items.length; i++) {
        var first = ((items[i].innerText || items[i].textContent || '').split('\n')[0] || '')
          .trim()
          .toLowerCase();
        if (first === want) {
          items[i].click();
          return 'clicked';
        }
      }
      return 'no-match';
    },
    model: function () {
      var b = document.querySelector('#gptModeSwitcher');
      if (!b) return 'no-selector';
      return (b.innerText || b.textContent || '').trim() || 'unknown';
    },
    diagnostics: function () {
      var rows = CHECKS.map(function (c) {
        var row = {
          sel: c.sel,
          use: c.use,
          when: c.when,
          read: c.read,
          note: c.note,
          count: 0,
          passing: 0,
        };
        try {
          var found = all(c.sel);
          row.count = found.length;
          row.passing = found.filter(function (el) {
            return passes(c.vis, el);
          }).length;
        } catch (e) {
          row.error = e.message || String(e);
        }
        return row;
      });
      var broken = rows
        .filter(function (r) {
          return r.when === 'always' && r.count === 0;
        })
        .map(function (r) {
          return r.sel;
        });
      var a = answerText();
      return {
        bridge: true,
        url: location.href,
        title: document.title,
        ageMs: now() - window.__qorLoadedAt,
        quietMs: now() - quiet.at,
        probe: api.probe(),
        ready: api.ready(),
        settled: api.settled(),
        answers: api.answerCount(),
        answeredWith: api.answeredWith(),
        model: api.model(),
        acceptTypes: api.acceptTypes(),
        response: { state: a ? 'ok' : 'no-answer', length: a ? a.text.length : 0 },
        net: {
          inflight: net.inflight,
          uploads: net.uploads,
          failures: net.failures,
          wrapped: net.wrapped,
        },
        broken: broken,
        checks: rows,
      };
    },
    artifacts: function () {
      try {
        var block = answerBlock();
        if (!block) return { state: 'no-answer', items: [] };
        var items = [];
        all('img', block).forEach(function (img) {
          var src = img.getAttribute('src') || '';
          if (!/^(blob:|data:|https?:)/.test(src)) return;
          if ((img.naturalWidth || img.width) < ARTIFACT_MIN_PX) return;
          items.push({
            id: artifactId(img, 'img'),
            kind: 'image',
            name: img.alt || '',
            src: src.slice(0, 180),
            width: img.naturalWidth,
            height: img.naturalHeight,
          });
        });
        all('a[download], a[href^="blob:"]', block).forEach(function (a) {
          items.push({
            id: artifactId(a, 'file'),
            kind: 'file',
            name: a.getAttribute('download') || a.textContent.trim(),
            src: (a.getAttribute('href') || '').slice(0, 180),
          });
        });
        return { state: 'ok', items: items };
      } catch (e) {
        return { state: errorText(e), items: [] };
      }
    },
    captureArtifact: function (id) {
      try {
        var el = artifactEls[id];
        if (!el) return 'no-such-artifact';
        var prior = artifactBuf[id];
        if (prior && prior.state === 'running') return 'running';
        var src = el.getAttribute('src') || el.getAttribute('href') || '';
        if (!rawFetch) return 'error: the page has no fetch';
        artifactBuf[id] = { state: 'running', src: src.slice(0, 180) };
        rawFetch(src)
          .then(function (r) {
            return r.blob();
          })
          .then(function (blob) {
            if (blob.size > ARTIFACT_MAX_BYTES) {
              artifactBuf[id] = {
                state: 'too-large',
                mime: blob.type,
                size: blob.size,
                src: src.slice(0, 180),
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
                src: src.slice(0, 180),
                b64: url.slice(comma + 1),
              };
            };
            reader.onerror = function () {
              artifactBuf[id] = { state: 'error: the file could not be read' };
            };
            reader.readAsDataURL(blob);
          })
          .catch(function (e) {
            artifactBuf[id] = { state: errorText(e) };
          });
        return 'running';
      } catch (e) {
        return errorText(e);
      }
    },
    capturedArtifact: function (id) {
      return artifactBuf[id] || { state: artifactEls[id] ? 'unknown' : 'no-such-artifact' };
    },
    focus: function () {
      var c = composer();
      if (!c) return 'no-composer';
      c.focus();
      try {
        if (typeof c.setSelectionRange === 'function' && typeof c.value === 'string')
          c.setSelectionRange(c.value.length, c.value.length);
        else {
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
        if (c.value !== undefined && c.value !== null) {
          setValue(c, String(c.value || '') + String(text));
          return 'ok';
        }
        return 'refused';
      } catch (e) {
        return errorText(e);
      }
    },
    clearComposer: function () {
      var c = composer();
      if (!c) return 'no-composer';
      try {
        c.focus();
        if (c.value !== undefined && c.value !== null) {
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
    progress: function () {
      try {
        var a = answerText();
        return JSON.stringify({
          answers: answers(),
          composer: composerText().length,
          reply: a ? a.text.length : 0,
          stop: !!stopControl(),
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
