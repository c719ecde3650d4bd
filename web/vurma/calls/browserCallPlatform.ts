// The call platform of a browser page: the web view's own peer connections, capture devices,
// Web Audio graph and media elements.
import { openMicrophone as openPreferredMicrophone } from '../../shell/preferences/openMicrophone';
import type {
  CallAudioGraph,
  CallGainStage,
  CallLevelMeter,
  CallMicrophone,
  CallPeerConnection,
  CallPlatform,
} from './CallPlatform';

/** The time constant of a gain change, short enough to follow a slider without clicks. */
export const GAIN_TIME_CONSTANT = 0.015;
const METER_SIZE = 256;

type AudioContextClass = new () => AudioContext;

/** The page's globals that the browser form reads; tests pass their own. */
export interface BrowserMediaGlobals {
  RTCPeerConnection?: new (configuration?: RTCConfiguration) => CallPeerConnection;
  AudioContext?: AudioContextClass;
  webkitAudioContext?: AudioContextClass;
  mediaDevices?: Partial<Pick<MediaDevices, 'getUserMedia' | 'getDisplayMedia' | 'getSupportedConstraints'>>;
}

function pageGlobals(): BrowserMediaGlobals {
  if (typeof window === 'undefined') return {};
  const page = window as unknown as BrowserMediaGlobals;
  return {
    // Typed from the page's own constructor, so the compiler holds it to the narrowed shape.
    RTCPeerConnection: typeof RTCPeerConnection === 'function' ? RTCPeerConnection : undefined,
    AudioContext: page.AudioContext,
    webkitAudioContext: page.webkitAudioContext,
    mediaDevices: typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined,
  };
}

/** Level of a time-domain byte buffer: RMS of (byte − 128) ÷ 128. */
export function timeDomainLevel(bytes: Uint8Array): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (const byte of bytes) {
    const sample = (byte - 128) / 128;
    sum += sample * sample;
  }
  return Math.sqrt(sum / bytes.length);
}

class WebAudioGraph implements CallAudioGraph {
  readonly #context: AudioContext;

  constructor(context: AudioContext) {
    this.#context = context;
  }

  async resume(): Promise<void> {
    await this.#context.resume();
  }

  gainStage(input: MediaStream, gain: number): { stage: CallGainStage; output: MediaStream } {
    const context = this.#context;
    const source = context.createMediaStreamSource(input);
    const node = context.createGain();
    const destination = context.createMediaStreamDestination();
    const disconnect = () => {
      for (const part of [source, node]) {
        try {
          part.disconnect();
        } catch {
          // already apart
        }
      }
    };
    try {
      node.gain.value = gain;
      source.connect(node);
      node.connect(destination);
      const track = destination.stream.getAudioTracks()[0];
      if (!track) throw new Error('The gain stage gave no audio track.');
      const stage: CallGainStage = {
        setGain: (next) => node.gain.setTargetAtTime(next, context.currentTime, GAIN_TIME_CONSTANT),
        disconnect,
      };
      return { stage, output: new MediaStream([track]) };
    } catch (error) {
      disconnect();
      throw error;
    }
  }

  levelMeter(stream: MediaStream): CallLevelMeter {
    const source = this.#context.createMediaStreamSource(stream);
    const analyser = this.#context.createAnalyser();
    analyser.fftSize = METER_SIZE;
    source.connect(analyser);
    const buffer = new Uint8Array(METER_SIZE);
    return {
      level: () => {
        analyser.getByteTimeDomainData(buffer);
        return timeDomainLevel(buffer);
      },
      disconnect: () => {
        try {
          source.disconnect();
          analyser.disconnect();
        } catch {
          // already apart
        }
      },
    };
  }

  async close(): Promise<void> {
    await this.#context.close();
  }
}

/** Captures with `capture`, then puts the stream through a gain stage on `graph` when it can. */
export async function microphoneThroughGain(
  capture: () => Promise<MediaStream>,
  volume: number,
  graph: CallAudioGraph | null,
): Promise<CallMicrophone> {
  const input = await capture();
  if (!graph) return { input, output: input, gain: null };
  try {
    await graph.resume();
  } catch {
    // a suspended graph still builds; it plays once the page may
  }
  try {
    const { stage, output } = graph.gainStage(input, volume / 100);
    return { input, output, gain: stage };
  } catch {
    return { input, output: input, gain: null };
  }
}

type CaptureDevices = Pick<MediaDevices, 'getUserMedia'> & Partial<Pick<MediaDevices, 'getSupportedConstraints'>>;
type SinkElement = HTMLAudioElement & { setSinkId?: (id: string) => Promise<void> };

export function browserCallPlatform(globals: BrowserMediaGlobals = pageGlobals()): CallPlatform {
  const devices = globals.mediaDevices;
  const AudioContextType = globals.AudioContext ?? globals.webkitAudioContext;
  return {
    available: () => typeof globals.RTCPeerConnection === 'function' && typeof devices?.getUserMedia === 'function',
    createPeerConnection: (configuration) => {
      const PeerConnection = globals.RTCPeerConnection;
      if (!PeerConnection) throw new Error('This device does not provide WebRTC media access.');
      return new PeerConnection(configuration);
    },
    createAudioGraph: () => {
      if (!AudioContextType) return null;
      try {
        return new WebAudioGraph(new AudioContextType());
      } catch {
        return null;
      }
    },
    openMicrophone: (microphoneId, volume, graph) =>
      microphoneThroughGain(
        async () =>
          (await openPreferredMicrophone(microphoneId, devices?.getUserMedia ? (devices as CaptureDevices) : null)).stream,
        volume,
        graph,
      ),
    openCamera: async (video) => {
      if (!devices?.getUserMedia) throw new Error('This device does not provide WebRTC media access.');
      return devices.getUserMedia({ audio: false, video });
    },
    openDisplay: async (video) => {
      if (!devices?.getDisplayMedia) throw new Error('Screen sharing is not supported on this device.');
      return devices.getDisplayMedia({ audio: true, video });
    },
    playRemoteAudio: (element, stream, speakerId) => {
      const sink = element as SinkElement;
      if (sink.srcObject !== stream) sink.srcObject = stream;
      if (typeof sink.setSinkId === 'function') {
        sink.setSinkId(speakerId).catch(() => undefined);
      }
      const playing = sink.play();
      if (playing && typeof playing.catch === 'function') playing.catch(() => undefined);
    },
    displayStream: (stream) => stream,
  };
}
