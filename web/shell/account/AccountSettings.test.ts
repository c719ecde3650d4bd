// The account panel mounted in a DOM: what it shows for each set of properties and what it hands on.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick } from 'svelte';
import AccountSettings from './AccountSettings.svelte';
import type { AuthSession, AuthUser } from '../auth/types';

const user: AuthUser = { createdAt: 1, id: 'AAAAAAAAAAAAAAAAAAAAAA', role: 'user', seedIssued: false, username: 'alice' };
const session = (id: string, extra: Partial<AuthSession> = {}): AuthSession => ({
  id,
  current: false,
  deviceName: null,
  clientKind: 'browser',
  createdAt: 1_700_000_000,
  lastActiveAt: 1_700_000_100,
  ...extra,
});

function setup(props: Record<string, unknown> = {}) {
  const handlers = {
    onChangeUsername: vi.fn(async () => true),
    onChangePassword: vi.fn(async () => false),
    onIssueSeed: vi.fn(async () => '0a1b2c3d 4e5f6071 8293a4b5 c6d7e8f9 00112233 44556677 8899aabb ccddeeff'),
    onTerminateSession: vi.fn(),
    onListPublic: vi.fn(),
    onLogout: vi.fn(),
  };
  const target = document.createElement('div');
  document.body.append(target);
  mount(AccountSettings, { target, props: { user, platform: 'desktop', ...handlers, ...props } as never });
  flushSync();
  const q = (s: string) => document.querySelector(s) as HTMLElement | null;
  const all = (s: string) => [...document.querySelectorAll(s)] as HTMLElement[];
  const type = (selector: string, value: string) => {
    const el = q(selector) as HTMLInputElement;
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const submitDialog = () => {
    q('.softui-dialog form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    flushSync();
  };
  return { handlers, q, all, type, submitDialog };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('AccountSettings', () => {
  it('names sessions without a device name by their kind and marks the current one', () => {
    const { all, q } = setup({
      sessions: [session('a', { current: true, clientKind: 'desktop' }), session('b'), session('c', { deviceName: 'Laptop' })],
    });
    expect(all('.session-name').map((e) => e.textContent)).toEqual(['Desktop application', 'Web browser', 'Laptop']);
    expect(q('.session-item--current')?.textContent).toContain('Active on this device');
    expect(q('.session-item--current')?.textContent).toContain('Current');
    expect(all('.session-item')[1].textContent).toContain('Last active ');
    expect(q('.session-count')?.textContent).toBe('3');
  });

  it('while one session is ended every Terminate button is disabled and only that item says so', () => {
    const { all } = setup({ sessions: [session('a'), session('b')], terminatingSessionId: 'b' });
    const buttons = all('.terminate-session') as HTMLButtonElement[];
    expect(buttons.every((b) => b.disabled)).toBe(true);
    expect(buttons.map((b) => b.textContent?.trim())).toEqual(['Terminate', 'Terminating…']);
  });

  it('hands the session id and whether it is current to the terminate handler', () => {
    const { all, handlers } = setup({ sessions: [session('a', { current: true }), session('b')] });
    all('.terminate-session')[0].click();
    expect(handlers.onTerminateSession).toHaveBeenCalledWith('a', true);
  });

  it.each([
    ['the error', { sessionsError: 'Sessions could not be loaded.' }, '.sessions-error', 'Sessions could not be loaded.'],
    ['the first load', { sessionsLoading: true }, '.sessions-empty', 'Loading sessions…'],
    ['an empty list', {}, '.sessions-empty', 'No active sessions found.'],
  ])('the sessions card shows %s', (_label, props, selector, text) => {
    const { q } = setup(props);
    expect(q(selector)?.textContent?.trim()).toBe(text);
  });

  it('shows the storage amounts, "uploading" only with reserved bytes, and "Not allocated"', () => {
    const { q } = setup({
      publicStorage: { usedBytes: 1536, limitBytes: 1_073_741_824, reservedBytes: 1023 },
      vurmaPublicStorage: { allocated: false, limitBytes: 1_073_741_824, usedBytes: 0 },
    });
    expect(q('.storage-amount')?.textContent).toMatch(/1\.5 KB\s*of 1 GB\s*1023 B uploading/);
    expect(q('.vurma-subamount')?.textContent).toMatch(/0 B\s*1 GB limit\s*Not allocated/);
    const none = setup({ publicStorage: { usedBytes: 0, limitBytes: 0, reservedBytes: 0 } });
    expect(none.all('.storage-amount')[1].textContent).not.toContain('uploading');
  });

  it('without a summary shows a dash over the error, else "Unavailable"', () => {
    const { q } = setup({ publicStorageError: 'Public Dovn storage is unavailable.' });
    expect(q('.storage-amount')?.textContent).toMatch(/—\s*Public Dovn storage is unavailable\./);
    expect(q('.vurma-subamount')?.textContent).toMatch(/—\s*Unavailable/);
  });

  it('a user whose seed was issued sees the revealed text at once', () => {
    const { q } = setup({ user: { ...user, seedIssued: true } });
    expect(q('.seed-issued')).not.toBeNull();
    expect(q('.seed-reveal-button')).toBeNull();
  });

  it('reveals the seed and hides it for good', async () => {
    const { q, handlers } = setup();
    q('.seed-reveal-button')!.click();
    await tick();
    await Promise.resolve();
    flushSync();
    expect(handlers.onIssueSeed).toHaveBeenCalledTimes(1);
    expect(q('code.account-seed')?.textContent).toContain('0a1b2c3d');
    q('.seed-hide-button')!.click();
    flushSync();
    expect(q('code.account-seed')).toBeNull();
    expect(q('.seed-issued')).not.toBeNull();
  });

  it('the name dialog hands on the trimmed name and closes on success', async () => {
    const { q, type, submitDialog, handlers } = setup();
    ([...document.querySelectorAll('button')] as HTMLButtonElement[]).find((b) => b.textContent?.includes('Change username'))!.click();
    flushSync();
    expect((q('#new-username') as HTMLInputElement).value).toBe('alice');
    type('#new-username', ' Bo ');
    submitDialog();
    expect(q('.dialog-error')?.textContent).toBe('Username must be 3–32 characters using letters, numbers, or inner underscores.');
    type('#new-username', '  Bob_9 ');
    submitDialog();
    expect(q('.dialog-error')?.textContent).toBe('Enter your current password.');
    type('#current-account-password', 'secret1');
    submitDialog();
    expect(handlers.onChangeUsername).toHaveBeenCalledWith('Bob_9', 'secret1');
    await Promise.resolve();
    await tick();
    flushSync();
    expect(q('#new-username')).toBeNull();
  });

  it('a failed password change keeps the dialog open showing the error property', async () => {
    const { q, type, submitDialog, handlers } = setup({ error: 'The current password is incorrect.' });
    ([...document.querySelectorAll('button')] as HTMLButtonElement[]).find((b) => b.textContent?.includes('Change password'))!.click();
    flushSync();
    type('#current-account-password', 'secret1');
    type('#new-account-password', 'abcde');
    submitDialog();
    expect(q('.dialog-error')?.textContent).toBe('New password must be 6–32 characters.');
    type('#new-account-password', 'abcdef');
    type('#confirm-account-password', 'abcdeg');
    submitDialog();
    expect(q('.dialog-error')?.textContent).toBe('New passwords do not match.');
    type('#confirm-account-password', 'abcdef');
    submitDialog();
    expect(handlers.onChangePassword).toHaveBeenCalledWith('secret1', 'abcdef');
    await Promise.resolve();
    await tick();
    flushSync();
    expect(q('#new-account-password')).not.toBeNull();
    expect(q('.dialog-error')?.textContent).toBe('The current password is incorrect.');
  });

  it('while an account change runs the change buttons are disabled; while signing out the log-out button', () => {
    const { all } = setup({ accountBusy: true, busy: true });
    const byText = (t: string) => all('button').find((b) => b.textContent?.includes(t)) as HTMLButtonElement;
    expect(byText('Change username').disabled).toBe(true);
    expect(byText('Change password').disabled).toBe(true);
    expect(byText('Logging out…').disabled).toBe(true);
  });
});
