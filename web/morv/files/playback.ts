// A video attachment as a URL the web view's player can play: in the desktop app a file of the
// playback cache, written once and read back through the asset protocol into an object URL (the
// engine's media player hands addresses straight to its own loader, which knows no custom
// scheme, so an asset address itself never plays); in a browser an object URL of the bytes.
import { shellInvoke, type InvokeFunction } from '../../shell/gateways/invoke';
import { isDesktopShell } from '../../shell/gateways/platform';
import { convertFileSrc } from '../../shell/ipc';
import type { MorvAttachment } from '../types';
import { headerText, writeInSlices } from './encoding';

export interface MorvPlayback {
  url: string;
  release(): void;
}

export type PreparePlayback = (attachment: MorvAttachment) => Promise<MorvPlayback>;

interface PlaybackPlan {
  fileName: string;
  needsWrite: boolean;
  path: string;
}

export interface ObjectUrls {
  create(blob: Blob): string;
  revoke(url: string): void;
}

const objectUrls: ObjectUrls = { create: (b) => URL.createObjectURL(b), revoke: (u) => URL.revokeObjectURL(u) };

async function readAsset(url: string): Promise<Blob> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`The playback file could not be read (${response.status}).`);
  return response.blob();
}

export function desktopPlayback(
  invoke: InvokeFunction = shellInvoke,
  assetUrl: (path: string) => string = convertFileSrc,
  read: (url: string) => Promise<Blob> = readAsset,
  urls: ObjectUrls = objectUrls,
): PreparePlayback {
  const inFlight = new Map<string, Promise<Blob>>();
  const prepare = async (a: MorvAttachment): Promise<Blob> => {
    const plan = await invoke<PlaybackPlan>('morv_prepare_playback_file', { attachmentId: a.id, mimeType: a.mimeType, name: a.name, size: a.size });
    if (plan.needsWrite) {
      const total = String(a.blob.size);
      await writeInSlices(a.blob, false, (bytes, offset) =>
        invoke('morv_write_playback_file_chunk', bytes, {
          headers: { 'x-trelvo-file-name': headerText(plan.fileName), 'x-trelvo-offset': String(offset), 'x-trelvo-total': total },
        }),
      );
    }
    const bytes = await read(`${assetUrl(plan.path)}?v=${encodeURIComponent(a.id)}-${a.size}`);
    return bytes.slice(0, bytes.size, a.mimeType);
  };
  return async (a) => {
    const key = `${a.id}:${a.size}`;
    let running = inFlight.get(key);
    if (!running) {
      running = prepare(a);
      inFlight.set(key, running);
      const forget = () => {
        if (inFlight.get(key) === running) inFlight.delete(key);
      };
      running.then(forget, forget);
    }
    const url = urls.create(await running);
    return { url, release: () => urls.revoke(url) };
  };
}

export function browserPlayback(urls: ObjectUrls = objectUrls): PreparePlayback {
  return async (a) => {
    const url = urls.create(a.blob.slice(0, a.blob.size, a.mimeType));
    return { url, release: () => urls.revoke(url) };
  };
}

let shared: PreparePlayback | null = null;

/** The form of this page, chosen once: the desktop cache inside the shell, else object URLs. */
export function preparePlayback(attachment: MorvAttachment): Promise<MorvPlayback> {
  shared ??= isDesktopShell() ? desktopPlayback() : browserPlayback();
  return shared(attachment);
}
