// A send with a file from one Morv state to another, against the real account service and nodes,
// with one fault per row: the node refusing the connection, the node answering 500, the node
// dropping the envelope's connection once, the node answering past the time limit, the service
// failing the delivery report. Each row states what the sender sees and what is stored afterwards:
// a failed send leaves no envelope or upload on the node, no delivery on the service, the sender's
// copy kept as failed and nothing in the recipient's store; a send that a retry carried through
// is there exactly once on every side. Answers lost after the node or the service stored the write
// settle to one of those two, never a failed copy of a delivered message. Deletes for everyone and
// for both go through failures and lost answers, and the two users delete the same record at once.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { NodeService } from './nodeService';
import { morvSkip, startMorvServices, type MorvPerson, type MorvServices } from './morvServices';

const skip = morvSkip();
const suffix = Date.now().toString(36).slice(-6);

declare global {
  interface Window {
    __state: ReturnType<Window['__morv']['state']>;
  }
}

interface Logged {
  method: string;
  path: string;
  status: number;
  body?: any;
}

describe.skipIf(skip)('a send with a file, one fault at a time', () => {
  let services: MorvServices;
  let nodes: NodeService[] = [];
  let ann: MorvPerson;
  let bea: MorvPerson;
  const control = (method: string, path: string, body?: unknown) => services.control(method, path, body);
  const withState = (userId: string) => {
    window.__state = window.__morv.state();
    window.__state.configure(userId);
  };

  async function until(what: () => Promise<boolean>, ms = 40_000) {
    const end = Date.now() + ms;
    while (!(await what())) {
      if (Date.now() > end) throw new Error('timed out');
      await new Promise((r) => setTimeout(r, 150));
    }
  }

  beforeAll(async () => {
    services = await startMorvServices('morv-faults');
    nodes = services.nodes;
    ann = await services.person(`fa_${suffix}`, withState);
    bea = await services.person(`fb_${suffix}`, withState);
    await ann.page.evaluate((user) => window.__state.openConversation({ ...user, online: false }), { id: bea.id, username: bea.username });
  }, 180_000);

  afterAll(async () => {
    await services?.close();
  });

  beforeEach(async () => {
    await control('DELETE', '/faults');
    await control('DELETE', '/requests');
    for (const node of nodes) {
      await node.clearFaults();
      await node.clearRequestLog();
    }
  });

  // The last field: whether the send still goes through (a retry on the same ids), once; 'either'
  // where both a send carried through once and a clean failure are sound.
  const rows: Array<[string, () => Promise<unknown>, boolean | 'either']> = [
    ['the node refuses the upload', () => nodes[0].addFault({ method: 'POST', path: '/files', times: 100, close: true }), false],
    ['the node answers 500 to the envelope', () => nodes[0].addFault({ method: 'POST', path: '/v1/morv/envelopes', times: 100, status: 500, body: { error: 'Node failure.' } }), false],
    ['the node drops the connection of the envelope once', () => nodes[0].addFault({ method: 'POST', path: '/v1/morv/envelopes', times: 1, close: true }), true],
    ['the node answers the envelope past the time limit', () => nodes[0].addFault({ method: 'POST', path: '/v1/morv/envelopes', times: 1, stallBeforeStatusMs: 20_000 }), false],
    ['the service fails the delivery report', () => control('POST', '/faults', { method: 'POST', path: '/api/morv/deliveries', times: 100, status: 500, body: { error: 'down' } }), false],
    ['the node stores the envelope, its answer lost', () => nodes[0].addFault({ method: 'POST', path: '/v1/morv/envelopes', times: 1, loseAnswer: true }), 'either'],
    ['the service stores the delivery report, its answer lost', () => control('POST', '/faults', { method: 'POST', path: '/api/morv/deliveries', times: 1, loseAnswer: true }), 'either'],
    [
      'the node stores the envelope and the service the delivery, both answers lost',
      async () => {
        await nodes[0].addFault({ method: 'POST', path: '/v1/morv/envelopes', times: 1, loseAnswer: true });
        await control('POST', '/faults', { method: 'POST', path: '/api/morv/deliveries', times: 1, loseAnswer: true });
      },
      'either',
    ],
  ];

  it.each(rows)('%s: what the sender sees, and exactly the intended records everywhere', async (_, plant, sent) => {
    await plant();
    const text = `fault ${Math.random().toString(36).slice(2, 8)}`;
    await ann.page.evaluate(
      ([nodeId, text]) => {
        const s = window.__state;
        s.applyStorage({ selectedNodeId: nodeId, stackLimitBytes: 10 * 1_048_576, stackUsedBytes: 0 }, false);
        s.addFiles([new File(['attached bytes'], 'a.txt', { type: 'text/plain' })]);
        s.setDraft(text);
        s.send();
      },
      [ann.nodes[0], text] as const,
    );
    const seen = () =>
      ann.page.evaluate((text) => {
        const s = window.__state.snapshot;
        const m = s.messages.find((x) => x.body === text);
        return { sending: s.sending, error: s.error, id: m?.id ?? '', status: m?.status ?? '' };
      }, text);
    await until(async () => {
      const now = await seen();
      return !now.sending && now.status !== 'sending' && now.status !== '';
    });
    const after = await seen();
    await control('DELETE', '/faults');
    await nodes[0].clearFaults();
    const storedForAnn = await ann.page.evaluate((id) => window.__state.local.get(window.__state.owner!, id), after.id);
    const envelope = await ann.page.evaluate(
      async ([nodeId, id]) => {
        const conn = await window.__morv.transport.connection(nodeId);
        try {
          await conn.json(`/v1/morv/envelopes/${id}`);
          return 'present';
        } catch (error) {
          return (error as { status?: number }).status === 404 ? 'gone' : String(error);
        }
      },
      [ann.nodes[0], after.id] as const,
    );
    const log = (await nodes[0].requestLog()) as unknown as Logged[];
    const made = log.filter((r) => r.method === 'POST' && r.path === '/files' && r.status === 201).length;
    const removed = log.filter((r) => r.method === 'DELETE' && r.path.startsWith('/files/')).length;
    const service = (await control('GET', '/requests')).requests as Logged[];
    const reported = service.filter((r) => r.method === 'POST' && r.path === '/api/morv/deliveries' && r.status < 300);
    // What the service holds of it, read back as the sender's history.
    const onService = await ann.page.evaluate(
      async ([peer, id]) => (await window.__morv.api.history(peer, 'self')).messages.filter((m) => m.id === id).length,
      [bea.username.toLowerCase(), after.id] as const,
    );
    await bea.page.evaluate(() => window.__state.syncInbox());
    const storedForBea = await bea.page.evaluate(async ([id, annId]) => {
      const s = window.__state;
      const page = await s.local.page(s.owner!, annId, null, 40);
      return { copy: (await s.local.get(s.owner!, id))?.body ?? null, copies: page.messages.filter((m) => m.id === id).length };
    }, [after.id, ann.id] as const);

    if (sent === true || (sent === 'either' && after.status !== 'failed')) {
      // Sent once: stored, one envelope, one delivery, one copy for the recipient.
      expect(after).toMatchObject({ status: 'queued', error: null });
      expect(storedForAnn?.status).toBe('queued');
      expect(envelope).toBe('present');
      // An answer lost after the service stored the report leaves no status in its log.
      if (sent === true) expect(reported).toHaveLength(1);
      expect(onService).toBe(1);
      expect(storedForBea).toEqual({ copy: text, copies: 1 });
      return;
    }
    expect(onService).toBe(0);
    // What the sender sees: the message marked as not sent, with the failure's sentence.
    expect(after.status).toBe('failed');
    expect(after.error).toBeTruthy();
    expect(storedForAnn?.status).toBe('failed');
    // The node: no envelope, and every upload it accepted deleted again.
    expect(envelope).toBe('gone');
    expect(removed).toBe(made);
    // The service: no delivery of it. The recipient: nothing stored after a sync.
    expect(reported).toEqual([]);
    expect(storedForBea).toEqual({ copy: null, copies: 0 });
  }, 90_000);

  // Deleting a delivered message for everyone, or the whole conversation for both, under a fault.
  const deletions: Array<[string, 'message' | 'conversation', () => Promise<unknown>, boolean]> = [
    ['the service fails a delete for everyone', 'message', () => control('POST', '/faults', { method: 'DELETE', pathPrefix: '/api/morv/messages/', times: 100, status: 500, body: { error: 'down' } }), false],
    ['the node is offline during a delete for everyone', 'message', () => nodes[0].addFault({ method: 'DELETE', pathPrefix: '/', times: 100, close: true }), true],
    ['the service fails a delete for both', 'conversation', () => control('POST', '/faults', { method: 'DELETE', pathPrefix: '/api/morv/conversations/', times: 100, status: 500, body: { error: 'down' } }), false],
    ['the service deletes for everyone, its answer lost', 'message', () => control('POST', '/faults', { method: 'DELETE', pathPrefix: '/api/morv/messages/', times: 1, loseAnswer: true }), true],
    ['the service deletes for both, its answer lost', 'conversation', () => control('POST', '/faults', { method: 'DELETE', pathPrefix: '/api/morv/conversations/', times: 1, loseAnswer: true }), true],
  ];

  it.each(deletions)('%s: what the sender sees, and exactly the intended records everywhere', async (_, kind, plant, deleted) => {
    const text = `kept ${Math.random().toString(36).slice(2, 8)}`;
    await ann.page.evaluate(([nodeId, text]) => {
      const s = window.__state;
      s.applyStorage({ selectedNodeId: nodeId, stackLimitBytes: 10 * 1_048_576, stackUsedBytes: 0 }, false);
      s.setDraft(text);
      s.send();
    }, [ann.nodes[0], text] as const);
    const idOf = () => ann.page.evaluate((text) => window.__state.snapshot.messages.find((m) => m.body === text && m.status !== 'sending')?.id ?? '', text);
    await until(async () => (await idOf()) !== '');
    const id = await idOf();
    await bea.page.evaluate(() => window.__state.syncInbox());
    const beaHas = () => bea.page.evaluate(async (id) => (await window.__state.local.get(window.__state.owner!, id))?.body ?? null, id);
    expect(await beaHas()).toBe(text);

    await plant();
    const answer = await ann.page.evaluate(
      async ([kind, id, peer]) => {
        const s = window.__state;
        if (kind === 'message') return { done: await s.deleteMessage(id), error: s.snapshot.error };
        s.publish({ ...s.snapshot, conversations: s.snapshot.conversations.some((c) => c.user.id === peer.id) ? s.snapshot.conversations : [{ user: peer, lastMessage: { id, mine: true, preview: '', sentAt: Date.now() } }, ...s.snapshot.conversations] });
        return { done: await s.deleteConversation(peer), error: s.snapshot.error };
      },
      [kind, id, { id: bea.id, username: bea.username, online: false }] as const,
    );
    await control('DELETE', '/faults');
    await nodes[0].clearFaults();
    const annHas = await ann.page.evaluate(async (id) => (await window.__state.local.get(window.__state.owner!, id))?.body ?? null, id);
    await bea.page.evaluate(() => window.__state.syncInbox());
    if (deleted) {
      expect(answer).toEqual({ done: true, error: null });
      expect(annHas).toBeNull();
      expect(await beaHas()).toBeNull();
      // Nothing comes back: not on the service, and not in the sender's store after a sync.
      const onService = await ann.page.evaluate(
        async ([peer, id]) => (await window.__morv.api.history(peer, 'self')).messages.filter((m) => m.id === id).length,
        [bea.username.toLowerCase(), id] as const,
      );
      expect(onService).toBe(0);
      await ann.page.evaluate(() => window.__state.syncInbox());
      expect(await ann.page.evaluate(async (id) => (await window.__state.local.get(window.__state.owner!, id))?.body ?? null, id)).toBeNull();
      expect(await ann.page.evaluate(() => window.__state.snapshot.error)).toBeNull();
    } else {
      expect(answer.done).toBe(false);
      expect(answer.error).toBeTruthy();
      expect(annHas).toBe(text);
      expect(await beaHas()).toBe(text);
    }
    // Reopen the conversation so the next row starts from it.
    await ann.page.evaluate((user) => window.__state.openConversation({ ...user, online: false }), { id: bea.id, username: bea.username });
  }, 90_000);

  // Both users on the same record: the recipient deletes the conversation for both while the
  // sender's delete for everyone of a message in it is held by the service, before or after it acts.
  const together: Array<[string, Record<string, unknown>]> = [
    ['held before the service acts', { stallBeforeStatusMs: 2_000 }],
    ['held after the service acted', { stallAfterHandlerMs: 2_000 }],
  ];

  it.each(together)('the recipient deletes for both while the sender deletes for everyone, %s: both end without it', async (_, hold) => {
    await ann.page.evaluate((user) => window.__state.openConversation({ ...user, online: false }), { id: bea.id, username: bea.username });
    const text = `both ${Math.random().toString(36).slice(2, 8)}`;
    await ann.page.evaluate(([nodeId, text]) => {
      const s = window.__state;
      s.applyStorage({ selectedNodeId: nodeId, stackLimitBytes: 10 * 1_048_576, stackUsedBytes: 0 }, false);
      s.setDraft(text);
      s.send();
    }, [ann.nodes[0], text] as const);
    const idOf = () => ann.page.evaluate((text) => window.__state.snapshot.messages.find((m) => m.body === text && m.status !== 'sending')?.id ?? '', text);
    await until(async () => (await idOf()) !== '');
    const id = await idOf();
    await bea.page.evaluate(() => window.__state.syncInbox());
    const has = (who: MorvPerson) => who.page.evaluate(async (id) => (await window.__state.local.get(window.__state.owner!, id))?.body ?? null, id);
    expect(await has(bea)).toBe(text);

    await control('POST', '/faults', { method: 'DELETE', pathPrefix: '/api/morv/messages/', times: 1, ...hold });
    await ann.page.evaluate((id) => {
      const s = window.__state;
      (window as unknown as { __deleting: Promise<unknown> }).__deleting = s.deleteMessage(id).then((done) => ({ done, error: s.snapshot.error }));
    }, id);
    await new Promise((r) => setTimeout(r, 400));
    const beaAnswer = await bea.page.evaluate(async (peer) => {
      const s = window.__state;
      if (!s.snapshot.conversations.some((c) => c.user.id === peer.id))
        s.publish({ ...s.snapshot, conversations: [{ user: peer, lastMessage: { id: '', mine: false, preview: '', sentAt: Date.now() } }, ...s.snapshot.conversations] });
      return { done: await s.deleteConversation(peer), error: s.snapshot.error };
    }, { id: ann.id, username: ann.username, online: false });
    const annAnswer = await ann.page.evaluate(() => (window as unknown as { __deleting: Promise<unknown> }).__deleting);
    await control('DELETE', '/faults');

    // What each sees: their own step done, no error.
    expect(beaAnswer).toEqual({ done: true, error: null });
    expect(annAnswer).toEqual({ done: true, error: null });
    // Stored afterwards: nothing on the service either way, nothing in either store after a sync.
    const onService = await ann.page.evaluate(
      async ([peer, id]) => {
        const api = window.__morv.api;
        const all = [...(await api.history(peer, 'self')).messages, ...(await api.history(peer, 'peer')).messages];
        return all.filter((m) => m.id === id).length;
      },
      [bea.username.toLowerCase(), id] as const,
    );
    expect(onService).toBe(0);
    for (const who of [ann, bea]) await who.page.evaluate(() => window.__state.syncInbox());
    expect(await has(ann)).toBeNull();
    expect(await has(bea)).toBeNull();
    expect(await ann.page.evaluate((peer) => window.__state.snapshot.conversations.some((c) => c.user.id === peer), bea.id)).toBe(false);
    expect(await ann.page.evaluate(() => window.__state.snapshot.error)).toBeNull();
    expect(await bea.page.evaluate(() => window.__state.snapshot.error)).toBeNull();
  }, 90_000);
});
