// @vitest-environment node
// The chat folder's passes over the real IndexedDB store and the real desktop archive, the shell's
// folder commands answered by a folder kept in memory that follows the shell's rules (a file is
// there once its last chunk arrived; a preparation names the files, says which are missing or of
// another size and removes the managed files outside the entries).
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MorvClock } from '../clock';
import { MorvDesktopChatFileArchive } from '../files/MorvChatFileArchive';
import { MorvMessageStore } from '../store/MorvMessageStore';
import type { MorvArchiveEntry, MorvLocalMessage } from '../types';
import { MorvChatFolder } from './chatFolder';
import { MorvContext } from './context';
import { initialMorvSnapshot, type MorvSnapshot } from './snapshot';
import { BEA, CAL, OWNER, message } from './testing';

const fromHeader = (value: string) => Buffer.from(value.replace(/-/g, '+').replace(/_/g, '/'), 'base64').toString('utf8');

/** The shell's chat folders, one per conversation, each a map of file name to length. */
class Folders {
  readonly files = new Map<string, Map<string, number>>();
  readonly written: string[] = [];
  prepares = 0;
  failWrite: ((name: string) => boolean) | null = null;

  folder(conversation: string): Map<string, number> {
    let f = this.files.get(conversation);
    if (!f) this.files.set(conversation, (f = new Map()));
    return f;
  }

  names(conversation: string): string[] {
    return [...this.folder(conversation).keys()].sort();
  }

  readonly invoke = (async (command: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
    if (command === 'morv_prepare_chat_files') {
      this.prepares += 1;
      const { conversationId, entries } = args as { conversationId: string; entries: MorvArchiveEntry[] };
      const folder = this.folder(conversationId);
      const targets = entries.map((e) => {
        const fileName = `${e.dateLabel}_${e.name}__trelvo_${e.key}`;
        return { key: e.key, fileName, needsWrite: e.ready && folder.get(fileName) !== e.size };
      });
      const kept = new Set(targets.map((t) => t.fileName));
      for (const name of [...folder.keys()]) if (!kept.has(name)) folder.delete(name);
      return targets;
    }
    if (command === 'morv_write_chat_file_chunk') {
      const h = options!.headers!;
      const name = fromHeader(h['x-trelvo-file-name']);
      if (this.failWrite?.(name)) throw new Error('The local chat file could not be written: No space left on device');
      const end = Number(h['x-trelvo-offset']) + (args as Uint8Array).length;
      if (end === Number(h['x-trelvo-total'])) {
        this.folder(fromHeader(h['x-trelvo-conversation-id'])).set(name, end);
        this.written.push(name);
      }
      return null;
    }
    throw new Error(`unexpected ${command}`);
  }) as never;
}

/** Timers fired by the test, so a pass starts when it says. */
function manualClock() {
  const due = new Map<number, () => void>();
  let next = 0;
  const clock: MorvClock = {
    now: () => Date.now(),
    setTimeout: (run) => (due.set(++next, run), next),
    clearTimeout: (handle) => void due.delete(handle as number),
    setInterval: () => 0,
    clearInterval: () => {},
  };
  return { clock, fire: () => [...due.entries()].forEach(([k, run]) => (due.delete(k), run())) };
}

function app(folders: Folders) {
  let snapshot = initialMorvSnapshot();
  const host = { get snapshot() { return snapshot; }, publish: (next: MorvSnapshot) => void (snapshot = next) };
  const local = new MorvMessageStore();
  const reads = vi.spyOn(local, 'attachments');
  const time = manualClock();
  const ctx = new MorvContext(host, {} as never, {} as never, local, time.clock);
  ctx.owner = OWNER;
  const folder = new MorvChatFolder(ctx, new MorvDesktopChatFileArchive(folders.invoke));
  /** One pass of the peer's folder, as on opening the conversation, waited for to its end. */
  const pass = async (peer = BEA) => {
    folder.schedule(OWNER, peer);
    time.fire();
    await folder.idle();
  };
  return { local, reads, pass };
}

const picture = (n: number, peer = BEA.id, size = 3): MorvLocalMessage =>
  message(n, { conversationId: peer, senderId: peer, attachments: [{ id: `p${n}`, name: `p${n}.png`, mimeType: 'image/png', size, blob: new Blob(['x'.repeat(size)]) }] });

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

describe('the chat folder over the local store', () => {
  it('reads and writes nothing for an unchanged conversation, and only the change for a changed one', async () => {
    const folders = new Folders();
    const t = app(folders);
    for (const n of [1, 2, 3]) await t.local.put(OWNER, picture(n));
    await t.local.put(OWNER, message(4, { body: 'no file' }));
    await t.local.put(OWNER, picture(5, CAL.id));

    await t.pass();
    expect(t.reads).toHaveBeenCalledTimes(1);
    expect(folders.written).toHaveLength(3);
    const first = folders.names(BEA.id);
    expect(first).toHaveLength(3);

    // Opened again, and again after the app started anew over the same database: the folder is
    // read back against the last pass's entries, the files are not read and nothing is written.
    await t.pass();
    const restarted = app(folders);
    await restarted.pass();
    expect(t.reads).toHaveBeenCalledTimes(1);
    expect(restarted.reads).not.toHaveBeenCalled();
    expect(folders.written).toHaveLength(3);
    expect(folders.prepares).toBe(3);
    expect(folders.names(BEA.id)).toEqual(first);

    // A status change or a new text leaves the files as they were; a new message with a file is
    // written alone.
    await t.local.updateStatus(OWNER, picture(1).id, 'read');
    await t.pass();
    await t.local.put(OWNER, message(7, { body: 'a text' }));
    await t.pass();
    expect(t.reads).toHaveBeenCalledTimes(1);
    await t.local.put(OWNER, picture(6));
    await t.pass();
    expect(t.reads).toHaveBeenCalledTimes(2);
    expect(folders.written.slice(3)).toEqual([expect.stringContaining(':p6')]);
    expect(folders.names(BEA.id)).toHaveLength(4);

    // A deleted message's file leaves the folder, and nothing else is written.
    await t.local.delete(OWNER, picture(2).id);
    await t.pass();
    expect(t.reads).toHaveBeenCalledTimes(3);
    expect(folders.written).toHaveLength(4);
    expect(folders.names(BEA.id)).toEqual([...first.filter((n) => !n.endsWith(':p2')), folders.written[3]].sort());

    // The other conversation was never asked for and is untouched.
    expect(folders.names(CAL.id)).toEqual([]);
    await t.pass(CAL);
    expect(folders.names(CAL.id)).toEqual([expect.stringContaining(':p5')]);
  });

  it('writes again what left the folder outside the app, and finishes a pass that failed half-way', async () => {
    const folders = new Folders();
    const t = app(folders);
    for (const n of [1, 2]) await t.local.put(OWNER, picture(n));
    await t.pass();
    const names = folders.names(BEA.id);

    // A file removed, or cut short, by another program: the read-back finds it, the pass writes it alone.
    folders.folder(BEA.id).delete(names[0]);
    await t.pass();
    expect(t.reads).toHaveBeenCalledTimes(2);
    expect(folders.written.slice(2)).toEqual([names[0]]);
    folders.folder(BEA.id).set(names[1], 1);
    await t.pass();
    expect(folders.written.slice(3)).toEqual([names[1]]);
    expect(folders.names(BEA.id)).toEqual(names);

    // Two new files, the second one failing: the pass is not kept, so the next one reads the files
    // again and writes only the one still missing; nothing already there is written twice.
    await t.local.put(OWNER, picture(3));
    await t.local.put(OWNER, picture(4));
    folders.failWrite = (name) => name.endsWith(':p4');
    const before = folders.written.length;
    const reads = t.reads.mock.calls.length;
    await t.pass();
    expect(folders.written.slice(before)).toEqual([expect.stringContaining(':p3')]);
    folders.failWrite = null;
    await t.pass();
    expect(t.reads.mock.calls.length).toBe(reads + 2);
    expect(folders.written.slice(before + 1)).toEqual([expect.stringContaining(':p4')]);
    expect(folders.names(BEA.id)).toHaveLength(4);
    await t.pass();
    expect(t.reads.mock.calls.length).toBe(reads + 2);
    expect(folders.written).toHaveLength(before + 2);
  });
});
