// Morv's three writes (a send with a file, a delete for everyone, a delete for both) between two
// users' Morv pages, against the real account service and nodes, with one fault or one second
// actor per row: the node offline or answering 500, the service answering 500, answers lost after
// the node or the service applied the write (with and without the browser's own resend), answers
// past the time limit, the peer or a second tab of the same user acting on the same record at
// once. Each row states what each user sees on the page and what is stored afterwards on every
// side: the envelope and its files on the node, the service's deliveries as both histories show
// them, and both users' IndexedDB stores. A failed send leaves no envelope or upload on the node,
// no delivery on the service, the sender's copy kept as failed and nothing for the recipient; a
// send that a retry or a read-back carried through is there exactly once on every side; a delete
// that went through leaves nothing anywhere, a delete that did not changes nothing.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { NodeService } from './nodeService';
import { morvSkip, startMorvServices, type MorvPerson, type MorvServices } from './morvServices';

const skip = morvSkip();
const suffix = Date.now().toString(36).slice(-6);
const FILE_TEXT = 'attached bytes';
/** The service requests' time limit of these pages, so that answers past it cost seconds. */
const REQUEST_LIMIT_MS = 3_000;
const PAST_THE_LIMIT_MS = 6_000;
const TRANSIT_WINDOW = 10 * 1_048_576;

declare global {
  interface Window {
    __state: ReturnType<Window['__morv']['state']>;
    __pending: Promise<unknown>;
  }
}

interface Logged {
  method: string;
  path: string;
  status: number;
}

/** What one user's page shows of a message. */
interface Shown {
  rows: number;
  mark: string | null;
  files: number;
  alert: string | null;
}

describe.skipIf(skip)('Morv writes, one fault or one second actor at a time', () => {
  let services: MorvServices;
  let nodes: NodeService[] = [];
  let ann: MorvPerson;
  /** A second tab of Ann's: the same session and the same IndexedDB database. */
  let ann2: MorvPerson;
  let bea: MorvPerson;
  const control = (method: string, path: string, body?: unknown) => services.control(method, path, body);
  const serviceFault = (rule: Record<string, unknown>) => control('POST', '/faults', rule);
  const withState = ([userId, limit]: [string, number]) => {
    window.__state = window.__morv.state({ indexedDb: true, requestTimeoutMs: limit });
    window.__state.configure(userId);
    window.__morv.show(window.__state);
  };
  const user = (p: MorvPerson) => ({ id: p.id, username: p.username, online: false });

  async function until(what: () => Promise<boolean>, ms = 40_000) {
    const end = Date.now() + ms;
    while (!(await what())) {
      if (Date.now() > end) throw new Error('timed out');
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  const open = (p: MorvPerson, peer: MorvPerson) => p.page.evaluate((u) => window.__state.openConversation(u), user(peer));
  /** Puts the conversation in the list, as a later list page or a sync would. */
  const listed = (p: MorvPerson, peer: MorvPerson) =>
    p.page.evaluate((u) => {
      const s = window.__state;
      if (!s.snapshot.conversations.some((c) => c.user.id === u.id))
        s.publish({ ...s.snapshot, conversations: [{ user: u, lastMessage: { id: '', mine: false, preview: '', sentAt: Date.now() } }, ...s.snapshot.conversations] });
    }, user(peer));
  const sync = (p: MorvPerson) => p.page.evaluate(() => window.__state.syncInbox());

  /** Starts a send of `text` with one small file from `p`'s open conversation. */
  const startSend = (p: MorvPerson, text: string) =>
    p.page.evaluate(
      ([text, fileText]) => {
        const s = window.__state;
        s.addFiles([new File([fileText], 'a.txt', { type: 'text/plain' })]);
        s.setDraft(text);
        s.send();
      },
      [text, FILE_TEXT] as const,
    );
  /** The message once its send ended, with the sentence then published. */
  async function ended(p: MorvPerson, text: string) {
    const seen = () =>
      p.page.evaluate((text) => {
        const s = window.__state.snapshot;
        const m = s.messages.find((x) => x.body === text);
        return { sending: s.sending, error: s.error, id: m?.id ?? '', status: m?.status ?? '' };
      }, text);
    await until(async () => {
      const now = await seen();
      return !now.sending && now.status !== 'sending' && now.status !== '';
    });
    return seen();
  }
  /** Sends `text` with a file from Ann to Bea and waits until Bea stored it whole. */
  async function delivered(text: string): Promise<string> {
    await startSend(ann, text);
    const sent = await ended(ann, text);
    expect(sent).toMatchObject({ status: 'queued', error: null });
    await sync(bea);
    await until(async () => (await stored(bea, sent.id))?.file === FILE_TEXT);
    return sent.id;
  }

  /** The copy in `p`'s IndexedDB store, with its file's text. */
  const stored = (p: MorvPerson, id: string) =>
    p.page.evaluate(async (id) => {
      const s = window.__state;
      const m = await s.local.get(s.owner!, id);
      if (!m) return null;
      return { body: m.body, status: m.status, files: m.attachments.length, file: m.attachments[0] ? await m.attachments[0].blob.text() : null };
    }, id);
  /** How many copies of the message `p`'s store holds in the conversation with `peer`. */
  const copies = (p: MorvPerson, peer: MorvPerson, id: string) =>
    p.page.evaluate(
      async ([id, peerId]) => {
        const s = window.__state;
        return (await s.local.page(s.owner!, peerId, null, 100)).messages.filter((m) => m.id === id).length;
      },
      [id, peer.id] as const,
    );
  /** What `p`'s Morv page shows of the message with this text, and its alert. */
  const shown = (p: MorvPerson, text: string): Promise<Shown> =>
    p.page.evaluate((text) => {
      const rows = [...document.querySelectorAll('.morv-message')].filter((m) => m.querySelector('.morv-body')?.textContent === text);
      return {
        rows: rows.length,
        mark: rows[0]?.querySelector('[data-testid="morv-status"]')?.getAttribute('title') ?? null,
        files: rows[0]?.querySelectorAll('[data-testid="morv-attachment"]').length ?? 0,
        alert: document.querySelector('.morv-alert')?.textContent ?? null,
      };
    }, text);
  /** Whether `p`'s page lists a conversation with `peer`. */
  const lists = (p: MorvPerson, peer: MorvPerson) =>
    p.page.evaluate((name) => [...document.querySelectorAll('[data-testid="morv-conversation"]')].some((e) => e.textContent?.includes(name)), peer.username);

  /** How often the service holds the message: both users' histories of both sides. */
  const onService = (id: string) =>
    ann.page.evaluate(
      async ([peer, id]) => {
        const api = window.__morv.api;
        const all = [...(await api.history(peer, 'self', null, 50)).messages, ...(await api.history(peer, 'peer', null, 50)).messages];
        return all.filter((m) => m.id === id).length;
      },
      [bea.username.toLowerCase(), id] as const,
    );
  /** Whether Ann's node holds the message's envelope, and each upload made on it since the log was cleared. */
  async function onNode(id: string) {
    const log = (await nodes[0].requestLog()) as unknown as Logged[];
    const uploads = [...new Set(log.map((r) => /^\/files\/([^/?]+)$/.exec(r.path)?.[1]).filter((u): u is string => !!u))];
    return ann.page.evaluate(
      async ([nodeId, id, uploads]) => {
        const conn = await window.__morv.transport.connection(nodeId);
        const held = async (path: string, read: () => Promise<unknown>) => {
          try {
            await read();
            return 'held';
          } catch (error) {
            return (error as { status?: number }).status === 404 ? 'gone' : `${path}: ${String(error)}`;
          }
        };
        return {
          envelope: await held('envelope', () => conn.json(`/v1/morv/envelopes/${id}`)),
          files: await Promise.all(uploads.map((u) => held(u, async () => (await conn.fetch(`/v1/files/${u}`, {}, 10_000)).text()))),
        };
      },
      [ann.nodes[0], id, uploads] as const,
    );
  }
  const alerts = (p: MorvPerson) => p.page.evaluate(() => window.__state.snapshot.error);

  beforeAll(async () => {
    services = await startMorvServices('morv-faults');
    nodes = services.nodes;
    ann = await services.person(`fa_${suffix}`);
    bea = await services.person(`fb_${suffix}`);
    const page = await ann.page.context().newPage();
    page.setDefaultTimeout(30_000);
    await page.goto(ann.page.url());
    await page.waitForFunction(() => document.title === 'ready');
    ann2 = { ...ann, page };
    for (const p of [ann, ann2, bea]) await p.page.evaluate(withState, [p.id, REQUEST_LIMIT_MS] as [string, number]);
  }, 180_000);

  afterAll(async () => {
    await services?.close();
  });

  beforeEach(async () => {
    await control('DELETE', '/faults');
    for (const node of nodes) await node.clearFaults();
    // Each row starts with both conversations open and Ann's window on her first node, saved as
    // she would save it (which also clears what earlier rows' deliveries left to clean up).
    for (const [p, peer] of [[ann, bea], [ann2, bea], [bea, ann]] as const) await open(p, peer);
    expect(await ann.page.evaluate((nodeId) => window.__state.saveStorage(nodeId, 10 * 1_048_576), ann.nodes[0])).toBe(true);
    for (const p of [ann2, bea]) await p.page.evaluate(() => window.__state.publish({ ...window.__state.snapshot, error: null }));
    await control('DELETE', '/requests');
    for (const node of nodes) await node.clearRequestLog();
  });

  // The last field: whether the send still goes through (a retry or a read-back on the same ids),
  // once; 'either' where both a send carried through once and a clean failure are sound.
  const sends: Array<[string, () => Promise<unknown>, boolean | 'either']> = [
    ['the node is offline', () => nodes[0].addFault({ method: '*', pathPrefix: '/', times: 1000, close: true }), false],
    ['the node refuses the upload', () => nodes[0].addFault({ method: 'POST', path: '/files', times: 100, close: true }), false],
    ['the node answers 500 to the upload', () => nodes[0].addFault({ method: 'POST', path: '/files', times: 100, status: 500, body: { error: 'Node failure.' } }), false],
    ['the node answers 500 to the envelope', () => nodes[0].addFault({ method: 'POST', path: '/v1/morv/envelopes', times: 100, status: 500, body: { error: 'Node failure.' } }), false],
    ['the node drops the connection of the envelope once', () => nodes[0].addFault({ method: 'POST', path: '/v1/morv/envelopes', times: 1, close: true }), true],
    ['the node answers the envelope past the time limit', () => nodes[0].addFault({ method: 'POST', path: '/v1/morv/envelopes', times: 1, stallBeforeStatusMs: 20_000 }), false],
    ['the service cannot be reached for the delivery report', () => serviceFault({ method: 'POST', path: '/api/morv/deliveries', times: 100, close: true }), false],
    ['the service fails the delivery report', () => serviceFault({ method: 'POST', path: '/api/morv/deliveries', times: 100, status: 500, body: { error: 'down' } }), false],
    ['the service answers the delivery report past the time limit, before storing it', () => serviceFault({ method: 'POST', path: '/api/morv/deliveries', times: 1, stallBeforeStatusMs: PAST_THE_LIMIT_MS }), false],
    ['the service stores the delivery report and answers past the time limit', () => serviceFault({ method: 'POST', path: '/api/morv/deliveries', times: 1, stallAfterHandlerMs: PAST_THE_LIMIT_MS }), true],
    ['the node stores the envelope, its answer lost', () => nodes[0].addFault({ method: 'POST', path: '/v1/morv/envelopes', times: 1, loseAnswer: true }), 'either'],
    ['the service stores the delivery report, its answer lost', () => serviceFault({ method: 'POST', path: '/api/morv/deliveries', times: 1, loseAnswer: true }), 'either'],
    [
      'the service stores the delivery report, its answer lost and the resend refused',
      async () => {
        await serviceFault({ method: 'POST', path: '/api/morv/deliveries', times: 1, loseAnswer: true });
        await serviceFault({ method: 'POST', path: '/api/morv/deliveries', times: 100, status: 500, body: { error: 'down' } });
      },
      true,
    ],
    [
      'the node stores the envelope and the service the delivery, both answers lost',
      async () => {
        await nodes[0].addFault({ method: 'POST', path: '/v1/morv/envelopes', times: 1, loseAnswer: true });
        await serviceFault({ method: 'POST', path: '/api/morv/deliveries', times: 1, loseAnswer: true });
      },
      'either',
    ],
  ];

  it.each(sends)('a send with a file, %s: what each user sees, and exactly the intended records everywhere', async (_, plant, sent) => {
    await plant();
    const text = `fault ${Math.random().toString(36).slice(2, 8)}`;
    await startSend(ann, text);
    const after = await ended(ann, text);
    await control('DELETE', '/faults');
    await nodes[0].clearFaults();
    const annSees = await shown(ann, text);
    const node = await onNode(after.id);
    const log = (await nodes[0].requestLog()) as unknown as Logged[];
    const made = log.filter((r) => r.method === 'POST' && r.path === '/files' && r.status === 201).length;
    await sync(bea);

    if (sent === true || (sent === 'either' && after.status !== 'failed')) {
      // Sent once: Ann sees it queued, no alert; one envelope with its file on the node, one
      // delivery on the service, one whole copy for Bea, shown once on her page.
      expect(after).toMatchObject({ status: 'queued', error: null });
      expect(annSees).toEqual({ rows: 1, mark: 'Stored on your Dovn', files: 1, alert: null });
      expect(await stored(ann, after.id)).toEqual({ body: text, status: 'queued', files: 1, file: FILE_TEXT });
      expect(node.envelope).toBe('held');
      expect(node.files.filter((f) => f === 'held')).toHaveLength(1);
      expect(await onService(after.id)).toBe(1);
      await until(async () => (await stored(bea, after.id))?.file === FILE_TEXT);
      expect(await copies(bea, ann, after.id)).toBe(1);
      expect(await shown(bea, text)).toMatchObject({ rows: 1, files: 1, alert: null });
      return;
    }
    // Not sent: Ann sees it marked as not sent, with the failure's sentence.
    expect(after.status).toBe('failed');
    expect(after.error).toBeTruthy();
    expect(annSees).toEqual({ rows: 1, mark: 'Could not send', files: 1, alert: after.error });
    expect(await stored(ann, after.id)).toMatchObject({ body: text, status: 'failed', files: 1 });
    // The node: no envelope, and every upload it accepted deleted again.
    expect(node.envelope).toBe('gone');
    expect(node.files.filter((f) => f !== 'gone')).toEqual([]);
    expect(node.files.length).toBeGreaterThanOrEqual(made);
    // The service: no delivery of it, also once a late request has been let through. Bea: nothing.
    expect(await onService(after.id)).toBe(0);
    await sync(bea);
    expect(await stored(bea, after.id)).toBeNull();
    expect(await shown(bea, text)).toMatchObject({ rows: 0 });
  }, 90_000);

  // Deleting a delivered message with a file for everyone, or the whole conversation for both,
  // under a fault. `deleted`: true when the delete goes through at once, false when it changes
  // nothing, 'later' when the user is told it failed but the service still carries it out and both
  // sides follow with their next sync. `nodeLeft`: the envelope stays on the node (the node could
  // not delete it, or the answer naming it was lost) until the service names it again, with Ann's
  // next change of her window; 'late': the node holds the envelope's delete, which does not hold
  // Ann's delete, and carries it out once let go.
  const deletions: Array<[string, 'message' | 'conversation', () => Promise<unknown>, boolean | 'later', boolean | 'late']> = [
    ['the service cannot be reached for a delete for everyone', 'message', () => serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/messages/', times: 100, close: true }), false, false],
    ['the service fails a delete for everyone', 'message', () => serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/messages/', times: 100, status: 500, body: { error: 'down' } }), false, false],
    ['the node is offline during a delete for everyone', 'message', () => nodes[0].addFault({ method: 'DELETE', pathPrefix: '/', times: 100, close: true }), true, true],
    ['the node answers 500 during a delete for everyone', 'message', () => nodes[0].addFault({ method: 'DELETE', pathPrefix: '/v1/morv/envelopes/', times: 100, status: 500 }), true, true],
    ['the node answers the envelope delete past the time limit during a delete for everyone', 'message', () => nodes[0].addFault({ method: 'DELETE', pathPrefix: '/v1/morv/envelopes/', times: 100, stallBeforeStatusMs: 20_000 }), true, 'late'],
    ['the service deletes for everyone, its answer lost', 'message', () => serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/messages/', times: 1, loseAnswer: true }), true, true],
    [
      'the service deletes for everyone, its answer lost and the resend refused',
      'message',
      async () => {
        await serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/messages/', times: 1, loseAnswer: true });
        await serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/messages/', times: 100, status: 500, body: { error: 'down' } });
      },
      true,
      true,
    ],
    ['the service deletes for everyone and answers past the time limit', 'message', () => serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/messages/', times: 1, stallAfterHandlerMs: PAST_THE_LIMIT_MS }), true, true],
    ['the service answers a delete for everyone past the time limit, before acting', 'message', () => serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/messages/', times: 1, stallBeforeStatusMs: PAST_THE_LIMIT_MS }), 'later', true],
    ['the service cannot be reached for a delete for both', 'conversation', () => serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/conversations/', times: 100, close: true }), false, false],
    ['the service fails a delete for both', 'conversation', () => serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/conversations/', times: 100, status: 500, body: { error: 'down' } }), false, false],
    ['the node is offline during a delete for both', 'conversation', () => nodes[0].addFault({ method: 'DELETE', pathPrefix: '/', times: 100, close: true }), true, true],
    ['the node answers 500 during a delete for both', 'conversation', () => nodes[0].addFault({ method: 'DELETE', pathPrefix: '/v1/morv/envelopes/', times: 100, status: 500 }), true, true],
    ['the node answers the envelope delete past the time limit during a delete for both', 'conversation', () => nodes[0].addFault({ method: 'DELETE', pathPrefix: '/v1/morv/envelopes/', times: 100, stallBeforeStatusMs: 20_000 }), true, 'late'],
    ['the service deletes for both, its answer lost', 'conversation', () => serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/conversations/', times: 1, loseAnswer: true }), true, false],
    [
      'the service deletes for both, its answer lost and the resend refused',
      'conversation',
      async () => {
        await serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/conversations/', times: 1, loseAnswer: true });
        await serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/conversations/', times: 100, status: 500, body: { error: 'down' } });
      },
      true,
      true,
    ],
    ['the service deletes for both and answers past the time limit', 'conversation', () => serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/conversations/', times: 1, stallAfterHandlerMs: PAST_THE_LIMIT_MS }), true, true],
    ['the service answers a delete for both past the time limit, before acting', 'conversation', () => serviceFault({ method: 'DELETE', pathPrefix: '/api/morv/conversations/', times: 1, stallBeforeStatusMs: PAST_THE_LIMIT_MS }), 'later', true],
  ];

  it.each(deletions)('%s: what each user sees, and exactly the intended records everywhere', async (name, kind, plant, deleted, nodeLeft) => {
    const text = `kept ${Math.random().toString(36).slice(2, 8)}`;
    const id = await delivered(text);
    await control('DELETE', '/requests');

    await plant();
    const answer = await ann.page.evaluate(
      async ([kind, id, peer]) => {
        const s = window.__state;
        if (kind === 'message') return { done: await s.deleteMessage(id), error: s.snapshot.error };
        return { done: await s.deleteConversation(peer), error: s.snapshot.error };
      },
      [kind, id, user(bea)] as const,
    );
    const annSees = await shown(ann, text);
    // The node has not answered the envelope's delete yet: it is logged once answered.
    const envelopeDeletes = async () => ((await nodes[0].requestLog()) as unknown as Logged[]).filter((r) => r.method === 'DELETE' && r.path === `/v1/morv/envelopes/${id}`);
    if (nodeLeft === 'late') expect(await envelopeDeletes()).toEqual([]);
    // A node that refuses it is asked once the delete is done; its refusal comes before the fault ends.
    if (nodeLeft === true && name.startsWith('the node')) await until(async () => (await envelopeDeletes()).length > 0);
    // Ends every stall: a request held before the service acted is carried out now.
    await control('DELETE', '/faults');
    await nodes[0].clearFaults();

    if (deleted === false) {
      // Told it failed, and nothing changed anywhere.
      expect(answer.done).toBe(false);
      expect(answer.error).toBeTruthy();
      expect(annSees).toMatchObject({ rows: 1, alert: answer.error });
      for (const p of [ann, bea]) await sync(p);
      expect(await stored(ann, id)).toMatchObject({ body: text, files: 1 });
      expect(await stored(bea, id)).toMatchObject({ body: text, file: FILE_TEXT });
      expect(await shown(bea, text)).toMatchObject({ rows: 1 });
      expect(await onService(id)).toBe(1);
      expect(await onNode(id)).toEqual({ envelope: 'held', files: ['held'] });
      return;
    }
    if (deleted === 'later') {
      // Told it failed at first; the service then acts, and both syncs follow it.
      expect(answer.done).toBe(false);
      expect(answer.error).toBe(`Request timed out after ${REQUEST_LIMIT_MS} ms.`);
      expect(annSees).toMatchObject({ rows: 1, alert: answer.error });
      await until(async () => (await onService(id)) === 0);
    } else {
      // Done at once: Ann sees it gone, with no alert.
      expect(answer).toEqual({ done: true, error: null });
      expect(annSees).toMatchObject({ rows: 0, alert: null });
    }
    for (const p of [bea, ann]) await sync(p);
    expect(await onService(id)).toBe(0);
    for (const p of [ann, bea]) {
      expect(await stored(p, id)).toBeNull();
      expect(await shown(p, text)).toMatchObject({ rows: 0 });
    }
    if (kind === 'conversation') {
      expect(await lists(ann, bea)).toBe(false);
      expect(await lists(bea, ann)).toBe(false);
    }
    // The node: the envelope and its file are gone, once the delete's own cleanup ran or with Ann's
    // next change.
    if (nodeLeft === false || nodeLeft === 'late') await until(async () => (await onNode(id)).envelope === 'gone');
    else {
      expect(await onNode(id)).toEqual({ envelope: 'held', files: ['held'] });
      expect(await ann.page.evaluate((nodeId) => window.__state.saveStorage(nodeId, 10 * 1_048_576), ann.nodes[0])).toBe(true);
    }
    expect(await onNode(id)).toEqual({ envelope: 'gone', files: ['gone'] });
    for (const p of [ann, bea]) expect(await alerts(p)).toBeNull();
  }, 90_000);

  // A send whose answer evicts an older message's envelope from a node that holds the envelope's
  // delete: the send is done without waiting for that node; the evicted message is marked as not
  // sent for Ann and never reaches Bea; its envelope and file go once the node answers.
  it('a send that evicts an envelope from a slow node is done at once, and the node is cleaned after', async () => {
    expect(await ann.page.evaluate((nodeId) => window.__state.saveStorage(nodeId, 1_048_576), ann.nodes[0])).toBe(true);
    const sendBig = (text: string) =>
      ann.page.evaluate((text) => {
        const s = window.__state;
        s.addFiles([new File([new Uint8Array(600_000)], 'big.bin', { type: 'application/octet-stream' })]);
        s.setDraft(text);
        s.send();
      }, text);
    const first = `held ${Math.random().toString(36).slice(2, 8)}`;
    const second = `evicting ${Math.random().toString(36).slice(2, 8)}`;
    await sendBig(first);
    const a = await ended(ann, first);
    expect(a).toMatchObject({ status: 'queued', error: null });
    await nodes[0].addFault({ method: 'DELETE', pathPrefix: '/v1/morv/envelopes/', times: 100, stallBeforeStatusMs: 20_000 });
    await sendBig(second);
    const b = await ended(ann, second);
    // Done while the node still holds the evicted envelope's delete (it is logged once answered).
    expect(b).toMatchObject({ status: 'queued', error: null });
    const log = (await nodes[0].requestLog()) as unknown as Logged[];
    expect(log.some((r) => r.method === 'DELETE' && r.path === `/v1/morv/envelopes/${a.id}`)).toBe(false);
    await until(async () => (await stored(ann, a.id))?.status === 'failed');
    expect(await shown(ann, first)).toMatchObject({ rows: 1, mark: 'Could not send', alert: null });
    expect(await shown(ann, second)).toMatchObject({ rows: 1, mark: 'Stored on your Dovn', alert: null });
    await nodes[0].clearFaults();
    await until(async () => (await onNode(a.id)).envelope === 'gone');
    expect((await onNode(b.id)).envelope).toBe('held');
    await sync(bea);
    await until(async () => (await stored(bea, b.id))?.files === 1 && (await copies(bea, ann, b.id)) === 1);
    expect(await stored(bea, a.id)).toBeNull();
    expect(await shown(bea, first)).toMatchObject({ rows: 0 });
  }, 90_000);

  // Two actors on the same record at once. The first act starts and is held at `hold` (on the
  // service or the node); the second runs while it is held; then the first ends. `end`: 'gone'
  // when nothing of the message stays anywhere, 'sent after' when the send reached the service
  // after the delete for both and so stays (once) on every side, alone in a new conversation.
  type Act = 'send' | 'delete for everyone' | 'delete for both';
  type Actor = 'ann' | 'ann2' | 'bea';
  const together: Array<[string, [Actor, Act], { node?: Record<string, unknown>; service?: Record<string, unknown> }, [Actor, Act], 'gone' | 'sent after']> = [
    ['Bea deletes for both while Ann deletes for everyone, held before the service acts', ['ann', 'delete for everyone'], { service: { method: 'DELETE', pathPrefix: '/api/morv/messages/', stallBeforeStatusMs: 2_000 } }, ['bea', 'delete for both'], 'gone'],
    ['Bea deletes for both while Ann deletes for everyone, held after the service acted', ['ann', 'delete for everyone'], { service: { method: 'DELETE', pathPrefix: '/api/morv/messages/', stallAfterHandlerMs: 2_000 } }, ['bea', 'delete for both'], 'gone'],
    ['Bea deletes for both while Ann’s send with a file waits on the node', ['ann', 'send'], { node: { method: 'POST', path: '/v1/morv/envelopes', stallBeforeStatusMs: 2_000 } }, ['bea', 'delete for both'], 'sent after'],
    ['Bea deletes for both while the service holds the answer to Ann’s stored delivery report', ['ann', 'send'], { service: { method: 'POST', path: '/api/morv/deliveries', stallAfterHandlerMs: 2_000 } }, ['bea', 'delete for both'], 'gone'],
    ['both delete for both at once', ['ann', 'delete for both'], { service: { method: 'DELETE', pathPrefix: '/api/morv/conversations/', stallBeforeStatusMs: 1_500 } }, ['bea', 'delete for both'], 'gone'],
    ['Ann’s second tab deletes for everyone what her first tab is deleting', ['ann', 'delete for everyone'], { service: { method: 'DELETE', pathPrefix: '/api/morv/messages/', stallBeforeStatusMs: 1_500 } }, ['ann2', 'delete for everyone'], 'gone'],
    ['Ann’s second tab deletes for both while her first tab deletes for everyone', ['ann', 'delete for everyone'], { service: { method: 'DELETE', pathPrefix: '/api/morv/messages/', stallBeforeStatusMs: 1_500 } }, ['ann2', 'delete for both'], 'gone'],
    ['Ann’s second tab deletes for both while her first tab’s send with a file waits on the node', ['ann', 'send'], { node: { method: 'POST', path: '/v1/morv/envelopes', stallBeforeStatusMs: 2_000 } }, ['ann2', 'delete for both'], 'sent after'],
  ];

  it.each(together)('%s: each sees their own step done, and the records end as intended', async (_, first, hold, second, end) => {
    const people = { ann, ann2, bea };
    const peerOf = (a: Actor) => (a === 'bea' ? ann : bea);
    // A message with a file already delivered, so that the conversation holds something on both sides.
    const before = `before ${Math.random().toString(36).slice(2, 8)}`;
    const beforeId = await delivered(before);
    const text = `both ${Math.random().toString(36).slice(2, 8)}`;
    // The message the first act is about: the one it sends, or (for a delete) the one delivered.
    const id = first[1] === 'send' ? '' : beforeId;
    await open(ann2, bea);
    for (const a of [first[0], second[0]]) await listed(people[a], peerOf(a));
    await control('DELETE', '/requests');

    if (hold.service) await serviceFault({ times: 1, ...hold.service });
    if (hold.node) await nodes[0].addFault({ method: 'POST', times: 1, ...hold.node });
    const start = (a: Actor, act: Act) =>
      people[a].page.evaluate(
        async ([act, id, peer, text, fileText]) => {
          const s = window.__state;
          if (act === 'send') {
            s.addFiles([new File([fileText], 'a.txt', { type: 'text/plain' })]);
            s.setDraft(text);
            return { done: s.send(), error: s.snapshot.error };
          }
          const done = act === 'delete for everyone' ? await s.deleteMessage(id) : await s.deleteConversation(peer);
          return { done, error: s.snapshot.error };
        },
        [act, id, user(peerOf(a)), text, FILE_TEXT] as const,
      );
    const firstAnswer = start(first[0], first[1]);
    await new Promise((r) => setTimeout(r, 400));
    const secondAnswer = await start(second[0], second[1]);
    const firstDone = await firstAnswer;
    const sent = first[1] === 'send' ? await ended(people[first[0]], text) : null;
    await control('DELETE', '/faults');
    await nodes[0].clearFaults();

    // What each sees: their own step done, no alert.
    expect(secondAnswer).toEqual({ done: true, error: null });
    expect(firstDone).toEqual({ done: true, error: null });
    if (sent) expect(sent).toMatchObject({ status: 'queued', error: null });
    for (const p of [bea, ann, ann2]) await sync(p);
    // The second tab shares the first one's database, not its view: it shows what is left once it
    // opens the conversation again.
    await open(ann2, bea);

    // The message delivered before is gone everywhere: a delete for both or for everyone took it.
    expect(await onService(beforeId)).toBe(0);
    for (const p of [ann, ann2, bea]) expect(await stored(p, beforeId)).toBeNull();
    for (const p of [ann, ann2, bea]) expect(await shown(p, before)).toMatchObject({ rows: 0 });
    if (sent && end === 'sent after') {
      // The send reached the service after the delete: once on the service, and in both users'
      // stores and pages, the only message of their new conversation.
      expect(await onService(sent.id)).toBe(1);
      await until(async () => (await stored(bea, sent.id))?.file === FILE_TEXT);
      expect(await stored(ann, sent.id)).toEqual({ body: text, status: expect.stringMatching(/^(queued|delivered|read)$/), files: 1, file: FILE_TEXT });
      expect(await copies(bea, ann, sent.id)).toBe(1);
      expect(await copies(ann, bea, sent.id)).toBe(1);
      // Listed on both pages, and shown once when the conversation is opened from the list.
      for (const [p, peer] of [[ann, bea], [bea, ann]] as const) {
        expect(await lists(p, peer)).toBe(true);
        await open(p, peer);
        expect(await shown(p, text)).toMatchObject({ rows: 1, files: 1 });
      }
      // Handed over: Bea's receipt lets Ann's next change clean the node of it.
      await until(async () => (await ann.page.evaluate(async ([peer, id]) => (await window.__morv.api.history(peer, 'self')).messages.find((m) => m.id === id)?.status ?? '', [bea.username.toLowerCase(), sent.id] as const)).match(/^(delivered|read)$/) !== null);
    } else if (sent) {
      // The delivery was stored before the delete for both took it with the conversation.
      expect(await onService(sent.id)).toBe(0);
      for (const p of [ann, ann2, bea]) expect(await stored(p, sent.id)).toBeNull();
      for (const p of [ann, bea]) expect(await shown(p, text)).toMatchObject({ rows: 0 });
    }
    // The node: every envelope and file of the row leaves it, at the latest with Ann's next change
    // of her window (a delete that found the message gone already gets no list of envelopes to
    // clean); the files in upload order, the one delivered before first.
    expect(await ann.page.evaluate((nodeId) => window.__state.saveStorage(nodeId, 10 * 1_048_576), ann.nodes[0])).toBe(true);
    expect(await onNode(beforeId)).toEqual({ envelope: 'gone', files: sent ? ['gone', 'gone'] : ['gone'] });
    if (sent) expect((await onNode(sent.id)).envelope).toBe('gone');
    if (end === 'gone' && (first[1] === 'delete for both' || second[1] === 'delete for both')) {
      expect(await lists(ann, bea)).toBe(false);
      expect(await lists(bea, ann)).toBe(false);
    }
    for (const p of [ann, ann2, bea]) expect(await alerts(p)).toBeNull();
  }, 90_000);
});
