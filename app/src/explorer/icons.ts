// File icon colours by extension, shared by the tree, the tabs and the breadcrumbs.

import { baseName } from '../paths';

const COLORS: Record<string, string> = {
  rs: '#ce9178',
  py: '#4ec9b0',
  ts: '#569cd6',
  tsx: '#569cd6',
  js: '#dcdcaa',
  jsx: '#dcdcaa',
  json: '#dcdcaa',
  md: '#c8c8c8',
  toml: '#9cdcfe',
  yaml: '#9cdcfe',
  yml: '#9cdcfe',
  css: '#ce9178',
  html: '#f28b54',
  php: '#9b8fca',
  lock: '#666',
};

/** The extension after the last dot, lower-cased; empty when the name has no dot. */
export function extensionOf(nameOrPath: string): string {
  const name = baseName(nameOrPath);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function fileIconColor(name: string): string {
  return COLORS[extensionOf(name)] ?? '#c8c8c8';
}
