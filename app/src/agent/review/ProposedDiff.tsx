// The diff an edit step proposed, drawn from the step's own input (an edit's old and new string,
// a write's whole text): what the step card and the stage show when no pending edit holds the texts.

import { useMemo, type ReactNode } from 'react';
import type { ToolStep } from '../types';
import { computeDiff } from './diff';
import { DiffView } from './DiffView';

/** The texts an edit step proposed, or null when its input carries none. */
export function stepEditTexts(step: ToolStep): { oldText: string; newText: string } | null {
  const i = step.input ?? {};
  const str = (v: unknown) => (typeof v === 'string' ? v : null);
  const newText = str(i.newString) ?? str(i.text) ?? str(i.content);
  if (newText === null) return null;
  return { oldText: str(i.oldString) ?? '', newText };
}

export function ProposedDiff({ step, fallback = null }: { step: ToolStep; fallback?: ReactNode }) {
  const texts = useMemo(() => stepEditTexts(step), [step]);
  const diff = useMemo(() => (texts ? computeDiff(texts.oldText, texts.newText) : null), [texts]);
  if (!diff) return <>{fallback}</>;
  return <DiffView diff={diff} split={false} />;
}
