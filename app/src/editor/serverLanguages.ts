// The languages a language server serves, by file extension. Apart from the language modes, so that
// the document sync of the editor store does not pull the modes into the page's first chunk.

import { extensionOf } from '../explorer/icons';

const SERVER_LANGUAGES: Record<string, string> = {
  py: 'python',
  ts: 'typescript',
  tsx: 'typescriptreact',
  js: 'javascript',
  jsx: 'javascriptreact',
  rs: 'rust',
  php: 'php',
};

/** The language server's language id for a path, or null when no server serves it. */
export function serverLanguage(path: string): string | null {
  return SERVER_LANGUAGES[extensionOf(path)] ?? null;
}
