import { describe, expect, it, vi } from 'vitest';
import { handleDialogKeydown } from './dialogFocus';

function dialog() {
  document.body.innerHTML = `
    <div id="d" tabindex="-1">
      <button id="close">x</button>
      <input id="name">
      <button id="disabled" disabled>skip</button>
      <button id="cancel">Cancel</button>
      <button id="submit">Create</button>
    </div>
    <button id="outside">outside</button>`;
  return document.getElementById('d')!;
}

function key(k: string, shiftKey = false) {
  return new KeyboardEvent('keydown', { key: k, shiftKey, cancelable: true, bubbles: true });
}

describe('handleDialogKeydown', () => {
  it.each([
    ['Tab on the last wraps to the first', 'submit', false, 'close', true],
    ['Shift+Tab on the first wraps to the last', 'close', true, 'submit', true],
    ['Shift+Tab on the dialog goes to the last', 'd', true, 'submit', true],
    ['Tab in the middle moves normally', 'name', false, 'name', false],
  ])('%s', (_label, start, shift, expectedFocus, prevented) => {
    const d = dialog();
    document.getElementById(start)!.focus();
    const event = key('Tab', shift);
    handleDialogKeydown(event, d, false, vi.fn());
    expect(document.activeElement?.id).toBe(expectedFocus);
    expect(event.defaultPrevented).toBe(prevented);
  });

  it('cancels on Escape when not busy and ignores it when busy', () => {
    const d = dialog();
    const cancel = vi.fn();
    const busyEscape = key('Escape');
    handleDialogKeydown(busyEscape, d, true, cancel);
    expect(cancel).not.toHaveBeenCalled();
    expect(busyEscape.defaultPrevented).toBe(false);
    const escape = key('Escape');
    handleDialogKeydown(escape, d, false, cancel);
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(escape.defaultPrevented).toBe(true);
  });

  it('keeps focus inside while busy, over the enabled controls only', () => {
    const d = dialog();
    for (const id of ['close', 'cancel', 'submit']) (document.getElementById(id) as HTMLButtonElement).disabled = true;
    document.getElementById('name')!.focus();
    const event = key('Tab');
    handleDialogKeydown(event, d, true, vi.fn());
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe('name');
  });
});
