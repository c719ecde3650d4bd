// The page's side of the bridge to the native shell: named commands, window operations and the
// URLs of a cached file. Inside the shell, `window.__TRELVO_SHELL__` is set before any script runs.

export type InvokeArgs = Record<string, unknown>;
export interface RawInvokeOptions {
  headers?: Record<string, string>;
}

interface ShellInfo {
  desktop: true;
  /** Set only when WebDriver drives the window (test builds). */
  automation?: true;
  /**
   * Whether a session key was stored when the app started, where the shell could tell in time:
   * only the first document of the window is told, later ones (a reload) never.
   */
  sessionStored?: boolean;
  /** Whether the shell reaches the account service over https; absent when it does not say. */
  encryptedService?: boolean;
}

declare global {
  interface Window {
    __TRELVO_SHELL__?: ShellInfo;
  }
}

const IPC_ORIGIN = 'ipc://localhost';

/** True when a test build's window is driven by WebDriver. */
export function isAutomated(): boolean {
  return typeof window !== 'undefined' && window.__TRELVO_SHELL__?.automation === true;
}

/** True when the shell said that no session key was stored when the app started. */
export function noSessionStoredAtStart(): boolean {
  return typeof window !== 'undefined' && window.__TRELVO_SHELL__?.sessionStored === false;
}

/** True when the page runs inside the Trelvo desktop shell. */
export function isDesktop(): boolean {
  return typeof window !== 'undefined' && window.__TRELVO_SHELL__?.desktop === true;
}

async function send(path: string, body: BodyInit, headers: Record<string, string>): Promise<Response> {
  try {
    return await fetch(`${IPC_ORIGIN}/${path}`, { method: 'POST', body, headers });
  } catch {
    throw 'The Trelvo shell could not be reached.';
  }
}

async function post(path: string, body: BodyInit, headers: Record<string, string>): Promise<unknown> {
  const response = await send(path, body, headers);
  const text = await response.text();
  let value: unknown = null;
  if (text.length > 0) {
    try {
      value = JSON.parse(text);
    } catch {
      throw 'The Trelvo shell returned an invalid answer.';
    }
  }
  if (!response.ok) throw value;
  return value;
}

/**
 * Calls a named command. JSON arguments travel as a JSON object; a byte array travels as raw bytes
 * with its `x-trelvo-*` headers, or, given the content type `application/json` among them, as the
 * arguments' JSON text already encoded. Resolves with the parsed result; rejects with the
 * command's sentence as a plain string.
 */
export function invoke<T = unknown>(command: string, args?: InvokeArgs): Promise<T>;
export function invoke<T = unknown>(command: string, bytes: Uint8Array, options: RawInvokeOptions): Promise<T>;
export function invoke<T = unknown>(
  command: string,
  args?: InvokeArgs | Uint8Array,
  options?: RawInvokeOptions,
): Promise<T> {
  const path = encodeURIComponent(command);
  if (args instanceof Uint8Array) {
    const headers = { 'content-type': 'application/octet-stream', ...(options?.headers ?? {}) };
    return post(path, args as BodyInit, headers) as Promise<T>;
  }
  return post(path, JSON.stringify(args ?? {}), { 'content-type': 'application/json' }) as Promise<T>;
}

/**
 * Calls a command that answers bytes (`canvas_read_media_chunk`) and receives them as bytes rather
 * than as a JSON array of byte values.
 */
export async function invokeBytes(command: string, args: InvokeArgs): Promise<Uint8Array> {
  const response = await send(encodeURIComponent(command), JSON.stringify(args), {
    'content-type': 'application/json',
    accept: 'application/octet-stream',
  });
  if (response.headers.get('content-type')?.startsWith('application/octet-stream')) {
    return new Uint8Array(await response.arrayBuffer());
  }
  const text = await response.text();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw 'The Trelvo shell returned an invalid answer.';
  }
  if (!response.ok) throw value;
  return Uint8Array.from(value as number[]);
}

function windowCommand(name: string): Promise<void> {
  return post(`shell:window.${name}`, '{}', { 'content-type': 'application/json' }).then(() => undefined);
}

/** The current window, for the page's own title bar. */
export const appWindow = {
  close: () => windowCommand('close'),
  minimize: () => windowCommand('minimize'),
  toggleMaximize: () => windowCommand('toggle-maximize'),
  startDragging: () => windowCommand('start-dragging'),
};

/** The application's identity as the shell tells it. */
export const appInfo = {
  name: () => post('shell:app.name', '{}', { 'content-type': 'application/json' }) as Promise<string>,
  version: () => post('shell:app.version', '{}', { 'content-type': 'application/json' }) as Promise<string>,
  identifier: () => post('shell:app.identifier', '{}', { 'content-type': 'application/json' }) as Promise<string>,
};

/**
 * Puts a secret on the system clipboard through the shell, which takes it off again after
 * `clearAfterMs` unless something else has been copied since. Rejects with the shell's sentence.
 */
export function copySecret(text: string, clearAfterMs: number): Promise<void> {
  return post('shell:clipboard.secret', JSON.stringify({ text, clearAfterMs }), { 'content-type': 'application/json' }).then(() => undefined);
}

const PLAYBACK_BASE = /^http:\/\/127\.0\.0\.1:\d{1,5}\/[0-9a-f]{32,128}$/;
let playbackBaseAnswer: Promise<string | null> | null = null;

/**
 * Where the shell streams the files of its playback cache to the media player: its loopback
 * listener's base address ("http://127.0.0.1:{port}/{token}"), asked once per page; null when the
 * shell has no listener (it could not open one, or it is older than the listener).
 */
export function playbackBase(): Promise<string | null> {
  playbackBaseAnswer ??= post('shell:playback.base', '{}', { 'content-type': 'application/json' }).then(
    (value) => (typeof value === 'string' && PLAYBACK_BASE.test(value) ? value : null),
    () => null,
  );
  return playbackBaseAnswer;
}

function encodedPath(path: string): string {
  const encoded = path
    .split('/')
    .map((part) => encodeURIComponent(part))
    .join('/');
  return `${encoded.startsWith('/') ? '' : '/'}${encoded}`;
}

/** The URL under which the media player streams a file of the playback cache from `base`. */
export function playbackFileSrc(base: string, path: string): string {
  return `${base}${encodedPath(path)}`;
}

/** The URL under which the page reads a file of the shell's scoped cache folder. */
export function convertFileSrc(path: string): string {
  return `asset://localhost${encodedPath(path)}`;
}
