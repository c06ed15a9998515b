// The first script is the frame's: the agent side and what only it uses must stay behind the later
// side's chunk boundary. This walks the static imports from the page's entry, as the bundler
// does, and names every module of the agent side the frame would pull into the first script.

import { readFileSync, existsSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterFirstPaint } from './laterSide';
import { SLOT_FILES, waitsForLaterSide } from './slots';

const SRC = join(__dirname, '..');

// The few agent-side modules the frame itself needs: the panel's layout, the conversation
// writers that the close handshake flushes (with the record they write), the Copilot pane's
// page-wide store (a reloaded page adopts the pane it finds, and the palette offers "Send to
// Copilot" from the start) with the readings of the pane's answers it shares with the turns, and
// the OneDrive learning record the mirror store reads.
const FRAME_SHARED = new Set([
  'agent/layoutStore.ts',
  'agent/persistence.ts',
  'agent/writer.ts',
  'agent/conversation.ts',
  'agent/types.ts',
  'agent/claudeModels.ts',
  'copilot/copilotStore.ts',
  'copilot/placement.ts',
  'copilot/acceptedTypes.ts',
  'copilot/listeners.ts',
  'copilot/steps/readings.ts',
  'agent/panel/oneDrive.ts',
  'agent/copilot/oneDrive.ts',
]);
const BEHIND_BOUNDARY = /^(agent|remote|copilot)\//;

function resolve(from: string, spec: string): string | null {
  const base = join(dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts')]) {
    if (existsSync(candidate) && !candidate.endsWith('/')) {
      try {
        readFileSync(candidate);
        return candidate;
      } catch {
        // a folder: try the next form
      }
    }
  }
  return null;
}

/** Relative modules a file loads statically (type-only imports and import() left out). */
function staticImports(file: string): string[] {
  const text = readFileSync(file, 'utf8');
  const found: string[] = [];
  const pattern = /^(import|export)\s+([^'";()=]*?)\s*(?:from\s+)?'(\.[^']+)'/gm;
  for (const m of text.matchAll(pattern)) {
    const clause = m[2];
    if (/^type\b/.test(clause)) continue;
    const names = clause.match(/^\{([^}]*)\}$/);
    if (names && names[1].split(',').every((n) => !n.trim() || /^type\b/.test(n.trim()))) continue;
    const target = resolve(file, m[3]);
    if (target && /\.tsx?$/.test(target)) found.push(target);
  }
  return found;
}

/** Every module `entry` (relative to src/) loads statically, itself included. */
function reachedFrom(entry: string): Set<string> {
  const seen = new Set<string>();
  const pending = [join(SRC, entry)];
  while (pending.length) {
    const file = pending.pop()!;
    if (seen.has(file)) continue;
    seen.add(file);
    pending.push(...staticImports(file));
  }
  return new Set([...seen].map((f) => relative(SRC, f)));
}

const agentSideIn = (reached: Set<string>) =>
  [...reached].filter((f) => BEHIND_BOUNDARY.test(f) && !FRAME_SHARED.has(f));

describe('the first script', () => {
  it('reaches the agent side only through the later chunk', () => {
    const reached = reachedFrom('main.tsx');
    expect(reached.has('workbench/Root.tsx')).toBe(true);
    expect(reached.has('workbench/laterSide.ts')).toBe(true);
    expect(agentSideIn(reached)).toEqual([]);
    expect(reached.has('workbench/laterEffects.ts')).toBe(false);
  });

  // A status bar item that read the conversations once brought the agent side's largest chunk in
  // before the first paint. The Settings overlay shows only when asked for, never at start.
  it('loads no view that reaches the agent side before the later side has started', () => {
    const early = Object.values(SLOT_FILES).filter(
      (file) => !waitsForLaterSide(file) && file !== SLOT_FILES.settings,
    );
    const pulledIn = early.flatMap((file) =>
      agentSideIn(reachedFrom(file.replace('../', ''))).map((f) => `${file} -> ${f}`),
    );
    expect(pulledIn).toEqual([]);
  });

  // What loads on first use, by the module that must not reach it statically. An idle window
  // shows the agent panel's frame, tabs and doorstep only: the conversation with its Markdown and
  // diffs, the stage, the cost view, the file column, the kickoff and the start screen load when
  // they first show. The later side listens from the first paint on: what serves a Tolvar turn, a
  // Copilot round or a phone's request loads with the first of them.
  it.each([
    {
      from: 'agent/panel/AgentPanel.tsx',
      onFirstUse: [
        'agent/panel/ConversationView.tsx',
        'agent/markdown/MarkdownView.tsx',
        'agent/review/DiffView.tsx',
        'agent/panel/Stage.tsx',
        'cost/CostView.tsx',
        'explorer/FileTree.tsx',
        'agent/panel/Kickoff.tsx',
        'agent/panel/StartScreen.tsx',
        'agent/ClaudeSessionsList.tsx',
      ],
    },
    {
      from: 'workbench/laterEffects.ts',
      onFirstUse: ['agent/tolvar/turn.ts', 'agent/copilot/tolvarCopilot.ts', 'remote/methods.ts'],
    },
  ])('keeps what loads on first use out of $from', ({ from, onFirstUse }) => {
    const reached = reachedFrom(from);
    expect(onFirstUse.filter((file) => reached.has(file))).toEqual([]);
  });
});

describe('after the first paint', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('waits for the frame after the first animation frame, or a second when none comes', async () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    let painted = false;
    void afterFirstPaint().then(() => (painted = true));
    frames.shift()!(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(painted).toBe(false);
    frames.shift()!(16);
    await vi.advanceTimersByTimeAsync(0);
    expect(painted).toBe(true);

    // A window that is not shown gets no frames.
    let unshown = false;
    void afterFirstPaint().then(() => (unshown = true));
    await vi.advanceTimersByTimeAsync(999);
    expect(unshown).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(unshown).toBe(true);
  });
});
