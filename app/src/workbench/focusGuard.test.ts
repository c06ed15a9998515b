import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, flush } from '../test/fakeBridge';
import { resetStores } from '../test/stores';
import { copilot } from '../ipc/commands';
import { installFocusGuard } from './focusGuard';

describe('focus guard', () => {
  let uninstall: () => void = () => {};
  beforeEach(resetStores);
  afterEach(() => {
    uninstall();
    document.body.innerHTML = '';
  });

  function typingIn(text: string, start: number, end: number): HTMLTextAreaElement {
    const area = document.createElement('textarea');
    area.value = text;
    document.body.appendChild(area);
    area.focus();
    area.setSelectionRange(start, end);
    return area;
  }

  it('restores the focused element and its selection when the desktop took focus back', async () => {
    const fake = installFakeBridge({ main_reclaim_focus: () => true });
    uninstall = installFocusGuard();
    const area = typingIn('hello world', 2, 5);
    await copilot.ready();
    window.dispatchEvent(new Event('blur'));
    area.setSelectionRange(0, 0);
    const other = document.createElement('button');
    document.body.appendChild(other);
    other.focus();
    await flush();
    expect(fake.names()).toEqual(['copilot_ready', 'main_reclaim_focus']);
    expect(document.activeElement).toBe(area);
    expect([area.selectionStart, area.selectionEnd]).toEqual([2, 5]);
  });

  it.each([
    ['the pane was not driven', false, true, 'textarea'],
    ['the desktop kept the focus in the pane', true, false, 'textarea'],
    ['the focus was on a button', true, true, 'button'],
  ])('leaves the focus alone when %s', async (_label, driven, answer, tag) => {
    const fake = installFakeBridge({ main_reclaim_focus: () => answer });
    uninstall = installFocusGuard();
    const el = document.createElement(tag);
    document.body.appendChild(el);
    el.focus();
    if (driven) await copilot.ready();
    window.dispatchEvent(new Event('blur'));
    const other = document.createElement('a');
    other.href = '#';
    document.body.appendChild(other);
    other.focus();
    await flush();
    expect(document.activeElement).toBe(other);
    if (!driven || tag === 'button') expect(fake.names()).not.toContain('main_reclaim_focus');
  });
});
