import { describe, expect, it } from 'vitest';
import { checkAccountChange, type AccountChangeFields } from './accountChange';

const fields: AccountChangeFields = { newUsername: 'alice', currentPassword: 'secret1', newPassword: 'secret2', confirmPassword: 'secret2' };
const NAME = 'Username must be 3–32 characters using letters, numbers, or inner underscores.';

describe('checkAccountChange', () => {
  it.each<[string, 'username' | 'password', Partial<AccountChangeFields>, unknown]>([
    ['a one-character name', 'username', { newUsername: 'a' }, { ok: false, message: NAME, focusUsername: true }],
    ['a two-character name', 'username', { newUsername: 'ab' }, { ok: false, message: NAME, focusUsername: true }],
    ['a leading underscore', 'username', { newUsername: '_bob' }, { ok: false, message: NAME, focusUsername: true }],
    ['a trailing underscore', 'username', { newUsername: 'bob_' }, { ok: false, message: NAME, focusUsername: true }],
    ['the name is checked before the password', 'username', { newUsername: 'ab', currentPassword: '' }, { ok: false, message: NAME, focusUsername: true }],
    ['a valid name with spaces is handed on trimmed, capitals kept', 'username', { newUsername: '  Bob_9 ' }, { ok: true, change: { kind: 'username', newUsername: 'Bob_9', currentPassword: 'secret1' } }],
    ['no current password for a name change', 'username', { currentPassword: '' }, { ok: false, message: 'Enter your current password.', focusUsername: false }],
    ['no current password comes first', 'password', { currentPassword: '', newPassword: 'abc' }, { ok: false, message: 'Enter your current password.', focusUsername: false }],
    ['a 5-character new password', 'password', { newPassword: 'abcde', confirmPassword: 'abcde' }, { ok: false, message: 'New password must be 6–32 characters.', focusUsername: false }],
    ['a 33-character new password', 'password', { newPassword: 'a'.repeat(33), confirmPassword: 'a'.repeat(33) }, { ok: false, message: 'New password must be 6–32 characters.', focusUsername: false }],
    // 20 emoji are 20 characters for the backend, 40 UTF-16 units for the page.
    ['20 emoji pass as 20 characters', 'password', { newPassword: '😀'.repeat(20), confirmPassword: '😀'.repeat(20) }, { ok: true, change: { kind: 'password', currentPassword: 'secret1', newPassword: '😀'.repeat(20), confirmPassword: '😀'.repeat(20) } }],
    ['3 emoji are too short', 'password', { newPassword: '😀'.repeat(3), confirmPassword: '😀'.repeat(3) }, { ok: false, message: 'New password must be 6–32 characters.', focusUsername: false }],
    ['a differing confirmation', 'password', { confirmPassword: 'secret3' }, { ok: false, message: 'New passwords do not match.', focusUsername: false }],
    ['a valid change', 'password', {}, { ok: true, change: { kind: 'password', currentPassword: 'secret1', newPassword: 'secret2', confirmPassword: 'secret2' } }],
  ])('%s', (_label, mode, change, expected) => {
    expect(checkAccountChange(mode, { ...fields, ...change })).toEqual(expected);
  });
});
