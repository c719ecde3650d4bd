/**
 * Base64url of the text's UTF-8 bytes, without padding: the form of the raw-body commands' text
 * headers. `btoa` alone takes only Latin-1 text, so the bytes are mapped one by one first.
 */
export function headerText(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The message time as a file-name label: ISO 8601 UTC with "-" for "." and ":", "_" for "T". */
export function dateLabel(createdAt: number): string {
  return new Date(createdAt).toISOString().replace(/[.:]/g, '-').replace('T', '_');
}

export const CHUNK_BYTES = 4_194_304;

/** Sends a blob slice by slice, reading one slice at a time; `always` sends one empty chunk for 0 bytes. */
export async function writeInSlices(blob: Blob, always: boolean, write: (bytes: Uint8Array, offset: number) => Promise<unknown>): Promise<void> {
  if (blob.size === 0) {
    if (always) await write(new Uint8Array(0), 0);
    return;
  }
  for (let offset = 0; offset < blob.size; offset += CHUNK_BYTES) {
    const bytes = new Uint8Array(await blob.slice(offset, offset + CHUNK_BYTES).arrayBuffer());
    await write(bytes, offset);
  }
}
