// Request helpers of every browser-form gateway: same-origin `/api/` paths with the browser's
// cookie session.

/** The body's `error` text when it is a non-blank text, else the fallback. */
export function apiErrorMessage(body: unknown, fallback: string): string {
  if (typeof body === 'object' && body !== null && 'error' in body) {
    const error = (body as { error: unknown }).error;
    if (typeof error === 'string' && error.trim().length > 0) return error;
  }
  return fallback;
}

function requestOptions(options: RequestInit): RequestInit {
  const headers = new Headers(options.headers ?? undefined);
  if (!headers.has('accept')) headers.set('accept', 'application/json');
  // The cookie session must travel with every request, whatever the caller asked for.
  return { ...options, headers, credentials: 'include' };
}

export function timeoutMessage(timeoutMs: number): string {
  return `Request timed out after ${timeoutMs} ms.`;
}

/**
 * Sends the request; the time-out covers the wait for the answer's head only. The caller's abort
 * is passed on as its own error, never as the time-out text.
 */
export async function fetchWithTimeout(path: string, options: RequestInit = {}, timeoutMs?: number): Promise<Response> {
  const init = requestOptions(options);
  if (timeoutMs === undefined || !(timeoutMs > 0)) return fetch(path, init);

  const controller = new AbortController();
  let timedOut = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      timedOut = true;
      reject(new Error(timeoutMessage(timeoutMs)));
      controller.abort();
    }, timeoutMs);
  });
  // The race below may lose this rejection; keep it from being reported as unhandled.
  expired.catch(() => {});

  const callerSignal = options.signal ?? null;
  const onCallerAbort = () => controller.abort(callerSignal?.reason);
  if (callerSignal) {
    if (callerSignal.aborted) controller.abort(callerSignal.reason);
    else callerSignal.addEventListener('abort', onCallerAbort, { once: true });
  }

  try {
    return await Promise.race([fetch(path, { ...init, signal: controller.signal }), expired]);
  } catch (error) {
    if (timedOut) throw new Error(timeoutMessage(timeoutMs));
    throw error;
  } finally {
    clearTimeout(timer);
    callerSignal?.removeEventListener('abort', onCallerAbort);
  }
}

/** The parsed body (null when empty or not JSON); fails with the server's sentence on a non-2xx. */
export async function readJsonResponse<T = unknown>(response: Response, fallback: string): Promise<T> {
  let body: unknown = null;
  try {
    const text = await response.text();
    body = text.trim().length > 0 ? JSON.parse(text) : null;
  } catch {
    body = null;
  }
  if (response.status < 200 || response.status > 299) throw new Error(apiErrorMessage(body, fallback));
  return body as T;
}

export async function fetchJson<T = unknown>(
  path: string,
  options: RequestInit = {},
  fallback: string,
  timeoutMs?: number,
): Promise<T> {
  const response = await fetchWithTimeout(path, options, timeoutMs);
  return readJsonResponse<T>(response, fallback);
}

/** Options of a request with a JSON body. */
export function jsonRequest(method: string, body?: unknown, extra: RequestInit = {}): RequestInit {
  const headers = new Headers(extra.headers ?? undefined);
  if (body === undefined) return { ...extra, method, headers };
  headers.set('content-type', 'application/json');
  return { ...extra, method, headers, body: JSON.stringify(body) };
}

/** An identifier as one percent-encoded path segment. */
export function pathSegment(value: string | number): string {
  return encodeURIComponent(String(value));
}
