// Line icons for the activity bar and title bar, drawn at 24 units and scaled by CSS.

const paths: Record<string, string> = {
  explorer: 'M4 4h6l2 2h8v13H4z M4 9h16',
  search: 'M10.5 4a6.5 6.5 0 1 1 0 13a6.5 6.5 0 0 1 0-13z M15.5 15.5L20 20',
  vcs: 'M7 4v12 M7 20a2 2 0 1 0 0-4a2 2 0 0 0 0 4z M17 8a2 2 0 1 0 0-4a2 2 0 0 0 0 4z M17 8c0 5-10 3-10 8',
  debug: 'M8 5l11 7l-11 7z',
  agent: 'M12 3l2 5l5 2l-5 2l-2 5l-2-5l-5-2l5-2z M19 16l1 2l2 1l-2 1l-1 2l-1-2l-2-1l2-1z',
  copilot: 'M5 5h14v10H9l-4 4z M9 10h.01 M12 10h.01 M15 10h.01',
  terminal: 'M4 5h16v14H4z M7 9l3 3l-3 3 M12 15h5',
  settings:
    'M12 9a3 3 0 1 1 0 6a3 3 0 0 1 0-6z M12 3v3 M12 18v3 M3 12h3 M18 12h3 M5.6 5.6l2.1 2.1 M16.3 16.3l2.1 2.1 M5.6 18.4l2.1-2.1 M16.3 7.7l2.1-2.1',
  minimise: 'M6 12h12',
  maximise: 'M6 6h12v12H6z',
  restore: 'M8 8h10v10H8z M6 16V6h10',
  close: 'M6 6l12 12 M18 6L6 18',
  help: 'M12 21a9 9 0 1 1 0-18a9 9 0 0 1 0 18z M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .8-1 1.5v.7 M12 17h.01',
};

export type IconName = keyof typeof paths;

export function Icon({ name, size = 20 }: { name: IconName; size?: number }) {
  return (
    <svg
      className="icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={paths[name]} />
    </svg>
  );
}
