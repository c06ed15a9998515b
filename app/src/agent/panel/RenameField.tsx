// A conversation's name, renamed in place: double-click (or the rename button) opens a field,
// Enter saves and Escape cancels.

import { useState } from 'react';
import { useConversationStore } from '../conversationStore';
import type { Conversation } from '../types';

export const RENAME_BUTTON_TITLE =
  'Rename this conversation (double-clicking the name does the same)';

export function ConversationName({
  c,
  title,
  renameButton = false,
}: {
  c: Conversation;
  title?: string;
  /** A pencil beside the name, for those who do not know about the double-click. */
  renameButton?: boolean;
}) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(c.title);
  const startEditing = () => {
    setText(c.title);
    setEditing(true);
  };
  if (editing)
    return (
      <input
        className="rename-field"
        aria-label="Conversation name"
        maxLength={60}
        autoFocus
        value={text}
        onChange={(e) => setText(e.target.value)}
        onClick={(e) => e.stopPropagation()}
        onBlur={() => setEditing(false)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') {
            useConversationStore.getState().renameConversation(c.id, text);
            setEditing(false);
          } else if (e.key === 'Escape') setEditing(false);
        }}
      />
    );
  const name = (
    <span
      className="conversation-name"
      title={title}
      onDoubleClick={(e) => {
        e.stopPropagation();
        startEditing();
      }}
    >
      {c.title}
    </span>
  );
  if (!renameButton) return name;
  return (
    <>
      {name}
      <button
        type="button"
        className="rename-button"
        title={RENAME_BUTTON_TITLE}
        aria-label={RENAME_BUTTON_TITLE}
        onClick={(e) => {
          e.stopPropagation();
          startEditing();
        }}
      >
        ✎
      </button>
    </>
  );
}
