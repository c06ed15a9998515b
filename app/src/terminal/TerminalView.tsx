// One terminal tab's emulator, created once per session and connected to it both ways.

import { useEffect, useRef } from 'react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { WebLinksAddon } from '@xterm/addon-web-links';
import '@xterm/xterm/css/xterm.css';
import { BANNER, TERMINAL_OPTIONS, exitLine } from './emulator';
import type { TerminalSession } from './transport';

interface Props {
  session: TerminalSession;
  active: boolean;
}

export function TerminalView({ session, active }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const emulator = useRef<{ term: Terminal; fit: FitAddon } | null>(null);

  useEffect(() => {
    const term = new Terminal(TERMINAL_OPTIONS);
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.loadAddon(new WebLinksAddon());
    term.open(box.current!);
    emulator.current = { term, fit };
    safeFit(fit);
    term.write(BANNER);

    const offData = session.onData((data) => term.write(data));
    const offExit = session.onExit((code) => term.write(exitLine(code)));
    const typed = term.onData((data) => session.write(data));
    const resized = term.onResize(({ cols, rows }) => session.resize(cols, rows));
    // The fitted size, once, even when fitting changed nothing.
    session.resize(term.cols, term.rows);

    return () => {
      offData();
      offExit();
      typed.dispose();
      resized.dispose();
      emulator.current = null;
      term.dispose();
    };
  }, [session]);

  useEffect(() => {
    if (!active || !box.current) return;
    let frame = requestAnimationFrame(() => fitNow());
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => fitNow());
    });
    observer.observe(box.current);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };

    function fitNow() {
      if (emulator.current) safeFit(emulator.current.fit);
    }
  }, [active]);

  return (
    <div ref={box} className="terminal-view" style={active ? undefined : { display: 'none' }} />
  );
}

// Fitting a hidden or zero-sized box throws inside the add-on; the next size change fits it.
function safeFit(fit: FitAddon) {
  try {
    fit.fit();
  } catch {
    /* not laid out yet */
  }
}
