// Identifiers made in the page. Canvas elements and media get random version-4 UUIDs; the
// browser library gives workspaces and objects time-ordered version-7 UUIDs, like the store.

type RandomFill = (bytes: Uint8Array) => Uint8Array;

function hex(bytes: Uint8Array): string {
  let out = '';
  for (const byte of bytes) out += byte.toString(16).padStart(2, '0');
  return `${out.slice(0, 8)}-${out.slice(8, 12)}-${out.slice(12, 16)}-${out.slice(16, 20)}-${out.slice(20)}`;
}

function defaultFill(): RandomFill {
  const source = globalThis.crypto;
  if (source && typeof source.getRandomValues === 'function') return (bytes) => source.getRandomValues(bytes);
  // Uniqueness, not secrecy, is all an element identifier needs.
  return (bytes) => {
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = Math.floor(Math.random() * 256);
    return bytes;
  };
}

/** A version-4 UUID from 16 random bytes. */
export function uuidV4(fill: RandomFill = defaultFill()): string {
  const bytes = fill(new Uint8Array(16));
  bytes[6] = 0x40 | (bytes[6] & 0x0f);
  bytes[8] = 0x80 | (bytes[8] & 0x3f);
  return hex(bytes);
}

/** A version-7 UUID: 48 bits of Unix milliseconds, then random bits. */
export function uuidV7(nowMs: number = Date.now(), fill: RandomFill = defaultFill()): string {
  const bytes = fill(new Uint8Array(16));
  let time = Math.max(0, Math.floor(nowMs));
  for (let i = 5; i >= 0; i -= 1) {
    bytes[i] = time % 256;
    time = Math.floor(time / 256);
  }
  bytes[6] = 0x70 | (bytes[6] & 0x0f);
  bytes[8] = 0x80 | (bytes[8] & 0x3f);
  return hex(bytes);
}

/**
 * A new canvas element or media identifier. `randomUUID` exists only in secure contexts; the
 * fallback must still be a UUID, since the desktop store refuses any other media identifier.
 */
export function createElementId(): string {
  const source = globalThis.crypto as (Crypto & { randomUUID?: () => string }) | undefined;
  if (source && typeof source.randomUUID === 'function') {
    try {
      return source.randomUUID();
    } catch {
      // Falls through to the byte-built form.
    }
  }
  return uuidV4();
}

export const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
