// The Copilot store lives with the rest of the Copilot pane's page side; this path stays for the
// modules that import it from here.
export * from '../copilot/copilotStore';
