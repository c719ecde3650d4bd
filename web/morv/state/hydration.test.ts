import { describe, expect, it, vi } from 'vitest';
import { BEA, OWNER, deferred, delivery, emptyInbox, harness, settle, useFakeTime, uuid } from './testing';

useFakeTime();

describe('downloading files', () => {
  it('acknowledges a delivery with a file only after the file is stored, a plain one at once', async () => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: [delivery(1), delivery(2)] }) });
    t.envelopes.set(uuid(1), { body: 'file', attachments: [{ id: 'f1', name: 'a.txt', mimeType: 'text/plain', size: 4 }] });
    t.envelopes.set(uuid(2), { body: 'plain', attachments: [] });
    const gate = deferred();
    const held = t.nodes.handlers.get('node-b')!;
    t.nodes.handlers.set('node-b', async (r) => {
      if (r.path.startsWith('/v1/files/')) await gate.promise;
      return held(r);
    });
    t.files.set('f1', 'aaaa');
    t.state.configure(OWNER);
    await t.state.syncInbox();
    await settle();
    expect(t.calls('acknowledge').map((c) => c.args[0])).toEqual([uuid(2)]);
    expect((await t.local.get(OWNER, uuid(1)))!.attachments[0].blob.size).toBe(0);
    gate.resolve();
    await settle();
    expect(t.calls('acknowledge').map((c) => c.args[0])).toEqual([uuid(2), uuid(1)]);
    expect(await (await t.local.get(OWNER, uuid(1)))!.attachments[0].blob.text()).toBe('aaaa');
  });

  it('downloads at most three deliveries at once, each job once', async () => {
    const deliveries = Array.from({ length: 5 }, (_, i) => delivery(i + 1));
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries }) });
    const gate = deferred();
    let running = 0;
    let most = 0;
    const held = t.nodes.handlers.get('node-b')!;
    t.nodes.handlers.set('node-b', async (r) => {
      if (!r.path.startsWith('/v1/files/')) return held(r);
      running += 1;
      most = Math.max(most, running);
      await gate.promise;
      running -= 1;
      return held(r);
    });
    for (const d of deliveries) {
      t.envelopes.set(d.id, { body: '', attachments: [{ id: `f-${d.id}`, name: 'a', mimeType: 'text/plain', size: 1 }] });
      t.files.set(`f-${d.id}`, 'x');
    }
    t.state.configure(OWNER);
    await t.state.syncInbox();
    await t.state.syncInbox();
    await settle();
    expect(most).toBe(3);
    gate.resolve();
    await settle();
    expect(most).toBe(3);
    expect(t.calls('acknowledge').map((c) => c.args[0]).sort()).toEqual(deliveries.map((d) => d.id).sort());
    expect(t.nodes.log.filter((r) => r.path.startsWith('/v1/files/'))).toHaveLength(5);
  });

  it.each([
    ['short', 'aaa'],
    ['long', 'aaaaa'],
  ])('stores no %s download as complete and acknowledges nothing', async (_, content) => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: [delivery(1)] }) });
    t.envelopes.set(uuid(1), { body: 'file', attachments: [{ id: 'f1', name: 'a.txt', mimeType: 'text/plain', size: 4 }] });
    t.files.set('f1', content);
    t.state.configure(OWNER);
    await t.state.syncInbox();
    await settle();
    expect(t.calls('acknowledge')).toEqual([]);
    expect((await t.local.get(OWNER, uuid(1)))!.attachments[0].blob.size).toBe(0);
  });

  it('stores a late download under the previous owner and publishes nothing after a change of user', async () => {
    const t = harness({ inbox: () => ({ ...emptyInbox(), deliveries: [delivery(1)] }) });
    t.envelopes.set(uuid(1), { body: 'file', attachments: [{ id: 'f1', name: 'a.txt', mimeType: 'text/plain', size: 4 }] });
    t.files.set('f1', 'aaaa');
    const gate = deferred();
    const held = t.nodes.handlers.get('node-b')!;
    t.nodes.handlers.set('node-b', async (r) => {
      if (r.path.startsWith('/v1/files/')) await gate.promise;
      return held(r);
    });
    t.state.configure(OWNER);
    await t.state.openConversation(BEA);
    await t.state.syncInbox();
    await settle();
    t.state.configure('otherAAAAAAAAAAAAAAAAA');
    const published = vi.spyOn(t.state, 'publish');
    gate.resolve();
    await settle();
    expect(await (await t.local.get(OWNER, uuid(1)))!.attachments[0].blob.text()).toBe('aaaa');
    expect(published).not.toHaveBeenCalled();
    expect(t.calls('acknowledge')).toEqual([]);
  });
});
