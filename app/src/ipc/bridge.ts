// The only place that touches the desktop program's bridge object. Every wrapper in commands.ts
// goes through `invoke`, `invokeDriving` or `listen`, so a fake bridge in tests sees every call.

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;

/** What the desktop program injects at document start (top frame only). */
export interface QorBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten | Promise<Unlisten>;
  /** A loopback Anthropic stand-in, present only in an automated run. */
  anthropicBaseUrl?: string;
}

declare global {
  interface Window {
    __QOR__?: QorBridge;
  }
}

const NO_BRIDGE = 'The desktop program is not reachable from this page.';

function bridge(): QorBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__QOR__;
}

/**
 * Calls a command. The reply becomes the resolved value; the desktop program's failure sentence
 * is passed on as the rejected value unchanged (a string, never wrapped in an Error).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  try {
    return b.invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

// Copilot driving calls are counted page-wide so that the focus guard can tell when the docked
// pane is being driven and must not have its keyboard focus taken away.
let drivingInFlight = 0;
let drivingSettledAt = Number.NEGATIVE_INFINITY;

/** Like `invoke`, but counts the call as driving the Copilot pane while it runs. */
export function invokeDriving<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  drivingInFlight += 1;
  const settle = () => {
    drivingInFlight -= 1;
    drivingSettledAt = Date.now();
  };
  return invoke<T>(cmd, args).then(
    (value) => {
      settle();
      return value;
    },
    (error: unknown) => {
      settle();
      throw error;
    },
  );
}

/** True while a driving call is in flight or the last one settled less than `windowMs` ago. */
export function copilotDrivingRecently(now: number = Date.now(), windowMs = 1500): boolean {
  return drivingInFlight > 0 || now - drivingSettledAt < windowMs;
}

/** Test hook: forget the driving counter between tests. */
export function resetDrivingForTests(): void {
  drivingInFlight = 0;
  drivingSettledAt = Number.NEGATIVE_INFINITY;
}

/**
 * Subscribes to a named event; the handler gets the payload. Resolves to an unsubscribe function
 * that may be called any number of times.
 */
export async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  const b = bridge();
  if (!b) throw NO_BRIDGE;
  const unlisten = await b.listen(event, handler);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    unlisten();
  };
}

/** The text a view shows for a rejected call: the sentence itself, or an error's message. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (
    error &&
    typeof error === 'object' &&
    typeof (error as { message?: unknown }).message === 'string'
  ) {
    return (error as { message: string }).message;
  }
  return String(error);
}
