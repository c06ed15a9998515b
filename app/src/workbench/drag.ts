/** Follows the pointer from a press until it is released; `onMove` gets the travel since the press. */
export function followPointer(
  start: { clientX: number; clientY: number },
  onMove: (dx: number, dy: number) => void,
): void {
  const move = (e: PointerEvent) => onMove(e.clientX - start.clientX, e.clientY - start.clientY);
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}
