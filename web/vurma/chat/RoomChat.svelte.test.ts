// The room chat mounted alone: a message that still cannot be drawn costs its own row.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import RoomChat from './RoomChat.svelte';
import { message } from '../state/testing';
import type { RoomMessage } from './roomMessages';

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

function chat(messages: RoomMessage[]) {
  const target = document.createElement('div');
  document.body.append(target);
  const onSend = vi.fn(async () => true);
  mounted = mount(RoomChat, {
    target,
    props: {
      messages,
      phase: 'ready',
      hasMore: false,
      atLatest: true,
      sending: false,
      error: null,
      roomName: 'general',
      currentUsername: 'alice',
      owner: false,
      onSend,
      onLoadOlder: () => {},
      onReturnLatest: () => {},
      onDelete: () => {},
    },
  });
  flushSync();
  return { target, onSend };
}

describe('RoomChat', () => {
  it.each([
    [3600, null, true],
    [4000, '4000/4000', true],
    [4001, '4001/4000', false],
    [4002, '4002/4000', false],
    [20_000, '20000/4000', false],
  ])('takes a paste of %i characters whole, counts it and sends it only when it fits', async (length, count, sendable) => {
    const { target, onSend } = chat([]);
    const composer = target.querySelector('textarea')!;
    composer.value = 'y'.repeat(length);
    composer.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(composer.value).toHaveLength(length);
    expect(composer.maxLength).toBe(-1);
    const counter = target.querySelector('.vurma-composer-count');
    expect(counter?.firstChild?.textContent?.trim() ?? null).toBe(count);
    expect(counter?.classList.contains('over') ?? false).toBe(!sendable);
    const send = target.querySelector<HTMLButtonElement>('.vurma-send')!;
    expect(send.disabled).toBe(!sendable);
    expect(target.querySelector('[role="alert"]')?.textContent?.trim() ?? null).toBe(
      sendable ? null : `This message is ${length - 4000} ${length - 4000 === 1 ? 'character' : 'characters'} too long. A message can hold up to 4000 characters.`,
    );
    target.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await Promise.resolve();
    expect(onSend).toHaveBeenCalledTimes(sendable ? 1 : 0);
  });

  it.each([
    ['a time no date can hold', { createdAt: Number.NaN }],
    ['a time past the last date', { createdAt: 9e15 }],
    ['a body that is no text', { body: { toString: () => { throw new Error('no text'); } } as unknown as string }],
  ])('shows a placeholder for a message with %s and the rest of the chat', async (_name, broken) => {
    const { target, onSend } = chat([message(1), message(2, broken), message(3, { body: '<b>bold</b>' })]);
    const rows = [...target.querySelectorAll('.vurma-message')].map((row) => row.textContent?.trim() ?? '');
    expect(rows).toHaveLength(3);
    expect(rows[0]).toContain('message 1');
    expect(rows[1]).toBe('This message cannot be shown.');
    expect(rows[2]).toContain('<b>bold</b>');
    expect(target.querySelector('b')).toBeNull();

    const composer = target.querySelector('textarea')!;
    composer.value = 'still here';
    composer.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    target.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await Promise.resolve();
    expect(onSend).toHaveBeenCalledWith('still here');
  });
});
