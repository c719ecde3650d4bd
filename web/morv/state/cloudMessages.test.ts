import { describe, expect, it } from 'vitest';
import { CAL, OWNER, delivery, harness, message, useFakeTime, uuid } from './testing';

useFakeTime();

describe('preparing cloud messages', () => {
  it('keeps a complete local copy when the service offers the same message not yet downloaded', async () => {
    const t = harness();
    t.state.configure(OWNER);
    const file = { id: 'f1', name: 'a.txt', mimeType: 'text/plain', size: 4 };
    await t.local.put(OWNER, message(1, { status: 'queued', attachments: [{ ...file, blob: new Blob(['aaaa'], { type: 'text/plain' }) }] }));
    t.envelopes.set(uuid(1), { body: 'changed', attachments: [file] });
    const prepared = await t.state.prepareCloudMessage(OWNER, delivery(1, { status: 'read' }));
    expect(prepared).toMatchObject({ replacePayload: false, verified: true, message: { body: 'message 1', status: 'read' } });
    expect(await (await t.local.get(OWNER, uuid(1)))!.attachments[0].blob.text()).toBe('aaaa');
  });

  it('keeps an unreadable delivery’s local copy unverified, and leaves it out without one', async () => {
    const t = harness();
    t.state.configure(OWNER);
    await t.local.put(OWNER, message(1, { status: 'queued' }));
    // The envelope names another stored message.
    t.envelopes.set(uuid(1), { body: 'x', attachments: [] });
    t.nodes.handlers.set('node-b', () => new Response(JSON.stringify({ envelope: { attachments: [], body: 'evil', id: uuid(2), recipient: 'ann' } })));
    await t.local.put(OWNER, message(2, { conversationId: CAL.id, senderId: CAL.id, body: 'keep me' }));
    expect(await t.state.prepareCloudMessage(OWNER, delivery(1, { status: 'delivered' }))).toMatchObject({
      verified: false,
      message: { id: uuid(1), status: 'delivered', body: 'message 1' },
    });
    expect(await t.state.prepareCloudMessage(OWNER, delivery(3))).toBeNull();
    expect((await t.local.get(OWNER, uuid(2)))!.body).toBe('keep me');
    expect(await t.local.get(OWNER, uuid(3))).toBeNull();
  });
});
