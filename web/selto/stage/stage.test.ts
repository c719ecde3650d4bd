import { describe, expect, it, vi } from 'vitest';
import { loadWarningOf } from './loadWarning';
import { canvasTakesPaste, isEditableTarget } from './pasteGate';
import { canvasMenuItems, panelMenuItems } from './canvasMenus';
import type { CanvasControllerPort, PlacedPanel } from './ports';

describe('load warning', () => {
  it.each([
    [{ warnings: ['a', 'b', 'c'] }, { text: '3 panels could not be loaded.', tooltip: 'a\nb\nc' }],
    [{ warnings: ['a'] }, { text: '1 panel could not be loaded.', tooltip: 'a' }],
    [{ warnings: [], warning: 'Old format.' }, { text: 'Old format.' }],
    [{ warnings: [] }, null],
  ])('%j', (workspace, expected) => {
    expect(loadWarningOf({ id: 'w', ...workspace })).toEqual(expected);
  });
});

describe('paste gate', () => {
  it('takes a paste only while shown, ready and not aimed at a field', () => {
    const input = document.createElement('input');
    const editable = document.createElement('div');
    editable.setAttribute('contenteditable', 'true');
    const inner = document.createElement('span');
    editable.append(inner);
    document.body.append(input, editable);
    expect(isEditableTarget(input)).toBe(true);
    expect(isEditableTarget(inner)).toBe(true);
    expect(canvasTakesPaste({ shown: true, documentReady: true, target: document.body })).toBe(true);
    expect(canvasTakesPaste({ shown: false, documentReady: true, target: document.body })).toBe(false);
    expect(canvasTakesPaste({ shown: true, documentReady: false, target: document.body })).toBe(false);
    expect(canvasTakesPaste({ shown: true, documentReady: true, target: input })).toBe(false);
  });
});

describe('menus', () => {
  const state = { setTool: vi.fn(), selectGlobalElement: vi.fn(), editText: vi.fn() };
  const canvas = { state, handleObjectSourceClick: vi.fn(), centring: { centerSelection: vi.fn() }, documents: { deleteWorkspaceObject: vi.fn() }, deleteCanvasElement: vi.fn() } as unknown as CanvasControllerPort;

  it('offers the four tools on the canvas', () => {
    const items = canvasMenuItems(canvas);
    expect(items.map((i) => [i.id, i.label, i.icon])).toEqual([
      ['select-tool', 'Select Tool', 'select'],
      ['rectangle-tool', 'Card Tool', 'rectangle'],
      ['arrow-tool', 'Arrow Tool', 'arrow'],
      ['text-tool', 'Text Tool', 'text'],
    ]);
    items[2].action();
    expect(state.setTool).toHaveBeenCalledWith('arrow');
  });

  it('asks before deleting a panel', () => {
    const placement = { id: 'p', title: 'Notes' } as PlacedPanel;
    const items = panelMenuItems(canvas, 'w', placement, vi.fn());
    expect(items.map((i) => i.id)).toEqual(['focus-object', 'center-object', 'rectangle-tool', 'arrow-tool', 'text-tool', 'rename-object', 'delete-object']);
    expect(items[6]).toMatchObject({ danger: true, confirmation: 'Delete Notes?', icon: 'delete' });
  });
});
