import { appWindow } from '../ipc';

export type WindowAction = 'close' | 'minimize' | 'toggleMaximize' | 'startDragging';

export interface WindowHandle {
  close(): Promise<unknown>;
  minimize(): Promise<unknown>;
  toggleMaximize(): Promise<unknown>;
  startDragging(): Promise<unknown>;
}

/**
 * The title bar's window buttons. The handle is taken on the first action and reused; a failure is
 * logged and the bar carries on.
 */
export class WindowActions {
  #handle: WindowHandle | null = null;

  constructor(
    private readonly getHandle: () => WindowHandle = () => appWindow,
    private readonly log: (message: string, error: unknown) => void = (message, error) => console.error(message, error),
  ) {}

  run(action: WindowAction): Promise<void> {
    return (async () => {
      try {
        this.#handle ??= this.getHandle();
        await this.#handle[action]();
      } catch (error) {
        this.log(`Unable to ${action} the Trelvo window.`, error);
      }
    })();
  }
}

const INTERACTIVE_TAGS = new Set(['a', 'button', 'input', 'select', 'textarea', 'label', 'summary']);
const INTERACTIVE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);

/** True when the element, or an ancestor up to the bar, takes clicks of its own. */
export function isInsideInteractive(target: EventTarget | null, bar: Element): boolean {
  let element: Element | null =
    target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  while (element && element !== bar) {
    if (INTERACTIVE_TAGS.has(element.tagName.toLowerCase())) return true;
    if (element.getAttribute('contenteditable') === 'true') return true;
    const tabIndex = element.getAttribute('tabindex');
    if (tabIndex !== null && tabIndex.trim() !== '-1') return true;
    const role = element.getAttribute('role');
    if (role && INTERACTIVE_ROLES.has(role)) return true;
    element = element.parentElement;
  }
  return false;
}

/** Whether a mouse event on the bar is the second press of a double click on an empty part. */
export function isBarDoubleClick(event: MouseEvent, bar: Element): boolean {
  return event.button === 0 && event.detail === 2 && !isInsideInteractive(event.target, bar);
}
