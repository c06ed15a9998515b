import type { ReactNode, RefObject } from 'react';

/** A context menu placed at the pointer (`at` in window coordinates). */
export function PointerMenu({
  at,
  menuRef,
  className,
  children,
}: {
  at: { x: number; y: number };
  menuRef: RefObject<HTMLDivElement>;
  className: string;
  children: ReactNode;
}) {
  return (
    <div
      ref={menuRef}
      className={`menu ${className}`}
      role="menu"
      style={{ position: 'fixed', left: at.x, top: at.y }}
    >
      {children}
    </div>
  );
}
