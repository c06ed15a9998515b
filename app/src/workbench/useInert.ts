import { useEffect, type RefObject } from 'react';

/** Makes an element inert (unfocusable, unclickable); a focused element inside is blurred first. */
export function useInert(ref: RefObject<HTMLElement>, inert: boolean): void {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (inert) {
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && el.contains(focused)) focused.blur();
      el.setAttribute('inert', '');
    } else {
      el.removeAttribute('inert');
    }
  }, [ref, inert]);
}
