// Two users' Morv states, without screens, in two Chromium pages served by the real account
// service, against its live socket and two real nodes: a message with a 1 MiB file arrives through
// the socket's inbox frame and is acknowledged only after the file is stored, the sender's copy
// rises to delivered and read, public sends, deletions for both, refused upgrades, revoked
// sessions.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { NodeService } from './nodeService';
import { morvSkip, startMorvServices, type MorvPerson, type MorvServices } from './morvServices';

const skip = morvSkip();
const suffix = Date.now().toString(36).slice(-6);
const MIB = 1_048_576;

declare global {
  interface Window {
    __state: ReturnType<Window['__morv']['state']>;
    __revoked: number;
  }
}

describe.skipIf(skip)('two Morv users against the real services', () => {
  let services: MorvServices;
  let nodes: NodeService[] = [];
  let ann: MorvPerson;
  let bea: MorvPerson;
  const control = (method: string, path: string, body?: unknown) => services.control(method, path, body);
  // Each person's state runs from sign-in on: entered, with its live socket.
  const withState = (userId: string) => {
    window.__revoked = 0;
    window.__state = window.__morv.state({ onSessionRevoked: () => (window.__revoked += 1) });
    window.__state.configure(userId);
    window.__state.enter();
  };

  const sockets = (p: MorvPerson) => services.account.liveSockets(p.username);
  async function until(what: () => Promise<boolean>, ms = 20_000) {
    const end = Date.now() + ms;
    while (!(await what())) {
      if (Date.now() > end) throw new Error('timed out');
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  /** Opens the conversation with `peer` in `p`'s state. */
  const open = (p: MorvPerson, peer: MorvPerson) =>
    p.page.evaluate((user) => window.__state.openConversation({ ...user, online: false }), { id: peer.id, username: peer.username });

  beforeAll(async () => {
    services = await startMorvServices('morv-users');
    nodes = services.nodes;
    ann = await services.person(`ann_${suffix}`, withState);
    bea = await services.person(`bea_${suffix}`, withState);
    await until(async () => (await sockets(ann)) === 1 && (await sockets(bea)) === 1);
  }, 180_000);

  afterAll(async () => {
    await services?.close();
  });

  it('delivers text and a 1 MiB file through the inbox frame, acknowledged after the file is stored, then read', async () => {
    await control('DELETE', '/requests');
    await nodes[0].clearRequestLog();
    await open(ann, bea);
    await ann.page.evaluate(
      ([nodeId, size]) => {
        const s = window.__state;
        s.applyStorage({ selectedNodeId: nodeId, stackLimitBytes: 100 * 1_048_576, stackUsedBytes: 0 }, false);
        const bytes = new Uint8Array(size);
        for (let i = 0; i < size; i += 1) bytes[i] = (i * 31) & 0xff;
        s.addFiles([new File([bytes], 'big.bin', { type: 'application/octet-stream' })]);
        s.setDraft('  hello with a file  ');
        s.send();
      },
      [ann.nodes[0], MIB] as const,
    );
    const storedOnBea = () =>
      bea.page.evaluate(async (annId) => {
        const page = await window.__state.local.page(window.__state.owner!, annId, null, 40);
        const m = page.messages[0];
        if (!m || m.attachments[0]?.blob.size !== 1_048_576) return null;
        const bytes = new Uint8Array(await m.attachments[0].blob.arrayBuffer());
        return { id: m.id, body: m.body, check: bytes[1] === 31 && bytes[1_048_575] === ((1_048_575 * 31) & 0xff) };
      }, ann.id);
    let found: Awaited<ReturnType<typeof storedOnBea>> = null;
    await until(async () => (found = await storedOnBea()) !== null, 30_000);
    const message = found!;
    expect(message).toMatchObject({ body: 'hello with a file', check: true });

    // The service was asked for the inbox only because of the frame: no poll was due.
    await until(async () => (await control('GET', '/requests')).requests.some((r: any) => r.method === 'DELETE' && r.path === `/api/morv/deliveries/${message.id}`));
    const ack = (await control('GET', '/requests')).requests.find((r: any) => r.method === 'DELETE' && r.path === `/api/morv/deliveries/${message.id}`);
    const download = ((await nodes[0].requestLog()) as any[]).find((r) => r.method === 'GET' && r.path.startsWith('/v1/files/'));
    expect(download.status).toBe(200);
    expect(ack.at).toBeGreaterThanOrEqual(download.at);

    const status = () => ann.page.evaluate((id) => window.__state.snapshot.messages.find((m) => m.id === id)?.status ?? '', message.id);
    await until(async () => (await status()) === 'delivered');
    await open(bea, ann);
    await until(async () => (await status()) === 'read');
  });

  it('sends through the public pool', async () => {
    await ann.page.evaluate(() => {
      const s = window.__state;
      s.applyStorage({ selectedNodeId: 'public', stackLimitBytes: 1_048_576, stackUsedBytes: 0 }, false);
      s.setDraft('through the pool');
      s.send();
    });
    await until(async () => {
      const state = await ann.page.evaluate(() => ({ error: window.__state.snapshot.error, sending: window.__state.snapshot.sending }));
      if (state.error) throw new Error(state.error);
      return bea.page.evaluate(() => window.__state.snapshot.messages.some((m) => m.body === 'through the pool'));
    }, 30_000);
    const sent = () => ann.page.evaluate(() => window.__state.snapshot.messages.find((m) => m.body === 'through the pool')!.status);
    await until(async () => ['delivered', 'read'].includes(await sent()));
  });

  it('deletes a message for both, then the whole conversation', async () => {
    const id = await ann.page.evaluate(() => window.__state.snapshot.messages.find((m) => m.body === 'through the pool')!.id);
    expect(await ann.page.evaluate((id) => window.__state.deleteMessage(id), id)).toBe(true);
    await bea.page.waitForFunction((id) => !window.__state.snapshot.messages.some((m) => m.id === id), id, { timeout: 20_000 });
    expect(await bea.page.evaluate(async (id) => window.__state.local.get(window.__state.owner!, id), id)).toBeNull();

    const ok = await ann.page.evaluate(async (peer) => {
      const s = window.__state;
      if (!s.snapshot.conversations.some((c) => c.user.id === peer.id)) await s.refresh();
      return s.deleteConversation({ ...peer, online: false });
    }, { id: bea.id, username: bea.username });
    expect(ok).toBe(true);
    await until(() =>
      bea.page.evaluate(
        async (annId) => (await window.__state.local.page(window.__state.owner!, annId, null, 40)).messages.length === 0 && window.__state.snapshot.activeUser === null,
        ann.id,
      ),
    );
  });

  it('falls back to polling while upgrades are refused and reconnects once they are allowed', async () => {
    await services.account.liveRefuse(100, 503);
    await services.account.liveDrop(bea.username);
    await until(async () => (await sockets(bea)) === 0);
    const before = (await control('GET', '/requests')).requests.filter((r: any) => r.path === '/api/morv/inbox').length;
    await until(async () => (await control('GET', '/requests')).requests.filter((r: any) => r.path === '/api/morv/inbox').length > before, 30_000);
    await services.account.liveReset();
    await until(async () => (await sockets(bea)) === 1, 40_000);
  }, 90_000);

  it('calls onSessionRevoked on a session-revoked frame', async () => {
    await services.account.livePush(bea.username, JSON.stringify({ type: 'session-revoked' }));
    await bea.page.waitForFunction(() => window.__revoked === 1, null, { timeout: 10_000 });
  });
});
