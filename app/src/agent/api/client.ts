// The Anthropic client library, loaded on first use as a chunk of its own so the start bundle does
// not carry it. Requests go through the web view's network stack; in an automated run the desktop
// may name a loopback stand-in as the base address.

import type { ApiClient, FinalMessage, Obj } from './loop';
import type { ListedModel } from './models';

type Sdk = typeof import('@anthropic-ai/sdk');
let sdk: Promise<Sdk> | null = null;
const loadSdk = () => (sdk ??= import('@anthropic-ai/sdk'));

/** The stand-in's address, which the bridge exposes only in an automated run. */
export function anthropicBaseUrl(): string | undefined {
  if (typeof window === 'undefined') return undefined;
  const url: unknown = window.__QOR__?.anthropicBaseUrl;
  return typeof url === 'string' && url ? url : undefined;
}

export const REJECTED_KEY =
  'Anthropic rejected the API key. Check it in Settings -> Providers & Keys.';
export const RATE_LIMITED = 'Rate limited by the Anthropic API — try again shortly.';

/** One sentence for a failed request: the body's own message, not the library's composite text. */
export function apiErrorText(error: unknown, lib: Sdk): Error {
  const A = lib.default;
  if (error instanceof A.AuthenticationError) return new Error(REJECTED_KEY);
  if (error instanceof A.RateLimitError) return new Error(RATE_LIMITED);
  if (error instanceof A.APIError && typeof error.status === 'number') {
    const body = (error.error ?? {}) as Obj;
    const inner = (body.error ?? {}) as Obj;
    const message =
      typeof inner.message === 'string'
        ? inner.message
        : typeof body.message === 'string'
          ? body.message
          : error.message;
    return new Error(`Anthropic API error ${error.status}: ${message}`);
  }
  return error instanceof Error ? error : new Error(String(error));
}

export async function sdkClient(key: string, baseURL = anthropicBaseUrl()): Promise<ApiClient> {
  const lib = await loadSdk();
  const client = new lib.default({
    apiKey: key,
    dangerouslyAllowBrowser: true,
    ...(baseURL ? { baseURL } : {}),
  });
  const guarded = async <T>(run: () => Promise<T>): Promise<T> => {
    try {
      return await run();
    } catch (error) {
      throw apiErrorText(error, lib);
    }
  };
  return {
    stream: (params, onText, onThinking) =>
      guarded(async () => {
        const stream = client.messages.stream(params as never);
        stream.on('text', (t: string) => onText(t));
        stream.on('thinking', (t: string) => onThinking(t));
        return (await stream.finalMessage()) as unknown as FinalMessage;
      }),
    listModels: () =>
      guarded(async () => {
        const out: ListedModel[] = [];
        for await (const m of client.models.list({ limit: 100 }))
          out.push({ id: m.id, created_at: m.created_at });
        return out;
      }),
  };
}

/** Lists the API's models with a key (the pickers' list). */
export async function listApiModels(key: string): Promise<ListedModel[]> {
  return (await sdkClient(key)).listModels();
}
