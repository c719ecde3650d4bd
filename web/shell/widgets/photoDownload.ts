// Saving the image shown in the photo viewer. Success is claimed only when the platform confirmed
// the write; a plain browser download cannot confirm one and is reported as started.
import { downloadEnded } from '../downloads';
import { isDesktop } from '../ipc';

export const DOWNLOAD_PREPARING = 'Preparing download…';
export const DOWNLOAD_SAVED = 'Image saved';
export const DOWNLOAD_STARTED = 'Download started';
export const DOWNLOAD_FAILED = 'Download failed · Try again';

const MAX_NAME_LENGTH = 120;
const RESERVED = /^(con|prn|aux|nul|com\d|lpt\d)(\..*)?$/i;

/**
 * A file name from another user made safe for the disk: no path separators, control or reserved
 * characters, no leading dots, bounded length with its extension kept, never empty.
 */
export function sanitiseFileName(name: unknown, fallback = 'image'): string {
  let text = typeof name === 'string' ? name.normalize('NFC') : '';
  // Only the last path component counts; the rest could point anywhere.
  text = text.split(/[\\/]/).pop() ?? '';
  text = text
    .replace(/[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2066-\u2069]/g, '')
    .replace(/[<>:"|?*]/g, '_')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/^[.\s]+/, '')
    .replace(/[.\s]+$/, '');
  if (text.length === 0 || RESERVED.test(text)) text = text.length === 0 ? fallback : `_${text}`;
  if (text.length > MAX_NAME_LENGTH) {
    const dot = text.lastIndexOf('.');
    const extension = dot > 0 && text.length - dot <= 10 ? text.slice(dot) : '';
    text = text.slice(0, MAX_NAME_LENGTH - extension.length).trimEnd() + extension;
  }
  return text;
}

export type SaveOutcome = 'saved' | 'started' | 'cancelled';

export interface FileSaver {
  save(blob: Blob, name: string): Promise<SaveOutcome>;
}

interface SaveFilePickerWindow {
  showSaveFilePicker?: (options: { suggestedName: string }) => Promise<{
    createWritable(): Promise<{ write(data: Blob): Promise<void>; close(): Promise<void> }>;
  }>;
}

/** Writes through the platform's save dialog, where there is one: its promise says whether the file is on disk. */
export const pickerSaver: FileSaver = {
  async save(blob, name) {
    const picker = (window as unknown as SaveFilePickerWindow).showSaveFilePicker;
    if (!picker) throw new Error('No save dialog.');
    let handle;
    try {
      handle = await picker({ suggestedName: name });
    } catch (error) {
      if ((error as { name?: string })?.name === 'AbortError') return 'cancelled';
      throw error;
    }
    const writable = await handle.createWritable();
    await writable.write(blob);
    await writable.close();
    return 'saved';
  },
};

function clickLink(address: string, name: string): void {
  const link = document.createElement('a');
  link.href = address;
  link.download = name;
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.append(link);
  try {
    link.click();
  } finally {
    link.remove();
  }
}

/** Hands the file to the page's download mechanism; nothing tells whether it was written. */
export const linkSaver: FileSaver = {
  async save(blob, name) {
    const address = URL.createObjectURL(blob);
    try {
      clickLink(address, name);
    } finally {
      setTimeout(() => URL.revokeObjectURL(address), 1000);
    }
    return 'started';
  },
};

/** Inside the desktop shell: the shell writes the file into the Downloads folder and says whether it did. */
export function shellSaver(waitForEnd: (address: string) => Promise<{ saved: boolean } | null> = (a) => downloadEnded(a)): FileSaver {
  return {
    async save(blob, name) {
      const address = URL.createObjectURL(blob);
      try {
        const ended = waitForEnd(address);
        clickLink(address, name);
        const end = await ended;
        if (!end) return 'started';
        if (!end.saved) throw new Error('The download was not written.');
        return 'saved';
      } finally {
        URL.revokeObjectURL(address);
      }
    },
  };
}

export function defaultSaver(): FileSaver {
  if (isDesktop()) return shellSaver();
  const hasPicker = typeof window !== 'undefined' && typeof (window as unknown as SaveFilePickerWindow).showSaveFilePicker === 'function';
  return hasPicker ? pickerSaver : linkSaver;
}

/** One download at a time; each step is reported through `onToast` (null hides the toast). */
export class PhotoDownloader {
  #running = false;

  constructor(
    private readonly onToast: (text: string | null) => void,
    private readonly fetchImage: (url: string) => Promise<Response> = (url) => fetch(url),
    private readonly saver: () => FileSaver = defaultSaver,
  ) {}

  get running(): boolean {
    return this.#running;
  }

  /** Resolves to the outcome; a click while one runs is ignored (resolves to null). */
  async download(url: string, name: string): Promise<SaveOutcome | 'failed' | null> {
    if (this.#running) return null;
    this.#running = true;
    this.onToast(DOWNLOAD_PREPARING);
    try {
      const response = await this.fetchImage(url);
      if (!response.ok) throw new Error(`Download failed with status ${response.status}`);
      const blob = await response.blob();
      const outcome = await this.saver().save(blob, sanitiseFileName(name));
      this.onToast(outcome === 'saved' ? DOWNLOAD_SAVED : outcome === 'started' ? DOWNLOAD_STARTED : null);
      return outcome;
    } catch {
      this.onToast(DOWNLOAD_FAILED);
      return 'failed';
    } finally {
      this.#running = false;
    }
  }
}

/** The natural size the lightbox is given: the known one, else 1800 × 1200. */
export function slideSize(width: unknown, height: unknown): { width: number; height: number } {
  const ok = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
  return ok(width) && ok(height) ? { width, height } : { width: 1800, height: 1200 };
}
