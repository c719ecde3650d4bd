// The page's twin of the backend's password proof, for the browser form only: inside the shell the
// backend derives the proof itself.

export const PROOF_SALT_PREFIX = 'ternobaulta:quiltmark:k7:';
export const PROOF_ITERATIONS = 600_000;

function base64url(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** PBKDF2-HMAC-SHA-256 of the password, salted with the prefix and the normalised user name. */
export async function passwordProof(username: string, password: string): Promise<string> {
  const encoder = new TextEncoder();
  const secret = encoder.encode(password);
  const salt = encoder.encode(PROOF_SALT_PREFIX + username.trim().toLowerCase());
  try {
    const key = await crypto.subtle.importKey('raw', secret, 'PBKDF2', false, ['deriveBits']);
    const bits = new Uint8Array(
      await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: PROOF_ITERATIONS }, key, 256),
    );
    const proof = base64url(bits);
    bits.fill(0);
    return proof;
  } finally {
    secret.fill(0);
  }
}
