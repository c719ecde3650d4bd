// The desktop form: one IPC command per operation. Media travels in 4 MiB raw-body chunks, one
// call at a time, with the identifiers in unpadded base64url headers, and is read back as raw
// bytes.

import { shellInvoke, shellInvokeBytes, type InvokeBytesFunction, type InvokeFunction } from '../../shell/gateways';
import {
  normalizeLibraryListing,
  normalizeObjectRecord,
  normalizeWorkspaceRecord,
  readStoredCanvasDocument,
  serializeCanvasDocument,
  serializeObjectDocument,
  type CanvasDocument,
  type LibraryListing,
  type ObjectDocument,
  type ObjectRecord,
  type WorkspaceRecord,
} from '../model';
import type { WorkspaceGateway } from './WorkspaceGateway';

export const MEDIA_CHUNK_BYTES = 4 * 1024 * 1024;

/** The UTF-8 bytes of a text in base64url without padding, as the raw-body headers carry text. */
export function base64UrlHeader(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** A read chunk as bytes: the command answers a JSON array of byte values, a bridge may give bytes. */
export function chunkBytes(answer: unknown): Uint8Array | null {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength);
  if (Array.isArray(answer)) {
    const bytes = new Uint8Array(answer.length);
    for (let i = 0; i < answer.length; i += 1) {
      const value = answer[i];
      if (typeof value !== 'number' || !Number.isInteger(value) || value < 0 || value > 255) return null;
      bytes[i] = value;
    }
    return bytes;
  }
  return null;
}

function storedSize(answer: unknown): number {
  return typeof answer === 'number' && Number.isFinite(answer) && answer > 0 ? answer : 0;
}

export class WorkspaceDesktopGateway implements WorkspaceGateway {
  readonly platform = 'desktop' as const;
  readonly #invoke: InvokeFunction;
  readonly #invokeBytes: InvokeBytesFunction;

  /** A test's own invoke also serves the media reads unless it passes a bytes reader too. */
  constructor(invoke: InvokeFunction = shellInvoke, invokeBytes?: InvokeBytesFunction) {
    this.#invoke = invoke;
    this.#invokeBytes =
      invokeBytes ?? (invoke === shellInvoke ? shellInvokeBytes : async (command, args) => chunkBytes(await invoke(command, args)));
  }

  async listWorkspaces(): Promise<LibraryListing> {
    return normalizeLibraryListing(await this.#invoke('list_workspaces'));
  }

  async createWorkspace(name: string): Promise<WorkspaceRecord> {
    return normalizeWorkspaceRecord(await this.#invoke('create_workspace', { name }));
  }

  async deleteWorkspace(workspaceId: string): Promise<void> {
    await this.#invoke('delete_workspace', { workspaceId });
  }

  async openWorkspace(workspaceId: string): Promise<WorkspaceRecord> {
    return normalizeWorkspaceRecord(await this.#invoke('open_workspace', { workspaceId }));
  }

  async createObject(workspaceId: string, title: string): Promise<ObjectRecord> {
    return normalizeObjectRecord(await this.#invoke('create_object', { workspaceId, title }));
  }

  async deleteObject(workspaceId: string, objectId: string): Promise<void> {
    await this.#invoke('delete_object', { objectId, workspaceId });
  }

  async updateObjectDocument(workspaceId: string, objectId: string, document: ObjectDocument): Promise<ObjectRecord> {
    const documentJson = serializeObjectDocument(document);
    return normalizeObjectRecord(await this.#invoke('update_object_document', { documentJson, objectId, workspaceId }));
  }

  async renameObject(workspaceId: string, objectId: string, title: string): Promise<ObjectRecord> {
    return normalizeObjectRecord(await this.#invoke('rename_object', { objectId, title, workspaceId }));
  }

  async loadCanvasDocument(workspaceId: string): Promise<CanvasDocument> {
    const text = await this.#invoke('load_canvas_document', { workspaceId });
    return readStoredCanvasDocument(typeof text === 'string' ? text : null);
  }

  async saveCanvasDocument(workspaceId: string, document: CanvasDocument): Promise<void> {
    await this.#invoke('save_canvas_document', { documentJson: serializeCanvasDocument(document), workspaceId });
  }

  async loadCanvasMedia(workspaceId: string, mediaId: string): Promise<Blob | null> {
    const size = storedSize(await this.#invoke('canvas_media_size', { mediaId, workspaceId }));
    if (size === 0) return null;
    const parts: Uint8Array[] = [];
    let offset = 0;
    while (offset < size) {
      const length = Math.min(MEDIA_CHUNK_BYTES, size - offset);
      const bytes = await this.#invokeBytes('canvas_read_media_chunk', { length, mediaId, offset, workspaceId });
      // A chunk that reads back empty (or unreadable) gives nothing rather than a short file.
      if (!bytes || bytes.length === 0) return null;
      const chunk = bytes.length > length ? bytes.subarray(0, length) : bytes;
      parts.push(chunk);
      offset += chunk.length;
    }
    return new Blob(parts as BlobPart[]);
  }

  async saveCanvasMedia(workspaceId: string, mediaId: string, blob: Blob): Promise<void> {
    const total = blob.size;
    const stored = await this.#invoke('canvas_media_size', { mediaId, workspaceId });
    if (typeof stored === 'number' && stored === total) return;
    const headers = {
      'x-trelvo-media-id': base64UrlHeader(mediaId),
      'x-trelvo-workspace-id': base64UrlHeader(workspaceId),
    };
    for (let offset = 0; offset < total; offset += MEDIA_CHUNK_BYTES) {
      const end = Math.min(total, offset + MEDIA_CHUNK_BYTES);
      const bytes = new Uint8Array(await blob.slice(offset, end).arrayBuffer());
      await this.#invoke('canvas_write_media_chunk', bytes, {
        headers: { ...headers, 'x-trelvo-offset': String(offset), 'x-trelvo-total': String(total) },
      });
    }
  }

  async deleteCanvasMedia(workspaceId: string, mediaId: string): Promise<void> {
    await this.#invoke('canvas_delete_media', { mediaId, workspaceId });
  }

  async listCanvasMedia(workspaceId: string): Promise<string[]> {
    const answer = await this.#invoke('canvas_list_media', { workspaceId });
    if (!Array.isArray(answer) || !answer.every((id) => typeof id === 'string')) throw new Error('The canvas media list is invalid.');
    return answer;
  }
}
