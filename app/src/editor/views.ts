// Each pane's code editor registers what it shows, so that Save As can take the text of the
// document a pane displays rather than what the store last heard, and a save can format the
// document in place before it takes the text.

export interface ShownDocument {
  path: string | null;
  text(): string;
  /** Applies a language server's text edits to the shown document. */
  applyEdits(edits: unknown[]): void;
}

const shown = new Map<0 | 1, ShownDocument>();

export function registerPaneView(pane: 0 | 1, doc: ShownDocument): () => void {
  shown.set(pane, doc);
  return () => {
    if (shown.get(pane) === doc) shown.delete(pane);
  };
}

export function paneView(pane: 0 | 1): ShownDocument | undefined {
  return shown.get(pane);
}
