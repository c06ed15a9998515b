import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge, flush } from '../test/fakeBridge';
import { TitleBar } from './TitleBar';

describe('title bar', () => {
  it('drags on a press, maximises on a double click without a second drag, and ignores buttons', async () => {
    const fake = installFakeBridge({ 'plugin:window|is_maximized': () => false });
    render(<TitleBar title="proj — Scrivlet" />);
    const drag = screen.getByTestId('titlebar-drag');
    fireEvent.mouseDown(drag, { button: 0, detail: 1 });
    fireEvent.mouseDown(drag, { button: 0, detail: 2 });
    fireEvent.doubleClick(drag);
    fireEvent.mouseDown(drag, { button: 2, detail: 1 });
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Minimise' }), { button: 0, detail: 1 });
    await flush();
    expect(
      fake
        .names()
        .filter((n) => n.startsWith('plugin:window|') && n !== 'plugin:window|is_maximized'),
    ).toEqual(['plugin:window|start_dragging', 'plugin:window|toggle_maximize']);
  });

  it('follows the maximised state on every resize and offers the top-edge resize only when not maximised', async () => {
    let maximised = false;
    const fake = installFakeBridge({ 'plugin:window|is_maximized': () => maximised });
    render(<TitleBar title="Scrivlet" />);
    await act(flush);
    expect(screen.getByRole('button', { name: 'Maximise' })).toBeTruthy();
    fireEvent.mouseDown(screen.getByTestId('titlebar-resize'), { button: 0 });
    expect(fake.calls.at(-1)).toEqual({
      cmd: 'plugin:window|start_resize_dragging',
      args: { label: 'main', value: 'North' },
    });

    maximised = true;
    await act(async () => {
      fake.emit('window:resized');
      await flush();
    });
    expect(screen.getByRole('button', { name: 'Restore' })).toBeTruthy();
    expect(screen.queryByTestId('titlebar-resize')).toBeNull();
  });

  it('logs a failing window call to the console and changes nothing', async () => {
    installFakeBridge({
      'plugin:window|minimize': () => {
        throw 'not allowed';
      },
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<TitleBar title="Scrivlet" />);
    fireEvent.click(screen.getByRole('button', { name: 'Minimise' }));
    await act(flush);
    expect(warn).toHaveBeenCalledWith('titlebar: minimise failed --', 'not allowed');
  });
});
