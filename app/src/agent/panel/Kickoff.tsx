// The kickoff form that starts a conversation: agent, Claude's stop, model and effort, the name,
// the first message, the blockers and the pre-prompt block. The stage variant fills the start
// screen and agent mode; the compact one sits in the docked panel and the editor's first pane.

import { useEffect, useRef, useState } from 'react';
import { useSettingsStore } from '../../settings/settingsStore';
import { useCopilotStore } from '../../stores/copilotStore';
import { useMirrorStore } from '../../mirror/mirrorStore';
import { useWorkspaceStore } from '../../stores/workspaceStore';
import { PRODUCT_NAME } from '../../workbench/title';
import { useConversationStore } from '../conversationStore';
import { isOrchestrated } from '../conversation';
import { useAgentLayoutStore } from '../layoutStore';
import { RELIANCE_STOPS } from '../relianceStops';
import { newConversation } from '../sessions';
import { readPrePromptFile } from '../prePrompt';
import { canStart, startView } from './blockers';
import { MentionChips, MessageField } from './Composer';
import { OngoingList } from './ConversationList';
import { learningOff, oneDriveLine, retryReferences } from './oneDrive';
import { CatalogLine, ModelPickers, isClaudeAgent } from './ModelPickers';
import { PROBE_EVERY_MS, useReadinessStore } from './readiness';

export const JUST_TALK =
  'Just talk: a side conversation. No project files, workspace brief or project instructions reach any participant; Osprine and Copilot answer, Claude only when you say /claude, and then without tools.';

export function Kickoff({
  variant,
  ongoing = false,
}: {
  variant: 'stage' | 'compact';
  /** Also list the open conversations, to pick one instead of starting anew. */
  ongoing?: boolean;
}) {
  const known = useConversationStore((s) => s.agents);
  const agents = known ?? [];
  const settings = useSettingsStore((s) => s.settings);
  const root = useWorkspaceStore((s) => s.root);
  const signedIn = useReadinessStore((s) => s.signedIn);
  const paneLoading = useCopilotStore((s) => s.opening);
  const [chosen, setChosen] = useState('');
  const [stop, setStop] = useState<number>(
    typeof settings.claudeReliance === 'number' ? settings.claudeReliance : 2,
  );
  const [model, setModel] = useState(settings.agentModel ?? '');
  const [effort, setEffort] = useState(settings.agentEffort ?? '');
  const [talk, setTalk] = useState(false);
  const [title, setTitle] = useState('');
  const [prompt, setPrompt] = useState('');
  const [prePrompt, setPrePrompt] = useState(true);
  const [starting, setStarting] = useState(false);
  const promptSeq = useRef(0);
  const [focusSeq, setFocusSeq] = useState(0);
  const agentId = chosen || agents.find((a) => a.available)?.id || '';
  const entry = agents.find((a) => a.id === agentId);

  useEffect(() => {
    if (known === null) void useConversationStore.getState().loadAgents();
  }, [known]);

  // While a Copilot or Tolvar choice waits on the sign-in, the pane is made to exist (its page
  // cannot say anything before it loads) and asked every two seconds.
  useEffect(() => {
    if (!isOrchestrated(agentId) || signedIn === 'yes') return;
    void useCopilotStore.getState().ensurePane();
    void useReadinessStore.getState().probe();
    const t = setInterval(() => void useReadinessStore.getState().probe(), PROBE_EVERY_MS);
    return () => clearInterval(t);
  }, [agentId, signedIn]);

  const view = startView({
    entry,
    keys: {
      anthropic: String(settings.agentAnthropicKey ?? ''),
      osprine: String(settings.agentOsprineKey ?? ''),
    },
    signedIn,
    paneLoading,
    stop,
    prompt,
  });
  const ok = canStart(view, entry, prompt) && !starting;
  const start = async () => {
    if (!ok) return;
    setStarting(true);
    try {
      await newConversation({
        agentId,
        model,
        effort,
        reliance: stop,
        mode: talk ? 'talk' : 'project',
        title: title.trim() || undefined,
        prompt,
        prePrompt,
      });
      setPrompt('');
      setTitle('');
    } finally {
      setStarting(false);
    }
  };
  const showModels = isClaudeAgent(agentId) || (agentId === 'tolvar' && stop !== 0);
  const b = view.blocker;
  return (
    <div className={`kickoff kickoff--${variant}`}>
      {variant === 'stage' ? (
        <>
          <div className="logo-mark" aria-hidden="true">
            S
          </div>
          <h2>What are we building?</h2>
          <p>
            Describe the work. The agent reads the workspace through {PRODUCT_NAME}, proposes every
            change as a diff, and asks before it runs anything.
          </p>
        </>
      ) : (
        <h3>Start a conversation</h3>
      )}
      <div className="kickoff-fields">
        <select aria-label="Agent" value={agentId} onChange={(e) => setChosen(e.target.value)}>
          {agents.map((a) => (
            <option key={a.id} value={a.id} title={a.description}>
              {a.available ? a.name : `${a.name} — unavailable`}
            </option>
          ))}
        </select>
        {agentId === 'tolvar' && (
          <select
            aria-label="Lean on Claude"
            value={stop}
            onChange={(e) => setStop(Number(e.target.value))}
          >
            {RELIANCE_STOPS.map((s) => (
              <option key={s.stop} value={s.stop} title={s.line}>
                {s.name}
              </option>
            ))}
          </select>
        )}
        {showModels && (
          <ModelPickers
            agentId={agentId === 'tolvar' ? 'claude-cli' : agentId}
            model={model}
            effort={effort}
            onModel={setModel}
            onEffort={setEffort}
            labels={{ model: 'Claude model', effort: 'Effort' }}
          />
        )}
        {agentId === 'tolvar' && (
          <label title={JUST_TALK}>
            <input type="checkbox" checked={talk} onChange={(e) => setTalk(e.target.checked)} />{' '}
            Just talk
          </label>
        )}
      </div>
      {showModels && (
        <CatalogLine agentId={agentId === 'tolvar' ? 'claude-cli' : agentId} refresh />
      )}
      <input
        className="kickoff-name"
        placeholder="Name this conversation (optional)"
        aria-label="Name this conversation (optional)"
        maxLength={60}
        value={title}
        onChange={(e) => setTitle(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            promptSeq.current += 1;
            setFocusSeq(promptSeq.current);
          }
        }}
      />
      <MessageField
        value={prompt}
        onChange={setPrompt}
        onEnter={() => void start()}
        rows={variant === 'stage' ? 5 : 4}
        label="Message"
        placeholder={
          variant === 'stage'
            ? 'e.g. Add a /health endpoint to the API, with a test, and wire it into the status bar.'
            : 'What should the agent do?  (Enter to start, Shift+Enter for a newline)'
        }
        focusSeq={focusSeq}
      />
      <MentionChips draft={prompt} talk={talk} setDraft={setPrompt} />
      {settings.agentPrePromptOn !== false && !talk && (
        <PrePromptBlock
          on={prePrompt}
          setOn={setPrePrompt}
          root={root}
          text={String(settings.agentPrePrompt ?? '')}
        />
      )}
      {b && (
        <div className="kickoff-blocker" role="alert">
          {b.reason}{' '}
          {b.fix === 'copilot' ? (
            <button
              type="button"
              onClick={() => {
                useCopilotStore.getState().openPane();
                useAgentLayoutStore.getState().leaveFocusMode();
              }}
            >
              Open the Copilot pane…
            </button>
          ) : (
            b.fix && (
              <button type="button" onClick={() => useSettingsStore.getState().openPanel(b.fix)}>
                Set up {entry?.name}…
              </button>
            )
          )}
        </div>
      )}
      {view.note && <div className="kickoff-note">{view.note}</div>}
      {isOrchestrated(agentId) && !talk && root && <OneDriveNote root={root} />}
      <div className="kickoff-foot">
        <span className="kickoff-hint">
          <kbd>Enter</kbd> start · <kbd>Shift+Enter</kbd> newline · <kbd>@</kbd> file
        </span>
        <button
          type="button"
          disabled={!root}
          title={
            root
              ? 'Send a file with the first message (or type @)'
              : 'Open a folder to send its files'
          }
          onClick={() => setPrompt(`${prompt}${prompt && !/\s$/.test(prompt) ? ' ' : ''}@`)}
        >
          @ File
        </button>
        <button type="button" className="primary" disabled={!ok} onClick={() => void start()}>
          {starting ? 'Starting…' : 'Start'}
        </button>
      </div>
      {ongoing && <OngoingList />}
    </div>
  );
}

/** The OneDrive line, once the mirror state of the folder is known. */
function OneDriveNote({ root }: { root: string }) {
  const status = useMirrorStore((s) => (s.root === root ? s.status : null));
  const refreshing = useMirrorStore((s) => s.busy && s.view === 'closed');
  const [, redraw] = useState(0);
  if (!status) return null;
  const line = oneDriveLine(status, { learningOff: learningOff(root), refreshing });
  const act = () => {
    const mirror = useMirrorStore.getState();
    if (line.action === 'culvex') void mirror.openCulvex();
    else if (line.action === 'consent') void mirror.openConsent();
    else if (line.action === 'details') mirror.openPanel();
    else {
      retryReferences(root);
      redraw((n) => n + 1);
    }
  };
  return (
    <div className="kickoff-onedrive" title={line.title}>
      {line.text}{' '}
      <button type="button" className="link" onClick={act}>
        {line.label}
      </button>
    </div>
  );
}

/** The pre-prompt that would go ahead of the first message: the setting's and this folder's. */
function PrePromptBlock({
  on,
  setOn,
  root,
  text,
}: {
  on: boolean;
  setOn(v: boolean): void;
  root: string | null;
  text: string;
}) {
  const [project, setProject] = useState('');
  useEffect(() => {
    let alive = true;
    if (root) void readPrePromptFile(root).then((t) => alive && setProject(t.trim()));
    else setProject('');
    return () => {
      alive = false;
    };
  }, [root]);
  const open = (id: string) => useSettingsStore.getState().openPanel(id);
  if (!text.trim() && !project)
    return (
      <div className="kickoff-preprompt">
        {root ? 'No pre-prompt for this project.' : 'No pre-prompt.'}{' '}
        <button type="button" onClick={() => open('setting-pre-prompt')}>
          Set one…
        </button>
      </div>
    );
  return (
    <div className="kickoff-preprompt">
      <label title="Send the pre-prompts ahead of this first message. Off skips them for this conversation only.">
        <input type="checkbox" checked={on} onChange={(e) => setOn(e.target.checked)} /> Pre-prompt
      </label>
      <div>
        Every project: {text.trim() || 'None.'}{' '}
        <button type="button" onClick={() => open('setting-pre-prompt')}>
          Edit…
        </button>
      </div>
      {root && (
        <div>
          This project: {project || 'None.'}{' '}
          <button type="button" onClick={() => open('setting-pre-prompt-project')}>
            {project ? 'Edit…' : 'Set one…'}
          </button>
        </div>
      )}
    </div>
  );
}
