import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import type { MorvAttachmentItem } from '../types';
import { MorvDesktopChatFileArchive, archiveEntry } from './MorvChatFileArchive';
import MorvVideoPlayer from './MorvVideoPlayer.svelte';
import { dateLabel, headerText } from './encoding';
import { browserPlayback, desktopPlayback, type MorvPlayback } from './playback';

const PEER = { id: 'beaBBBBBBBBBBBBBBBBBBB', username: 'bea', online: false };

interface Call {
  command: string;
  args: unknown;
  /** The body's length, for a raw-body call. */
  bytes?: number;
  headers?: Record<string, string>;
}

function fakeInvoke(answer: (command: string, args: unknown) => unknown = () => null) {
  const calls: Call[] = [];
  const invoke = (async (command: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
    calls.push({ command, args: args instanceof Uint8Array ? null : args, bytes: args instanceof Uint8Array ? args.length : undefined, headers: options?.headers });
    return answer(command, args);
  }) as never;
  return { calls, invoke };
}

const item = (id: string, text: string | null, size: number, extra: Partial<MorvAttachmentItem> = {}): MorvAttachmentItem => ({
  id,
  name: `${id}.bin`,
  mimeType: 'application/octet-stream',
  size,
  blob: new Blob(text === null ? [] : [text]),
  createdAt: 1_714_566_896_789,
  messageId: 'm1',
  ...extra,
});

const fromHeader = (value: string) => {
  const b64 = value.replace(/-/g, '+').replace(/_/g, '/');
  const binary = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4));
  return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
};

describe('chat-file archive', () => {
  it('writes a 0-byte file as one empty chunk and never a short one', async () => {
    const { calls, invoke } = fakeInvoke((command, args) =>
      command === 'morv_prepare_chat_files'
        ? (args as { entries: { key: string }[] }).entries.map((e) => ({ key: e.key, fileName: `${e.key}.f`, needsWrite: true }))
        : null,
    );
    const archive = new MorvDesktopChatFileArchive(invoke);
    await archive.sync('owner', PEER, [item('empty', null, 0), item('short', 'ab', 5)]);
    const entries = (calls[0].args as { entries: { ready: boolean }[] }).entries;
    expect(entries.map((e) => e.ready)).toEqual([true, false]);
    const chunks = calls.filter((c) => c.command === 'morv_write_chat_file_chunk');
    expect(chunks).toHaveLength(1);
    expect(chunks[0].bytes).toBe(0);
    expect(chunks[0].headers).toMatchObject({ 'x-trelvo-offset': '0', 'x-trelvo-total': '0', 'x-trelvo-file-name': headerText('m1:empty.f') });
  });

  it('runs two syncs asked for during a pass one after another, in order', async () => {
    const order: string[] = [];
    let release!: () => void;
    const first = new Promise<void>((r) => (release = r));
    const { invoke } = fakeInvoke((_, args) => {
      const n = (args as { entries: unknown[] }).entries.length;
      order.push(`start ${n}`);
      return n === 1 ? first.then(() => (order.push('end 1'), [])) : (order.push(`end ${n}`), []);
    });
    const archive = new MorvDesktopChatFileArchive(invoke);
    const a = archive.sync('o', PEER, [item('a', 'x', 1)]);
    const b = archive.sync('o', PEER, [item('a', 'x', 1), item('b', 'y', 1)]);
    const c = archive.sync('o', PEER, []);
    await Promise.resolve();
    release();
    await Promise.all([a, b, c]);
    expect(order).toEqual(['start 1', 'end 1', 'start 2', 'end 2', 'start 0', 'end 0']);
  });

  it('encodes text headers as base64url of UTF-8 that decodes back', () => {
    for (const text of ['Zoë 文件.pdf', 'a', '😀/+?']) {
      const header = headerText(text);
      expect(header).toMatch(/^[A-Za-z0-9_-]*$/);
      expect(fromHeader(header)).toBe(text);
    }
  });

  it('labels dates in UTC, and a clamped time without throwing', () => {
    const local = new Date(2024, 4, 1, 23, 59, 59, 999).getTime();
    expect(dateLabel(local)).toBe(new Date(local).toISOString().replace(/[.:]/g, '-').replace('T', '_'));
    expect(dateLabel(Date.UTC(2024, 4, 1, 12, 34, 56, 789))).toBe('2024-05-01_12-34-56-789Z');
    expect(archiveEntry(item('a', 'x', 1, { createdAt: 1e300 })).dateLabel).toBe('+275760-09-13_00-00-00-000Z');
  });
});

describe('playback', () => {
  it('shares one preparation between two tiles and streams both from the shell listener\'s address of the cached file', async () => {
    const { calls, invoke } = fakeInvoke((command) =>
      command === 'morv_prepare_playback_file' ? { fileName: 'v one.mp4', needsWrite: false, path: '/cache/morv-media/v one.mp4' } : null,
    );
    const read: string[] = [];
    const made: Blob[] = [];
    let asked = 0;
    const prepare = desktopPlayback(
      invoke,
      (p) => `asset://localhost${p}`,
      async (url) => (read.push(url), new Blob(['cached'])),
      { create: (b) => (made.push(b), `blob:${made.length}`), revoke: () => {} },
      async () => (asked++, 'http://127.0.0.1:4321/abc'),
    );
    const video = { id: 'v 1', name: 'v one.mp4', mimeType: 'video/mp4', size: 7, blob: new Blob(['content']) };
    const [a, b] = await Promise.all([prepare(video), prepare(video)]);
    expect([a.url, b.url]).toEqual([
      'http://127.0.0.1:4321/abc/cache/morv-media/v%20one.mp4?v=v%201-7',
      'http://127.0.0.1:4321/abc/cache/morv-media/v%20one.mp4?v=v%201-7',
    ]);
    expect(calls.map((c) => c.command)).toEqual(['morv_prepare_playback_file']);
    expect(asked).toBe(1);
    // Nothing of the file is read into the page.
    expect(read).toEqual([]);
    expect(made).toEqual([]);
    a.release();
    // A later view prepares again (the cache file is what is reused) and gets the same address.
    expect((await prepare(video)).url).toBe(a.url);
  });

  it('plays each tile from its own object URL of the cached bytes when the shell has no listener', async () => {
    const { calls, invoke } = fakeInvoke((command) =>
      command === 'morv_prepare_playback_file' ? { fileName: 'v.mp4', needsWrite: true, path: '/cache/morv-media/v.mp4' } : null,
    );
    const read: string[] = [];
    const made: Blob[] = [];
    const revoked: string[] = [];
    const prepare = desktopPlayback(
      invoke,
      (p) => `asset://localhost${p}`,
      async (url) => (read.push(url), new Blob(['cached'])),
      { create: (b) => (made.push(b), `blob:${made.length}`), revoke: (u) => revoked.push(u) },
      async () => null,
    );
    const video = { id: 'v 1', name: 'v.mp4', mimeType: 'video/mp4', size: 0, blob: new Blob([]) };
    const [a, b] = await Promise.all([prepare(video), prepare(video)]);
    expect(read).toEqual(['asset://localhost/cache/morv-media/v.mp4?v=v%201-0']);
    expect(calls.map((c) => c.command)).toEqual(['morv_prepare_playback_file']);
    expect([a.url, b.url]).toEqual(['blob:1', 'blob:2']);
    expect(made.map((m) => [m.type, m.size])).toEqual([
      ['video/mp4', 6],
      ['video/mp4', 6],
    ]);
    a.release();
    expect(revoked).toEqual(['blob:1']);
  });

  it('fails the preparation when the cached file cannot be read back', async () => {
    const { invoke } = fakeInvoke(() => ({ fileName: 'v', needsWrite: false, path: '/p' }));
    const prepare = desktopPlayback(invoke, (p) => p, () => Promise.reject(new Error('gone')), undefined, async () => null);
    await expect(prepare({ id: 'v', name: 'v', mimeType: 'video/mp4', size: 1, blob: new Blob(['x']) })).rejects.toThrow('gone');
  });

  it('writes a video in 4 MiB slices', async () => {
    const { calls, invoke } = fakeInvoke((command) => (command === 'morv_prepare_playback_file' ? { fileName: 'v', needsWrite: true, path: '/p' } : null));
    const size = 4_194_304 + 3;
    await desktopPlayback(invoke, (p) => p, async () => new Blob([]), { create: () => 'blob:1', revoke: () => {} }, async () => 'http://127.0.0.1:1/ab')({ id: 'v', name: 'v', mimeType: 'video/mp4', size, blob: new Blob([new Uint8Array(size)]) });
    const chunks = calls.filter((c) => c.command === 'morv_write_playback_file_chunk');
    expect(chunks.map((c) => [c.bytes, c.headers?.['x-trelvo-offset']])).toEqual([
      [4_194_304, '0'],
      [3, '4194304'],
    ]);
  });

  it('plays from an object URL of the typed bytes in a browser, released by the tile', async () => {
    const made: Blob[] = [];
    const revoked: string[] = [];
    const prepare = browserPlayback({ create: (b) => (made.push(b), `blob:${made.length}`), revoke: (u) => revoked.push(u) });
    const result = await prepare({ id: 'v', name: 'v', mimeType: 'video/webm', size: 1, blob: new Blob(['x']) });
    expect(made[0].type).toBe('video/webm');
    result.release();
    expect(revoked).toEqual(['blob:1']);
  });
});

describe('MorvVideoPlayer', () => {
  let target: HTMLElement;
  let component: ReturnType<typeof mount> | null = null;
  afterEach(() => {
    if (component) unmount(component);
    component = null;
    target?.remove();
  });

  const video = { id: 'v', name: 'clip.mp4', mimeType: 'video/mp4', size: 1, blob: new Blob(['x']) };

  it('shows the unsupported tile when the preparation fails', async () => {
    target = document.body.appendChild(document.createElement('div'));
    component = mount(MorvVideoPlayer, { target, props: { attachment: video, prepare: () => Promise.reject('Video cache failed.') } });
    flushSync();
    expect(target.textContent).toContain('Preparing video…');
    await Promise.resolve();
    await Promise.resolve();
    flushSync();
    expect(target.querySelector('[role="alert"]')?.textContent).toContain('Video format is not supported');
    expect(target.textContent).toContain('clip.mp4');
  });

  it('releases a result that arrives after the tile is gone', async () => {
    target = document.body.appendChild(document.createElement('div'));
    let resolve!: (p: MorvPlayback) => void;
    let released = 0;
    component = mount(MorvVideoPlayer, { target, props: { attachment: video, prepare: () => new Promise((r) => (resolve = r)) } });
    flushSync();
    unmount(component);
    component = null;
    resolve({ url: 'blob:late', release: () => (released += 1) });
    await Promise.resolve();
    await Promise.resolve();
    expect(released).toBe(1);
  });
});
