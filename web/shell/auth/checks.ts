// The input rules the page applies before anything is sent. Lengths are counted in code points,
// as the backend counts them, never in UTF-16 units.

export const PASSWORD_MAX_BYTES = 256;
export const NEW_PASSWORD_MAX = 32;
export const PASSWORD_MAX = 128;
export const PASSWORD_MIN = 6;

export const USERNAME_RULE = 'Username must be 3–32 characters using letters, numbers, or inner underscores.';
export const SEED_INCOMPLETE = 'Enter the complete seed phrase.';

export function passwordRuleMessage(newPassword: boolean): string {
  return `Password must be 6–${newPassword ? NEW_PASSWORD_MAX : PASSWORD_MAX} characters.`;
}

export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

/** True when the password's code-point count lies within 6 and the rule's limit. */
export function passwordLengthOk(password: string, newPassword: boolean): boolean {
  const count = codePointLength(password);
  return count >= PASSWORD_MIN && count <= (newPassword ? NEW_PASSWORD_MAX : PASSWORD_MAX);
}

/** The full password rule: code points within the limits and at most 256 bytes of UTF-8. */
export function checkPassword(password: string, newPassword: boolean): void {
  const bytes = new TextEncoder().encode(password).length;
  if (!passwordLengthOk(password, newPassword) || bytes > PASSWORD_MAX_BYTES) {
    throw new Error(passwordRuleMessage(newPassword));
  }
}

const USERNAME_PATTERN = /^[a-z0-9](?:[a-z0-9_]{1,30})[a-z0-9]$/;

/** The user-name rule on the trimmed name, without regard to ASCII case. */
export function isValidUsername(name: string): boolean {
  const trimmed = name.trim();
  // Only ASCII letters fold here: a non-ASCII letter must fail, not become one by lower-casing.
  return USERNAME_PATTERN.test(trimmed.replace(/[A-Z]/g, (c) => c.toLowerCase()));
}

/** Throws the user-name sentence when the name breaks the rule. The name sent stays as given. */
export function checkUsername(name: string): void {
  if (!isValidUsername(name)) throw new Error(USERNAME_RULE);
}

const SEED_PATTERN = /^[0-9a-f]{8}(?: [0-9a-f]{8}){7}$/;

/** The seed as one lower-case line of eight groups of eight hex digits, or null. */
export function normalizeSeedPhrase(text: string): string | null {
  const normal = text.trim().toLowerCase().split(/\s+/).filter(Boolean).join(' ');
  return SEED_PATTERN.test(normal) ? normal : null;
}
