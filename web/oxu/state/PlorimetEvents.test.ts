import { describe, expect, it } from 'vitest';
import { byEventOrder } from './PlorimetEvents';
import { event, eventInput, flush, plannerReady } from './testing';

describe('planner events', () => {
  it('refuses an event created during a save', async () => {
    const t = await plannerReady();
    void t.planner.days.savePlans('2026-01-10', []);
    const input = { description: '', eventAt: '2026-01-11T10:00:00.000Z', notifyAtEventTime: false, remindOffsetMin: null, reminderEnabled: false, title: 'x' };
    expect(await t.planner.events.create(input)).toBe(false);
    expect(t.fake.of('plorimetCreateEvent')).toHaveLength(0);
  });

  it('orders events by eventAt, then id', async () => {
    const t = await plannerReady();
    t.host.patch({ events: [event('bbbbbbbb', 200), event('cccccccc', 300)] });
    const input = { description: '', eventAt: 'x', notifyAtEventTime: false, remindOffsetMin: null, reminderEnabled: false, title: 'x' };
    let done = t.planner.events.create(input);
    t.fake.last('plorimetCreateEvent').resolve(event('aaaaaaaa', 100));
    await done;
    done = t.planner.events.create(input);
    t.fake.last('plorimetCreateEvent').resolve(event('abababab', 200));
    await done;
    expect(t.host.snapshot.events.map((e) => e.id)).toEqual(['aaaaaaaa', 'abababab', 'bbbbbbbb', 'cccccccc']);
    expect([event('b', 1), event('a', 1)].sort(byEventOrder).map((e) => e.id)).toEqual(['a', 'b']);
  });

  it.each([
    ['an update moves the event to its new time', 'update', ['bbbbbbbb', 'aaaaaaaa']],
    ['a delete removes it', 'delete', ['bbbbbbbb']],
  ])('%s', async (_name, change, expected) => {
    const t = await plannerReady();
    t.host.patch({ events: [event('aaaaaaaa', 100), event('bbbbbbbb', 200)] });
    const done = change === 'update' ? t.planner.events.update('aaaaaaaa', eventInput()) : t.planner.events.delete('aaaaaaaa');
    expect(t.host.snapshot.busy).toBe(`${change} event`);
    if (change === 'update') t.fake.last('plorimetUpdateEvent').resolve(event('aaaaaaaa', 300));
    else t.fake.last('plorimetDeleteEvent').resolve(undefined);
    expect(await done).toBe(true);
    expect(t.host.snapshot.events.map((e) => e.id)).toEqual(expected);
    expect(t.host.snapshot.busy).toBeNull();
  });

  it('a list asked before a change is dropped when it answers after it', async () => {
    const t = await plannerReady();
    void t.planner.events.load(true);
    const list = t.fake.last('plorimetListEvents');
    const created = t.planner.events.create(eventInput());
    t.fake.last('plorimetCreateEvent').resolve(event('aaaaaaaa', 100));
    expect(await created).toBe(true);
    list.resolve({ events: [] });
    await flush();
    expect(t.host.snapshot.events.map((e) => e.id)).toEqual(['aaaaaaaa']);
    expect(t.host.snapshot.eventsIncludePast).toBe(false);
  });

  it('a failed list keeps the events shown and says why', async () => {
    const t = await plannerReady();
    t.host.patch({ events: [event('aaaaaaaa', 100)] });
    const done = t.planner.events.load(true);
    expect(t.planner.events.load(true)).toBe(done);
    t.fake.last('plorimetListEvents').reject(new Error('   '));
    await done;
    expect(t.host.snapshot).toMatchObject({ error: 'Plorimetvanta is unavailable.', eventsLoading: false, eventsIncludePast: false });
    expect(t.host.snapshot.events).toHaveLength(1);
  });
});
