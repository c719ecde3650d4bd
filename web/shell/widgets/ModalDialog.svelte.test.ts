// The shared modal frame mounted in a DOM: what a click on its backdrop does, the actions row it
// draws, and the first look a caller gets at the keys.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ModalDialog from './ModalDialog.svelte';

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

function open(props: Record<string, unknown> = {}) {
  const onCancel = vi.fn();
  mounted = mount(ModalDialog, {
    target: document.body,
    props: { eyebrow: 'E', title: 'T', titleId: 't', descriptionId: 'd', submitLabel: 'Go', submittingLabel: 'Going…', onCancel, onSubmit: vi.fn(), ...props },
  });
  flushSync();
  const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
  const animate = vi.fn(() => ({ cancel: vi.fn() }) as unknown as Animation);
  dialog.animate = animate as unknown as HTMLElement['animate'];
  return { onCancel, dialog, animate, backdrop: document.querySelector<HTMLElement>('.modal-backdrop')! };
}

const names = () => [...document.querySelectorAll('button')].map((b) => b.getAttribute('aria-label') ?? b.textContent?.trim());

describe('ModalDialog', () => {
  it.each([
    // The dialog is left without the focus at opening here: a backdrop click must not give it.
    { name: 'ignores a backdrop click by default', props: { focusOnOpen: false }, shakes: 0 },
    { name: 'shakes on a backdrop click when asked', props: { focusOnOpen: false, shakeOnBackdrop: true }, shakes: 1 },
    { name: 'does not shake while busy', props: { focusOnOpen: false, shakeOnBackdrop: true, busy: true }, shakes: 0 },
  ])('$name', ({ props, shakes }) => {
    const { onCancel, dialog, animate, backdrop } = open(props);
    backdrop.click();
    expect(animate).toHaveBeenCalledTimes(shakes);
    if (shakes) expect((animate.mock.calls[0] as unknown[])[0]).toEqual([0, -8, 7, -5, 3, 0].map((x) => ({ transform: `translateX(${x}px)` })));
    expect(onCancel).not.toHaveBeenCalled();
    expect(document.activeElement).not.toBe(dialog);
  });

  it('takes the focus instead of shaking when motion is reduced', () => {
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query.includes('reduce') }));
    const { dialog, animate, backdrop } = open({ shakeOnBackdrop: true, focusOnOpen: false });
    backdrop.click();
    expect(animate).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(dialog);
  });

  it.each([
    { name: 'back to the control that opened it', removeOpener: false, moveFocus: false, expected: 'opener' },
    { name: 'to the fallback when that control has gone', removeOpener: true, moveFocus: false, expected: 'fallback' },
    { name: 'nowhere when the caller put it somewhere on purpose', removeOpener: false, moveFocus: true, expected: 'elsewhere' },
  ])('takes the focus on open, and on close gives it $name', async ({ removeOpener, moveFocus, expected }) => {
    document.body.innerHTML = '<button id="opener">Open</button><button id="fallback">Fallback</button><button id="elsewhere">Elsewhere</button>';
    const byId = (id: string) => document.getElementById(id)!;
    byId('opener').focus();
    const { dialog } = open({ returnFocus: () => byId('fallback') });
    expect(document.activeElement).toBe(dialog);
    if (removeOpener) byId('opener').remove();
    if (moveFocus) byId('elsewhere').focus();
    unmount(mounted!);
    mounted = null;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(document.activeElement?.id).toBe(expected);
  });

  it('names its close button and leaves Cancel out when asked', () => {
    open({ closeLabel: 'Close post composer', cancelButton: false });
    expect(names()).toEqual(['Close post composer', 'Go']);
  });

  it('lets the caller take a key before its own rules', () => {
    const { onCancel, dialog } = open({ onKeydown: (event: KeyboardEvent) => event.key === 'Escape' && event.shiftKey });
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', shiftKey: true, bubbles: true }));
    expect(onCancel).not.toHaveBeenCalled();
    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
