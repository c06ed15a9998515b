import { fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { DialogFrame } from './DialogFrame';

function Framed({ onClose }: { onClose(): void }) {
  const button = useRef<HTMLButtonElement>(null);
  return (
    <DialogFrame className="probe" label="Probe" initialFocus={button} onClose={onClose}>
      <p>Inside</p>
      <input aria-label="Field" />
      <button ref={button}>Go</button>
    </DialogFrame>
  );
}

describe('dialog frame', () => {
  it('closes on a press that starts outside the dialog or on Escape inside it, and on nothing else', () => {
    const onClose = vi.fn();
    const { container } = render(<Framed onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: 'Probe' });
    expect(dialog.className).toBe('dialog probe');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Go' }));

    fireEvent.mouseDown(dialog);
    fireEvent.mouseDown(screen.getByText('Inside'));
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Field' }), { key: 'Enter' });
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.mouseDown(container.querySelector('.overlay-backdrop')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Field' }), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('takes the focus itself when no element inside asks for it, so Escape works at once', () => {
    const onClose = vi.fn();
    render(
      <DialogFrame label="Plain" onClose={onClose}>
        <p>Nothing to focus</p>
      </DialogFrame>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Plain' });
    expect(document.activeElement).toBe(dialog);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
