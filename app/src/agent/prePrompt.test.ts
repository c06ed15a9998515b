import { describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { joinPrePrompt, readPrePromptFile, savePrePromptFile } from './prePrompt';

describe('the pre-prompt', () => {
  it('joins the setting and the file, dropping empty ones', () => {
    expect(joinPrePrompt('  a ', '\n b \n')).toBe('a\n\nb');
    expect(joinPrePrompt('  ', '')).toBe('');
    expect(joinPrePrompt('', 'f')).toBe('f');
  });

  it('is read below the folder, and a file that cannot be read (a link out, say) is empty', async () => {
    const fake = installFakeBridge({
      fs_read: () => {
        throw 'path escapes the workspace root: /w/.qzv/quorvane/pre-prompt.md';
      },
    });
    expect(await readPrePromptFile('/w')).toBe('');
    expect(fake.calls).toEqual([
      { cmd: 'fs_read', args: { path: '/w/.qzv/quorvane/pre-prompt.md', root: '/w' } },
    ]);
  });

  it.each([
    [
      'a changed text is written trimmed with one line break',
      '  new text \n\n',
      'old',
      [['fs_write', { path: '/w/.qzv/quorvane/pre-prompt.md', content: 'new text\n', root: '/w' }]],
    ],
    [
      'an emptied text removes the file',
      '  \n',
      'old',
      [['fs_delete', { path: '/w/.qzv/quorvane/pre-prompt.md', root: '/w' }]],
    ],
    ['an unchanged text writes nothing', 'same ', 'same\n', []],
  ])('%s', async (_name, text, loaded, calls) => {
    const fake = installFakeBridge();
    await savePrePromptFile('/w', text, loaded);
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual(calls);
  });

  it('a failed delete of a file still there rejects; one already gone counts as removed', async () => {
    let exists = true;
    installFakeBridge({
      fs_delete: () => {
        throw 'permission denied';
      },
      fs_stat: ({ paths }) => (paths as string[]).map((path) => ({ path, exists })),
    });
    await expect(savePrePromptFile('/w', '', 'old')).rejects.toBe('permission denied');
    exists = false;
    await expect(savePrePromptFile('/w', '', 'old')).resolves.toBe('removed');
  });
});
