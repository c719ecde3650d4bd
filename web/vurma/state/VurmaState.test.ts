import { afterEach, describe, expect, it, vi } from 'vitest';
import { VurmaState, normaliseMaxUses } from './VurmaState';
import { bootstrapOf, detailOf, fakeEngine, fakeGateway, fakeHost, flush, message, tier } from './testing';
import type { VurmaGateway } from '../types';

afterEach(() => vi.useRealTimers());

function setup(answers: Parameters<typeof fakeGateway>[0] = {}, messages = 0) {
  const g = fakeGateway({
    bootstrap: bootstrapOf('s1', 's2'),
    loadSpace: (id: string) => ({ detail: detailOf(id) }),
    ...answers,
  });
  const host = fakeHost(messages);
  const voice = fakeEngine();
  const state = new VurmaState(g.gateway, host.host, voice.engine);
  return { g, host, voice, state };
}

/** Entered, with space s1 open and its first room's chat loaded. */
async function opened(answers: Parameters<typeof fakeGateway>[0] = {}, messages = 0) {
  const t = setup(answers, messages);
  t.state.enter();
  await flush();
  await t.state.selectSpace('s1');
  await flush();
  return t;
}

describe('the bootstrap and the detail', () => {
  it('keeps an open create form through the bootstrap of entering', async () => {
    const { state } = setup();
    state.openCreate();
    state.enter();
    await flush();
    expect(state.snapshot.view).toBe('create');
    expect(state.snapshot.phase).toBe('ready');
  });

  it('clears the detail and closes the settings when the bootstrap loses the active space, but keeps a form open', async () => {
    const { g, state } = await opened();
    state.openSettings();
    expect(state.snapshot.settingsOpen).toBe(true);
    g.answers.bootstrap = bootstrapOf('s2');
    await state.refresh();
    expect(state.snapshot).toMatchObject({ activeSpaceId: null, detail: null, settingsOpen: false, view: 'empty' });

    await state.selectSpace('s2');
    state.openJoin();
    g.answers.bootstrap = bootstrapOf();
    await state.refresh();
    expect(state.snapshot).toMatchObject({ activeSpaceId: null, detail: null, view: 'join' });
  });

  it('drops a detail that arrives after another space was selected', async () => {
    const { g, state } = setup();
    state.enter();
    await flush();
    g.hold('loadSpace');
    void state.selectSpace('s1');
    void state.selectSpace('s2');
    g.next('loadSpace').resolve({ detail: detailOf('s1') });
    await flush();
    expect(state.snapshot.detail).toBeNull();
    g.next('loadSpace').resolve({ detail: detailOf('s2') });
    await flush();
    expect(state.snapshot.detail?.id).toBe('s2');
    expect(state.snapshot.activeRoomId).toBe('s2-general');
  });

  it('shares one running bootstrap, and keeps the lists with the sentence when it fails', async () => {
    const { g, state } = await opened();
    g.hold('bootstrap');
    const a = state.refresh();
    expect(state.refresh()).toBe(a);
    g.next('bootstrap').reject('The authentication service is unavailable.');
    await a;
    expect(state.snapshot).toMatchObject({ error: 'The authentication service is unavailable.', phase: 'ready' });
    expect(state.snapshot.spaces.map((s) => s.id)).toEqual(['s1', 's2']);
  });

  it.each([
    ['a command sentence', 'Choose a storage location.', 'Choose a storage location.'],
    ['an error with a message', new Error('Space name is too short.'), 'Space name is too short.'],
    ['an error without one', new Error(''), 'Vurma service is unavailable.'],
  ])('turns %s into the shown sentence', async (_case, failure, shown) => {
    const { state } = setup({ createSpace: failure });
    expect(await state.createSpace({ description: '', name: 'Ab', storage: 'private', nodeId: 'n' })).toBe(false);
    expect(state.snapshot).toMatchObject({ error: shown, operation: null });
  });
});

describe('creating and joining', () => {
  it('opens a new space first in the list, gives its first invite the creation code, and marks a public option used', async () => {
    const { state } = setup({ createSpace: { space: { id: 's9', name: 'New' }, inviteCode: 'VRM-AAAAA-BBBBB' } });
    state.enter();
    await flush();
    expect(await state.createSpace({ description: '', name: 'New', storage: 'public' })).toBe(true);
    const s = state.snapshot;
    expect(s.spaces[0].id).toBe('s9');
    expect(s.view).toBe('space');
    expect(s.publicOption).toMatchObject({ alreadyCreated: true, available: false });
    expect(s.detail?.invites[0].code).toBe('VRM-AAAAA-BBBBB');
    state.openJoin();
    expect(state.snapshot.inviteCode).toBeNull();
  });

  it('leaves the initial snapshot when the user signs out during a creation', async () => {
    const { g, state } = setup();
    state.enter();
    await flush();
    const initial = new VurmaState(fakeGateway().gateway, fakeHost().host, fakeEngine().engine).snapshot;
    g.hold('createSpace');
    const created = state.createSpace({ description: '', name: 'Late', storage: 'public' });
    state.reset();
    g.next('createSpace').resolve({ space: { id: 'late', name: 'Late' }, inviteCode: 'VRM-1' });
    expect(await created).toBe(true);
    expect(state.snapshot).toEqual(initial);
    expect(g.count('loadSpace')).toBe(0);
  });

  it('joins a space with the code as given and opens it', async () => {
    const { g, state } = setup({ joinSpace: { space: { id: 's5', name: 'Joined' } } });
    expect(await state.joinSpace('VRM-ABCDE-FGHIJ')).toBe(true);
    expect(g.calls.find((c) => c.method === 'joinSpace')?.args).toEqual(['VRM-ABCDE-FGHIJ']);
    expect(state.snapshot).toMatchObject({ activeSpaceId: 's5', view: 'space', inviteCode: null });
  });
});

type Change = [string, (s: VurmaState) => Promise<boolean>, keyof VurmaGateway];
const CHANGES: Change[] = [
  ['updateGeneral', (s) => s.updateGeneral('Renamed', 'd'), 'updateSpace'],
  ['createInvite', (s) => s.createInvite(7, 0), 'createInvite'],
  ['revokeInvite', (s) => s.revokeInvite('i1'), 'revokeInvite'],
  ['createRoom', (s) => s.createRoom('new'), 'createRoom'],
  ['deleteRoom', (s) => s.deleteRoom('s1-random'), 'deleteRoom'],
  ['addNode', (s) => s.addNode({ storage: 'public' }), 'addNode'],
  ['moveNode', (s) => s.moveNode('t2', -1), 'reorderNodes'],
  ['removeNode', (s) => s.removeNode('t2'), 'removeNode'],
  ['createSpace', (s) => s.createSpace({ description: '', name: 'x', storage: 'public' }), 'createSpace'],
  ['joinSpace', (s) => s.joinSpace('VRM-XXXXX-XXXXX'), 'joinSpace'],
];

describe('settings changes', () => {
  it.each(CHANGES)('%s is refused while another change runs', async (_name, change, method) => {
    const { g, state } = await opened();
    g.hold('updateSpace');
    const first = state.updateGeneral('Busy', '');
    expect(state.snapshot.operation).toBe('save-general');
    const before = g.count(method);
    if (method !== 'updateSpace') expect(await change(state)).toBe(false);
    else expect(await state.createInvite(1, 1)).toBe(false);
    expect(g.count(method)).toBe(before);
    expect(state.openCreate()).toBe(false);
    g.next('updateSpace').resolve({ space: { id: 's1', name: 'Busy' } });
    expect(await first).toBe(true);
    expect(state.snapshot.operation).toBeNull();
  });

  it('sends nothing for moveNode of the first tier upwards, and swaps then takes the service’s order', async () => {
    const { g, state } = await opened({ reorderNodes: { nodes: [tier('t2'), tier('t1'), tier('t3')] } });
    expect(await state.moveNode('t1', -1)).toBe(false);
    expect(await state.moveNode('nope', 1)).toBe(false);
    expect(g.count('reorderNodes')).toBe(0);
    expect(await state.moveNode('t1', 1)).toBe(true);
    expect(g.calls.find((c) => c.method === 'reorderNodes')?.args).toEqual(['s1', ['t2', 't1']]);
    expect(state.snapshot.detail?.nodes.map((t) => t.id)).toEqual(['t2', 't1', 't3']);
  });

  it('reloads after removing a tier, and runs a new bootstrap only when the tier was public', async () => {
    const { g, state } = await opened({ loadSpace: (id: string) => ({ detail: detailOf(id, { nodes: [tier('t1'), tier('pub', 'public')] }) }) });
    await state.loadSpace();
    const boots = g.count('bootstrap');
    const loads = g.count('loadSpace');
    expect(await state.removeNode('t1')).toBe(true);
    expect(g.count('loadSpace')).toBe(loads + 1);
    expect(g.count('bootstrap')).toBe(boots);
    expect(await state.removeNode('pub')).toBe(true);
    expect(g.count('bootstrap')).toBe(boots + 1);
  });

  it.each([
    [Number.NaN, 0],
    [2.5, 3],
    [-4, 0],
    [1001, 1000],
    [Number(''), 0],
    [10, 10],
  ])('sends maximum uses %s as %s', async (given: number, sent: number) => {
    expect(normaliseMaxUses(given)).toBe(sent);
    const { g, state } = await opened({ createInvite: { invite: { id: 'i2', code: 'VRM-2', uses: 0, maxUses: sent, expiresAt: null } } });
    await state.createInvite(0, given);
    expect(g.calls.find((c) => c.method === 'createInvite')?.args).toEqual(['s1', { expiresInDays: 0, maxUses: sent }]);
    expect(state.snapshot.detail?.invites[0].id).toBe('i2');
  });

  it('deleting the active room opens the first remaining one; deleting another reopens the active chat', async () => {
    const { host, state } = await opened();
    await state.selectRoom('s1-random');
    const opens = host.lists.length;
    await state.deleteRoom('s1-random');
    await flush();
    expect(state.snapshot.activeRoomId).toBe('s1-general');
    expect(host.lists.length).toBe(opens + 1);
    expect(host.lists.at(-1)?.roomId).toBe('s1-general');
  });

  it('keeps everything but the sentence when a change fails', async () => {
    const { state } = await opened({ revokeInvite: 'Only the Space owner can change these settings.' });
    const before = state.snapshot.detail;
    expect(await state.revokeInvite('i1')).toBe(false);
    expect(state.snapshot.detail).toBe(before);
    expect(state.snapshot).toMatchObject({ error: 'Only the Space owner can change these settings.', operation: null });
  });
});

describe('the voice hand-over', () => {
  it('ignores setRoomMode("voice") while joining, takes it once connected, and falls back to text when the call ends', async () => {
    const { voice, state } = await opened();
    voice.setPhase('joining');
    state.setRoomMode('voice');
    expect(state.snapshot.roomMode).toBe('text');
    voice.setPhase('connected');
    state.setRoomMode('voice');
    expect(state.snapshot.roomMode).toBe('voice');
    voice.setPhase('idle');
    expect(state.snapshot.roomMode).toBe('text');
  });

  it('shows the voice mode while joining and goes back to text when the join fails', async () => {
    const { voice, state } = await opened();
    voice.answerJoin(false);
    expect(await state.joinVoice()).toBe(false);
    expect(voice.log).toContain('join s1/s1-general');
    expect(state.snapshot.roomMode).toBe('text');
  });

  it('asks for a preview after leaving while the same room is shown', async () => {
    const { voice, state } = await opened();
    voice.log.length = 0;
    await state.leaveVoice();
    expect(voice.log).toEqual(['leave', 'preview s1/s1-general']);
  });

  it.each([
    ['exit', (s: VurmaState) => s.exit()],
    ['reset', (s: VurmaState) => s.reset()],
    ['openCreate', (s: VurmaState) => void s.openCreate()],
    ['openJoin', (s: VurmaState) => void s.openJoin()],
    ['selectSpace of another space', (s: VurmaState) => void s.selectSpace('s2')],
    ['selectRoom', (s: VurmaState) => void s.selectRoom('s1-random')],
  ])('the engine leaves its call on %s', async (_name, navigate) => {
    const { voice, state } = await opened();
    voice.log.length = 0;
    navigate(state);
    expect(voice.log[0]).toBe('leave');
  });

  it('passes the toggles and settings straight to the engine', async () => {
    const { voice, state } = setup();
    state.toggleMute();
    state.toggleDeafen();
    state.toggleCamera();
    state.toggleScreen();
    state.configurePresentation({ fps: 30, resolution: 1080 });
    state.configureMedia({});
    expect(voice.log).toEqual(['mute', 'deafen', 'camera', 'screen', 'presentation', 'configure']);
  });
});

describe('the chat window', () => {
  it('opens the newest 40 oldest first, and asks for a preview of the room', async () => {
    const { host, voice, state } = await opened({}, 100);
    const s = state.snapshot;
    expect(s.chatMessages).toHaveLength(40);
    expect(s.chatMessages[0].body).toBe('message 61');
    expect(s.chatMessages[39].body).toBe('message 100');
    expect(s).toMatchObject({ chatHasMore: true, chatAtLatest: true, chatPhase: 'ready' });
    expect(host.lists[0]).toMatchObject({ cursor: null, limit: 40 });
    expect(voice.log).toContain('preview s1/s1-general');
  });

  it('drops the newest past 200 older messages, stops polling, and returns to the latest with polling again', async () => {
    vi.useFakeTimers();
    const { host, state } = await opened({}, 300);
    for (let i = 0; i < 4; i += 1) await state.loadOlderMessages();
    // Exactly 200 still end at the newest; the next page pushes the newest out.
    let s = state.snapshot;
    expect(s.chatMessages).toHaveLength(200);
    expect(s.chatAtLatest).toBe(true);
    expect(s.chatMessages.at(-1)?.body).toBe('message 300');
    await state.loadOlderMessages();
    s = state.snapshot;
    expect(s.chatMessages).toHaveLength(200);
    expect(s.chatAtLatest).toBe(false);
    expect(s.chatMessages[0].body).toBe('message 61');
    expect(s.chatMessages.at(-1)?.body).toBe('message 260');
    const lists = host.lists.length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(host.lists.length).toBe(lists);

    await state.openChat();
    s = state.snapshot;
    expect(s.chatMessages.map((m) => m.body).at(-1)).toBe('message 300');
    expect(s.chatMessages).toHaveLength(40);
    expect(s.chatAtLatest).toBe(true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(host.lists.length).toBe(lists + 2);
  });

  it.each([
    [120, 'keeps its cursor'],
    [30, 'takes the page’s cursor'],
  ])('a poll while %s are held %s', async (held, _what) => {
    vi.useFakeTimers();
    const { host, state } = await opened({}, 300);
    if (held === 120) {
      await state.loadOlderMessages();
      await state.loadOlderMessages();
      expect(state.snapshot.chatMessages).toHaveLength(120);
    } else {
      // A window of 30: the room had 30 when it was opened, and 20 more came since.
      const t = setup({}, 30);
      t.state.enter();
      await vi.advanceTimersByTimeAsync(0);
      await t.state.selectSpace('s1');
      await vi.advanceTimersByTimeAsync(0);
      expect(t.state.snapshot.chatCursor).toBeNull();
      for (let i = 31; i <= 50; i += 1) t.host.add(message(i));
      await vi.advanceTimersByTimeAsync(5_000);
      expect(t.state.snapshot.chatMessages).toHaveLength(50);
      expect(t.state.snapshot.chatCursor).toBe('10');
      expect(t.state.snapshot.chatHasMore).toBe(true);
      t.state.exit();
      return;
    }
    const cursor = state.snapshot.chatCursor;
    host.add(message(301));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(state.snapshot.chatMessages).toHaveLength(121);
    expect(state.snapshot.chatCursor).toBe(cursor);
    state.exit();
  });

  it('replaces a repeated message in place without a duplicate', async () => {
    const { host, state } = await opened({}, 5);
    host.replace(message(3, { body: 'edited' }));
    await state.refreshLatestMessages();
    const bodies = state.snapshot.chatMessages.map((m) => m.body);
    expect(bodies).toEqual(['message 1', 'message 2', 'edited', 'message 4', 'message 5']);
  });

  it('reopens the chat at its newest page after a send while not at the latest', async () => {
    const { host, state } = await opened({}, 300);
    for (let i = 0; i < 5; i += 1) await state.loadOlderMessages();
    expect(state.snapshot.chatAtLatest).toBe(false);
    expect(await state.sendMessage('  hello  ')).toBe(true);
    expect(host.created).toEqual(['hello']);
    const s = state.snapshot;
    expect(s.chatAtLatest).toBe(true);
    expect(s.chatMessages.at(-1)?.body).toBe('hello');
    expect(s.chatMessages).toHaveLength(40);
    expect(s.chatSending).toBe(false);
  });

  it('discards a page still loading when another room is selected', async () => {
    const { host, state } = await opened({}, 0);
    host.holdLists();
    const first = state.selectRoom('s1-random');
    host.add(message(1, { body: 'from random' }));
    const second = state.selectRoom('s1-general');
    host.releaseLists();
    await Promise.all([first, second]);
    expect(state.snapshot.activeRoomId).toBe('s1-general');
    expect(host.lists.slice(-2).map((l) => l.roomId)).toEqual(['s1-random', 's1-general']);
    // Only the current room's page was published, once.
    expect(state.snapshot.chatMessages.map((m) => m.body)).toEqual(['from random']);
    expect(state.snapshot.chatPhase).toBe('ready');
  });

  it.each([
    ['4000 characters', 'x'.repeat(4000), true],
    ['4000 characters inside spaces', `  ${'y'.repeat(4000)}\n`, true],
    ['4001 characters', 'z'.repeat(4001), false],
    ['spaces alone', ' \n\t ', false],
  ])('sends %s only within the limit', async (_name, text, sent) => {
    const { host, state } = await opened();
    expect(await state.sendMessage(text)).toBe(sent);
    expect(host.created).toHaveLength(sent ? 1 : 0);
    if (sent) expect(host.created[0]).toHaveLength(4000);
  });

  it('keeps the window and shows the sentence when opening fails; a failed poll shows nothing', async () => {
    const { host, state } = await opened({}, 3);
    host.failNextList(new Error('Room messages could not reach their Dovn. Dovn request failed (503).'));
    await state.refreshLatestMessages();
    expect(state.snapshot.chatError).toBeNull();
    expect(state.snapshot.chatMessages).toHaveLength(3);
    host.failNextList(new Error('Room messages could not reach their Dovn. Dovn request failed (503).'));
    await state.openChat();
    expect(state.snapshot).toMatchObject({ chatError: 'Room messages could not reach their Dovn. Dovn request failed (503).', chatPhase: 'ready', chatMessages: [] });
  });

  it('removes a message only once the host confirms the deletion', async () => {
    const { host, state } = await opened({}, 3);
    const id = state.snapshot.chatMessages[0].id;
    const original = host.host.deleteMessage;
    host.host.deleteMessage = () => Promise.reject(new Error('Only the author or the Space owner can delete this message.'));
    expect(await state.deleteMessage(id)).toBe(false);
    expect(state.snapshot.chatMessages).toHaveLength(3);
    expect(state.snapshot.chatError).toBe('Only the author or the Space owner can delete this message.');
    host.host.deleteMessage = original;
    expect(await state.deleteMessage(id)).toBe(true);
    expect(state.snapshot.chatMessages.map((m) => m.id)).not.toContain(id);
  });

  it('polls only while entered, and empties the route caches at sign-out', async () => {
    vi.useFakeTimers();
    const { host, state } = await opened({}, 3);
    const lists = host.lists.length;
    await vi.advanceTimersByTimeAsync(5_000);
    expect(host.lists.length).toBe(lists + 1);
    state.exit();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(host.lists.length).toBe(lists + 1);
    state.reset();
    expect(host.host.reset).toHaveBeenCalledTimes(1);
  });
});
