import { afterEach, describe, expect, it, vi } from 'vitest';

async function freshIpc() {
  vi.resetModules();
  return import('./ipc');
}

function shellAnswers(...answers: Array<{ status: number; body: string } | Error>) {
  const asked: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      asked.push(url);
      const next = answers.shift();
      if (!next || next instanceof Error) throw next ?? new Error('no answer');
      return new Response(next.body, { status: next.status });
    }),
  );
  return asked;
}

afterEach(() => vi.unstubAllGlobals());

describe('playback addresses', () => {
  it('takes the listener base the shell names, once per page', async () => {
    const asked = shellAnswers({ status: 200, body: JSON.stringify(`http://127.0.0.1:40123/${'a1'.repeat(32)}`) });
    const ipc = await freshIpc();
    expect(await ipc.playbackBase()).toBe(`http://127.0.0.1:40123/${'a1'.repeat(32)}`);
    expect(await ipc.playbackBase()).toBe(`http://127.0.0.1:40123/${'a1'.repeat(32)}`);
    expect(asked).toEqual(['ipc://localhost/shell:playback.base']);
  });

  it.each([
    ['no listener', { status: 200, body: 'null' }],
    ['an address elsewhere', { status: 200, body: JSON.stringify(`http://media.example:80/${'a'.repeat(64)}`) }],
    ['another scheme', { status: 200, body: JSON.stringify(`https://127.0.0.1:1/${'a'.repeat(64)}`) }],
    ['a short token', { status: 200, body: JSON.stringify('http://127.0.0.1:1/abc') }],
    ['a path after the token', { status: 200, body: JSON.stringify(`http://127.0.0.1:1/${'a'.repeat(64)}/x`) }],
    ['a shell without the command', { status: 400, body: JSON.stringify('Unknown command.') }],
    ['an unreachable shell', new Error('down')],
  ])('answers null for %s', async (_what, answer) => {
    shellAnswers(answer);
    const ipc = await freshIpc();
    expect(await ipc.playbackBase()).toBeNull();
  });

  it('encodes each segment of the path as the asset protocol does', async () => {
    const ipc = await freshIpc();
    const path = '/home/a b/.cache/io.trelvo.editor/morv-media/trelvo_media_#1?.webm';
    expect(ipc.playbackFileSrc('http://127.0.0.1:5/t', path)).toBe(
      'http://127.0.0.1:5/t/home/a%20b/.cache/io.trelvo.editor/morv-media/trelvo_media_%231%3F.webm',
    );
    expect(ipc.convertFileSrc(path)).toBe('asset://localhost/home/a%20b/.cache/io.trelvo.editor/morv-media/trelvo_media_%231%3F.webm');
  });
});
