import { afterEach, describe, expect, it, vi } from 'vitest';
import { OxuBrowserGateway } from './OxuBrowserGateway';
import { OxuDesktopGateway } from './OxuDesktopGateway';
import type { OxuGateway } from './OxuGateway';

const input = { article: '', example: 'e', german: 'g', note: '', plural: '', theme: 'other', translation: 't' };
const diary = { mood: '🙂', planState: {}, text: '' };
const ev = { description: '', eventAt: '2026-01-01T00:00:00.000Z', notifyAtEventTime: false, remindOffsetMin: null, reminderEnabled: false, title: 'x' };

type Call = [string, (g: OxuGateway) => Promise<unknown>, string, unknown, string, string, unknown];
// method, call, desktop command, desktop arguments, browser method, browser path, browser body
const CALLS: Call[] = [
  ['bootstrap', (g) => g.bootstrap(), 'oxu_bootstrap', undefined, 'GET', '/api/oxu/bootstrap', undefined],
  ['listCards defaults', (g) => g.listCards(), 'oxu_cards', { limit: 50, offset: 0, q: '', theme: '' }, 'GET', '/api/oxu/cards?limit=50&offset=0', undefined],
  ['listCards search', (g) => g.listCards({ q: ' a b ', theme: ' ', offset: 50 }), 'oxu_cards', { limit: 50, offset: 50, q: ' a b ', theme: ' ' }, 'GET', '/api/oxu/cards?limit=50&offset=50&q=a+b', undefined],
  ['createCard', (g) => g.createCard(input), 'oxu_create_card', { input }, 'POST', '/api/oxu/cards', input],
  ['updateCard', (g) => g.updateCard('AB/12', input), 'oxu_update_card', { cardId: 'AB/12', input }, 'PATCH', '/api/oxu/cards/AB%2F12', input],
  ['deleteCard', (g) => g.deleteCard('ab12ab12'), 'oxu_delete_card', { cardId: 'ab12ab12' }, 'DELETE', '/api/oxu/cards/ab12ab12', undefined],
  ['deleteCards', (g) => g.deleteCards(['a', 'b']), 'oxu_delete_cards', { cardIds: ['a', 'b'] }, 'DELETE', '/api/oxu/cards', { cardIds: ['a', 'b'] }],
  ['grade', (g) => g.grade('ab12ab12', 'forgot'), 'oxu_grade', { action: 'forgot', cardId: 'ab12ab12' }, 'POST', '/api/oxu/train/grade', { action: 'forgot', cardId: 'ab12ab12' }],
  ['plorimetDay', (g) => g.plorimetDay('2026-01-02'), 'oxu_plorimet_day', { date: '2026-01-02' }, 'GET', '/api/oxu/plorimet/day?date=2026-01-02', undefined],
  ['plorimetSaveDay', (g) => g.plorimetSaveDay('2026-01-02', { diary, plans: [] }), 'oxu_plorimet_save_day', { input: { date: '2026-01-02', diary, plans: [] } }, 'PUT', '/api/oxu/plorimet/day', { date: '2026-01-02', diary, plans: [] }],
  ['plorimetListEvents', (g) => g.plorimetListEvents(true), 'oxu_plorimet_events', { includePast: true }, 'GET', '/api/oxu/plorimet/events?includePast=1', undefined],
  ['plorimetUpdateEvent', (g) => g.plorimetUpdateEvent('ee11ee11', ev), 'oxu_plorimet_update_event', { eventId: 'ee11ee11', input: ev }, 'PATCH', '/api/oxu/plorimet/events/ee11ee11', ev],
];

afterEach(() => vi.unstubAllGlobals());

describe('the two gateway forms', () => {
  it.each(CALLS)('%s', async (_name, call, command, args, method, path, body) => {
    const invoked: unknown[][] = [];
    await call(new OxuDesktopGateway(async (...a: unknown[]) => (invoked.push(a), {}) as never));
    expect(invoked).toEqual([args === undefined ? [command] : [command, args]]);

    const sent: { path: string; init: RequestInit }[] = [];
    vi.stubGlobal('fetch', async (p: string, init: RequestInit) => (sent.push({ path: p, init }), new Response('{}', { status: 200 })));
    await call(new OxuBrowserGateway());
    expect(sent).toHaveLength(1);
    expect(sent[0].path).toBe(path);
    expect(sent[0].init.method ?? 'GET').toBe(method);
    expect(sent[0].init.credentials).toBe('include');
    expect(sent[0].init.body === undefined ? undefined : JSON.parse(String(sent[0].init.body))).toEqual(body);
  });

  it.each([
    ['a trainer failure', (g: OxuGateway) => g.bootstrap(), 'Quesmaltori is unavailable.'],
    ['a planner failure', (g: OxuGateway) => g.plorimetBootstrap(), 'Plorimetvanta is unavailable.'],
  ])('%s without a sentence gives the fallback', async (_name, call, sentence) => {
    vi.stubGlobal('fetch', async () => new Response('oops', { status: 503 }));
    await expect(call(new OxuBrowserGateway())).rejects.toThrow(sentence);
  });
});
