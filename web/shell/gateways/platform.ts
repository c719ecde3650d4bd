import { isDesktop } from '../ipc';

/** True inside the desktop shell (the shell's flag on the page); false in a plain browser. */
export function isDesktopShell(): boolean {
  try {
    return isDesktop();
  } catch {
    return false;
  }
}

/**
 * The factory rule of every area: the desktop form when `desktop` is true, else the browser form;
 * a new object on each call.
 */
export function pickGateway<D, B>(desktop: boolean, makeDesktop: () => D, makeBrowser: () => B): D | B {
  return desktop ? makeDesktop() : makeBrowser();
}
