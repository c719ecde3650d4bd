// Downloads inside the desktop shell. The page saves a file by clicking a link to its object
// address; the shell writes it into the Downloads folder and then calls the page's hook with the
// address, whether the file was written, and the name it was given there.

/** The name under which the shell finds the hook in the page. */
export const DOWNLOAD_HOOK = '__trelvoDownloadEnded';

export interface DownloadEnd {
  saved: boolean;
  /** The file's name in the Downloads folder; "" when nothing was written. */
  name: string;
}

type Hook = (uri: string, saved: boolean, name: string) => void;

const waiting = new Map<string, (end: DownloadEnd) => void>();

function installHook(target: Record<string, unknown>): void {
  if (target[DOWNLOAD_HOOK]) return;
  const hook: Hook = (uri, saved, name) => {
    const resolve = waiting.get(uri);
    if (!resolve) return;
    waiting.delete(uri);
    resolve({ saved: saved === true, name: typeof name === 'string' ? name : '' });
  };
  target[DOWNLOAD_HOOK] = hook;
}

/**
 * Resolves when the shell reports the end of the download of `address`, or with null after
 * `timeoutMs` without a report (the shell may not have started one).
 */
export function downloadEnded(address: string, timeoutMs = 30_000, target: object = window): Promise<DownloadEnd | null> {
  installHook(target as Record<string, unknown>);
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      waiting.delete(address);
      resolve(null);
    }, timeoutMs);
    waiting.set(address, (end) => {
      clearTimeout(timer);
      resolve(end);
    });
  });
}
