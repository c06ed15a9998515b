// Theme resolution: "light" and "dark" as written, anything else follows the system's preference
// (dark when the preference cannot be read).

export type ResolvedTheme = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemPrefersDark(): boolean {
  try {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return true;
    const query = window.matchMedia(DARK_QUERY);
    // An engine that does not know the media feature answers "not all": treat as unreadable.
    return query.media === 'not all' ? true : query.matches;
  } catch {
    return true;
  }
}

export function resolveTheme(
  setting: unknown,
  prefersDark: boolean = systemPrefersDark(),
): ResolvedTheme {
  if (setting === 'light') return 'light';
  if (setting === 'dark') return 'dark';
  return prefersDark ? 'dark' : 'light';
}

let currentSetting: unknown = 'system';
let watching = false;

/** Writes the resolved theme to the document root; re-applies on system changes while "system". */
export function applyTheme(setting: unknown): ResolvedTheme {
  currentSetting = setting;
  const theme = resolveTheme(setting);
  const root = document.documentElement;
  root.setAttribute('data-theme', theme);
  root.style.colorScheme = theme;
  if (!watching && typeof window.matchMedia === 'function') {
    watching = true;
    try {
      window.matchMedia(DARK_QUERY).addEventListener('change', () => {
        if (currentSetting !== 'light' && currentSetting !== 'dark') applyTheme(currentSetting);
      });
    } catch {
      // Older engines without addEventListener on media queries: the theme simply stays.
    }
  }
  return theme;
}
