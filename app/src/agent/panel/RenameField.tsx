// A conversation's name, renamed in place: double-click (or the rename button) opens a field,
// Enter saves and Escape cancels.

import { useState } from 'react';
import { useConversationStore } from '../conversationStore';
import type { Conversation } from '../types';

export function ConversationName({ c, title }: { c: Conversation; title?: string }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(c.title);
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
  return (
    <span
      className="conversation-name"
      title={title}
      onDoubleClick={(e) => {
        e.stopPropagation();
        setText(c.title);
        setEditing(true);
      }}
    >
      {c.title}
    </span>
  );
}
