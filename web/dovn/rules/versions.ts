// The two version tests of the node screens. They differ on purpose: separate spaces came with
// 0.1.0 and its betas do not count, while content moves accept any suffix after 0.2.6.

const MOVE_VERSION = /^(\d+)\.(\d+)\.(\d+)(?:$|[-+.])/;
const SPACES_VERSION = /^(\d+)\.(\d+)(?:$|\.)/;

/** Node software 0.2.6 or later, as content moves need on both sides. */
export function supportsContentMove(appVersion: unknown): boolean {
  if (typeof appVersion !== 'string') return false;
  const match = MOVE_VERSION.exec(appVersion);
  if (!match) return false;
  const [major, minor, patch] = match.slice(1).map(Number);
  return major > 0 || minor > 2 || (minor === 2 && patch >= 6);
}

/** Node software 0.1.0 or later, which keeps a private and a public space apart. */
export function supportsSpaces(appVersion: unknown): boolean {
  if (typeof appVersion !== 'string') return false;
  const match = SPACES_VERSION.exec(appVersion);
  if (!match) return false;
  const [major, minor] = match.slice(1).map(Number);
  return major > 0 || minor >= 1;
}
