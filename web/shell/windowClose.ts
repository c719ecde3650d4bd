// Closing the desktop window loses no edit: before the shell closes it (the title bar's close
// button, the window manager, Ctrl+Q) it calls the page's settle hook and waits, a few seconds at
// most, until the pending writes are stored.

/** The name under which the shell finds the hook in the page. */
export const SETTLE_HOOK = '__trelvoSettleBeforeClose';

type Settle = () => Promise<void>;

/** Installs `settle` as the hook the shell awaits before closing; answers the function that removes it. */
export function settleBeforeClose(settle: Settle, target: object = window): () => void {
  const hook: Settle = () => settle().catch(() => undefined);
  Object.defineProperty(target, SETTLE_HOOK, { value: hook, configurable: true, writable: false, enumerable: false });
  return () => {
    if ((target as Record<string, unknown>)[SETTLE_HOOK] === hook) delete (target as Record<string, unknown>)[SETTLE_HOOK];
  };
}

/** Ctrl+Q, the desktop's quit shortcut, without other modifiers. */
export function isQuitShortcut(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>): boolean {
  return event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === 'q';
}
