// The change dialog's own checks, run before the panel hands anything on.
import { codePointLength, isValidUsername, USERNAME_RULE } from '../auth/checks';

export type AccountChangeMode = 'username' | 'password';

export type AccountChange =
  | { kind: 'username'; newUsername: string; currentPassword: string }
  | { kind: 'password'; currentPassword: string; newPassword: string; confirmPassword: string };

export interface AccountChangeFields {
  newUsername: string;
  currentPassword: string;
  newPassword: string;
  confirmPassword: string;
}

export type AccountChangeCheck =
  | { ok: true; change: AccountChange }
  | { ok: false; message: string; focusUsername: boolean };

export const ENTER_CURRENT_PASSWORD = 'Enter your current password.';
export const NEW_PASSWORD_RULE = 'New password must be 6–32 characters.';
export const NEW_PASSWORDS_DIFFER = 'New passwords do not match.';

export function checkAccountChange(mode: AccountChangeMode, fields: AccountChangeFields): AccountChangeCheck {
  if (mode === 'username') {
    const newUsername = fields.newUsername.trim();
    if (!isValidUsername(newUsername)) return { ok: false, message: USERNAME_RULE, focusUsername: true };
    if (fields.currentPassword.length === 0) return { ok: false, message: ENTER_CURRENT_PASSWORD, focusUsername: false };
    return { ok: true, change: { kind: 'username', newUsername, currentPassword: fields.currentPassword } };
  }
  if (fields.currentPassword.length === 0) return { ok: false, message: ENTER_CURRENT_PASSWORD, focusUsername: false };
  // Code points, as the backend counts: an emoji is one character, not two.
  const count = codePointLength(fields.newPassword);
  if (count < 6 || count > 32) return { ok: false, message: NEW_PASSWORD_RULE, focusUsername: false };
  if (fields.confirmPassword !== fields.newPassword) return { ok: false, message: NEW_PASSWORDS_DIFFER, focusUsername: false };
  return {
    ok: true,
    change: {
      kind: 'password',
      currentPassword: fields.currentPassword,
      newPassword: fields.newPassword,
      confirmPassword: fields.confirmPassword,
    },
  };
}
