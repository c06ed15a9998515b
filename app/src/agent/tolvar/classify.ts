// Reading a turn's text: its kind (a change or a question), its intent class, and whether it asks
// about the conversation itself. Patterns are kept literal so that a reader can compare them with
// what the route card reports; "whole word" here means bounded by anything but the letters a to z,
// which keeps "fixes" and "fixing" as "fix" while a digit or underscore still ends a word.

export type TurnKind = 'change' | 'ask';

export type IntentClass =
  | 'machine'
  | 'gather'
  | 'debug'
  | 'plan'
  | 'change'
  | 'ask'
  | 'review'
  | 'summarise'
  | 'data'
  | 'image'
  | 'm365'
  | 'web'
  | 'weather'
  | 'time'
  | 'fact'
  | 'ours'
  | 'velk'
  | 'chat';

// The regular expressions below are linear on ordinary text, but a few have nested optional
// groups; classifying only a long text's start keeps a pasted log from costing more than it says.
export const CLASSIFY_LIMIT = 20000;

const QUESTION_OPENERS = [
  'what',
  'why',
  'how does',
  'how do',
  'how is',
  'how are',
  'where',
  'which',
  'who',
  'when',
  'is ',
  'are ',
  'does ',
  'do ',
  'can ',
  'should ',
  'explain',
  'describe',
  'summarise',
  'summarize',
  'compare',
  'review',
  'find',
  'show',
  'list',
  'tell me',
  'walk me',
];

export const CHANGE_VERBS = [
  'add',
  'change',
  'fix',
  'implement',
  'refactor',
  'rename',
  'remove',
  'delete',
  'update',
  'write',
  'create',
  'make',
  'convert',
  'migrate',
  'port',
  'replace',
  'extract',
  'inline',
  'split',
  'merge',
  'wire',
  'patch',
  'introduce',
  'drop',
  'rework',
  'tidy',
  'clean up',
  'simplify',
  'harden',
  'guard',
  'handle',
  'support',
  'enable',
  'disable',
  'move',
  'pull',
  'clone',
  'install',
  'set up',
];

const CODE_NOUNS = [
  'function',
  'method',
  'class',
  'struct',
  'enum',
  'module',
  'file',
  'test',
  'tests',
  'type',
  'types',
  'interface',
  'field',
  'parameter',
  'argument',
  'import',
  'export',
  'handler',
  'endpoint',
  'command',
  'component',
  'hook',
  'variable',
  'constant',
  'error',
  'branch',
  'loop',
  'case',
  'config',
  'signature',
  'call',
  'return',
  'comment',
  'doc',
  'docstring',
  'code',
];

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

const VERB_PATTERNS = CHANGE_VERBS.map(
  (v) => [v, new RegExp(`(?<![a-z])${escape(v)}(?:s|ing)?(?![a-z])`)] as const,
);
const CODE_NOUN = new RegExp(`(?<![a-z])(?:${CODE_NOUNS.map(escape).join('|')})(?![a-z])`, 'i');

const CHANGE_COMMAND = /(^|\s)\/(code|patch)(\s|$)/;
const ASK_COMMAND = /(^|\s)\/(ask|explain)(\s|$)/;
const GIVE_ME =
  /^(?:give|send|write) me (?:the |a |an )?(?:complete |full |whole |entire |new )?(?:file )?(?:replacements?|rewrites?|patch(?:es)?|diffs?|versions? of)\b/;
const NAMES_FILE =
  /[\w.-]+\/[\w.-]+\.[a-z0-9]{1,8}\b|\b[\w-]+\.(ts|tsx|js|mjs|cjs|py|rs|go|java|kt|php|md|json|toml|yaml|yml|css|scss|html|sql|sh|ps1|cs|c|h|cpp)\b/i;

export function beginsWithOpener(text: string): boolean {
  const lower = text.trim().toLowerCase();
  return QUESTION_OPENERS.some((o) => lower.startsWith(o));
}

export const namesFile = (text: string) => NAMES_FILE.test(text);
export const namesCodeNoun = (text: string) => CODE_NOUN.test(text.toLowerCase());
export const aboutCode = (text: string) => namesFile(text) || namesCodeNoun(text);

/** Whether the text begins with one of the change verbs and a space. */
export function beginsWithChangeVerb(text: string): boolean {
  const lower = text.trim().toLowerCase();
  return CHANGE_VERBS.some((v) => lower.startsWith(`${v} `));
}

export function kindOf(raw: string): TurnKind {
  const text = raw.trim().toLowerCase();
  if (!text) return 'ask';
  if (CHANGE_COMMAND.test(text)) return 'change';
  if (ASK_COMMAND.test(text) || text.endsWith('?') || beginsWithOpener(text)) return 'ask';
  if (GIVE_ME.test(text)) return 'change';
  for (const [verb, pattern] of VERB_PATTERNS) {
    if (!text.startsWith(`${verb} `) && !pattern.test(text)) continue;
    return text.startsWith(`${verb} `) || CODE_NOUN.test(text) ? 'change' : 'ask';
  }
  return 'ask';
}

// ---- the class tests ----

const SHELL_FENCE =
  /```(sh|bash|zsh|powershell|ps1|cmd|shell|console)?\s*\n[^`]*\n```|^\s*`[^`\n]{2,}`\s*$/im;
const QUOTED_COMMAND =
  /`(git|npm|npx|pnpm|yarn|cargo|pip|py|python|python3|node|make|docker|ssh|scp|rsync|apt|brew|choco|winget|dotnet|gradle|mvn)\s[^`\n]*`/i;
const ASKS_OUTPUT =
  /\bwhat (?:does|did|do|would|will)\s+`?(?:git|npm|npx|pnpm|yarn|cargo|pip|python3?|node|docker|dotnet|gradle|mvn)\b[^?]*\b(?:show|print|output|say|return|report|give|list)\b|\b(?:output|result) of\s+`?(?:git|npm|npx|pnpm|yarn|cargo|pip|python3?|node|docker|dotnet|gradle|mvn)\s/i;
export const COMMAND_START =
  /^(run|build|rebuild|install|reinstall|deploy|clone|push|compile|execute|launch|restart|start|stop)\b/i;
export const TOOL_WORD =
  /\b(git|npm|npx|pnpm|yarn|cargo|pip|py|python|python3|node|docker|ssh|scp|rsync|apt|brew|choco|winget|dotnet|gradle|mvn)\s+[a-z@./-]/i;
const HERE = /\bin this (folder|directory|repo|workspace)\b|\bon this machine\b|\blocally here\b/i;
const FAILURE_WORD =
  /\b(fails?|failing|failed|errors?|stack ?trace|traceback|crash(es|ed|ing)?|panics?|panicked|exceptions?|segfault|core dump|not working|broken)\b/i;
const TRACE =
  /Traceback \(most recent call last\)|thread '[^']+' panicked|^\s+at .+:\d+:\d+\)?\s*$|error\[E\d{4}\]/m;
const GATHER =
  /\b(gather|collect|pull|fetch|export|download|retrieve)\b[^.?!]{0,60}\b(data|records|rows|history|exports?|schedules?|orders?|entries|logs?|tickets?|report)\b|\b(the )?raw data\b|\bfrom (the|our) (database|db|site|server|api|export)\b|\bdata (that )?(you|we) need\b/i;
const PULL = /^pull\b/i;
const PLAN_WORDS =
  /\bhelp me (?:to )?plan\b|\bplan (?:it|this|that|one|(?:it |this |that )?out)? ?(?:together )?with me\b|\blet'?s plan\b|\bbefore (?:writing|we write|you write|i write|we start|you start|building|coding|any code)\b[^.?!]{0,40}\bplan\b|\bplan (?:it|this) (?:first|before)\b|^\s*plan (?:out )?(?:a|an|my|our) (?:new )?\w/i;
const PLAN_BUILD =
  /\b(?:build|create|make|start|scaffold|develop|write|set up|spin up|bootstrap|launch|design)\s+(?:me\s+|us\s+)?(?:a|an)\s+(?:(?!of\b|for\b|the\b|to\b|in\b|from\b|with\b)[\w+#.-]+\s+){0,3}?(?:app|apps|application|project|website|web ?site|web ?app|webapp|site|service|saas|product|platform)(?![-\w])(?!\s*(?:class|file|module|function|method|component|test|type|layer|worker|hook|endpoint|folder|directory|config|script|icon|logo|image|banner)\b)/i;
const DATA =
  /\.(csv|tsv|xlsx?|parquet)\b|\b(spreadsheet|dataset|data set|pivot( table)?|chart|plot|histogram|scatter|bar chart|line chart|the columns?|the rows|correlat(e|ion)|average of|sum of|group by)\b/i;
const REVIEW =
  /^\s*(review|look over|critique|audit)\b|\.(diff|patch)\b|\bgit diff\b|\bpull request\b|\bthe diff\b/i;
const IMAGE =
  /\b(image|picture|mockup|mock-up|visual|logo|banner|illustration|poster|thumbnail|icon set|artwork)\b|\bdraw\b|\brender (it |this |that )?as an? (image|png|jpe?g)\b|\bgenerate an? (image|picture)\b/i;
const M365 =
  /\b(onedrive|sharepoint)\b|\b(my|our) (mail|e-?mails?|inbox|calendar|documents|outlook|teams|meetings?|chats?)\b|\b(search|find|look) (in |through )?(outlook|teams)\b|\.(docx?|pptx?|xlsx)\b(?![\w/])/i;
const WEB =
  /https?:\/\/|\b(latest|today'?s|this week'?s|news|headline|search the web|look up online|current price|stock price|what happened|who won|release date)\b/i;
const CHAT =
  /^\s*(draft|translate|rewrite|reword|proofread|polish|paraphrase|shorten|lengthen)\b|^\s*write (me )?(an? |the )?(email|e-mail|message|note|reply|post|tweet|announcement|letter|bio|blurb|poem)\b/i;
const VISUAL =
  /\b(banner|logo|image|picture|mockup|mock-up|illustration|poster|thumbnail|artwork|visual|graphic|wallpaper|icon set|hero shot)\b/i;
const MAKING = /^\s*(please\s+)?(make|create|design|generate|draw|produce|render)\b/i;
const SIZE = /\b\d{3,4}\s*[x×]\s*\d{3,4}\b/;
const WEATHER = /\bweather|forecast|temperature\b/i;
const TIME = /\bwhat time\b|\bcurrent time\b|\blocal time\b|\btime is it\b/i;
const SUMMARISE = /\b(summari[sz]e|summary|compact|digest|tl;?dr)\b/i;
const VELK = /\bVELK-\d+\b|\btickets?\b|\bbacklog\b|\bthe board\b|\btodo column\b/i;
const FACT = /^\s*(who|what|when|where|which)\s+(is|are|was|were)\b/i;
const FACT_SUBJECT = /\b[A-Z][a-z]{2,}\b|\b\d{3,4}\b/;
const PRODUCT_NAME = /^[A-Z][\w &.'-]{1,40}$/;

const RECALL = [
  /\b(?:have|had|did)\s+(?:we|you|i)\s+(?:decided?|agreed?|said|say|settled?|established?|discussed?|concluded?|chose|choose|picked?)\b/i,
  /\bwhat\s+(?:we|you|i)\s+(?:decided|agreed|said|settled|established|discussed|concluded|chose|picked)\b/i,
  /\bdid\s+(?:claude|osprine|copilot|tolvar|you|we|i)\s+(?:say|suggest|propose|answer|reply|recommend|mention|decide|conclude|tell)\b/i,
  /\bsince\s+(?:your|my|our|the)\s+(?:last\s+)?(?:summary|answer|reply|turn|message|recap)\b/i,
  /\b(?:so far in|earlier in|in)\s+this\s+(?:conversation|chat|thread)\b/i,
  /\b(?:recap|remind me)\b/i,
];

/** Whether the text carries a command (a shell fence, a back-quoted command) or a failure. */
function hasMachineOrFailure(text: string): boolean {
  return (
    SHELL_FENCE.test(text) ||
    QUOTED_COMMAND.test(text) ||
    FAILURE_WORD.test(text) ||
    TRACE.test(text)
  );
}

export function isPictureRequest(text: string): boolean {
  if (!VISUAL.test(text)) return false;
  const making = MAKING.test(text);
  if (!making && beginsWithChangeVerb(text)) return false;
  return making || SIZE.test(text);
}

/** The products a workspace brief names, kept to the ones that read as names. */
export function productNames(names: readonly string[]): string[] {
  return names.map((n) => n.trim()).filter((n) => PRODUCT_NAME.test(n));
}

/** The product an "ours" question asks about, when it asks about one. */
export function oursProduct(raw: string, products: readonly string[]): string | null {
  const text = raw.trim();
  for (const name of productNames(products)) {
    const p = escape(name);
    const forms = [
      new RegExp(
        `^(?:what|who)\\s+(?:is|are|makes|owns|built|runs|sells)\\s+(?:the\\s+)?${p}(?![a-z])`,
        'i',
      ),
      new RegExp(`^tell me about\\s+(?:the\\s+)?${p}(?![a-z])`, 'i'),
      new RegExp(`^(?:describe|explain)\\s+(?:the\\s+)?${p}\\s*\\??$`, 'i'),
    ];
    if (forms.some((f) => f.test(text))) return name;
  }
  return null;
}

function isFact(text: string): boolean {
  const m = FACT.exec(text);
  return m !== null && FACT_SUBJECT.test(text.slice(m.index + m[0].length));
}

/** The intent class of a text, or null when none of the tests gives one. */
export function classOf(raw: string, products: readonly string[] = []): IntentClass | null {
  const text = raw.trim().slice(0, CLASSIFY_LIMIT);
  if (!text) return null;
  const opener = beginsWithOpener(text);
  const file = namesFile(text);
  const code = file || namesCodeNoun(text);
  if (!hasMachineOrFailure(text) && (PLAN_WORDS.test(text) || (!file && PLAN_BUILD.test(text)))) {
    return 'plan';
  }
  if (SHELL_FENCE.test(text) || QUOTED_COMMAND.test(text) || ASKS_OUTPUT.test(text))
    return 'machine';
  if (!opener && (COMMAND_START.test(text) || TOOL_WORD.test(text) || HERE.test(text)))
    return 'machine';
  if (FAILURE_WORD.test(text) || TRACE.test(text)) return 'debug';
  if (GATHER.test(text)) return 'gather';
  if (!opener && PULL.test(text)) return 'machine';
  if (DATA.test(text) && !namesCodeNoun(text)) return 'data';
  if (REVIEW.test(text)) return 'review';
  if (isPictureRequest(text)) return 'image';
  if (!code) {
    if (IMAGE.test(text)) return 'image';
    if (M365.test(text)) return 'm365';
    if (WEB.test(text)) return 'web';
    if (CHAT.test(text)) return 'chat';
    if (WEATHER.test(text)) return 'weather';
    if (TIME.test(text)) return 'time';
    if (SUMMARISE.test(text)) return 'summarise';
    if (VELK.test(text)) return 'velk';
    if (oursProduct(text, products)) return 'ours';
    if (isFact(text)) return 'fact';
  }
  return null;
}

/** The class of a Just-talk text: the same patterns in talk's order, without the code guards. */
export function talkClassOf(raw: string, products: readonly string[] = []): IntentClass | null {
  const text = raw.trim().slice(0, CLASSIFY_LIMIT);
  if (!text) return null;
  if (WEATHER.test(text)) return 'weather';
  if (TIME.test(text)) return 'time';
  if (SUMMARISE.test(text)) return 'summarise';
  if (VELK.test(text)) return 'velk';
  if (oursProduct(text, products)) return 'ours';
  if (isFact(text)) return 'fact';
  if (isPictureRequest(text)) return 'image';
  if (M365.test(text)) return 'm365';
  if (WEB.test(text)) return 'web';
  if (DATA.test(text)) return 'data';
  if (CHAT.test(text)) return 'chat';
  return null;
}

/** A question about this conversation itself, answered from the conversation. */
export function isRecall(raw: string): boolean {
  const text = raw.trim().slice(0, CLASSIFY_LIMIT);
  if (!text || namesFile(text) || kindOf(text) !== 'ask') return false;
  return RECALL.some((r) => r.test(text));
}

/** The command a refused machine turn should show for the user to run, or null. */
export function commandToRun(raw: string): string | null {
  const text = raw.trim();
  const fence = /```[^\n]*\n([\s\S]*?)\n?```/.exec(text);
  if (fence && fence[1].trim()) return fence[1].trim();
  const quoted = /`([^`\n]{2,})`/.exec(text);
  if (quoted) return quoted[1].trim();
  for (const pattern of [COMMAND_START, TOOL_WORD]) {
    const line = new RegExp(pattern.source, 'im');
    const m = line.exec(text);
    if (!m) continue;
    const end = text.indexOf('\n', m.index);
    return text.slice(m.index, end < 0 ? text.length : end).trim();
  }
  return null;
}
