// Language modes by file extension (a scratch buffer's name counts). The modes are large; only the
// code editor's chunk loads this module.

import type { Extension } from '@codemirror/state';
import { StreamLanguage } from '@codemirror/language';
import { javascript } from '@codemirror/lang-javascript';
import { python } from '@codemirror/lang-python';
import { html } from '@codemirror/lang-html';
import { css } from '@codemirror/lang-css';
import { json } from '@codemirror/lang-json';
import { xml } from '@codemirror/lang-xml';
import { sql } from '@codemirror/lang-sql';
import { markdown } from '@codemirror/lang-markdown';
import { php } from '@codemirror/lang-php';
import { rust } from '@codemirror/lang-rust';
import { yaml } from '@codemirror/legacy-modes/mode/yaml';
import { toml } from '@codemirror/legacy-modes/mode/toml';
import { shell } from '@codemirror/legacy-modes/mode/shell';
import { extensionOf } from '../explorer/icons';

const MODES: Record<string, () => Extension> = {
  ts: () => javascript({ typescript: true }),
  tsx: () => javascript({ typescript: true, jsx: true }),
  js: () => javascript(),
  mjs: () => javascript(),
  cjs: () => javascript(),
  jsx: () => javascript({ jsx: true }),
  py: () => python(),
  pyi: () => python(),
  html: () => html(),
  htm: () => html(),
  css: () => css(),
  scss: () => css(),
  sass: () => css(),
  json: () => json(),
  jsonc: () => json(),
  xml: () => xml(),
  svg: () => xml(),
  sql: () => sql(),
  yaml: () => StreamLanguage.define(yaml),
  yml: () => StreamLanguage.define(yaml),
  toml: () => StreamLanguage.define(toml),
  sh: () => StreamLanguage.define(shell),
  bash: () => StreamLanguage.define(shell),
  zsh: () => StreamLanguage.define(shell),
  md: () => markdown(),
  mdx: () => markdown(),
  php: () => php(),
  rs: () => rust(),
};

/** The language mode for a file name, or null for a plain-text file. */
export function languageMode(nameOrPath: string): Extension | null {
  const make = MODES[extensionOf(nameOrPath)];
  return make ? make() : null;
}
