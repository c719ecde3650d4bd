import { describe, expect, it, vi } from 'vitest';
import { systemClock } from '../clock';
import { MorvMemoryStore } from '../store/MorvMemoryStore';
import type { MorvUser } from '../types';
import { MorvChatFolder } from './chatFolder';
import { MorvContext } from './context';
import { initialMorvSnapshot, type MorvSnapshot } from './snapshot';
import { BEA, CAL, OWNER, deferred, message, settle, useFakeTime } from './testing';

useFakeTime();

function folder(available = true) {
  let snapshot = initialMorvSnapshot();
  const host = { get snapshot() { return snapshot; }, publish: (next: MorvSnapshot) => void (snapshot = next) };
  const local = new MorvMemoryStore();
  const ctx = new MorvContext(host, {} as never, {} as never, local, systemClock);
  ctx.owner = OWNER;
  const synced: [string, string, number][] = [];
  const opening = deferred<unknown>();
  const archive = {
    available,
    sync: vi.fn(async (owner: string, peer: MorvUser, items: unknown[]) => void synced.push([owner, peer.id, items.length])),
    open: vi.fn(() => opening.promise),
  };
  return { ctx, local, archive, synced, opening, folder: new MorvChatFolder(ctx, archive) };
}

const withFile = (n: number, peer = BEA.id) =>
  message(n, { conversationId: peer, senderId: peer, attachments: [{ id: `f${n}`, name: 'a.txt', mimeType: 'text/plain', size: 1, blob: new Blob(['a']) }] });

describe('the chat folder', () => {
  it('mirrors each conversation once its changes have settled for 100 ms, and nothing for an owner gone', async () => {
    const t = folder();
    await t.local.put(OWNER, withFile(1));
    await t.local.put(OWNER, withFile(2, CAL.id));
    t.folder.schedule(OWNER, BEA);
    await vi.advanceTimersByTimeAsync(60);
    t.folder.schedule(OWNER, BEA);
    t.folder.schedule(OWNER, CAL);
    await vi.advanceTimersByTimeAsync(99);
    expect(t.synced).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(t.synced).toEqual([
      [OWNER, BEA.id, 1],
      [OWNER, CAL.id, 1],
    ]);

    t.folder.schedule(OWNER, BEA);
    t.ctx.owner = 'otherAAAAAAAAAAAAAAAAA';
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    t.folder.schedule(OWNER, CAL);
    t.folder.reset();
    await vi.advanceTimersByTimeAsync(100);
    await settle();
    expect(t.synced).toHaveLength(2);
  });

  it('opens the open conversation’s folder once at a time, and nothing without the desktop archive', async () => {
    const t = folder();
    await t.local.put(OWNER, withFile(1));
    t.ctx.patch({ activeUser: BEA });
    const first = t.folder.open();
    await settle();
    expect(t.ctx.snapshot.openingLocalFiles).toBe(true);
    await t.folder.open();
    expect(t.archive.open).toHaveBeenCalledOnce();
    expect(t.archive.open.mock.calls[0]).toMatchObject([OWNER, BEA, [{ id: 'f1', messageId: withFile(1).id }]]);
    t.opening.reject(new Error('The folder could not be opened.'));
    await first;
    expect(t.ctx.snapshot).toMatchObject({ openingLocalFiles: false, error: 'The folder could not be opened.' });

    const none = folder(false);
    none.ctx.patch({ activeUser: BEA });
    await none.folder.open();
    none.folder.schedule(OWNER, BEA);
    await vi.advanceTimersByTimeAsync(100);
    expect(none.archive.open).not.toHaveBeenCalled();
    expect(none.archive.sync).not.toHaveBeenCalled();
  });
});
