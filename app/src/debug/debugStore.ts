// The one debug session of the window as the Run & Debug view shows it: its state, the stopped
// thread's call stack, the selected frame's variables and the program's output.

import { create } from 'zustand';
import { dap, type DapStackFrame, type DapVariable } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { useViewStore, type DebugStatus } from '../stores/viewStore';

export type DebugSessionStatus = 'idle' | 'launching' | 'running' | 'stopped' | 'terminated';

export const OUTPUT_LIMIT = 1000;

export interface DebugSession {
  id: string;
  language: string;
  program: string;
  status: DebugSessionStatus;
}

export interface DebugFrame {
  id: number;
  name: string;
  sourcePath: string | null;
  line: number;
}

export interface DebugVariable {
  name: string;
  type: string | null;
  value: string;
}

export interface LaunchOptions {
  cwd?: string | null;
  args?: string[];
  stopOnEntry?: boolean;
  pythonPath?: string | null;
  binary?: string | null;
}

interface DebugState {
  session: DebugSession | null;
  status: DebugSessionStatus;
  frames: DebugFrame[];
  activeFrameId: number | null;
  variables: DebugVariable[];
  output: string[];
  panelOpen: boolean;
  launch(
    sessionId: string,
    language: string,
    program: string,
    root: string,
    options?: LaunchOptions,
  ): Promise<void>;
  continue(): void;
  next(): void;
  stepIn(): void;
  stepOut(): void;
  pause(): void;
  terminate(): void;
  setActiveFrame(id: number): Promise<void>;
  clearOutput(): void;
  openPanel(): void;
  closePanel(): void;
  // The dap:* events of the session shown; events of any other session are not this view's.
  handleStopped(sessionId: string, threadId: number | null): Promise<void>;
  handleOutput(sessionId: string, category: string | null, text: string | null): void;
  handleTerminated(sessionId: string): void;
}

const ignore = () => {};

function keepLast(output: string[], text: string): string[] {
  const next =
    output.length >= OUTPUT_LIMIT ? output.slice(output.length - OUTPUT_LIMIT + 1) : [...output];
  next.push(text);
  return next;
}

/** The first scope's reference in a scopes response (its scopes are under body.scopes). */
function firstScopeReference(response: unknown): number | null {
  const body = (response as { body?: { scopes?: { variablesReference?: unknown }[] } } | null)
    ?.body;
  const reference = body?.scopes?.[0]?.variablesReference;
  return typeof reference === 'number' && reference > 0 ? reference : null;
}

async function loadVariables(sessionId: string, frameId: number): Promise<DebugVariable[]> {
  try {
    const reference = firstScopeReference(await dap.scopes(sessionId, frameId));
    if (reference === null) return [];
    const variables: DapVariable[] = await dap.variables(sessionId, reference);
    return variables.map((v) => ({ name: v.name, type: v.type, value: v.value }));
  } catch {
    return [];
  }
}

function activityMark(status: DebugSessionStatus): DebugStatus {
  if (status === 'stopped') return 'paused';
  if (status === 'launching' || status === 'running') return 'running';
  return 'idle';
}

export const useDebugStore = create<DebugState>((set, get) => {
  const setStatus = (status: DebugSessionStatus, extra: Partial<DebugState> = {}) => {
    const session = get().session;
    set({ status, session: session && { ...session, status }, ...extra });
  };
  const current = (sessionId: string) => get().session?.id === sessionId;
  // A step's failure is not shown: the session's events tell what happened.
  const send = (step: (id: string) => Promise<null>) => {
    const session = get().session;
    if (session) step(session.id).catch(ignore);
  };

  return {
    session: null,
    status: 'idle',
    frames: [],
    activeFrameId: null,
    variables: [],
    output: [],
    panelOpen: false,

    async launch(sessionId, language, program, root, options = {}) {
      set({
        session: { id: sessionId, language, program, status: 'launching' },
        status: 'launching',
        output: [],
        frames: [],
        variables: [],
        activeFrameId: null,
      });
      get().openPanel();
      try {
        await dap.launch(
          sessionId,
          {
            language,
            program,
            cwd: options.cwd ?? root,
            args: options.args ?? [],
            stopOnEntry: options.stopOnEntry ?? false,
            pythonPath: options.pythonPath ?? null,
            binary: options.binary ?? null,
          },
          root,
        );
        // A stop on entry may have come before the answer; it stands.
        if (current(sessionId) && get().status === 'launching') setStatus('running');
      } catch (error) {
        if (!current(sessionId)) return;
        setStatus('terminated', { output: [`Launch failed: ${errorText(error)}`] });
      }
    },

    continue() {
      send(dap.continue);
      setStatus('running', { frames: [], variables: [], activeFrameId: null });
    },
    next() {
      send(dap.next);
      setStatus('running');
    },
    stepIn() {
      send(dap.stepIn);
      setStatus('running');
    },
    stepOut() {
      send(dap.stepOut);
      setStatus('running');
    },
    pause() {
      send(dap.pause);
    },
    terminate() {
      send(dap.terminate);
      setStatus('terminated');
    },

    async setActiveFrame(id) {
      const session = get().session;
      set({ activeFrameId: id, variables: [] });
      if (!session) return;
      const variables = await loadVariables(session.id, id);
      if (get().activeFrameId === id && current(session.id)) set({ variables });
    },
    clearOutput: () => set({ output: [] }),
    openPanel: () => useViewStore.getState().openDebug(),
    closePanel: () => useViewStore.getState().closeDebug(),

    async handleStopped(sessionId, threadId) {
      if (!current(sessionId)) return;
      setStatus('stopped');
      if (threadId === null || threadId === undefined) return;
      let frames: DapStackFrame[] = [];
      try {
        frames = await dap.stackTrace(sessionId, threadId);
      } catch {
        frames = [];
      }
      if (!current(sessionId) || get().status !== 'stopped') return;
      set({
        frames: frames.map((f) => ({
          id: f.id,
          name: f.name,
          sourcePath: f.sourcePath,
          line: f.line,
        })),
      });
      if (frames.length > 0) await get().setActiveFrame(frames[0].id);
    },
    handleOutput(sessionId, category, text) {
      // Telemetry is the adapter's business, not the user's.
      if (!current(sessionId) || category === 'telemetry' || typeof text !== 'string') return;
      set({ output: keepLast(get().output, text) });
    },
    handleTerminated(sessionId) {
      if (!current(sessionId)) return;
      setStatus('terminated', { frames: [], variables: [], activeFrameId: null });
    },
  };
});

// The overlay's flag lives in the view store, which the frame and F5 use; the activity bar's mark
// follows the session's state.
useViewStore.subscribe((views) => {
  if (useDebugStore.getState().panelOpen !== views.debugOpen) {
    useDebugStore.setState({ panelOpen: views.debugOpen });
  }
});
useDebugStore.subscribe((debug) => {
  const mark = activityMark(debug.status);
  if (useViewStore.getState().debugStatus !== mark) useViewStore.setState({ debugStatus: mark });
});
