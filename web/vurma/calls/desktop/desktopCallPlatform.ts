// The call platform of the desktop app: the native call engine behind the page's call seam.
// Capture, peer connections, levels and playout are the engine's; the page draws the engine's
// video frames and keeps the capture function's outcomes and texts.
import { openMicrophone as openPreferredMicrophone } from '../../../shell/preferences/openMicrophone';
import type { CallAudioGraph, CallLevelMeter, CallPlatform } from '../CallPlatform';
import { DesktopPeerConnection } from './DesktopPeerConnection';
import { ipcCallBridge, type CallBridge } from './callBridge';
import { CallEvents } from './callEvents';
import { EngineStream, EngineTrack, asStream, type EngineTrackInfo } from './engineMedia';
import { FramePainter } from './framePainter';
import { ScreenChoice, ShareCancelled, readScreenOffer, shareWasCancelled } from '../screenChoice.svelte';

export const NO_WEBRTC = 'This device does not provide WebRTC media access.';

type Devices = Pick<MediaDevices, 'enumerateDevices'>;

/**
 * The latest linear RMS per engine track, from the engine's level events every 100 ms. It listens
 * from the call's first capture or connection on: a page that holds an events request of its own
 * load ends whatever call another load has in the engine.
 */
class EngineLevels {
  readonly #levels = new Map<string, number>();
  readonly #events: CallEvents;
  #listening = false;

  constructor(events: CallEvents) {
    this.#events = events;
  }

  start(): void {
    if (this.#listening) return;
    this.#listening = true;
    this.#events.listen((event) => {
      if (event.type !== 'levels' || !event.levels || typeof event.levels !== 'object') return;
      for (const [track, rms] of Object.entries(event.levels as Record<string, number>)) {
        if (typeof rms === 'number') this.#levels.set(track, rms);
      }
    });
  }

  of(track: string): number {
    return this.#levels.get(track) ?? 0;
  }
}

class EngineAudioGraph implements CallAudioGraph {
  readonly #bridge: CallBridge;
  readonly #levels: EngineLevels;

  constructor(bridge: CallBridge, levels: EngineLevels) {
    this.#bridge = bridge;
    this.#levels = levels;
  }

  async resume(): Promise<void> {}

  /** The engine's microphone volume is the gain stage; the stream it sends stays the same. */
  gainStage(input: MediaStream, gain: number) {
    const track = input.getAudioTracks()[0] as unknown as EngineTrack | undefined;
    if (!(track instanceof EngineTrack)) throw new Error('The gain stage needs an engine microphone.');
    const setGain = (next: number) =>
      void this.#bridge.call('track', { track: track.id, microphoneVolume: Math.round(next * 100) }).catch(() => undefined);
    setGain(gain);
    return { stage: { setGain, disconnect: () => undefined }, output: input };
  }

  levelMeter(stream: MediaStream): CallLevelMeter {
    const track = stream.getAudioTracks()[0] as unknown as EngineTrack | undefined;
    if (!(track instanceof EngineTrack)) throw new Error('The level meter needs an engine track.');
    return { level: () => this.#levels.of(track.id), disconnect: () => undefined };
  }

  /** The call closes its graph when it is left: the engine then lets go of the whole call. */
  async close(): Promise<void> {
    await this.#bridge.call('release').catch(() => undefined);
  }
}

// The engine's answers when no device of a kind is connected.
// The engine's own sentence for a system with nothing it can share.
const SCREEN_UNAVAILABLE = 'Screen sharing is not available on this system.';
const ENGINE_NO_DEVICE = new Set(['No microphone is connected.', 'No camera is connected.']);

export interface DesktopCallPlatform extends CallPlatform {
  /** Settles once the engine said whether it is available. */
  ready: Promise<void>;
}

export function desktopCallPlatform(
  bridge: CallBridge = ipcCallBridge(),
  devices: Devices | null = typeof navigator !== 'undefined' ? (navigator.mediaDevices ?? null) : null,
): DesktopCallPlatform {
  const events = new CallEvents(bridge);
  const levels = new EngineLevels(events);
  const painters = new Map<string, FramePainter>();
  /** The painter of a stream's engine video track, made at the first ask; null for another stream. */
  const painterOf = (stream: MediaStream): FramePainter | null => {
    const track = stream.getVideoTracks()[0] as unknown as EngineTrack | undefined;
    if (!(track instanceof EngineTrack) || typeof document === 'undefined') return null;
    let painter = painters.get(track.id);
    if (!painter) {
      const made = new FramePainter(bridge, track.id);
      painters.set(track.id, made);
      track.addEventListener('ended', () => {
        made.stop();
        painters.delete(track.id);
      });
      painter = made;
    }
    return painter;
  };
  let available = false;
  let lastPlayout = '';
  const screenChoice = new ScreenChoice();
  // The local tracks the system may end (a share stopped by the desktop's own control, or whose
  // window was closed).
  const endable = new Map<string, EngineTrack>();
  let endingListened = false;
  const endedBySystem = (track: EngineTrack) => {
    endable.set(track.id, track);
    track.addEventListener('ended', () => endable.delete(track.id));
    if (endingListened) return;
    endingListened = true;
    events.listen((event) => {
      if (event.type !== 'trackended' || typeof event.track !== 'string') return;
      const ended = endable.get(event.track);
      if (!ended) return;
      endable.delete(event.track);
      ended.end();
      // The engine still holds what captured it: the page lets go as a stop would.
      void bridge.call('stopTrack', { track: ended.id }).catch(() => undefined);
    });
  };
  const ready = bridge
    .call<{ available: boolean }>('available')
    .then((answer) => {
      available = answer?.available === true;
    })
    .catch(() => {
      available = false;
    });

  const capture = async (kind: string, args: Record<string, unknown>): Promise<EngineStream> => {
    levels.start();
    let info: EngineTrackInfo;
    try {
      info = await bridge.call<EngineTrackInfo>('capture', { kind, ...args });
    } catch (error) {
      // The engine found no device of the kind: the page names it as it does a browser's.
      if (ENGINE_NO_DEVICE.has(String((error as { message?: unknown } | null)?.message ?? error))) {
        throw Object.assign(new Error(String((error as { message?: unknown } | null)?.message ?? error)), { name: 'NotFoundError' });
      }
      throw error;
    }
    return new EngineStream([new EngineTrack(info, bridge, false)]);
  };

  // The web view's label of the chosen device: the engine opens the device monitor's entry of
  // that name. An empty id is the system default.
  const labelOf = async (deviceId: string): Promise<string> => {
    if (!deviceId || deviceId === 'default' || !devices?.enumerateDevices) return '';
    const listed = await devices.enumerateDevices().catch(() => [] as MediaDeviceInfo[]);
    return listed.find((d) => d.kind === 'audioinput' && d.deviceId === deviceId)?.label ?? '';
  };

  return {
    ready,
    available: () => available,
    // The engine's capture refuses more than this.
    maxScreenFrameRate: 60,
    // webrtcbin cannot restart ICE: the adapter's restart keeps the old credentials.
    restartsIce: false,
    createPeerConnection: (configuration) => {
      if (!available) throw new Error(NO_WEBRTC);
      levels.start();
      return new DesktopPeerConnection(bridge, events, configuration);
    },
    createAudioGraph: () => new EngineAudioGraph(bridge, levels),
    openMicrophone: async (microphoneId, volume, graph) => {
      // The capture function runs as it does in the browser, over the engine's capture, so its
      // outcomes (the device id, the label or "System default") and its failure texts stay.
      const engineDevices = {
        getSupportedConstraints: () => ({ deviceId: true }) as MediaTrackSupportedConstraints,
        getUserMedia: async (constraints?: MediaStreamConstraints) => {
          const audio = (constraints?.audio ?? {}) as MediaTrackConstraints;
          const exact = (audio.deviceId as ConstrainDOMStringParameters | undefined)?.exact;
          const id = typeof exact === 'string' ? exact : '';
          const stream = await capture('microphone', {
            label: await labelOf(id),
            microphoneVolume: volume,
            echoCancellation: audio.echoCancellation !== false,
            noiseSuppression: audio.noiseSuppression !== false,
            autoGainControl: audio.autoGainControl !== false,
          });
          return asStream(stream);
        },
      };
      const opened = await openPreferredMicrophone(microphoneId, engineDevices as unknown as MediaDevices);
      const input = opened.stream;
      if (!graph) return { input, output: input, gain: null };
      try {
        const { stage, output } = graph.gainStage(input, volume / 100);
        return { input, output, gain: stage };
      } catch {
        return { input, output: input, gain: null };
      }
    },
    openCamera: async (video) => asStream(await capture('camera', { constraints: video })),
    // Where the desktop's portal is there, its own chooser asks the user and the engine captures
    // the stream it hands over; a chooser closed there shares nothing. Elsewhere the engine
    // captures the display or one window, picked in the page's chooser. Nothing is captured without
    // a pick: an empty or failed listing (no display, or one that refused the connection) says so
    // instead of sharing the whole display unasked.
    openDisplay: async (video) => {
      const offer = readScreenOffer(await bridge.call('screenSources').catch(() => null));
      if (offer.chooser === 'system') {
        levels.start();
        const answer = await bridge.call<EngineTrackInfo | { cancelled: true }>('capture', { kind: 'screen', constraints: video, source: 'portal' });
        if (shareWasCancelled(answer)) throw new ShareCancelled();
        const track = new EngineTrack(answer as EngineTrackInfo, bridge, false);
        endedBySystem(track);
        return asStream(new EngineStream([track]));
      }
      const sources = offer.sources;
      if (!sources.length) throw SCREEN_UNAVAILABLE;
      const source = await screenChoice.choose(sources);
      if (source === null) throw new ShareCancelled();
      const stream = await capture('screen', { constraints: video, source });
      endedBySystem(stream.getVideoTracks()[0] as unknown as EngineTrack);
      return asStream(stream);
    },
    screenChoice,
    playRemoteAudio: (element) => {
      // The engine plays every remote track itself; the element's volume and muting (the sink's
      // speaker volume and deafen) go to the engine's playout.
      // The sink applies its settings at every snapshot of the call; the engine hears of changes only.
      const forward = () => {
        const settings = { speakerVolume: Math.round((element.volume ?? 1) * 100), deafened: element.muted === true };
        const key = `${settings.speakerVolume}/${settings.deafened}`;
        if (key === lastPlayout) return;
        lastPlayout = key;
        bridge.call('playout', settings).catch(() => {
          if (lastPlayout === key) lastPlayout = '';
        });
      };
      const marked = element as HTMLAudioElement & { __engineForwarding?: boolean };
      if (!marked.__engineForwarding) {
        marked.__engineForwarding = true;
        element.addEventListener?.('volumechange', forward);
      }
      forward();
    },
    displayStream: (stream) => painterOf(stream)?.stream ?? stream,
    displayCanvas: (stream) => painterOf(stream)?.canvas ?? null,
    displaySize: (stream, width, height) => {
      const track = stream.getVideoTracks()[0] as unknown as EngineTrack | undefined;
      if (track instanceof EngineTrack) painters.get(track.id)?.resize(width, height);
    },
  };
}
