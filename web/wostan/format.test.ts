import { describe, expect, it } from 'vitest';
import { formatBytes, percentOf, presence, relativeTime, rowActions } from './format';
import type { AdminUser } from './types';

const user = (patch: Partial<AdminUser>): AdminUser => ({
  activeSessions: 0, createdAt: 0, id: 'AAAAAAAAAAAAAAAAAAAAAA', lastSeenAt: 0, online: false, role: 'user', status: 'active', username: 'mia', ...patch,
});

describe('formats', () => {
  it.each([
    [999, '999 B'],
    [1_000, '1 KB'],
    [1_499, '1.5 KB'],
    [1_500_000, '1.5 MB'],
    [2_340_000_000, '2.3 GB'],
    [1e12, '1 TB'],
    [null, 'Unavailable'],
  ])('bytes %s read %s', (n, text) => expect(formatBytes(n)).toBe(text));

  const now = 1_700_000_000_000;
  it.each([
    [0, 'Never'],
    [now / 1000 - 59, 'Just now'],
    [now / 1000 - 120, '2m ago'],
    [now / 1000 - 3_600, '1h ago'],
    [now / 1000 - 2 * 86_400, '2d ago'],
    [now / 1000 + 30, 'Just now'],
  ])('%s seconds read %s', (at, text) => expect(relativeTime(at, now)).toBe(text));

  it.each([
    [5, 0, 100, 'a ceiling of 0 divides by 1 and is clamped'],
    [0.5, 0, 50, 'a ceiling of 0 divides by 1'],
    [150, 100, 100, 'above the ceiling'],
    [25, 100, 25, 'a share'],
  ])('%s of %s is %s %% (%s)', (value, ceiling, p) => expect(percentOf(value, ceiling)).toBe(p));
});

describe('rows', () => {
  it.each([
    [{ status: 'erasing' }, 'Erasing…', { note: 'Queued' }],
    [{ role: 'superadmin' }, 'Active', { note: 'Protected' }],
    [{ status: 'suspended' }, 'Banned', { actions: ['unban', 'reset-seed', 'erase'] }],
    [{}, 'Active', { actions: ['ban', 'reset-seed', 'erase'] }],
    [{ online: true, status: 'erasing' }, 'Online', { note: 'Queued' }],
    [{ status: 'pending' }, 'Pending', { actions: ['ban', 'reset-seed', 'erase'] }],
  ])('%j reads %s', (patch, text, actions) => {
    expect(presence(user(patch)).text).toBe(text);
    expect(rowActions(user(patch))).toEqual(actions);
  });
});
