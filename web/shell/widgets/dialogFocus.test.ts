import { describe, expect, it, vi } from 'vitest';
import { focusCandidates, handleDialogKeydown } from './dialogFocus';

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

  it('counts only the stops Tab can reach: no hidden, collapsed or untabbable field, one radio a group', () => {
    document.body.innerHTML = `
      <div id="d" tabindex="-1">
        <button id="first">x</button>
        <a id="link" href="#">link</a>
        <a id="bare">no link</a>
        <span id="plain" tabindex="0">stop</span>
        <label><input type="radio" name="tone" id="calm"> calm</label>
        <label><input type="radio" name="tone" id="loud" checked> loud</label>
        <input type="hidden" id="token">
        <div style="display: none"><button id="collapsed">in a collapsed part</button></div>
        <div hidden><button id="unshown">in a hidden part</button></div>
        <button id="last">Post</button>
        <input type="file" id="media" hidden>
        <input type="file" id="picker" tabindex="-1">
        <button id="invisible" style="visibility: hidden">invisible</button>
      </div>`;
    expect(focusCandidates(document.getElementById('d')!).map((el) => el.id)).toEqual(['first', 'link', 'plain', 'loud', 'last']);
  });

  it.each([
    ['Tab past a hidden file input at the end wraps to the first', 'submit', false, 'close'],
    ['Tab from a field out of the tab order after the last stop wraps to the first', 'picker', false, 'close'],
    ['Shift+Tab from a field out of the tab order before the first stop wraps to the last', 'lead', true, 'submit'],
    ['Tab with the focus left behind the dialog brings it to the first', 'outside', false, 'close'],
    ['Shift+Tab with the focus left behind the dialog brings it to the last', 'outside', true, 'submit'],
  ])('%s', (_label, start, shift, expectedFocus) => {
    const d = dialog();
    d.insertAdjacentHTML('afterbegin', '<input id="lead" tabindex="-1">');
    d.insertAdjacentHTML('beforeend', '<input type="file" id="media" hidden><input type="file" id="picker" tabindex="-1">');
    document.getElementById(start)!.focus();
    const event = key('Tab', shift);
    handleDialogKeydown(event, d, false, vi.fn());
    expect(document.activeElement?.id).toBe(expectedFocus);
    expect(event.defaultPrevented).toBe(true);
  });

  it('wraps a Shift+Tab that the desktop engine names Unidentified, by its Tab code', () => {
    const d = dialog();
    document.getElementById('close')!.focus();
    const event = new KeyboardEvent('keydown', { key: 'Unidentified', code: 'Tab', shiftKey: true, cancelable: true, bubbles: true });
    handleDialogKeydown(event, d, false, vi.fn());
    expect([document.activeElement?.id, event.defaultPrevented]).toEqual(['submit', true]);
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
