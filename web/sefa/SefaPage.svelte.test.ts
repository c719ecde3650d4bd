// The own page in a DOM: a user without a profile, the website's display rule, profile text as
// text, and the editor's life around a save.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import SefaPage from './SefaPage.svelte';
import type { OwnProfile, ProfileInput } from './ProfileService';
import { ownProfile } from './testing';

const user = { username: 'ann', createdAt: 1_700_000_000 };

const profile = (patch: Partial<OwnProfile> = {}) => ownProfile({ nodeId: 'node-1', updatedAt: 1_710_000_000, ...patch });

interface Props {
  profile: OwnProfile | null;
  profileError: string | null;
  profileLoading: boolean;
  profileSaving: boolean;
  profileUnread?: boolean;
  onSaveProfile: (input: ProfileInput) => Promise<boolean>;
}

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

function setup(patch: Partial<Props> = {}) {
  const props = $state<Props & { user: typeof user }>({
    profile: null,
    profileError: null,
    profileLoading: false,
    profileSaving: false,
    onSaveProfile: vi.fn(async () => true),
    user,
    ...patch,
  });
  const target = document.createElement('div');
  document.body.append(target);
  mounted = mount(SefaPage, { target, props });
  flushSync();
  const button = (name: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === name) as HTMLButtonElement | undefined;
  const detail = (term: string) =>
    [...target.querySelectorAll('.sefa-details div')].find((row) => row.querySelector('dt')?.textContent === term)?.querySelector('dd') ?? null;
  return { props, target, button, detail };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
};

describe('SefaPage', () => {
  it('shows a user without a profile by user name, unpublished, with the prompts, and opens the editor on the user name', () => {
    const t = setup();
    expect(t.target.querySelector('.sefa-name')!.textContent).toBe('ann');
    expect(t.target.querySelector('.sefa-avatar')!.textContent!.trim()).toBe('A');
    expect(t.detail('Last updated')!.textContent).toBe('Not published yet');
    expect(t.target.textContent).toContain('Add a short description so people know what matters to you.');
    expect(t.target.textContent).toContain('Your public description will appear here once you add one.');
    expect(t.target.textContent).toContain('Make it yours');
    expect(t.detail('Website')).toBeNull();
    t.button('Edit profile')!.click();
    flushSync();
    expect((document.querySelector('[name="nickname"]') as HTMLInputElement).value).toBe('ann');
  });

  it('shows the loading card only while nothing is loaded yet', () => {
    const t = setup({ profileLoading: true });
    expect(t.target.textContent).toContain('Opening your public profile');
    expect(t.target.querySelector('.sefa-hero')).toBeNull();
    t.props.profile = profile();
    flushSync();
    expect(t.target.textContent).not.toContain('Opening your public profile');
    expect(t.button('Edit profile')!.disabled).toBe(true);
  });

  it.each<[string, string, { href: string; text: string } | null]>([
    ['a bare host as stored', 'https://example.org/', { href: 'https://example.org/', text: 'example.org' }],
    ['a path', 'http://example.org/ann/', { href: 'http://example.org/ann/', text: 'example.org/ann' }],
    ['a script address', 'javascript:alert(1)', null],
    ['another scheme', 'ftp://example.org/', null],
    ['an address with a user name', 'https://ann@example.org/', null],
  ])('shows the website %s by the display rule', (_name, website, link) => {
    const t = setup({ profile: profile({ website }) });
    const anchor = t.target.querySelector('a');
    if (!link) {
      expect(anchor).toBeNull();
      expect(t.detail('Website')).toBeNull();
      return;
    }
    expect(anchor!.getAttribute('href')).toBe(link.href);
    expect(anchor!.textContent).toBe(link.text);
    expect(anchor!.getAttribute('rel')).toBe('noopener noreferrer');
    expect(anchor!.getAttribute('target')).toBe('_blank');
  });

  it('shows every profile field as text', () => {
    const markup = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    const t = setup({
      profile: profile({ nickname: markup, headline: markup, status: markup, pronouns: markup, location: markup, description: `${markup}\nsecond line` }),
    });
    expect(t.target.querySelector('img')).toBeNull();
    expect(t.target.querySelector('b')).toBeNull();
    expect(t.target.querySelector('.sefa-name')!.textContent).toBe(markup);
    expect(t.detail('Pronouns')!.textContent).toBe(markup);
    expect(t.detail('Location')!.textContent).toBe(markup);
    const description = t.target.querySelector('.sefa-hero .sefa-description')!;
    expect(description.textContent!.trim()).toBe(`${markup}\nsecond line`);
    expect(description.classList.contains('sefa-prompt')).toBe(false);
  });

  it('reads "Saving…" while a save runs; the editor stays open on a refused save and closes on a stored one', async () => {
    let answer: (saved: boolean) => void = () => {};
    const onSaveProfile = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const t = setup({ profile: profile(), onSaveProfile });
    t.button('Edit profile')!.click();
    flushSync();
    document.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    flushSync();
    expect(onSaveProfile).toHaveBeenCalledTimes(1);
    t.props.profileSaving = true;
    flushSync();
    const edit = [...t.target.querySelectorAll('button')].find((b) => b.classList.contains('sefa-edit'))!;
    expect(edit.textContent!.trim()).toBe('Saving…');
    expect(edit.disabled).toBe(true);
    t.props.profileSaving = false;
    t.props.profileError = 'An online Public Dovn with available space is required to save your profile.';
    answer(false);
    await settle();
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    expect(document.querySelector('[role="dialog"] [role="alert"]')!.textContent).toBe(
      'An online Public Dovn with available space is required to save your profile.',
    );
    document.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    answer(true);
    await settle();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it('warns in the editor that a save cannot keep the images while the published profile is unread', () => {
    const t = setup({ profileError: 'The selected Dovn could not be reached. Dovn request failed (500).', profileUnread: true });
    t.button('Edit profile')!.click();
    flushSync();
    expect(document.querySelector('[role="dialog"] [role="note"]')!.textContent).toBe(
      'Your published profile could not be read. Saving now publishes a new profile without its earlier avatar and banner.',
    );
    t.button('Cancel')!.click();
    t.props.profileUnread = false;
    flushSync();
    t.button('Edit profile')!.click();
    flushSync();
    expect(document.querySelector('[role="dialog"] [role="note"]')).toBeNull();
  });

  it('tints the page by the accent, violet when there is none', () => {
    const t = setup({ profile: profile({ accentColor: 'ocean' }) });
    expect(t.target.querySelector('.sefa-page')!.getAttribute('data-accent')).toBe('ocean');
    t.props.profile = profile();
    flushSync();
    expect(t.target.querySelector('.sefa-page')!.getAttribute('data-accent')).toBe('violet');
  });
});
