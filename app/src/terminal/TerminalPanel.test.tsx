import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { usePanelStore } from '../stores/panelStore';
import { connect } from './transport';
import TerminalPanel from './TerminalPanel';
import TerminalTabs from './TerminalTabs';

// The emulator cannot render in jsdom; a stand-in records what the view writes and lets the test
// type and resize.
const { emulators, FakeTerminal } = vi.hoisted(() => {
  class FakeTerminal {
    cols = 80;
    rows = 24;
    written: string[] = [];
    disposed = false;
    private typed?: (data: string) => void;
    private resized?: (size: { cols: number; rows: number }) => void;
    constructor() {
      emulators.push(this);
    }
    loadAddon() {}
    open() {}
    write(data: string) {
      this.written.push(data);
    }
    onData(listener: (data: string) => void) {
      this.typed = listener;
      return { dispose: () => (this.typed = undefined) };
    }
    onResize(listener: (size: { cols: number; rows: number }) => void) {
      this.resized = listener;
      return { dispose: () => (this.resized = undefined) };
    }
    type(data: string) {
      this.typed?.(data);
    }
    resize(cols: number, rows: number) {
      this.resized?.({ cols, rows });
    }
    dispose() {
      this.disposed = true;
    }
  }
  const emulators: FakeTerminal[] = [];
  return { emulators, FakeTerminal };
});
vi.mock('@xterm/xterm', () => ({ Terminal: FakeTerminal }));
vi.mock('@xterm/addon-fit', () => ({
  FitAddon: class {
    fit() {}
  },
}));
vi.mock('@xterm/addon-web-links', () => ({ WebLinksAddon: class {} }));

async function addTerminal(bridge: FakeBridge, id: string) {
  bridge.handlers.pty_spawn = () => id;
  const session = await connect({ kind: 'local' });
  act(() => usePanelStore.getState().addTab({ id: `tab-${id}`, title: `T ${id}`, session }));
}

describe('terminal panel', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    resetStores();
    emulators.length = 0;
    bridge = installFakeBridge();
    globalThis.ResizeObserver ??= class {
      observe() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
  });

  it('connects the emulator both ways and shows the exit line', async () => {
    render(<TerminalPanel />);
    await addTerminal(bridge, 'p1');
    const term = emulators[0];
    await flush();
    // The fitted size goes to the session once right after creation.
    expect(bridge.calls).toContainEqual({
      cmd: 'pty_resize',
      args: { id: 'p1', cols: 80, rows: 24 },
    });

    act(() => bridge.emit('pty:data', { id: 'p1', data: 'hello\r\n', offset: 0 }));
    term.type('ls\r');
    term.resize(100, 30);
    act(() => bridge.emit('pty:exit', { id: 'p1', code: null }));
    await flush();
    // eslint-disable-next-line no-control-regex -- the dim banner is an escape sequence
    expect(term.written[0]).toMatch(/\x1b\[2m.*\r\n$/); // the dim banner first
    expect(term.written).toContain('hello\r\n');
    expect(term.written.at(-1)).toBe('\r\n\x1b[33mProcess exited (?)\x1b[0m\r\n');
    expect(bridge.calls).toContainEqual({ cmd: 'pty_write', args: { id: 'p1', data: 'ls\r' } });
    expect(bridge.calls).toContainEqual({
      cmd: 'pty_resize',
      args: { id: 'p1', cols: 100, rows: 30 },
    });
  });

  it('closing a tab asks first, kills its session, disposes its emulator and activates the last tab', async () => {
    render(
      <>
        <TerminalTabs />
        <TerminalPanel />
      </>,
    );
    await addTerminal(bridge, 'p1');
    await addTerminal(bridge, 'p2');
    await addTerminal(bridge, 'p3');
    act(() => usePanelStore.getState().setActive('tab-p1'));

    fireEvent.click(screen.getAllByTitle('Close terminal')[1]);
    fireEvent.click(screen.getByTitle('Cancel'));
    expect(usePanelStore.getState().tabs).toHaveLength(3);

    fireEvent.click(screen.getAllByTitle('Close terminal')[1]);
    expect(screen.getByText('Close?')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Yes, close'));
    await flush();
    expect(usePanelStore.getState().tabs.map((t) => t.id)).toEqual(['tab-p1', 'tab-p3']);
    expect(usePanelStore.getState().activeId).toBe('tab-p3');
    expect(bridge.calls).toContainEqual({ cmd: 'pty_kill', args: { id: 'p2' } });
    expect(emulators[1].disposed).toBe(true);
    expect(emulators[0].disposed || emulators[2].disposed).toBe(false);
  });

  it('without tabs it offers New Terminal', async () => {
    bridge.handlers.pty_spawn = () => 'p9';
    render(<TerminalPanel />);
    fireEvent.click(screen.getByText('New Terminal'));
    await flush(20);
    expect(usePanelStore.getState().tabs).toHaveLength(1);
  });
});
