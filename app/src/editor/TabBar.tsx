// One pane's tab strip: activation, middle-click close, drag to reorder, scratch renaming, the
// overflow list and the tab context menu.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
} from 'react';
import { useEditorStore, type EditorTab, type PaneId } from '../stores/editorStore';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { usePopover } from '../workbench/usePopover';
import { useDismiss } from '../explorer/useDismiss';
import { PointerMenu } from '../workbench/PointerMenu';
import { saveTabAs } from './saveAs';
import { renameScratchTab } from '../workbench/actions';
import { logFailure } from '../ipc/devlog';

const MENU_WIDTH = 180;
const DRAG_THRESHOLD = 5;

interface TabMenu {
  x: number;
  y: number;
  tab: EditorTab;
}

export function TabBar({ pane }: { pane: PaneId }) {
  const tabs = useEditorStore((s) => s.panes[pane].tabs);
  const activePath = useEditorStore((s) => s.panes[pane].activeFilePath);
  const isActivePane = useEditorStore((s) => s.activePane === pane);
  const split = useEditorStore((s) => s.split);
  const stripRef = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<TabMenu | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [drag, setDrag] = useState<{ path: string; target: number } | null>(null);
  const [overflow, setOverflow] = useState(false);
  const list = usePopover<HTMLDivElement>();
  const menuRef = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const editor = useEditorStore.getState;

  useLayoutEffect(() => {
    const strip = stripRef.current;
    if (!strip) return;
    strip
      .querySelector<HTMLElement>('.tab--active')
      ?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
    setOverflow(strip.scrollWidth > strip.clientWidth + 1);
  }, [activePath, tabs.length]);

  // The strip narrows without a tab changing (a split, a resized window or column): ask again.
  useEffect(() => {
    const strip = stripRef.current;
    if (!strip || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() =>
      setOverflow(strip.scrollWidth > strip.clientWidth + 1),
    );
    observer.observe(strip);
    return () => observer.disconnect();
  }, []);

  useDismiss(menu !== null, menuRef, closeMenu);

  const activate = (path: string) => {
    editor().setActive(path, pane);
    editor().setActivePaneId(pane);
  };

  const dropIndex = (clientX: number): number => {
    const els = [...(stripRef.current?.querySelectorAll<HTMLElement>('.tab') ?? [])];
    const i = els.findIndex((el) => {
      const r = el.getBoundingClientRect();
      return r.left + r.width / 2 > clientX;
    });
    return i < 0 ? els.length - 1 : i;
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>, tab: EditorTab) => {
    if (e.button === 1) {
      e.preventDefault();
      editor().requestClose(tab.path, pane);
      return;
    }
    if (e.button !== 0) return;
    const el = e.currentTarget;
    el.setPointerCapture?.(e.pointerId);
    const startX = e.clientX;
    let dragging = false;
    let target = -1;
    const move = (ev: PointerEvent) => {
      if (!dragging && Math.abs(ev.clientX - startX) < DRAG_THRESHOLD) return;
      dragging = true;
      target = dropIndex(ev.clientX);
      setDrag({ path: tab.path, target });
    };
    const up = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', up);
      setDrag(null);
      if (dragging && target >= 0) editor().reorderTab(tab.path, target, pane);
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', up);
  };

  const closeMany = (paths: string[]) => {
    setMenu(null);
    editor().requestCloseMany(paths, pane);
  };

  const fileTabs = tabs.filter((t) => !t.scratch).map((t) => t.path);
  const strip = stripRef.current;
  const offScreen = (path: string) => {
    const el = strip?.querySelector<HTMLElement>(`[data-tab-path="${CSS.escape(path)}"]`);
    if (!el || !strip) return false;
    const a = el.getBoundingClientRect();
    const b = strip.getBoundingClientRect();
    return a.left < b.left || a.right > b.right;
  };

  return (
    <div className={`tab-bar${isActivePane ? '' : ' tab-bar--inactive'}`}>
      <div className="tab-strip" ref={stripRef} role="tablist">
        {tabs.map((tab, index) => {
          const classes = ['tab'];
          if (tab.path === activePath) classes.push('tab--active');
          if (tab.scratch) classes.push('tab--scratch');
          if (drag?.path === tab.path) classes.push('tab--dragging');
          if (drag && drag.target === index && drag.path !== tab.path)
            classes.push('tab--drop-target');
          return (
            <div
              key={tab.path}
              className={classes.join(' ')}
              role="tab"
              aria-selected={tab.path === activePath}
              data-tab-path={tab.path}
              title={
                tab.scratch ? `${tab.name} — scratch buffer (double-click to rename)` : tab.path
              }
              onClick={() => activate(tab.path)}
              onPointerDown={(e) => onPointerDown(e, tab)}
              onDoubleClick={() => tab.scratch && setRenaming(tab.path)}
              onContextMenu={(e) => {
                e.preventDefault();
                const x =
                  e.clientX + MENU_WIDTH > window.innerWidth ? e.clientX - MENU_WIDTH : e.clientX;
                setMenu({ x, y: e.clientY, tab });
              }}
            >
              {tab.dirty && !tab.scratch && (
                <span className="tab-dirty" aria-label="unsaved">
                  •
                </span>
              )}
              {renaming === tab.path ? (
                <ScratchNameInput tab={tab} onDone={() => setRenaming(null)} />
              ) : (
                <span className="tab-name">{tab.name}</span>
              )}
              <button
                className="tab-close"
                aria-label={`Close ${tab.name}`}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={(e) => {
                  e.stopPropagation();
                  editor().requestClose(tab.path, pane);
                }}
              >
                ×
              </button>
            </div>
          );
        })}
      </div>
      <div className="tab-actions" ref={list.ref}>
        {overflow && (
          <button
            className="menu-icon"
            aria-label="All open tabs"
            title="All open tabs"
            onClick={() => list.setOpen(!list.open)}
          >
            ⌄
          </button>
        )}
        {list.open && (
          <div className="menu tab-list-menu" role="menu">
            {tabs.map((t) => (
              <button
                key={t.path}
                role="menuitem"
                onClick={() => {
                  list.setOpen(false);
                  activate(t.path);
                }}
              >
                <span>
                  {t.dirty && !t.scratch ? '• ' : ''}
                  {t.name}
                </span>
                {offScreen(t.path) && <span className="tab-offscreen">off-screen</span>}
              </button>
            ))}
          </div>
        )}
        {pane === 1 && split && (
          <button
            className="menu-icon"
            title="Close split"
            aria-label="Close split"
            onClick={() => editor().closeSplit()}
          >
            ⊟
          </button>
        )}
        {pane === 0 && activePath && (
          <button
            className="menu-icon"
            title="Split editor"
            aria-label="Split editor"
            onClick={() => editor().openToSide(activePath)}
          >
            ◫
          </button>
        )}
      </div>
      {menu && (
        <PointerMenu at={menu} menuRef={menuRef} className="tab-menu">
          <button role="menuitem" onClick={() => closeMany([menu.tab.path])}>
            Close
          </button>
          <button
            role="menuitem"
            title="Scratch buffers stay open"
            onClick={() => closeMany(fileTabs.filter((p) => p !== menu.tab.path))}
          >
            Close Others
          </button>
          <button
            role="menuitem"
            title="Scratch buffers stay open"
            onClick={() => closeMany(fileTabs)}
          >
            Close All
          </button>
          <button
            role="menuitem"
            title="Scratch buffers stay open"
            onClick={() => {
              const at = tabs.findIndex((t) => t.path === menu.tab.path);
              closeMany(
                tabs
                  .slice(at + 1)
                  .filter((t) => !t.scratch)
                  .map((t) => t.path),
              );
            }}
          >
            Close to the Right
          </button>
          <button
            role="menuitem"
            onClick={() => {
              setMenu(null);
              navigator.clipboard
                ?.writeText(menu.tab.path)
                .catch(logFailure('editor', 'copy the path'));
            }}
          >
            Copy Path
          </button>
          {!menu.tab.scratch && (
            <button
              role="menuitem"
              onClick={() => {
                setMenu(null);
                useWorkspaceStore.getState().revealPath(menu.tab.path);
              }}
            >
              Reveal in Tree
            </button>
          )}
          <button
            role="menuitem"
            onClick={() => {
              setMenu(null);
              void saveTabAs(menu.tab.path, pane);
            }}
          >
            Save As…
          </button>
          {menu.tab.scratch && (
            <button
              role="menuitem"
              onClick={() => {
                setMenu(null);
                setRenaming(menu.tab.path);
              }}
            >
              Rename…
            </button>
          )}
          <button
            role="menuitem"
            disabled={pane === 1 && split}
            title={pane === 1 && split ? 'Already in right pane' : undefined}
            onClick={() => {
              setMenu(null);
              editor().openToSide(menu.tab.path);
            }}
          >
            Open to the Side
          </button>
        </PointerMenu>
      )}
    </div>
  );
}

function ScratchNameInput({ tab, onDone }: { tab: EditorTab; onDone(): void }) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    const input = ref.current;
    if (!input) return;
    input.focus();
    const dot = tab.name.lastIndexOf('.');
    input.setSelectionRange(0, dot > 0 ? dot : tab.name.length);
  }, [tab.name]);
  const finish = (name: string | null) => {
    if (done.current) return;
    done.current = true;
    const trimmed = name?.trim();
    if (trimmed) renameScratchTab(tab.path, trimmed);
    onDone();
  };
  return (
    <input
      ref={ref}
      className="tab-rename"
      defaultValue={tab.name}
      aria-label="Scratch buffer name"
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(e.currentTarget.value);
        else if (e.key === 'Escape') finish(null);
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
    />
  );
}
