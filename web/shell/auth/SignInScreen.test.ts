// The sign-in screen mounted in a DOM: what it hands on, what it refuses, and its busy state.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import SignInScreen from './SignInScreen.svelte';
import type { AuthSnapshot } from './types';

type Phase = AuthSnapshot['phase'];

function setup(phase: Phase = 'anonymous', error: string | null = null) {
  const snapshot: AuthSnapshot = { phase, user: null, error };
  const onAuthenticate = vi.fn(async () => true);
  const onSeedAuthenticate = vi.fn(async () => true);
  const onClearError = vi.fn();
  const target = document.createElement('div');
  document.body.append(target);
  const component = mount(SignInScreen, {
    target,
    props: {
      snapshot,
      onAuthenticate,
      onSeedAuthenticate,
      onClearError,
      platform: 'desktop',
    },
  });
  flushSync();
  const q = <T extends Element>(s: string) => target.querySelector(s) as T | null;
  const field = (label: string) =>
    [...target.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent?.trim() === label)?.querySelector('input, textarea') as
      | HTMLInputElement
      | HTMLTextAreaElement
      | undefined;
  const type = (label: string, value: string) => {
    const el = field(label)!;
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const submit = () => {
    q<HTMLFormElement>('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    flushSync();
  };
  const click = (text: string) => {
    const button = [...target.querySelectorAll('button')].find((b) => b.textContent?.includes(text))!;
    button.click();
    flushSync();
  };
  const alert = () => q('[role=alert]')?.textContent?.trim() ?? null;
  return { component, target, q, field, type, submit, click, alert, onAuthenticate, onSeedAuthenticate, onClearError };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('SignInScreen', () => {
  it('shows the waiting view while checking, and the form otherwise', () => {
    const checking = setup('checking');
    expect(checking.q('.session-check')?.textContent).toContain('Opening your space');
    expect(checking.q('form')).toBeNull();
    unmount(checking.component);
    const failed = setup('anonymous', 'The authentication service could not be reached.');
    expect(failed.q('#auth-title')?.textContent).toBe('Welcome to Trelvo');
    expect(failed.alert()).toBe('The authentication service could not be reached.');
    expect(failed.q('.security-note')?.textContent).toContain('Your session key stays in secure system storage.');
  });

  it('hands on a trimmed name with its capital and the untrimmed password', () => {
    const s = setup();
    s.type('Username', '  Alice ');
    s.type('Password', ' secret1 ');
    s.submit();
    expect(s.onAuthenticate).toHaveBeenCalledWith('login', 'Alice', ' secret1 ');
  });

  it('refuses a bad name before anything is sent and marks the field', () => {
    const s = setup();
    s.type('Username', 'al_');
    s.type('Password', 'secret1');
    s.submit();
    expect(s.alert()).toBe('Use 3–32 letters, numbers, or inner underscores.');
    expect(s.field('Username')!.getAttribute('aria-invalid')).toBe('true');
    expect(s.onAuthenticate).not.toHaveBeenCalled();
    s.type('Username', 'alice');
    expect(s.alert()).toBeNull();
    expect(s.onClearError).toHaveBeenCalled();
  });

  it('switching from register to login empties the confirmation but keeps the password', () => {
    const s = setup();
    s.click('Register');
    expect(s.q('#auth-title')?.textContent).toBe('Create your account');
    s.type('Username', 'alice');
    s.type('Password', 'secret1');
    s.type('Confirm password', 'secret2');
    s.submit();
    expect(s.alert()).toBe('Passwords do not match.');
    s.click('Log in');
    s.click('Register');
    expect((s.field('Confirm password') as HTMLInputElement).value).toBe('');
    expect((s.field('Password') as HTMLInputElement).value).toBe('secret1');
  });

  it('the seed way normalises the phrase and going back keeps the typed texts', () => {
    const s = setup();
    s.type('Username', 'alice');
    s.click('Sign in with a seed');
    expect(s.q('#auth-title')?.textContent).toBe('Sign in with your seed');
    s.type('Seed phrase', '0A1B2C3D 4E5F6071 8293A4B5');
    s.submit();
    expect(s.alert()).toBe('Enter all 8 groups from your seed.');
    s.type('Seed phrase', 'AAAAAAAA  BBBBBBBB CCCCCCCC DDDDDDDD\nEEEEEEEE FFFFFFFF 00000000 11111111');
    s.submit();
    expect(s.onSeedAuthenticate).toHaveBeenCalledWith('aaaaaaaa bbbbbbbb cccccccc dddddddd eeeeeeee ffffffff 00000000 11111111');
    s.click('Back to password');
    expect((s.field('Username') as HTMLInputElement).value).toBe('alice');
  });

  it('while submitting every control is disabled and the button shows the busy text', () => {
    const s = setup('submitting');
    const controls = [...s.target.querySelectorAll('button, input, textarea')] as (HTMLButtonElement | HTMLInputElement)[];
    expect(controls.length).toBeGreaterThan(4);
    expect(controls.every((c) => c.disabled)).toBe(true);
    expect(s.q('button.submit')?.textContent).toContain('Signing in…');
    s.submit();
    expect(s.onAuthenticate).not.toHaveBeenCalled();
  });

  // The form asks for the name field's focus at the next frame when the mode switches. That frame
  // can come late (the page may draw none while code loads), and it must not pull the focus back
  // from a field the user has moved to or typed in since.
  it.each([
    { since: 'nothing', focused: 'Username' },
    { since: 'moved', focused: 'Password' },
    { since: 'typed', focused: 'Password' },
  ])('a late focus request after the mode switch, with $since done since, leaves the focus in $focused', ({ since, focused }) => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
    vi.stubGlobal('cancelAnimationFrame', (id: number) => (frames[id - 1] = () => {}));
    try {
      const s = setup();
      // Typing in a field that had the focus before the switch, with no move since, also counts.
      if (since === 'typed') s.field('Password')!.focus();
      s.click('Register');
      if (since === 'moved') s.field('Password')!.focus();
      if (since !== 'nothing') s.type('Password', 'secre');
      for (const frame of frames.splice(0)) frame(performance.now());
      flushSync();
      expect(document.activeElement).toBe(s.field(focused));
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
