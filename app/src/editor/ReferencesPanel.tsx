// The references panel: the references the server found, by file in the order it gave them. Choosing
// one opens its file at its line.

import { useEffect, useRef } from 'react';
import { baseName } from '../paths';
import { useEditorStore } from '../stores/editorStore';
import { OverlayFrame, useOverlayAnnouncement } from '../workbench/Overlays';
import { referenceGroups, type Location } from './lspFeatures';
import { useReferencesStore } from './referencesStore';

export default function ReferencesPanel() {
  const { open, loading, results, close } = useReferencesStore();
  useOverlayAnnouncement('references', open);
  const body = useRef<HTMLDivElement>(null);
  // Escape reaches the frame only from inside it.
  useEffect(() => {
    if (open) body.current?.focus();
  }, [open]);
  if (!open) return null;
  const choose = (l: Location) => {
    close();
    const editor = useEditorStore.getState();
    editor.requestOpen(l.path);
    editor.goToLine(l.line + 1, l.path);
  };
  return (
    <OverlayFrame title={`References ${loading ? '…' : `(${results.length})`}`} onClose={close}>
      <div className="lsp-references" ref={body} tabIndex={-1}>
        {!loading && results.length === 0 && (
          <div className="lsp-references-empty">No references found.</div>
        )}
        {referenceGroups(results).map((group) => (
          <div className="lsp-references-group" key={group.path}>
            <div className="lsp-references-file" title={group.path}>
              <span className="lsp-references-name">{baseName(group.path)}</span>
              <span className="lsp-references-path">{group.path}</span>
            </div>
            {group.locations.map((l, i) => (
              <button className="lsp-references-row" key={i} onClick={() => choose(l)}>
                Ln {l.line + 1}, Col {l.character + 1}
              </button>
            ))}
          </div>
        ))}
      </div>
    </OverlayFrame>
  );
}
