import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiErrorMessage, fetchJson, fetchWithTimeout, jsonRequest, pathSegment, readJsonResponse } from './fetch';

const FALLBACK = 'Dovn service is unavailable.';

function answer(status: number, body: string | null) {
  return new Response(body, { status });
}

describe('apiErrorMessage', () => {
  it.each([
    ['a sentence, untrimmed', { error: ' Node is offline. ' }, ' Node is offline. '],
    ['a blank error', { error: '   ' }, FALLBACK],
    ['a non-text error', { error: 42 }, FALLBACK],
    ['no error field', { message: 'x' }, FALLBACK],
    ['null', null, FALLBACK],
    ['a text body', 'error', FALLBACK],
    ['an array', ['error'], FALLBACK],
  ])('%s', (_label, body, expected) => {
    expect(apiErrorMessage(body, FALLBACK)).toBe(expected);
  });
});

describe('readJsonResponse', () => {
  it.each([
    ['200 with JSON', 200, '{"a":1}', { a: 1 }],
    ['200 not JSON', 200, '<html>', null],
    ['204 empty', 204, null, null],
    ['200 JSON null', 200, 'null', null],
  ])('returns the body: %s', async (_label, status, body, expected) => {
    expect(await readJsonResponse(answer(status, body), FALLBACK)).toEqual(expected);
  });

  it.each([
    ['400 with a sentence', 400, '{"error":"Name taken."}', 'Name taken.'],
    ['400 with blanks', 400, '{"error":"  "}', FALLBACK],
    ['500 not JSON', 500, 'Internal Server Error', FALLBACK],
    ['404 empty', 404, null, FALLBACK],
    ['302 redirect', 302, '{"error":"moved"}', 'moved'],
  ])('fails: %s', async (_label, status, body, message) => {
    await expect(readJsonResponse(answer(status, body), FALLBACK)).rejects.toThrow(message);
  });
});

describe('fetchWithTimeout', () => {
  let fetchMock: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  function sentInit(): RequestInit {
    return fetchMock.mock.calls[0][1] as RequestInit;
  }

  it('adds accept unless the caller set one, and always sends credentials', async () => {
    fetchMock.mockResolvedValue(answer(200, '{}'));
    await fetchWithTimeout('/api/a', { credentials: 'omit' });
    let init = sentInit();
    expect(new Headers(init.headers).get('accept')).toBe('application/json');
    expect(init.credentials).toBe('include');

    fetchMock.mockClear();
    await fetchWithTimeout('/api/a', { headers: { Accept: 'text/plain' } });
    init = sentInit();
    expect(new Headers(init.headers).get('accept')).toBe('text/plain');
  });

  it.each([undefined, 0, -5])('sends without a timer for a time-out of %s', async (timeout) => {
    vi.useFakeTimers();
    fetchMock.mockResolvedValue(answer(200, '{}'));
    await fetchWithTimeout('/api/a', {}, timeout);
    expect(vi.getTimerCount()).toBe(0);
    expect(sentInit().signal).toBeUndefined();
  });

  it('fails with the time-out text and ignores a reply that comes later', async () => {
    vi.useFakeTimers();
    let lateReply!: (r: Response) => void;
    fetchMock.mockImplementation(() => new Promise<Response>((resolve) => (lateReply = resolve)));
    const pending = fetchWithTimeout('/api/nodes', {}, 5000);
    const outcome = expect(pending).rejects.toThrow('Request timed out after 5000 ms.');
    await vi.advanceTimersByTimeAsync(5000);
    lateReply(answer(200, '{}'));
    await outcome;
    expect((sentInit().signal as AbortSignal).aborted).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('passes an already aborted caller signal on as the abort error, not the time-out', async () => {
    fetchMock.mockImplementation((_path: string, init: RequestInit) => {
      const signal = init.signal as AbortSignal;
      return signal.aborted ? Promise.reject(signal.reason) : new Promise(() => {});
    });
    const caller = new AbortController();
    caller.abort(new DOMException('The user aborted a request.', 'AbortError'));
    const failure = await fetchWithTimeout('/api/a', { signal: caller.signal }, 5000).catch((e) => e);
    expect(failure).toBeInstanceOf(DOMException);
    expect((failure as DOMException).name).toBe('AbortError');
  });

  it('aborts when the caller aborts later and stops listening afterwards', async () => {
    fetchMock.mockImplementation(
      (_path: string, init: RequestInit) =>
        new Promise((_, reject) => {
          const signal = init.signal as AbortSignal;
          signal.addEventListener('abort', () => reject(signal.reason));
        }),
    );
    const caller = new AbortController();
    const removed = vi.spyOn(caller.signal, 'removeEventListener');
    const pending = fetchWithTimeout('/api/a', { signal: caller.signal }, 5000);
    caller.abort(new Error('left the page'));
    await expect(pending).rejects.toThrow('left the page');
    expect(removed).toHaveBeenCalled();
  });

  it('passes a network failure on unchanged', async () => {
    const failure = new TypeError('Failed to fetch');
    fetchMock.mockRejectedValue(failure);
    await expect(fetchWithTimeout('/api/a', {}, 1000)).rejects.toBe(failure);
  });

  it('does not limit reading the body', async () => {
    vi.useFakeTimers();
    fetchMock.mockResolvedValue(answer(200, '{"ok":true}'));
    const response = await fetchWithTimeout('/api/a', {}, 10);
    await vi.advanceTimersByTimeAsync(50);
    expect(await response.json()).toEqual({ ok: true });
  });
});

describe('fetchJson', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('returns the parsed body and fails with the server sentence', async () => {
    const fetchMock = vi
      .fn()
      .mockResolvedValueOnce(answer(200, '[1,2]'))
      .mockResolvedValueOnce(answer(409, '{"error":"Already there."}'));
    vi.stubGlobal('fetch', fetchMock);
    expect(await fetchJson('/api/x', {}, FALLBACK)).toEqual([1, 2]);
    await expect(fetchJson('/api/x', jsonRequest('POST', { a: 1 }), FALLBACK)).rejects.toThrow('Already there.');
    const init = fetchMock.mock.calls[1][1] as RequestInit;
    expect(init.method).toBe('POST');
    expect(init.body).toBe('{"a":1}');
    expect(new Headers(init.headers).get('content-type')).toBe('application/json');
  });
});

describe('pathSegment', () => {
  it('encodes an identifier as one segment', () => {
    expect(pathSegment('a/b c?')).toBe('a%2Fb%20c%3F');
  });
});
