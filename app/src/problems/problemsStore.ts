// Every file's diagnostics as the language servers last reported them, and the totals the status
// bar shows. A server always sends a file's whole list, so the one write operation replaces a
// document's list and recounts everything.

import { create } from 'zustand';
import { uriToPath } from './uri';

/** 1 error, 2 warning, 3 information, 4 hint. */
export type Severity = 1 | 2 | 3 | 4;

export interface Problem {
  uri: string;
  path: string;
  /** From 1. */
  line: number;
  /** From 1. */
  col: number;
  /** Where the range ends (from 1), for the editor's markers; the start when the server gave none. */
  endLine: number;
  endCol: number;
  severity: Severity;
  message: string;
  source: string;
}

interface LspPosition {
  line?: number;
  character?: number;
}

/** A diagnostic as the language server protocol sends it (zero-based positions). */
export interface LspDiagnostic {
  range?: { start?: LspPosition; end?: LspPosition };
  severity?: number;
  message?: string;
  source?: string;
}

interface ProblemsState {
  diagsByUri: Record<string, Problem[]>;
  errorCount: number;
  warningCount: number;
  /** Replaces the document's list with these diagnostics and recounts over every document. */
  setDiagnostics(uri: string, diagnostics: readonly LspDiagnostic[]): void;
  clear(): void;
}

function severityOf(value: unknown): Severity {
  return value === 2 || value === 3 || value === 4 ? value : 1;
}

const place = (n: unknown, otherwise: number) => (Number.isFinite(n) ? Number(n) + 1 : otherwise);

export function toProblem(uri: string, path: string, d: LspDiagnostic): Problem {
  const start = d?.range?.start;
  const end = d?.range?.end;
  const line = place(start?.line, 1);
  const col = place(start?.character, 1);
  return {
    uri,
    path,
    line,
    col,
    endLine: place(end?.line, line),
    endCol: place(end?.character, col),
    severity: severityOf(d?.severity),
    message: String(d?.message ?? ''),
    source: typeof d?.source === 'string' ? d.source : '',
  };
}

function counts(byUri: Record<string, Problem[]>): { errorCount: number; warningCount: number } {
  let errorCount = 0;
  let warningCount = 0;
  for (const list of Object.values(byUri))
    for (const p of list) {
      if (p.severity === 1) errorCount += 1;
      else if (p.severity === 2) warningCount += 1;
    }
  return { errorCount, warningCount };
}

export const useProblemsStore = create<ProblemsState>((set) => ({
  diagsByUri: {},
  errorCount: 0,
  warningCount: 0,
  setDiagnostics: (uri, diagnostics) =>
    set((s) => {
      const path = uriToPath(uri);
      const list = (Array.isArray(diagnostics) ? diagnostics : []).map((d) =>
        toProblem(uri, path, d),
      );
      const diagsByUri = { ...s.diagsByUri };
      if (list.length) diagsByUri[uri] = list;
      else delete diagsByUri[uri];
      return { diagsByUri, ...counts(diagsByUri) };
    }),
  clear: () => set({ diagsByUri: {}, errorCount: 0, warningCount: 0 }),
}));
