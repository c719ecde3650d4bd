import { describe, expect, it } from 'vitest';
import { DovnHttpError, answerMessage, cleanError, redactTickets } from './errors';
import { BODY_STALLED_TEXT, readBodyBytes } from './request';

describe('ticket redaction', () => {
  it.each([
    ['http://n:1/v1/files/a?access_token=abcDEF_-12', 'http://n:1/v1/files/a?access_token=[redacted]'],
    ['x?a=1&ACCESS_TOKEN=t&b=2', 'x?a=1&ACCESS_TOKEN=[redacted]&b=2'],
    ['load of "http://h/?access_token=q#frag" failed', 'load of "http://h/?access_token=[redacted]#frag" failed'],
    ['no url here', 'no url here'],
  ])('%s', (text, expected) => {
    expect(redactTickets(text)).toBe(expected);
  });

  it('reaches error messages, node errors included', () => {
    expect(cleanError(new TypeError('GET http://h/?access_token=t')).message).toBe('GET http://h/?access_token=[redacted]');
    expect(new DovnHttpError(400, 'bad http://h/?access_token=t').message).toBe('bad http://h/?access_token=[redacted]');
  });
});

describe('answerMessage', () => {
  it.each<[unknown, string]>([
    [{ error: 'Quota exceeded.' }, 'Quota exceeded.'],
    [{ error: 5 }, 'Dovn request failed (507).'],
    [null, 'Dovn request failed (507).'],
    [['error'], 'Dovn request failed (507).'],
  ])('%j', (body, text) => {
    expect(answerMessage(507, body)).toBe(text);
  });
});

describe('readBodyBytes', () => {
  const stalled = () =>
    new Response(
      new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new Uint8Array([1, 2, 3]));
        },
      }),
    );

  it('gives up on a body that stops sending', async () => {
    await expect(readBodyBytes(stalled(), { idleMs: 50 })).rejects.toThrow(BODY_STALLED_TEXT);
  });

  it('gives up at the deadline with its own text', async () => {
    await expect(readBodyBytes(stalled(), { idleMs: 5_000, deadline: Date.now() + 50, deadlineText: 'Too slow.' })).rejects.toThrow('Too slow.');
  });

  it('stops as soon as more than the allowed bytes arrived, without waiting for the end', async () => {
    await expect(readBodyBytes(stalled(), { idleMs: 60_000, maxBytes: 2, tooLongText: 'Too long.' })).rejects.toThrow('Too long.');
  });

  it('reads a body in several chunks whole', async () => {
    const parts = [new Uint8Array([1]), new Uint8Array([2, 3])];
    const response = new Response(new ReadableStream({ pull(c) { const p = parts.shift(); if (p) c.enqueue(p); else c.close(); } }));
    expect([...(await readBodyBytes(response, { idleMs: 50 }))]).toEqual([1, 2, 3]);
  });
});
