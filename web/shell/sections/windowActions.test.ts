import { describe, expect, it, vi } from 'vitest';
import { WindowActions, isBarDoubleClick, isInsideInteractive } from './windowActions';

describe('WindowActions', () => {
  it('takes the handle once and logs a failing action', async () => {
    const handle = {
      close: vi.fn(async () => {}),
      minimize: vi.fn(async () => {
        throw new Error('denied');
      }),
      toggleMaximize: vi.fn(async () => {}),
      startDragging: vi.fn(async () => {}),
    };
    const getHandle = vi.fn(() => handle);
    const log = vi.fn();
    const actions = new WindowActions(getHandle, log);
    await actions.run('toggleMaximize');
    await actions.run('minimize');
    await actions.run('close');
    expect(getHandle).toHaveBeenCalledTimes(1);
    expect(handle.close).toHaveBeenCalledTimes(1);
    expect(log).toHaveBeenCalledWith('Unable to minimize the Trelvo window.', expect.any(Error));
  });
});

describe('double click on the bar', () => {
  function bar() {
    document.body.innerHTML = `
      <header id="bar">
        <span id="brand">Trelvo</span>
        <div id="empty"></div>
        <label id="label"><span id="label-text">Pirn</span></label>
        <button id="button"><svg id="icon"></svg></button>
        <div role="tab" id="tab"></div>
        <div tabindex="0" id="focusable"></div>
        <div tabindex="-1" id="unfocusable"></div>
        <div contenteditable="true" id="editable"></div>
      </header>`;
    return document.getElementById('bar')!;
  }

  it.each([
    ['brand', false],
    ['empty', false],
    ['unfocusable', false],
    ['label-text', true],
    ['icon', true],
    ['tab', true],
    ['focusable', true],
    ['editable', true],
  ])('%s inside an interactive element: %s', (id, expected) => {
    const header = bar();
    expect(isInsideInteractive(document.getElementById(id), header)).toBe(expected);
  });

  it.each([
    [0, 2, 'brand', true],
    [0, 1, 'brand', false],
    [2, 2, 'brand', false],
    [0, 2, 'button', false],
  ])('button %i, click count %i on %s maximises: %s', (button, detail, id, expected) => {
    const header = bar();
    const event = new MouseEvent('mousedown', { button, detail, bubbles: true });
    Object.defineProperty(event, 'target', { value: document.getElementById(id) });
    expect(isBarDoubleClick(event, header)).toBe(expected);
  });
});
