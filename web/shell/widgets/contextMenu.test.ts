import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  MenuActivation,
  allowsNativeContextMenu,
  closeContextMenu,
  contextMenu,
  menuFocusTarget,
  menuPosition,
  openContextMenu,
  type ContextMenuItem,
} from './contextMenu';

function item(id: string, extra: Partial<ContextMenuItem> = {}): ContextMenuItem {
  return { id, label: id, icon: 'edit', action: vi.fn(), ...extra };
}

function rightClick(target: Element, init: MouseEventInit = {}) {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 50, ...init });
  Object.defineProperty(event, 'target', { value: target });
  return event;
}

afterEach(() => {
  closeContextMenu();
  document.body.innerHTML = '';
  document.getSelection()?.removeAllRanges();
});

describe('openContextMenu', () => {
  it('stores the menu with a growing token and the window coordinates', () => {
    const target = document.body.appendChild(document.createElement('div'));
    const event = rightClick(target);
    openContextMenu(event, 'Card', [item('a')]);
    const first = contextMenu.value!;
    expect(event.defaultPrevented).toBe(true);
    expect(first).toMatchObject({ label: 'Card', x: 40, y: 50 });
    openContextMenu(rightClick(target), 'Card', [item('a')]);
    expect(contextMenu.value!.token).toBe(first.token + 1);
  });

  it.each([{ ctrlKey: true }, { metaKey: true }])('shows no menu at all with %o held', (mods) => {
    const target = document.body.appendChild(document.createElement('div'));
    openContextMenu(rightClick(target), 'Card', [item('a')]);
    const event = rightClick(target, mods);
    openContextMenu(event, 'Card', [item('a')]);
    expect(event.defaultPrevented).toBe(true);
    expect(contextMenu.value).toBeNull();
  });

  it('leaves an input to the platform menu and closes the shared one', () => {
    const div = document.body.appendChild(document.createElement('div'));
    openContextMenu(rightClick(div), 'Card', [item('a')]);
    const input = document.body.appendChild(document.createElement('input'));
    const event = rightClick(input);
    openContextMenu(event, 'Card', [item('a')]);
    expect(event.defaultPrevented).toBe(false);
    expect(contextMenu.value).toBeNull();
  });
});

describe('the focus when the menu closes', () => {
  it.each([
    ['from an item in it, back to the control it was opened on', 'menu', 'row'],
    ['with the focus already moved elsewhere, where it is', 'other', 'other'],
  ])('goes %s', (_how, focusAtClose, expected) => {
    document.body.innerHTML = '<button id="row">Row</button><button id="other">Other</button><div role="menu"><button id="menu" role="menuitem">Rename</button></div>';
    const row = document.getElementById('row')!;
    const event = rightClick(row);
    Object.defineProperty(event, 'currentTarget', { value: row });
    openContextMenu(event, 'Row', [item('rename')]);
    document.getElementById(focusAtClose)!.focus();
    closeContextMenu();
    expect(document.activeElement?.id).toBe(expected);
  });
});

describe('allowsNativeContextMenu', () => {
  it.each([
    ['an input', '<input id="t" type="checkbox">', true],
    ['a text area', '<textarea id="t"></textarea>', true],
    ['inside contenteditable', '<div contenteditable="true"><span id="t">x</span></div>', true],
    ['a plain element', '<div><span id="t">x</span></div>', false],
    ['contenteditable false', '<div contenteditable="false"><span id="t">x</span></div>', false],
  ])('%s', (_label, html, expected) => {
    document.body.innerHTML = html;
    expect(allowsNativeContextMenu(rightClick(document.getElementById('t')!))).toBe(expected);
  });

  it('allows it over a non-blank selection inside the target only', () => {
    document.body.innerHTML = '<p id="p">Selected words</p><p id="other">Elsewhere</p><p id="blank">   </p>';
    const p = document.getElementById('p')!;
    const range = document.createRange();
    range.selectNodeContents(p);
    document.getSelection()!.addRange(range);
    expect(allowsNativeContextMenu(rightClick(p))).toBe(true);
    expect(allowsNativeContextMenu(rightClick(document.getElementById('other')!))).toBe(false);
    document.getSelection()!.removeAllRanges();
    const blank = document.createRange();
    blank.selectNodeContents(document.getElementById('blank')!);
    document.getSelection()!.addRange(blank);
    expect(allowsNativeContextMenu(rightClick(document.getElementById('blank')!))).toBe(false);
  });
});

describe('menuPosition', () => {
  const viewport = { width: 1440, height: 900 };
  it.each([
    ['bottom-right corner, 4 items', 1440, 900, 4, false, 1, { left: 1236, top: 700 }],
    ['top-left corner', 0, 0, 4, false, 1, { left: 8, top: 8 }],
    ['middle', 300, 200, 2, false, 1, { left: 300, top: 200 }],
    ['confirmation at the bottom', 300, 900, 4, true, 1, { left: 300, top: 900 - 126 - 8 }],
    ['scale 1.2 divides first', 600, 300, 4, false, 1.2, { left: 500, top: 250 }],
    ['scale 1.2 at the corner', 1440, 900, 4, false, 1.2, { left: 1200 - 196 - 8, top: 750 - 192 - 8 }],
  ])('%s', (_label, x, y, count, confirming, scale, expected) => {
    const position = menuPosition(x, y, count, confirming, viewport, scale);
    expect(position.left).toBeCloseTo(expected.left, 9);
    expect(position.top).toBeCloseTo(expected.top, 9);
  });
});

describe('menuFocusTarget', () => {
  it.each([
    ['Home', 2, 0],
    ['End', 0, 3],
    ['ArrowDown', 1, 2],
    ['ArrowDown', 3, 0],
    ['ArrowDown', -1, 0],
    ['ArrowUp', 0, 3],
    ['ArrowUp', 2, 1],
    ['Enter', 1, null],
  ])('%s from %i', (key, current, expected) => {
    expect(menuFocusTarget(key, current, 4)).toBe(expected);
  });
});

describe('MenuActivation', () => {
  it('closes before the action starts, so the action may open another menu', () => {
    const order: string[] = [];
    const activation = new MenuActivation(() => order.push('close'));
    activation.activate(item('a', { action: () => void order.push('action') }));
    expect(order).toEqual(['close', 'action']);
  });

  it('runs a confirmed item once: item, then Delete', () => {
    const action = vi.fn();
    const close = vi.fn();
    const activation = new MenuActivation(close);
    const del = item('del', { confirmation: 'Delete this card?', action });
    expect(activation.activate(del)).toBe(true);
    expect(action).not.toHaveBeenCalled();
    expect(activation.activate(del)).toBe(false);
    expect(action).toHaveBeenCalledTimes(1);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('returns to the list on Cancel without running', () => {
    const action = vi.fn();
    const activation = new MenuActivation(vi.fn());
    const del = item('del', { confirmation: 'Sure?', action });
    activation.activate(del);
    activation.cancel();
    expect(activation.confirming).toBeNull();
    expect(action).not.toHaveBeenCalled();
  });

  it('swallows a failing action after closing', async () => {
    const close = vi.fn();
    const activation = new MenuActivation(close);
    expect(() => activation.activate(item('x', { action: () => { throw new Error('no'); } }))).not.toThrow();
    activation.activate(item('y', { action: () => Promise.reject(new Error('later')) }));
    await Promise.resolve();
    expect(close).toHaveBeenCalledTimes(2);
  });
});
