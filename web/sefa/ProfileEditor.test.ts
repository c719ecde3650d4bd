// The editor in a DOM: what it refuses before anything is sent, what it sends for each image
// choice, and that a running save cannot be closed under it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ProfileEditor from './ProfileEditor.svelte';
import { fieldProblem, type ProfileFields } from './profileEditorRules';
import type { ProfileInput } from './ProfileService';

const blank: ProfileFields = { nickname: 'ann', headline: '', status: '', pronouns: '', location: '', website: '', description: '' };

describe('the fields the editor refuses, first failure first', () => {
  it.each<[string, Partial<ProfileFields>, string | null]>([
    ['a plain nickname', {}, null],
    ['a nickname of spaces', { nickname: '   ' }, 'Nickname must be 1–64 characters.'],
    ['a nickname of 65', { nickname: 'n'.repeat(65) }, 'Nickname must be 1–64 characters.'],
    ['64 with blanks around', { nickname: `  ${'n'.repeat(64)}  ` }, null],
    ['the nickname before the description', { nickname: '', description: 'd'.repeat(281) }, 'Nickname must be 1–64 characters.'],
    ['a description of 281', { description: 'd'.repeat(281) }, 'Description must be 280 characters or less.'],
    ['the description before the headline', { description: 'd'.repeat(281), headline: 'h'.repeat(121) }, 'Description must be 280 characters or less.'],
    ['a headline of 121', { headline: 'h'.repeat(121) }, 'Headline must be 120 characters or less.'],
    ['pronouns before the location', { pronouns: 'p'.repeat(49), location: 'l'.repeat(81) }, 'Pronouns must be 48 characters or less.'],
    ['a location of 81', { location: 'l'.repeat(81) }, 'Location must be 80 characters or less.'],
    ['a status of 101', { status: 's'.repeat(101) }, 'Status must be 100 characters or less.'],
    ['a website of spaces', { website: '   ' }, null],
    ['a bare host without scheme', { website: 'example.org' }, 'Website must start with https:// or http://.'],
    ['another scheme', { website: 'javascript:alert(1)' }, 'Website must start with https:// or http://.'],
    ['a user name in the address', { website: 'https://ann:pw@example.org' }, 'Website must start with https:// or http://.'],
    ['a website of 201', { website: `https://example.org/${'a'.repeat(181)}` }, 'Website must be 200 characters or less.'],
    ['an https address', { website: 'https://example.org' }, null],
  ])('%s', (_name, patch, problem) => {
    expect(fieldProblem({ ...blank, ...patch })).toBe(problem);
  });
});

interface Setup {
  avatarUrl?: string | null;
  bannerUrl?: string | null;
  busy?: boolean;
  error?: string | null;
}

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

function setup(options: Setup = {}) {
  const onSubmit = vi.fn<(input: ProfileInput) => void>();
  const onCancel = vi.fn();
  const target = document.createElement('div');
  document.body.append(target);
  mounted = mount(ProfileEditor, {
    target,
    props: {
      accentColor: null,
      avatarUrl: options.avatarUrl ?? null,
      bannerUrl: options.bannerUrl ?? null,
      description: '',
      headline: '',
      location: '',
      nickname: 'ann',
      pronouns: '',
      status: '',
      website: '',
      busy: options.busy ?? false,
      error: options.error ?? null,
      onCancel,
      onSubmit,
    },
  });
  flushSync();
  const button = (name: string) =>
    [...target.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name) as HTMLButtonElement | undefined;
  const field = (name: string) => target.querySelector(`[name="${name}"]`) as HTMLInputElement;
  const type = (name: string, value: string) => {
    field(name).value = value;
    field(name).dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const choose = (kind: 'Avatar' | 'Banner', file: File) => {
    const picker = target.querySelector(`input[aria-label="${kind} image file"]`) as HTMLInputElement;
    Object.defineProperty(picker, 'files', { value: [file], configurable: true });
    picker.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
  };
  const submit = () => {
    target.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    flushSync();
  };
  const alert = () => target.querySelector('[role="alert"]')?.textContent?.trim() ?? null;
  const previews = () => [...target.querySelectorAll('img')].map((img) => img.getAttribute('alt'));
  return { target, onSubmit, onCancel, button, field, type, choose, submit, alert, previews };
}

const image = (bytes: number, type = 'image/png', name = 'a.png') => new File([new Uint8Array(bytes)], name, { type });

describe('ProfileEditor', () => {
  it('shows the nickname rule for a nickname of spaces and sends nothing', () => {
    const t = setup();
    t.type('nickname', '    ');
    t.submit();
    expect(t.alert()).toBe('Nickname must be 1–64 characters.');
    expect(t.onSubmit).not.toHaveBeenCalled();
  });

  it('sends the trimmed texts, the accent, and nothing for images left alone', () => {
    const t = setup({ avatarUrl: 'blob:kept-avatar' });
    t.type('nickname', '  Ann  ');
    t.type('website', '   ');
    t.type('description', ' line one\nline two ');
    t.button('Ocean')!.click();
    flushSync();
    expect(t.button('Ocean')!.getAttribute('aria-pressed')).toBe('true');
    t.submit();
    const input = t.onSubmit.mock.calls[0][0];
    expect(input).toEqual({ accentColor: 'ocean', nickname: 'Ann', headline: '', status: '', pronouns: '', location: '', website: '', description: 'line one\nline two' });
    expect('avatar' in input).toBe(false);
    expect('banner' in input).toBe(false);
  });

  it.each<[string, (t: ReturnType<typeof setup>) => void, 'file' | null | undefined]>([
    ['choose then Remove sends null', (t) => { t.choose('Avatar', image(10)); t.button('Remove avatar')!.click(); }, null],
    ['removing the current one sends null', (t) => t.button('Remove avatar')!.click(), null],
    ['a new one sends the file', (t) => t.choose('Avatar', image(10)), 'file'],
    ['too large a file after nothing leaves it absent', (t) => t.choose('Avatar', image(5 * 1_048_576)), undefined],
  ])('%s', (_name, act, sent) => {
    const t = setup({ avatarUrl: 'blob:current-avatar' });
    act(t);
    flushSync();
    t.submit();
    const input = t.onSubmit.mock.calls[0][0];
    if (sent === 'file') expect(input.avatar).toBeInstanceOf(File);
    else expect(input.avatar).toBe(sent);
    expect('avatar' in input).toBe(sent !== undefined);
  });

  it('refuses a 5 MB avatar and a PDF banner, keeping the earlier choice', () => {
    const t = setup({ bannerUrl: 'blob:current-banner' });
    const first = image(1_000, 'image/jpeg', 'first.jpg');
    t.choose('Avatar', first);
    expect(t.previews()).toContain('New avatar preview');
    t.choose('Avatar', image(5 * 1_048_576));
    expect(t.alert()).toBe('Avatar must be 4 MB or smaller.');
    expect(t.previews()).toContain('New avatar preview');
    t.choose('Banner', image(1_000, 'application/pdf', 'cv.pdf'));
    expect(t.alert()).toBe('Banner must be an image.');
    expect(t.previews()).toContain('Current banner');
    t.submit();
    expect(t.onSubmit.mock.calls[0][0].avatar).toBe(first);
    expect('banner' in t.onSubmit.mock.calls[0][0]).toBe(false);
  });

  it('shows the initial of the nickname field without an avatar, and "?" when it is empty', () => {
    const t = setup();
    expect(t.target.querySelector('.sefa-editor-avatar')!.textContent!.trim()).toBe('A');
    expect(t.button('Remove avatar')).toBeUndefined();
    t.type('nickname', '');
    expect(t.target.querySelector('.sefa-editor-avatar')!.textContent!.trim()).toBe('?');
  });

  it('caps the description at 280 and counts it against the limit', () => {
    const t = setup();
    expect(t.field('description').getAttribute('maxlength')).toBe('280');
    t.type('description', 'd'.repeat(280));
    expect(t.target.textContent).toContain('280/280');
    for (const [name, limit] of [['nickname', 64], ['headline', 120], ['status', 100], ['pronouns', 48], ['location', 80], ['website', 200]] as const) {
      expect(t.field(name).getAttribute('maxlength')).toBe(String(limit));
    }
  });

  it('while saving, Cancel, the close button, Escape and submit do nothing, and every field is off', () => {
    const t = setup({ busy: true, error: 'older failure' });
    for (const name of ['Cancel', 'Close', 'Saving…']) {
      const b = t.button(name)!;
      expect(b.disabled).toBe(true);
      b.click();
    }
    t.target.querySelector('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    t.submit();
    expect(t.onCancel).not.toHaveBeenCalled();
    expect(t.onSubmit).not.toHaveBeenCalled();
    expect((t.target.querySelector('fieldset') as HTMLFieldSetElement).disabled).toBe(true);
  });

  it('closes on Escape when idle and shows the state error when it has none of its own', () => {
    const t = setup({ error: 'Profile storage is unavailable.' });
    expect(document.activeElement).toBe(t.field('nickname'));
    expect(t.alert()).toBe('Profile storage is unavailable.');
    t.type('nickname', '');
    t.submit();
    expect(t.alert()).toBe('Nickname must be 1–64 characters.');
    t.target.querySelector('[role="dialog"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(t.onCancel).toHaveBeenCalledTimes(1);
  });
});
