// The three Selto dialogs mounted in a DOM: what they hand on, what they refuse, and which error
// they show while the workspace state reports and the user types.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick } from 'svelte';
import CreateWorkspaceDialog from './CreateWorkspaceDialog.svelte';
import CreatePanelDialog from './CreatePanelDialog.svelte';
import RenamePanelDialog from './RenamePanelDialog.svelte';

afterEach(() => {
  document.body.innerHTML = '';
});

function host() {
  const target = document.createElement('div');
  document.body.append(target);
  const input = () => target.querySelector('input') as HTMLInputElement;
  const type = (value: string) => {
    input().value = value;
    input().dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const submit = () => {
    target.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    flushSync();
  };
  const alerts = () => [...target.querySelectorAll('[role=alert]')].map((el) => [el.id, el.textContent?.trim()]);
  return { target, input, type, submit, alerts };
}

describe('CreatePanelDialog', () => {
  it('hides the given error while typing and shows a new report of the state again', async () => {
    const props = $state({ workspaceName: 'Field notes', busy: false, error: 'The panel could not be created.' as string | null, onCreate: vi.fn(), onCancel: vi.fn() });
    const { target, input, type, alerts } = host();
    mount(CreatePanelDialog, { target, props });
    flushSync();
    await tick();
    expect(document.activeElement).toBe(input());
    expect(target.textContent).toContain('Add a knowledge panel to Field notes.qxw.');
    expect(alerts()).toEqual([['panel-create-error', 'The panel could not be created.']]);
    expect(input().getAttribute('aria-describedby')).toBe('panel-title-help panel-create-error');
    type('I');
    expect(alerts()).toEqual([]);
    expect(input().getAttribute('aria-invalid')).toBe('false');
    // The next attempt clears the state's error, then reports the same sentence again.
    props.error = null;
    flushSync();
    props.error = 'The panel could not be created.';
    flushSync();
    expect(alerts()).toEqual([['panel-create-error', 'The panel could not be created.']]);
  });

  it.each([
    { entry: '  Ideas  ', called: 'Ideas', error: null },
    { entry: '   ', called: null, error: 'Enter a panel title.' },
    { entry: '界'.repeat(67), called: null, error: 'Panel titles must be 200 bytes or fewer.' },
    { entry: '界'.repeat(66), called: '界'.repeat(66), error: null },
  ])('submits $entry', async ({ entry, called, error }) => {
    const props = $state({ workspaceName: 'W', busy: false, error: null, onCreate: vi.fn(), onCancel: vi.fn() });
    const { target, type, submit, alerts } = host();
    mount(CreatePanelDialog, { target, props });
    flushSync();
    type(entry);
    submit();
    expect(props.onCreate.mock.calls).toEqual(called === null ? [] : [[called]]);
    expect(alerts()).toEqual(error === null ? [] : [['panel-title-error', error]]);
  });

  it('ignores submissions while busy and disables the field', () => {
    const props = $state({ workspaceName: 'W', busy: true, error: null, onCreate: vi.fn(), onCancel: vi.fn() });
    const { target, input, type, submit } = host();
    mount(CreatePanelDialog, { target, props });
    flushSync();
    type('Ideas');
    submit();
    expect(props.onCreate).not.toHaveBeenCalled();
    expect(input().disabled).toBe(true);
    expect(target.querySelector('button[type=submit]')?.textContent).toBe('Creating…');
  });
});

describe('CreateWorkspaceDialog', () => {
  it('strips the extension as it is typed and keeps the given error until the next attempt', () => {
    const props = $state({ busy: false, error: 'A workspace named Notes.qxw already exists.' as string | null, platform: 'desktop' as const, storageLocation: 'Documents/Trelvo', onCreate: vi.fn(), onCancel: vi.fn() });
    const { target, input, type, submit, alerts } = host();
    mount(CreateWorkspaceDialog, { target, props });
    flushSync();
    expect(target.textContent).toContain('Give your portable workspace a clear name. It becomes the name of its file and cannot be changed later.');
    expect(target.textContent).toContain('Documents/Trelvo');
    type('Notes.QXW.qxw');
    expect(input().value).toBe('Notes');
    expect(alerts()).toEqual([['workspace-name-error', 'A workspace named Notes.qxw already exists.']]);
    submit();
    expect(props.onCreate).toHaveBeenCalledWith('Notes');
  });
});

describe('RenamePanelDialog', () => {
  it('opens filled with the current title, selected, and saves the trimmed new one', async () => {
    const props = $state({ currentTitle: 'Questions', busy: false, error: null, onRename: vi.fn(), onCancel: vi.fn() });
    const { target, input, type, submit } = host();
    mount(RenamePanelDialog, { target, props });
    flushSync();
    await tick();
    expect(input().value).toBe('Questions');
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 9]);
    type(' Open questions ');
    submit();
    expect(props.onRename).toHaveBeenCalledWith('Open questions');
    expect(target.querySelector('button[type=submit]')?.textContent).toBe('Save name');
  });
});
