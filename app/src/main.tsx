import { createRoot } from 'react-dom/client';
import { startDiagResponder } from './stores/diagStore';
import { applyTheme } from './settings/theme';
import { FALLBACK_SETTINGS } from './settings/settingsRecord';
import { Root } from './workbench/Root';
import './styles.css';

// Before anything is read: answer the desktop program's pings, and paint in the fallback theme.
void startDiagResponder();
applyTheme(FALLBACK_SETTINGS.theme);

createRoot(document.getElementById('root')!).render(<Root />);
