// The Agents section's project-memory block: the two settings, then what this project holds.

import { useCallback, useEffect, useState } from 'react';
import { agent } from '../ipc/commands';
import { errorText } from '../ipc/bridge';
import { useWorkspaceStore } from '../stores/workspaceStore';
import { Hint, Toggle, saveSetting, useSetting } from './controls';
import {
  readMemoryStatus,
  setUpProjectMemory,
  terminalLine,
  type ProjectMemoryStatus,
} from './projectMemory';

export default function ProjectMemorySettings() {
  const root = useWorkspaceStore((s) => s.root);
  const memoryOn = useSetting('projectMemory') !== false;
  const commitOn = useSetting('projectMemoryCommit') !== false;
  const [status, setStatus] = useState<ProjectMemoryStatus | null>(null);
  const [line, setLine] = useState<string | null>(null);

  const readStatus = useCallback(async () => {
    if (!root) return setStatus(null);
    try {
      setStatus(readMemoryStatus(await agent.projectMemoryStatus(root)));
    } catch {
      setStatus(null);
    }
  }, [root]);

  useEffect(() => {
    void readStatus();
  }, [readStatus, memoryOn]);

  const turn = async (on: boolean) => {
    saveSetting({ projectMemory: on });
    if (on && root) {
      await setUpProjectMemory(root);
      await readStatus();
    }
  };

  const ignore = async (ignored: boolean) => {
    if (!root) return;
    try {
      await agent.projectMemoryIgnore(root, ignored);
      setLine(null);
    } catch (e) {
      setLine(errorText(e));
    }
    await readStatus();
  };

  const bringIn = async () => {
    if (!root) return;
    try {
      const answer = await agent.projectMemoryImport(root);
      const [copied, kept] = Array.isArray(answer) ? answer.map(Number) : [0, 0];
      setLine(
        `Copied ${copied}${kept ? `; kept ${kept} this project already had` : ''}. The ~/.claude copy is untouched.`,
      );
    } catch (e) {
      setLine(`Could not copy: ${errorText(e)}`);
    }
    await readStatus();
  };

  return (
    <div id="setting-project-memory">
      <Toggle
        label="Every AI gets the project's memory"
        checked={memoryOn}
        onChange={(on) => void turn(on)}
        hint={
          <>
            The memory lives in the project under <code>.qzv/memory/</code>, in Claude Code&apos;s
            own format with <code>MEMORY.md</code> as its index. Off, it stays under your Claude
            Code folder.
          </>
        }
      />
      {memoryOn && (
        <Toggle
          label="Commit a new project's memory to git"
          checked={commitOn}
          onChange={(on) => saveSetting({ projectMemoryCommit: on })}
          hint="The default for a project that has no memory yet. Committed, it travels with the repository to every machine and session. A project decides for itself below."
        />
      )}
      {root && status && (
        <div className="settings-row">
          <div>
            This project: {status.files} {status.files === 1 ? 'memory' : 'memories'} in{' '}
            <code>.qzv/memory/</code>
            {status.claudeFiles > 0
              ? `; ${status.claudeFiles} in Claude Code's ~/.claude folder for it.`
              : '.'}
          </div>
          <Toggle
            label="Keep this project's memory out of git"
            checked={status.ignored}
            onChange={(on) => void ignore(on)}
          />
          {status.claudeFiles > 0 && (
            <div>
              <button onClick={() => void bringIn()}>
                Bring in Claude&apos;s memory ({status.claudeFiles})
              </button>{' '}
              copies them into <code>.qzv/memory/</code>. A memory the project already has is kept.
            </div>
          )}
          <Hint>{terminalLine(status.terminal, status.dir)}</Hint>
        </div>
      )}
      {line && <div className="settings-status">{line}</div>}
    </div>
  );
}
