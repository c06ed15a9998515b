// Language-server wrappers, used by the editor. Same form as the command module; three of them
// normalise what the server answered so that callers always get an array.

import { invoke, listen } from './bridge';

export const lsp = {
  didOpen: (path: string, content: string, version: number) =>
    invoke<null>('lsp_did_open', { path, content, version }),
  didChange: (path: string, content: string, version: number) =>
    invoke<null>('lsp_did_change', { path, content, version }),
  didClose: (path: string) => invoke<null>('lsp_did_close', { path }),
  hover: (path: string, line: number, character: number) =>
    invoke<unknown>('lsp_hover', { path, line, character }),
  complete: async (path: string, line: number, character: number): Promise<unknown[]> => {
    const reply = await invoke<unknown>('lsp_complete', { path, line, character });
    if (Array.isArray(reply)) return reply;
    const items = (reply as { items?: unknown } | null)?.items;
    return Array.isArray(items) ? items : [];
  },
  gotoDefinition: (path: string, line: number, character: number) =>
    invoke<unknown>('lsp_goto_definition', { path, line, character }),
  references: async (path: string, line: number, character: number): Promise<unknown[]> =>
    asArray(await invoke<unknown>('lsp_references', { path, line, character })),
  rename: (path: string, line: number, character: number, newName: string) =>
    invoke<unknown>('lsp_rename', { path, line, character, newName }),
  format: async (path: string, tabSize: number, insertSpaces: boolean): Promise<unknown[]> =>
    asArray(await invoke<unknown>('lsp_format', { path, tabSize, insertSpaces })),
  restart: (languageId: string) => invoke<unknown>('lsp_restart', { languageId }),
  onDiagnostics: (handler: (payload: unknown) => void) => listen('lsp:diagnostics', handler),
  onStatus: (handler: (payload: unknown) => void) => listen('lsp:status', handler),
};

function asArray(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}
