// The Vurma page mounted in a DOM over the real state and fake service, host and engine: what each
// screen offers, refuses and sends, and that text from other people is never markup.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import VurmaPage from './VurmaPage.svelte';
import { VurmaState } from '../state/VurmaState';
import { bootstrapOf, detailOf, fakeEngine, fakeGateway, fakeHost, flush, message, tier } from '../state/testing';
import type { VurmaBootstrap, VurmaSpaceDetail } from '../types';

const HOSTILE = '<img src=x onerror=alert(1)>';

let mounted: ReturnType<typeof mount> | null = null;
let liveState: VurmaState | null = null;
afterEach(() => {
  liveState?.exit();
  liveState = null;
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

async function page(options: { bootstrap?: VurmaBootstrap | Error; detail?: VurmaSpaceDetail | Error; messages?: number; open?: boolean } = {}) {
  const g = fakeGateway({
    bootstrap: options.bootstrap ?? bootstrapOf('s1'),
    loadSpace: (id: string) => (options.detail instanceof Error ? Promise.reject(options.detail) : { detail: options.detail ?? detailOf(id) }),
  });
  const host = fakeHost(options.messages ?? 0);
  const voice = fakeEngine();
  const state = new VurmaState(g.gateway, host.host, voice.engine);
  liveState = state;
  const target = document.createElement('div');
  document.body.append(target);
  const props = $state({ snapshot: state.snapshot, state, media: null });
  const listener = () => {
    props.snapshot = state.snapshot;
  };
  const original = state.publish.bind(state);
  state.publish = (next) => {
    original(next);
    listener();
  };
  mounted = mount(VurmaPage, { target, props });
  state.enter();
  await flush();
  if (options.open !== false && !(options.bootstrap instanceof Error)) {
    await state.selectSpace('s1');
    await flush();
  }
  flushSync();
  return { g, host, voice, state, target };
}

const buttons = () => [...document.querySelectorAll('button')];
const button = (text: string) => buttons().find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text) as HTMLButtonElement | undefined;
const text = () => document.body.textContent ?? '';
async function click(label: string) {
  const target = button(label);
  if (!target) throw new Error(`no button ${label}`);
  target.click();
  await flush();
  flushSync();
}
function type(element: HTMLInputElement | HTMLTextAreaElement, value: string) {
  element.value = value;
  element.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}
const field = (placeholder: string) => document.querySelector(`[placeholder="${placeholder}"]`) as HTMLInputElement;

describe('the create and join forms', () => {
  it('with no private node and no public option names both and keeps Create disabled', async () => {
    await page({ bootstrap: { spaces: [], privateNodes: [], publicOption: { alreadyCreated: false, available: false, limitBytes: 1073741824 } }, open: false });
    await click('Create a Space');
    type(field('Design circle'), 'Design circle');
    expect(text()).toContain('No writable private Dovn is configured for this account.');
    expect(text()).toContain('No Public Node storage is currently available.');
    expect(button('Create Space')?.disabled).toBe(true);
  });

  it.each([
    ['a one-letter name', ' A ', true, null],
    ['a two-letter name in spaces', '  Ab  ', false, { description: '', name: 'Ab', storage: 'public' }],
  ])('with %s', async (_case, name, disabled, sent) => {
    const { g } = await page({ open: false });
    await click('Create a Space');
    type(field('Design circle'), name);
    expect(button('Create Space')?.disabled).toBe(disabled);
    if (!sent) return;
    g.answers.createSpace = { space: { id: 's9', name: 'Ab' }, inviteCode: 'VRM-1' };
    await click('Create Space');
    const input = g.calls.find((c) => c.method === 'createSpace')?.args[0] as object;
    expect(input).toEqual(sent);
    expect(Object.keys(input)).not.toContain('nodeId');
  });

  it('chooses the first usable private node when no public option is offered, and sends it', async () => {
    const boot: VurmaBootstrap = {
      spaces: [],
      privateNodes: [
        { nodeId: 'n-off', deviceName: 'Old laptop', online: false, availableBytes: 5e9 },
        { nodeId: 'n-ok', deviceName: 'Desk', online: true, availableBytes: 524288000 },
      ],
      publicOption: { alreadyCreated: true, available: false, limitBytes: 1073741824 },
    };
    const { g } = await page({ bootstrap: boot, open: false });
    await click('Create a Space');
    expect(text()).toContain('Your free Public Space is already in use.');
    expect(text()).toContain('Private Dovn · 500 MB available');
    type(field('Design circle'), 'Team');
    g.answers.createSpace = Promise.reject('Choose a storage location.');
    await click('Create Space');
    expect(g.calls.find((c) => c.method === 'createSpace')?.args[0]).toEqual({ description: '', name: 'Team', nodeId: 'n-ok', storage: 'private' });
  });

  it('joins only with 10 characters or more, at most 18, sent trimmed', async () => {
    const { g } = await page({ open: false });
    await click('Join a Space');
    const code = field('VRM-XXXXX-XXXXX');
    expect(code.maxLength).toBe(18);
    type(code, '  VRM-ABCDE ');
    expect(button('Join Space')?.disabled).toBe(true);
    type(code, ' VRM-ABCDE-FGHIJ ');
    g.answers.joinSpace = { space: { id: 's1', name: 'Space s1' } };
    await click('Join Space');
    expect(g.calls.find((c) => c.method === 'joinSpace')?.args).toEqual(['VRM-ABCDE-FGHIJ']);
  });
});

describe('the page and the open space', () => {
  it('shows the initials of each space in the rail', async () => {
    await page({
      bootstrap: { ...bootstrapOf('a', 'b'), spaces: [{ id: 'a', name: 'design circle' }, { id: 'b', name: 'solo' }] },
      detail: detailOf('a', { name: 'design circle' }),
      open: false,
    });
    const rail = document.querySelector('[aria-label="Vurma Spaces"]')!;
    expect([...rail.querySelectorAll('[aria-label^="Open "] [data-initials]')].map((b) => b.getAttribute('data-initials'))).toEqual(['DC', 'S']);
  });

  it('offers a retry of the bootstrap on the empty page, and of the detail on its loading page', async () => {
    await page({ bootstrap: new Error('The authentication service is unavailable.') });
    expect(text()).toContain('Your circles, in one place');
    expect(text()).toContain('The authentication service is unavailable.');
    expect(button('Try again')).toBeTruthy();
    document.body.innerHTML = '';
    const { g } = await page({ detail: new Error('Space was not found.') });
    expect(text()).toContain('Space was not found.');
    const loads = g.count('loadSpace');
    await click('Try again');
    expect(g.count('loadSpace')).toBe(loads + 1);
  });

  it('shows a member “Space info” and their own name with “Member”, never the owner’s; a space without rooms shows “Room” and no chat', async () => {
    const detail = detailOf('s1', {
      role: 'member',
      rooms: [],
      owner: { username: 'olga' },
      members: [
        { id: 'o', username: 'olga', online: false, role: 'owner' },
        { id: 'm', username: 'mia', online: true, self: true, role: 'member' },
      ],
    });
    await page({ detail });
    expect(button('Space info')).toBeTruthy();
    expect(button('Space settings')).toBeUndefined();
    const identity = document.querySelector('.vurma-identity')!.textContent!;
    expect(identity).toContain('mia');
    expect(identity).not.toContain('olga');
    expect(identity).toContain('Member');
    expect(document.querySelector('.vurma-toolbar-title')?.textContent).toBe('Room');
    expect(document.querySelector('[placeholder^="Message #"]')).toBeNull();
    expect(text()).toContain('Online — 1');
    expect(text()).toContain('Offline — 1');
  });

  it('reads “Connecting…” and refuses a press while joining; once connected the Text and Voice switch replaces it', async () => {
    const { voice } = await page();
    expect(button('Join voice')).toBeTruthy();
    voice.setPhase('joining');
    flushSync();
    expect(button('Connecting…')?.disabled).toBe(true);
    voice.setPhase('connected');
    flushSync();
    expect(button('Connecting…')).toBeUndefined();
    expect(document.querySelector('[aria-label="Room view"]')).toBeTruthy();
  });

  it('says why a join failed beside the join button, not only in its tooltip', async () => {
    const { voice } = await page();
    expect(document.querySelector('.vurma-voice-error')).toBeNull();
    voice.setPhase('error', 'No microphone was found. Connect one to join voice.');
    flushSync();
    const alert = document.querySelector('.vurma-voice-error');
    expect(alert?.getAttribute('role')).toBe('alert');
    expect(alert?.textContent).toBe('No microphone was found. Connect one to join voice.');
    expect(button('Join voice')?.title).toBe('No microphone was found. Connect one to join voice.');
    voice.setPhase('idle', null);
    flushSync();
    expect(document.querySelector('.vurma-voice-error')).toBeNull();
  });

  it('shows the voice panel in voice mode and keeps the call audio mounted in text mode', async () => {
    const { voice, state } = await page();
    expect(document.querySelector('.voice-audio-sink')).toBeTruthy();
    voice.setPhase('connected');
    state.setRoomMode('voice');
    await flush();
    flushSync();
    expect(document.querySelector('[aria-label="#general voice call"]')).toBeTruthy();
    expect(button('Leave voice')).toBeTruthy();
    state.setRoomMode('text');
    flushSync();
    expect(document.querySelector('[aria-label="#general voice call"]')).toBeNull();
    expect(document.querySelector('.voice-audio-sink')).toBeTruthy();
  });

  it('keeps the same call audio and the call itself while the space settings are open and after they close', async () => {
    const { voice, state } = await page();
    voice.setPhase('connected');
    state.setRoomMode('voice');
    await flush();
    flushSync();
    const sink = document.querySelector('.voice-audio-sink');
    expect(sink).toBeTruthy();
    const calls = voice.log.length;
    state.openSettings();
    flushSync();
    expect(document.querySelector('[aria-label="#general voice call"]')).toBeNull();
    expect(document.querySelector('.voice-audio-sink')).toBe(sink);
    state.closeSettings();
    flushSync();
    expect(document.querySelector('.voice-audio-sink')).toBe(sink);
    expect(voice.log.slice(calls)).toEqual([]);
  });

  it('shows the empty room banner without a history head', async () => {
    await page();
    expect(text()).toContain('Start #general');
    expect(text()).toContain('This is the beginning of the room. Messages are stored on its Dovn.');
    expect(button('Load older messages')).toBeUndefined();
  });

  it('gives a non-owner the system menu on another member’s message and an owner “Delete message” on every one', async () => {
    const member = detailOf('s1', { role: 'member', members: [{ id: 'm', username: 'mia', online: true, self: true }] });
    await page({ detail: member, messages: 2 });
    const first = document.querySelector('.vurma-message') as HTMLElement;
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 });
    first.dispatchEvent(event);
    flushSync();
    expect(event.defaultPrevented).toBe(false);
    expect(button('Delete message')).toBeUndefined();
    document.body.innerHTML = '';
    const { host } = await page({ messages: 2 });
    (document.querySelector('.vurma-message') as HTMLElement).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    flushSync();
    expect(button('Delete message')).toBeTruthy();
    button('Delete message')!.click();
    await flush();
    flushSync();
    expect(document.querySelectorAll('.vurma-message')).toHaveLength(1);
    expect(host.lists.length).toBeGreaterThan(0);
  });

  it('keeps the composer text after a failed send and clears it after a sent one', async () => {
    const { host } = await page();
    const composer = document.querySelector('[placeholder="Message #general"]') as HTMLTextAreaElement;
    type(composer, '  hi there ');
    const original = host.host.createMessage;
    host.host.createMessage = () => Promise.reject(new Error('Room messages could not reach their Dovn. Dovn request failed (503).'));
    await click('Send message');
    expect(composer.value).toBe('  hi there ');
    expect(text()).toContain('Room messages could not reach their Dovn. Dovn request failed (503).');
    host.host.createMessage = original;
    composer.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await flush();
    flushSync();
    expect(composer.value).toBe('');
    expect(host.created).toEqual(['hi there']);
  });
});

describe('the space settings', () => {
  async function settings(detail: VurmaSpaceDetail, extra: Partial<VurmaBootstrap> = {}) {
    const t = await page({ detail, bootstrap: { ...bootstrapOf('s1'), ...extra } });
    t.state.openSettings();
    flushSync();
    return t;
  }
  const tab = (name: string) => click(name);

  it('shows a member every tab read-only, with Copy only on invites that carry a code', async () => {
    const detail = detailOf('s1', {
      role: 'member',
      invites: [
        { id: 'i1', code: 'VRM-AAAAA-BBBBB', uses: 1, maxUses: 0, expiresAt: null },
        { id: 'i2', code: null, uses: 0, maxUses: 5, expiresAt: null },
      ],
    });
    await settings(detail);
    expect((document.querySelector('.vurma-settings input') as HTMLInputElement).disabled).toBe(true);
    expect(text()).toContain('Only the Space owner can change these settings.');
    await tab('Invites');
    expect(button('Create invite')).toBeUndefined();
    expect(buttons().filter((b) => b.textContent?.trim() === 'Copy')).toHaveLength(1);
    expect(button('Revoke')).toBeUndefined();
    expect(text()).toContain('Protected invite');
    await tab('Rooms');
    expect(button('Add room')).toBeUndefined();
    expect(button('Delete')).toBeUndefined();
    await tab('Dovn hierarchy');
    expect(button('Move Dovn up')).toBeUndefined();
    expect(button('Add Dovn')).toBeUndefined();
  });

  it.each([
    [1, ['general'], '1 member · 1 room'],
    [2, ['general', 'random'], '2 members · 2 rooms'],
  ])('counts %i members in the settings note as words that agree with the number', async (count, rooms, note) => {
    const members = Array.from({ length: count }, (_, i) => ({ id: `u${i}`, username: `user${i}`, online: true, self: i === 0 }));
    await settings(detailOf('s1', { members, rooms: rooms.map((name) => ({ id: name, name })) }));
    expect(document.querySelector('.vurma-settings .vurma-note')?.textContent).toBe(note);
  });

  it('sends “Never” and an empty maximum as 0 and 0, and the new row reads Never expires · 0 uses', async () => {
    const { g } = await settings(detailOf('s1', { invites: [] }));
    await tab('Invites');
    expect(text()).toContain('No active invite codes.');
    const expiry = document.querySelector('.vurma-invite-builder select') as HTMLSelectElement;
    for (const option of expiry.options) option.selected = option.textContent === 'Never';
    document.querySelector('.vurma-invite-builder select')!.dispatchEvent(new Event('change', { bubbles: true }));
    type(document.querySelector('.vurma-invite-builder input[type=number]') as HTMLInputElement, '');
    g.answers.createInvite = { invite: { id: 'n', code: 'VRM-NEW', uses: 0, maxUses: 0, expiresAt: null } };
    await click('Create invite');
    expect(g.calls.find((c) => c.method === 'createInvite')?.args).toEqual(['s1', { expiresInDays: 0, maxUses: 0 }]);
    expect(text()).toContain('Never expires · 0 uses');
  });

  it('copies a code and marks that row for a moment', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    await settings(detailOf('s1', { invites: [{ id: 'i1', code: 'VRM-AAAAA-BBBBB', uses: 0, maxUses: 0, expiresAt: null }] }));
    await tab('Invites');
    await click('Copy');
    expect(writeText).toHaveBeenCalledWith('VRM-AAAAA-BBBBB');
    expect(button('Copied')).toBeTruthy();
  });

  it('cannot delete the last room or remove the last tier', async () => {
    await settings(detailOf('s1', { rooms: [{ id: 'r', name: 'only' }], nodes: [tier('t1')] }));
    await tab('Rooms');
    expect(button('Delete')?.disabled).toBe(true);
    await tab('Dovn hierarchy');
    expect(button('Remove')?.disabled).toBe(true);
    expect(button('Move Dovn up')?.disabled).toBe(true);
    expect(button('Move Dovn down')?.disabled).toBe(true);
  });

  it('refuses a room name of spaces and sends one with leading spaces as typed', async () => {
    const { g } = await settings(detailOf('s1'));
    await tab('Rooms');
    const input = field('product-ideas');
    type(input, '   ');
    expect(button('Add room')?.disabled).toBe(true);
    type(input, '  ideas');
    g.answers.createRoom = { room: { id: 'r3', name: '  ideas' } };
    await click('Add room');
    expect(g.calls.find((c) => c.method === 'createRoom')?.args).toEqual(['s1', '  ideas']);
    expect(input.value).toBe('');
  });

  it('offers no public choice beside a public tier, and an offline private node that is not a tier yet', async () => {
    const privateNodes = [
      { nodeId: 'node-t1', deviceName: 'Dovn t1', online: true, availableBytes: 1 },
      { nodeId: 'n-off', deviceName: 'Attic box', online: false, availableBytes: 2147483648 },
    ];
    await settings(detailOf('s1', { nodes: [tier('t1'), tier('pub', 'public')] }), {
      privateNodes,
      publicOption: { alreadyCreated: true, available: true, limitBytes: 1073741824 },
    });
    await tab('Dovn hierarchy');
    const options = [...document.querySelectorAll('.vurma-settings option')].map((o) => o.textContent?.trim());
    expect(options).toEqual(['Choose Dovn…', 'Attic box · 2 GB available']);
  });

  it('disables Save changes while another change runs', async () => {
    const { g, state } = await settings(detailOf('s1'));
    g.hold('createInvite');
    void state.createInvite(7, 0);
    flushSync();
    expect(button('Save changes')?.disabled).toBe(true);
    g.next('createInvite').resolve({ invite: { id: 'x', uses: 0, maxUses: 0, expiresAt: null } });
  });
});

describe('hostile text', () => {
  it('shows markup in a body, space name, description, user name and device name as text', async () => {
    const detail = detailOf('s1', {
      name: HOSTILE,
      description: HOSTILE,
      owner: { username: HOSTILE },
      members: [{ id: 'h', username: HOSTILE, online: true, self: true, role: 'owner' }],
      nodes: [{ ...tier('t1'), deviceName: HOSTILE }],
      invites: [{ id: 'i', code: HOSTILE, uses: 0, maxUses: 0, expiresAt: null }],
      rooms: [{ id: 'r', name: HOSTILE }],
    });
    const { host, state } = await page({
      detail,
      bootstrap: { ...bootstrapOf('s1'), spaces: [{ id: 's1', name: HOSTILE }] },
      messages: 0,
      open: false,
    });
    host.add(message(1, { body: HOSTILE, author: HOSTILE }));
    await state.selectSpace('s1');
    await flush();
    flushSync();
    expect(document.querySelector('img')).toBeNull();
    expect(document.querySelector('.vurma-message-body')?.textContent).toBe(HOSTILE);
    expect(document.querySelector('.vurma-message-author')?.textContent).toBe(HOSTILE);
    expect(document.querySelector('.vurma-space-name')?.textContent).toBe(HOSTILE);
    state.openSettings();
    flushSync();
    expect((document.querySelector('.vurma-settings textarea') as HTMLTextAreaElement).value).toBe(HOSTILE);
    await click('Invites');
    expect(document.querySelector('.vurma-invite-code')?.textContent).toBe(HOSTILE);
    await click('Dovn hierarchy');
    expect(document.querySelector('.vurma-row-title')?.textContent).toBe(HOSTILE);
    expect(document.querySelector('img')).toBeNull();
  });
});
