// @vitest-environment node
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { openDB } from 'idb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { clampTime } from '../transport/envelope';
import type { MorvLocalMessage } from '../types';
import { MorvMemoryStore } from './MorvMemoryStore';
import { ATTACHMENT_READ_PIECE, LEGACY_DATABASE, MORV_DATABASE, MorvMessageStore, STORE_TEXT } from './MorvMessageStore';
import type { MorvLocalStore } from './records';

const ANN = 'annAAAAAAAAAAAAAAAAAAA';
const BEA = 'beaBBBBBBBBBBBBBBBBBBB';
const CAI = 'caiCCCCCCCCCCCCCCCCCCC';

function message(n: number, extra: Partial<MorvLocalMessage> = {}): MorvLocalMessage {
  return {
    id: `m-${String(n).padStart(4, '0')}`,
    conversationId: BEA,
    senderId: BEA,
    recipientId: ANN,
    createdAt: 1_000 + n,
    body: `message ${n}`,
    status: 'delivered',
    attachments: [],
    ...extra,
  };
}

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

async function pages(store: MorvLocalStore, owner = ANN, conversation = BEA, limit = 40) {
  const sizes: number[] = [];
  const ids: string[] = [];
  let cursor: string | null = null;
  for (let i = 0; i < 10; i += 1) {
    const page = await store.page(owner, conversation, cursor, limit);
    sizes.push(page.messages.length);
    ids.push(...page.messages.map((m) => m.id));
    if (!page.nextCursor) break;
    cursor = page.nextCursor;
  }
  return { sizes, ids };
}

describe.each<[string, () => MorvLocalStore]>([
  ['MorvMessageStore', () => new MorvMessageStore()],
  ['MorvMemoryStore', () => new MorvMemoryStore()],
])('%s', (_, make) => {
  it.each([
    [85, [40, 40, 5]],
    [80, [40, 40, 0]],
    [0, [0]],
  ])('pages %i messages as %j, newest first, each once', async (count, sizes) => {
    const store = make();
    for (let n = 0; n < count; n += 1) await store.put(ANN, message(n));
    const read = await pages(store);
    expect(read.sizes).toEqual(sizes);
    expect(read.ids).toEqual(Array.from({ length: count }, (_, i) => message(count - 1 - i).id));
  });

  it('orders equal times by id across a page boundary, neither repeating nor losing one', async () => {
    const store = make();
    for (const id of ['d', 'a', 'c', 'b', 'e']) await store.put(ANN, message(0, { id, createdAt: 7 }));
    expect((await pages(store, ANN, BEA, 2)).ids).toEqual(['e', 'd', 'c', 'b', 'a']);
  });

  it.each(['', 'abc', ':x', '-5:x', '12', 'x:12'])('reads the newest page for the cursor %j', async (cursor) => {
    const store = make();
    for (let n = 0; n < 3; n += 1) await store.put(ANN, message(n));
    expect((await store.page(ANN, BEA, cursor, 2)).messages.map((m) => m.id)).toEqual(['m-0002', 'm-0001']);
  });

  it.each([
    ['read', 'delivered', 'read'],
    ['queued', 'delivered', 'delivered'],
  ] as const)('raises %s by %s to %s, and leaves a missing message missing', async (from, to, result) => {
    const store = make();
    await store.put(ANN, message(1, { status: from }));
    await store.updateStatus(ANN, 'm-0001', to);
    await store.updateStatus(ANN, 'nothing', to);
    expect((await store.get(ANN, 'm-0001'))?.status).toBe(result);
    expect(await store.get(ANN, 'nothing')).toBeNull();
  });

  it('keeps owners apart and answers null for a missing id', async () => {
    const store = make();
    await store.put(ANN, message(1));
    await store.put(CAI, message(1, { body: 'for cai' }));
    expect((await store.delete(ANN, 'm-0001'))?.body).toBe('message 1');
    expect(await store.delete(ANN, 'm-0001')).toBeNull();
    expect((await store.get(CAI, 'm-0001'))?.body).toBe('for cai');
    expect(await store.deleteConversation(ANN, BEA)).toEqual([]);
  });

  it('hands out copies without its own keys, a picked file as a typed plain blob', async () => {
    const store = make();
    const picked = new File(['%PDF'], 'a.pdf', { type: '' });
    const original = message(1, { attachments: [{ id: 'f', name: 'a.pdf', mimeType: 'application/pdf', size: 4, blob: picked }] });
    await store.put(ANN, original);
    original.body = 'changed after put';
    const read = (await store.get(ANN, 'm-0001'))!;
    expect(Object.keys(read).sort()).toEqual(['attachments', 'body', 'conversationId', 'createdAt', 'id', 'recipientId', 'senderId', 'status']);
    expect(read.body).toBe('message 1');
    const blob = read.attachments[0].blob;
    expect(blob).toBeInstanceOf(Blob);
    expect(blob).not.toBeInstanceOf(File);
    expect(blob.type).toBe('application/pdf');
    expect(await blob.text()).toBe('%PDF');
  });

  it('pages and deletes a message at a clamped time with its conversation', async () => {
    const store = make();
    await store.put(ANN, message(1, { createdAt: clampTime(1e300, 0) }));
    await store.put(ANN, message(2, { createdAt: clampTime(-5, 0) }));
    await store.put(ANN, message(3, { conversationId: CAI }));
    expect((await store.page(ANN, BEA, null, 40)).messages.map((m) => m.id)).toEqual(['m-0001', 'm-0002']);
    expect((await store.deleteConversation(ANN, BEA)).map((m) => m.id).sort()).toEqual(['m-0001', 'm-0002']);
    expect((await store.page(ANN, CAI, null, 40)).messages).toHaveLength(1);
  });

  it('lists a conversation’s files oldest first', async () => {
    const store = make();
    const file = (id: string) => ({ id, name: id, mimeType: 'text/plain', size: 1, blob: new Blob(['x']) });
    await store.put(ANN, message(2, { attachments: [file('z'), file('y')] }));
    await store.put(ANN, message(1, { attachments: [file('q')] }));
    const items = await store.attachments(ANN, BEA);
    expect(items.map((i) => [i.messageId, i.id, i.createdAt])).toEqual([
      ['m-0001', 'q', 1001],
      ['m-0002', 'y', 1002],
      ['m-0002', 'z', 1002],
    ]);
  });

  it('gives a conversation a new file revision on each write that changes its files, and on no other write', async () => {
    const store = make();
    const revision = async (conversation = BEA) => (await store.mirrorState(ANN, conversation)).revision;
    const first = await revision();
    expect(first).not.toBe('');
    expect(await revision()).toBe(first);
    const file = (size: number, bytes = size) => ({ id: 'f', name: 'f.png', mimeType: 'image/png', size, blob: new Blob(['x'.repeat(bytes)]) });
    const steps: [string, () => Promise<unknown>, boolean][] = [
      ['a text', () => store.put(ANN, message(1)), false],
      ['the text written again', () => store.put(ANN, message(1, { body: 'edited' })), false],
      ['a file not downloaded yet', () => store.put(ANN, message(2, { attachments: [file(3, 0)] })), true],
      ['the same, status raised', () => store.put(ANN, message(2, { attachments: [file(3, 0)], status: 'read' })), false],
      ['its bytes arrived', () => store.put(ANN, message(2, { attachments: [file(3)] })), true],
      ['a status change', () => store.updateStatus(ANN, 'm-0002', 'read'), false],
      ['another owner’s file', () => store.put(CAI, message(3, { attachments: [file(1)] })), false],
      ['another conversation’s file', () => store.put(ANN, message(4, { conversationId: CAI, attachments: [file(1)] })), false],
      ['a missing id deleted', () => store.delete(ANN, 'm-0009'), false],
      ['the text deleted', () => store.delete(ANN, 'm-0001'), false],
      ['the file deleted', () => store.delete(ANN, 'm-0002'), true],
      ['the conversation deleted', () => store.deleteConversation(ANN, BEA), true],
    ];
    let before = first;
    for (const [name, write, changes] of steps) {
      await write();
      const now = await revision();
      expect(now !== before, name).toBe(changes);
      before = now;
    }
  });

  it('keeps the last whole pass of a conversation’s folder apart from the others', async () => {
    const store = make();
    const entry = { dateLabel: '2024-05-01_12-34-56-789Z', key: 'm:a', name: 'a.png', size: 3, ready: true };
    expect((await store.mirrorState(ANN, BEA)).mirrored).toBeNull();
    const { revision } = await store.mirrorState(ANN, BEA);
    await store.recordMirror(ANN, BEA, { revision, entries: [entry] });
    expect(await store.mirrorState(ANN, BEA)).toEqual({ revision, mirrored: { revision, entries: [entry] } });
    expect((await store.mirrorState(ANN, CAI)).mirrored).toBeNull();
    expect((await store.mirrorState(CAI, BEA)).mirrored).toBeNull();
  });
});

describe('a kept chat folder pass read back', () => {
  const entry = { dateLabel: 'd', key: 'm:a', name: 'a', size: 1, ready: false };
  it.each<[string, unknown]>([
    ['nothing', undefined],
    ['not a record', 'mirror'],
    ['no revision', { entries: [] }],
    ['an empty revision', { revision: '', entries: [] }],
    ['no entry list', { revision: 'r', entries: {} }],
    ['an entry without its size', { revision: 'r', entries: [{ ...entry, size: undefined }] }],
    ['a negative size', { revision: 'r', entries: [{ ...entry, size: -1 }] }],
    ['a fractional size', { revision: 'r', entries: [{ ...entry, size: 1.5 }] }],
    ['a ready flag as text', { revision: 'r', entries: [{ ...entry, ready: 'true' }] }],
    ['a name as a number', { revision: 'r', entries: [{ ...entry, name: 5 }] }],
  ])('is no pass when it holds %s', async (_, value) => {
    const store = new MorvMessageStore();
    const db = await store.ready;
    await db.put('meta', value, `mirror:${ANN}:${BEA}`);
    expect((await store.mirrorState(ANN, BEA)).mirrored).toBeNull();
  });
});

describe('a long conversation’s files', () => {
  const file = (id: string) => ({ id, name: id, mimeType: 'text/plain', size: 1, blob: new Blob(['x']) });

  // Every third message has a file; another conversation's messages are written in between.
  it.each([0, ATTACHMENT_READ_PIECE, ATTACHMENT_READ_PIECE + 1, 2 * ATTACHMENT_READ_PIECE + 100])(
    'of %i messages are read a piece at a time in one transaction, each file once, oldest first, none of another conversation',
    async (count) => {
      const store = new MorvMessageStore();
      for (let n = 0; n < count; n += 1) {
        await store.put(ANN, message(n, n % 3 === 0 ? { attachments: [file(`f-${n}`)] } : {}));
        if (n % 50 === 0) await store.put(ANN, message(n, { id: `c-${n}`, conversationId: CAI, attachments: [file(`c-${n}`)] }));
      }
      // Opened (and the former database looked for) before the reads are counted.
      await store.page(ANN, BEA, null, 1);
      const reads: Array<number | undefined> = [];
      const transactions = vi.spyOn(IDBDatabase.prototype, 'transaction');
      const real = IDBIndex.prototype.getAll;
      vi.spyOn(IDBIndex.prototype, 'getAll').mockImplementation(function (this: IDBIndex, query?: IDBValidKey | IDBKeyRange | null, limit?: number) {
        reads.push(limit);
        return real.call(this, query, limit);
      });
      try {
        const items = await store.attachments(ANN, BEA);
        const expected = Array.from({ length: count }, (_, n) => n).filter((n) => n % 3 === 0).map((n) => `f-${n}`);
        expect(items.map((i) => i.id)).toEqual(expected);
        expect(reads.every((limit) => limit === ATTACHMENT_READ_PIECE)).toBe(true);
        expect(reads).toHaveLength(Math.floor(count / ATTACHMENT_READ_PIECE) + 1);
        expect(transactions).toHaveBeenCalledTimes(1);
      } finally {
        vi.restoreAllMocks();
      }
    },
  );
});

describe('legacy import', () => {
  async function seedLegacy(records: object[] | null) {
    const db = await openDB(LEGACY_DATABASE, 1, {
      upgrade(d) {
        if (records) d.createObjectStore('messages', { keyPath: 'localKey' });
      },
    });
    if (records) for (const r of records) await db.put('messages' as never, r as never);
    db.close();
  }
  const databases = async () => (await indexedDB.databases()).map((d) => d.name).sort();

  it('moves the former messages in once and deletes the former database', async () => {
    await seedLegacy([{ ...message(1), localKey: `${ANN}:m-0001`, ownerId: ANN }]);
    const first = new MorvMessageStore();
    expect((await first.get(ANN, 'm-0001'))?.body).toBe('message 1');
    (await first.ready).close();
    await new Promise((r) => setTimeout(r, 20));
    expect(await databases()).toEqual([MORV_DATABASE]);

    // A former database that turns up later is not looked at again.
    await seedLegacy([{ ...message(2), localKey: `${ANN}:m-0002`, ownerId: ANN }]);
    const second = new MorvMessageStore();
    expect(await second.get(ANN, 'm-0002')).toBeNull();
    expect(await databases()).toEqual([LEGACY_DATABASE, MORV_DATABASE]);
  });

  it('marks the import done on a device without the former database, leaving none behind', async () => {
    const store = new MorvMessageStore();
    const db = await store.ready;
    expect(await db.get('meta', 'legacy-imported')).toBe(true);
    await new Promise((r) => setTimeout(r, 20));
    expect(await databases()).toEqual([MORV_DATABASE]);
  });

  it('fails every operation with its sentence when the import fails', async () => {
    await seedLegacy([{ ...message(1), localKey: `${ANN}:m-0001`, ownerId: ANN }]);
    // A record without the new store's key cannot be written.
    const legacy = await openDB(LEGACY_DATABASE, 2, { upgrade(d) { d.deleteObjectStore('messages'); d.createObjectStore('messages', { autoIncrement: true }); } });
    await legacy.put('messages' as never, { ...message(2) } as never);
    legacy.close();
    const store = new MorvMessageStore();
    await expect(store.get(ANN, 'm-0001')).rejects.toThrow(STORE_TEXT.legacyWrite);
    await expect(store.put(ANN, message(3))).rejects.toThrow(STORE_TEXT.legacyWrite);
    await expect(store.page(ANN, BEA, null, 40)).rejects.toThrow(STORE_TEXT.legacyWrite);
    const db = await openDB(MORV_DATABASE);
    expect(await db.get('meta', 'legacy-imported')).toBeUndefined();
    db.close();
  });
});
