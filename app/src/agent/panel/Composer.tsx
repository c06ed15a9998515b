// The composer under a conversation: the message field with its "@" file picker and mention chips,
// the auto-apply and auto-run toggles, the Guardrails button, and Send (Stop while busy).

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { search } from '../../ipc/commands';
import { useEditorStore, isScratchPath } from '../../stores/editorStore';
import { useConversationStore } from '../conversationStore';
import { extractMentions } from '../driving';
import { useAgentLayoutStore } from '../layoutStore';
import { conversationRoot } from '../conversationStore';
import { cancel, send, setAutoApprove } from '../sessions';
import type { Conversation } from '../types';
import { GuardrailsButton, commandsToggle } from './GuardrailsPopover';
import {
  SEARCH_DELAY_MS,
  SEARCH_LIMIT,
  insertMention,
  mentionAt,
  mergeSuggestions,
  openFileSuggestions,
} from './mentions';

export function composerPlaceholder(c: Conversation): string {
  if (c.status === 'dormant') return 'Send a message to resume this conversation…';
  if (c.status === 'starting') return 'Starting the agent…';
  if (c.status === 'exited' || c.status === 'stopped') return 'This conversation has ended';
  return 'Ask, or say what to do next…  (Enter to send, Shift+Enter for a newline, @ for a file)';
}

export const composerEnabled = (c: Conversation) =>
  c.status === 'idle' || c.status === 'busy' || c.status === 'dormant';

/** Open files of the editor, scratch buffers left out, the active one first. */
function openFiles(): { open: string[]; active: string | null } {
  const e = useEditorStore.getState();
  const open = e.panes
    .flatMap((p) => p.tabs)
    .filter((t) => !t.scratch && !isScratchPath(t.path))
    .map((t) => t.path);
  return { open, active: e.activeFilePath };
}

/** The picker's suggestions for the typed text: open files now, search results 90 ms later. */
export function useMentionSuggestions(text: string | null): string[] {
  const [found, setFound] = useState<string[]>([]);
  useEffect(() => {
    setFound([]);
    if (text === null || text === '') return;
    let live = true;
    const timer = setTimeout(() => {
      search.files(text, SEARCH_LIMIT).then(
        (paths) =>
          live &&
          setFound(
            Array.isArray(paths)
              ? paths.map((p) =>
                  typeof p === 'string' ? p : String((p as { path?: string }).path ?? ''),
                )
              : [],
          ),
        () => undefined,
      );
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [text]);
  if (text === null) return [];
  const root = conversationRoot();
  const { open, active } = openFiles();
  return mergeSuggestions(root, openFileSuggestions(root, open, active, text), found);
}

export function MentionPicker({
  text,
  choose,
  index,
}: {
  text: string;
  choose(path: string): void;
  index: number;
}) {
  const items = useMentionSuggestions(text);
  return (
    <div className="mention-picker" role="listbox" aria-label="Files">
      {items.length === 0 ? (
        <div className="mention-none">No file in this workspace matches “{text}”</div>
      ) : (
        items.map((p, i) => (
          <div
            key={p}
            role="option"
            aria-selected={i === index}
            className={i === index ? 'mention-item active' : 'mention-item'}
            onMouseDown={(e) => {
              e.preventDefault();
              choose(p);
            }}
          >
            {p}
          </div>
        ))
      )}
      <div className="mention-hint">↑↓ choose · Enter or Tab insert · Esc close</div>
    </div>
  );
}

/** Another field, editor or terminal has the keyboard: taking the focus would steal keystrokes. */
export function typingElsewhere(mine: HTMLElement | null): boolean {
  const a = typeof document !== 'undefined' ? document.activeElement : null;
  if (!a || a === mine || a === document.body) return false;
  return (
    a instanceof HTMLInputElement ||
    a instanceof HTMLTextAreaElement ||
    a instanceof HTMLSelectElement ||
    (a as HTMLElement).isContentEditable ||
    !!a.closest('.cm-editor, .xterm')
  );
}

/** The text field with the "@" picker, used by the composer and the kickoff. */
export function MessageField({
  value,
  onChange,
  onEnter,
  onEscape,
  rows,
  label,
  placeholder,
  disabled,
  focusSeq,
}: {
  value: string;
  onChange(v: string): void;
  onEnter(): void;
  onEscape?(): void;
  rows: number;
  label: string;
  placeholder: string;
  disabled?: boolean;
  focusSeq?: number;
}) {
  const box = useRef<HTMLTextAreaElement>(null);
  const [caret, setCaret] = useState(0);
  const [closed, setClosed] = useState(false);
  const [index, setIndex] = useState(0);
  const at = closed ? null : mentionAt(value, caret);
  const items = useMentionSuggestions(at ? at.text : null);
  useEffect(() => {
    if (focusSeq && !typingElsewhere(box.current)) box.current?.focus();
  }, [focusSeq]);
  useEffect(() => setIndex(0), [at?.text]);
  const choose = (path: string) => {
    if (!at) return;
    const next = insertMention(value, at, path);
    onChange(next.draft);
    setCaret(next.caret);
    requestAnimationFrame(() => box.current?.setSelectionRange(next.caret, next.caret));
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (at && items.length > 0) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        setIndex((index + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length);
        return;
      }
      if (e.key === 'Enter' || e.key === 'Tab') {
        e.preventDefault();
        choose(items[index] ?? items[0]);
        return;
      }
    }
    if (at && e.key === 'Escape') {
      e.preventDefault();
      setClosed(true);
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      onEnter();
    } else if (e.key === 'Escape' && onEscape) {
      e.preventDefault();
      onEscape();
    }
  };
  return (
    <div className="message-field">
      {at && <MentionPicker text={at.text} choose={choose} index={index} />}
      <textarea
        ref={box}
        aria-label={label}
        rows={rows}
        value={value}
        disabled={disabled}
        placeholder={placeholder}
        onChange={(e) => {
          setClosed(false);
          setCaret(e.target.selectionStart ?? e.target.value.length);
          onChange(e.target.value);
        }}
        onSelect={(e) => setCaret((e.target as HTMLTextAreaElement).selectionStart ?? 0)}
        onKeyDown={onKey}
      />
    </div>
  );
}

/** The draft without one mention. */
export const withoutMention = (draft: string, path: string) =>
  draft.replace(
    new RegExp(`(^|[\\s([{])@${path.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(?=\\s|$)\\s?`),
    '$1',
  );

/** The files a draft mentions, each removable; a talk draft says they will not be sent. */
export function MentionChips({
  draft,
  talk,
  setDraft,
}: {
  draft: string;
  talk: boolean;
  setDraft(next: string): void;
}) {
  const mentions = extractMentions(draft);
  if (mentions.length === 0) return null;
  if (talk)
    return (
      <div className="mention-chips">
        Just talk: mentioned files are not sent. Start a project conversation to send them.
      </div>
    );
  return (
    <div className="mention-chips" title="Files sent with this message">
      {mentions.map((m) => {
        const slash = m.lastIndexOf('/');
        return (
          <span key={m} className="mention-chip">
            {m.slice(slash + 1)}
            {slash > 0 && <span className="mention-folder"> {m.slice(0, slash)}</span>}
            <button
              type="button"
              title="Do not send this file"
              onClick={() => setDraft(withoutMention(draft, m))}
            >
              ×
            </button>
          </span>
        );
      })}
    </div>
  );
}

export function Composer({ c }: { c: Conversation }) {
  const { setDraft } = useConversationStore.getState();
  const asked = useAgentLayoutStore((s) => s.composerFocusSeq);
  // Selecting a conversation counts as asking for its composer too.
  const [selected, setSelected] = useState(0);
  useEffect(() => setSelected((n) => n + 1), [c.id]);
  const focusSeq = asked + selected;
  const agentMode = useAgentLayoutStore((s) => s.focusMode);
  const busy = c.status === 'busy';
  const rows = agentMode ? (busy ? 2 : 5) : 3;
  const commands = commandsToggle(c);
  return (
    <div className="conversation-composer">
      <MentionChips draft={c.draft} talk={c.mode === 'talk'} setDraft={(v) => setDraft(c.id, v)} />
      <MessageField
        value={c.draft}
        onChange={(v) => setDraft(c.id, v)}
        onEnter={() => !busy && void send(c.id)}
        onEscape={busy ? () => cancel(c.id) : undefined}
        rows={rows}
        label="Message"
        placeholder={composerPlaceholder(c)}
        disabled={!composerEnabled(c)}
        focusSeq={focusSeq}
      />
      <div className="composer-tools">
        <button
          type="button"
          title="Send a file with this message (or type @)"
          onClick={() => setDraft(c.id, `${c.draft}${c.draft && !/\s$/.test(c.draft) ? ' ' : ''}@`)}
        >
          @ File
        </button>
        <label title="Skip diff review and write edits straight away">
          <input
            type="checkbox"
            checked={c.autoApproveEdits}
            onChange={(e) => setAutoApprove(c.id, 'edits', e.target.checked)}
          />{' '}
          auto-apply edits
        </label>
        <label title={commands.title}>
          <input
            type="checkbox"
            checked={c.autoApproveCommands}
            onChange={(e) => setAutoApprove(c.id, 'commands', e.target.checked)}
          />{' '}
          {commands.label}
        </label>
        <GuardrailsButton c={c} />
        <span className="composer-spacer" />
        {busy ? (
          <button type="button" title="Stop this turn (Esc)" onClick={() => cancel(c.id)}>
            Stop
          </button>
        ) : (
          <button
            type="button"
            className="primary"
            disabled={c.draft.trim() === '' || !composerEnabled(c)}
            onClick={() => void send(c.id)}
          >
            Send
          </button>
        )}
      </div>
    </div>
  );
}
