import { useEffect, type RefObject } from 'react';

/** While `active`, Escape or a press outside `ref` calls `dismiss` (menus placed at the pointer). */
export function useDismiss(
  active: boolean,
  ref: RefObject<HTMLElement | null>,
  dismiss: () => void,
): void {
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && dismiss();
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && dismiss();
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [active, ref, dismiss]);
}
