import { describe, expect, it } from 'vitest';
import { inviteExpiry, inviteSummary, spaceHue, spaceInitials, usedShare } from './format';

describe('space screen formats', () => {
  it.each([
    ['design circle', 'DC'],
    ['  Design   circle  friends', 'DC'],
    ['solo', 'S'],
    ['', ''],
  ])('initials of "%s" are "%s"', (name, initials) => expect(spaceInitials(name)).toBe(initials));

  it('gives one space one hue in 142..195, and different ids usually different ones', () => {
    const ids = Array.from({ length: 50 }, (_, i) => `7c9e6679-7425-40de-944b-e07fc1f90a${String(i).padStart(2, '0')}`);
    const hues = ids.map(spaceHue);
    expect(hues.every((h) => h >= 142 && h <= 195)).toBe(true);
    expect(spaceHue(ids[0])).toBe(hues[0]);
    expect(new Set(hues).size).toBeGreaterThan(10);
    // A long id overflows 32 bits: the hash is signed and still lands in range.
    expect(spaceHue('z'.repeat(400))).toBeGreaterThanOrEqual(142);
  });

  it.each([
    [null, 'Never expires'],
    [1_000 + 90 * 60, '1d remaining'],
    [1_000, 'Expires today'],
    [900, 'Expires today'],
    [1_000 + 7 * 86400, '7d remaining'],
  ])('an invite expiring at %s reads "%s"', (expiresAt, text) => expect(inviteExpiry(expiresAt, 1_000_000)).toBe(text));

  it('counts uses against a limit only when there is one', () => {
    expect(inviteSummary({ id: 'i', uses: 3, maxUses: 10, expiresAt: 1000 + 6.5 * 86400 }, 1_000_000)).toBe('7d remaining · 3/10 uses');
    expect(inviteSummary({ id: 'i', uses: 0, maxUses: 0, expiresAt: null })).toBe('Never expires · 0 uses');
    expect(inviteSummary({ id: 'i', uses: 1, maxUses: 0, expiresAt: null })).toBe('Never expires · 1 use');
    expect(inviteSummary({ id: 'i', uses: 1, maxUses: 1, expiresAt: null })).toBe('Never expires · 1/1 uses');
  });

  it('fills a meter to at most 100 and leaves it empty without a limit', () => {
    expect(usedShare(5, 0)).toBe(0);
    expect(usedShare(50, 100)).toBe(50);
    expect(usedShare(500, 100)).toBe(100);
  });
});
