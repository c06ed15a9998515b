// The status bar's language name for the active file, by extension.

import { baseName } from '../paths';

const LANGUAGES: Record<string, string> = {
  ts: 'TypeScript',
  tsx: 'TypeScript JSX',
  js: 'JavaScript',
  jsx: 'JavaScript JSX',
  py: 'Python',
  rs: 'Rust',
  php: 'PHP',
  html: 'HTML',
  css: 'CSS',
  scss: 'SCSS',
  json: 'JSON',
  md: 'Markdown',
  toml: 'TOML',
  yaml: 'YAML',
  yml: 'YAML',
  sh: 'Shell',
  bash: 'Shell',
  sql: 'SQL',
  xml: 'XML',
  svg: 'SVG',
};

/** The language of a file name or path, or null for files without a known extension. */
export function languageName(nameOrPath: string): string | null {
  const name = baseName(nameOrPath);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  return LANGUAGES[name.slice(dot + 1).toLowerCase()] ?? null;
}
