// A video attachment as a URL the web view's player can play: in the desktop app a file of the
// playback cache, written once and streamed from disk by the shell's loopback listener as the
// player asks (the engine's media player hands addresses straight to its own loader, which knows
// no custom scheme, so an asset address itself never plays); in a browser an object URL of the
// bytes. A shell without the listener has the file read back through the asset protocol into an
// object URL, whole.
import { shellInvoke, type InvokeFunction } from '../../shell/gateways/invoke';
import { isDesktopShell } from '../../shell/gateways/platform';
import { convertFileSrc, playbackBase, playbackFileSrc } from '../../shell/ipc';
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

/** Where a prepared video plays from: the listener's address of its file, or its bytes. */
type PreparedVideo = { url: string } | { bytes: Blob };

export function desktopPlayback(
  invoke: InvokeFunction = shellInvoke,
  assetUrl: (path: string) => string = convertFileSrc,
  read: (url: string) => Promise<Blob> = readAsset,
  urls: ObjectUrls = objectUrls,
  streamBase: () => Promise<string | null> = playbackBase,
): PreparePlayback {
  const inFlight = new Map<string, Promise<PreparedVideo>>();
  const prepare = async (a: MorvAttachment): Promise<PreparedVideo> => {
    const plan = await invoke<PlaybackPlan>('morv_prepare_playback_file', { attachmentId: a.id, mimeType: a.mimeType, name: a.name, size: a.size });
    if (plan.needsWrite) {
      const total = String(a.blob.size);
      await writeInSlices(a.blob, false, (bytes, offset) =>
        invoke('morv_write_playback_file_chunk', bytes, {
          headers: { 'x-trelvo-file-name': headerText(plan.fileName), 'x-trelvo-offset': String(offset), 'x-trelvo-total': total },
        }),
      );
    }
    const version = `?v=${encodeURIComponent(a.id)}-${a.size}`;
    const base = await streamBase();
    if (base) return { url: `${playbackFileSrc(base, plan.path)}${version}` };
    const bytes = await read(`${assetUrl(plan.path)}${version}`);
    return { bytes: bytes.slice(0, bytes.size, a.mimeType) };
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
    const video = await running;
    // A streamed file holds nothing in the page: there is nothing to free.
    if ('url' in video) return { url: video.url, release: () => {} };
    const url = urls.create(video.bytes);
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
