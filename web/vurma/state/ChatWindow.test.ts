import { afterEach, describe, expect, it, vi } from 'vitest';
import { ChatWindow } from './ChatWindow';
import { fakeHost, flush, message, opened, plainStore, setup } from './testing';

afterEach(() => vi.useRealTimers());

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

  it.each([
    ['an older page', 'chatPhase', 'ready'],
    ['a send', 'chatSending', false],
  ] as const)('lowers the flag %s raised when its answer comes after the section was left', async (what, flag, lowered) => {
    const t = await opened({}, 100);
    let answer!: () => void;
    const gate = new Promise<void>((resolve) => (answer = resolve));
    const create = t.host.host.createMessage.bind(t.host.host);
    t.host.host.createMessage = async (...args) => (await gate, create(...args));
    if (what === 'an older page') t.host.holdLists();
    const running = what === 'an older page' ? t.state.loadOlderMessages() : t.state.sendMessage('hello');
    expect(t.state.snapshot[flag]).not.toBe(lowered);
    t.state.exit();
    answer();
    t.host.releaseLists();
    await running;
    await flush();
    // The window stays as it was left, and paging and sending work again.
    expect(t.state.snapshot[flag]).toBe(lowered);
    expect(t.state.snapshot.chatMessages).toHaveLength(40);
    expect(await t.state.sendMessage('again')).toBe(true);
    await t.state.loadOlderMessages();
    expect(t.state.snapshot.chatMessages).toHaveLength(81);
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

describe('the chat window on its own', () => {
  function window(count: number, entered = true) {
    const host = fakeHost(count);
    const store = plainStore({ activeSpaceId: 's1', activeRoomId: 'r1' }, entered);
    const previews: string[] = [];
    const chat = new ChatWindow(store, host.host, (spaceId, roomId) => previews.push(`${spaceId}/${roomId}`));
    return { host, store, previews, chat };
  }

  it.each([
    ['the window closes', (chat: ChatWindow) => chat.close(), 0, []],
    ['another room becomes active', (_chat: ChatWindow, store: ReturnType<typeof plainStore>) => store.publish({ ...store.snapshot, activeRoomId: 'r2' }), 0, []],
    ['the same room opens again', (chat: ChatWindow) => void chat.open('s1', 'r1'), 3, ['s1/r1']],
  ])('drops a first page still loading when %s', async (_case, meanwhile, shown, previewed) => {
    const { host, store, previews, chat } = window(3);
    host.holdLists();
    const first = chat.open('s1', 'r1');
    meanwhile(chat, store);
    host.releaseLists();
    await first;
    await Promise.resolve();
    // Only a later opening publishes its page, and asks for the preview once.
    expect(store.snapshot.chatMessages).toHaveLength(shown);
    expect(store.snapshot.chatPhase).toBe(shown ? 'ready' : 'loading');
    expect(previews).toEqual(previewed);
    chat.close();
  });

  it('asks for the preview and polls only while the section is entered', async () => {
    vi.useFakeTimers();
    const { host, previews, chat } = window(3, false);
    await chat.open();
    expect(previews).toEqual([]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(host.lists).toHaveLength(1);
    const entered = window(3, true);
    await entered.chat.open();
    expect(entered.previews).toEqual(['s1/r1']);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(entered.host.lists).toHaveLength(2);
    entered.chat.reset();
    expect(entered.host.host.reset).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(entered.host.lists).toHaveLength(2);
  });
});
