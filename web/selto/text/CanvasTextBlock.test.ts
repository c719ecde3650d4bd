// The text block's commit timer and its save on removal, mounted in a DOM.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import CanvasTextBlock from './CanvasTextBlock.svelte';
import type { TextElement } from '../model';
import { COMMIT_DELAY_MS } from './textBlockSize';

const element: TextElement = { id: 't1', type: 'text', x: 0, y: 0, width: 260, height: 48, html: '', color: '#25332d', fontSize: 16, textAlign: 'left' };

function setup() {
  const saved: TextElement[] = [];
  const canvas = {
    state: { announce: vi.fn(), editText: vi.fn(), selectGlobalElement: vi.fn() },
    viewport: { currentZoom: () => 1 },
    documents: {
      updateCanvasElement: vi.fn(async (_ws: string, next: TextElement) => {
        saved.push(next);
      }),
    },
    textEditing: { attachTextEditor: vi.fn() },
    deleteCanvasElement: vi.fn(),
    centring: { centerSelection: vi.fn() },
  };
  const target = document.createElement('div');
  document.body.append(target);
  const component = mount(CanvasTextBlock, {
    target,
    props: { element, canvas: canvas as never, workspaceId: 'w', selected: true, editing: true, onStartMove: vi.fn() },
  });
  flushSync();
  const area = target.querySelector('.canvas-text-surface') as HTMLElement;
  const type = (html: string) => {
    area.innerHTML = html;
    area.dispatchEvent(new Event('input', { bubbles: true }));
  };
  return { canvas, saved, component, target, area, type };
}

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('text block editing', () => {
  it('coalesces typing into one save 350 ms after the last change', async () => {
    vi.useFakeTimers();
    const { saved, type, component } = setup();
    type('H');
    vi.advanceTimersByTime(200);
    type('He');
    vi.advanceTimersByTime(349);
    expect(saved).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await Promise.resolve();
    expect(saved.map((s) => s.html)).toEqual(['He']);
    unmount(component);
  });

  it('saves the last text when removed with a save pending', async () => {
    vi.useFakeTimers();
    const { saved, type, component } = setup();
    type('Last <b onclick="x()">words</b>');
    unmount(component);
    await Promise.resolve();
    expect(saved).toHaveLength(1);
    expect(saved[0].html).toBe('Last <b>words</b>');
  });

  it.each([
    ['Escape', (area: HTMLElement) => area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['Ctrl+Enter', (area: HTMLElement) => area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }))],
    ['leaving the editor', (area: HTMLElement) => area.dispatchEvent(new FocusEvent('blur'))],
  ])('a failed final save on %s keeps editing and the typed text, and the next commit stores it', async (_name, end) => {
    const { canvas, saved, type, area, component } = setup();
    canvas.documents.updateCanvasElement.mockRejectedValueOnce(new Error('disk full'));
    type('Typed <b>words</b>');
    end(area);
    await vi.waitFor(() => expect(canvas.state.announce).toHaveBeenCalledWith('Text changes could not be saved.'));
    await Promise.resolve();
    expect(canvas.state.editText).not.toHaveBeenCalledWith(null);
    expect(area.innerHTML).toBe('Typed <b>words</b>');
    area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await vi.waitFor(() => expect(canvas.state.editText).toHaveBeenCalledWith(null));
    expect(saved.map((s) => s.html)).toEqual(['Typed <b>words</b>']);
    unmount(component);
  });

  it('registers its editor handle while edited and reports a failed save', async () => {
    const { canvas, type, component } = setup();
    expect(canvas.textEditing.attachTextEditor).toHaveBeenCalledWith('t1', expect.objectContaining({ commit: expect.any(Function) }));
    canvas.documents.updateCanvasElement.mockRejectedValueOnce(new Error('disk full'));
    const handle = canvas.textEditing.attachTextEditor.mock.calls[0][1] as { commit(): Promise<void> };
    type('x');
    await handle.commit();
    expect(canvas.state.announce).toHaveBeenCalledWith('Text changes could not be saved.');
    unmount(component);
  });
  it('a commit through its handle, as a closing window asks, stores text typed within the delay once', async () => {
    const { canvas, saved, type, component } = setup();
    const handle = canvas.textEditing.attachTextEditor.mock.calls[0][1] as { commit(): Promise<void> };
    type('Typed just before the close');
    await handle.commit();
    expect(saved.map((s) => s.html)).toEqual(['Typed just before the close']);
    await new Promise((resolve) => setTimeout(resolve, COMMIT_DELAY_MS + 50));
    expect(saved).toHaveLength(1);
    unmount(component);
  });
});
