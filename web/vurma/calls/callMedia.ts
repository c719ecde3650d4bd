// The rules of the call's local media that need no engine: failure texts, the screen's capture
// constraints and sender limits, and speaking detection.
import { isMissingDevice } from '../../shell/preferences/openMicrophone';
import { errorMessage } from '../../shell/state/errorMessage';
import type { CallAudioGraph, CallLevelMeter, CallSender } from './CallPlatform';
import { presentationConstraints, presentationHint, screenBitrate, type PresentationSettings } from './presentation';

export const NO_WEBRTC = 'This device does not provide WebRTC media access.';
export const NOT_ALLOWED = 'Microphone, camera or screen access was not allowed.';
export const VOICE_FAILED = 'Voice connection failed.';
export const NO_NEW_MICROPHONE_TRACK = 'The selected microphone has no audio track.';

export const CAMERA_CONSTRAINTS: MediaTrackConstraints = Object.freeze({
  width: { ideal: 1280 },
  height: { ideal: 720 },
  frameRate: { ideal: 30, max: 60 },
});

// Lines of a session description or a candidate: a platform's parse errors quote them, and they
// carry the ICE password.
const SESSION_TEXT = /(^|\s)(v=0|[a-z]=\S)|ice-pwd|ice-ufrag|candidate:|fingerprint:/im;

export const NO_MICROPHONE_FOR_VOICE = 'No microphone was found. Connect one to join voice.';
export const NO_CAMERA_FOR_VOICE = 'No camera was found. Connect one to turn the camera on.';

/**
 * The sentence a failure of the call shows; never a quoted description or candidate. `device`
 * names what was being opened, if anything, so a missing device is named rather than left as the platform's
 * terse constraint error.
 */
export function failureText(error: unknown, device?: 'microphone' | 'camera'): string {
  if ((error as { name?: unknown } | null)?.name === 'NotAllowedError') return NOT_ALLOWED;
  if (device && isMissingDevice(error)) return device === 'camera' ? NO_CAMERA_FOR_VOICE : NO_MICROPHONE_FOR_VOICE;
  const text = errorMessage(error, VOICE_FAILED).trim() || VOICE_FAILED;
  return SESSION_TEXT.test(text) ? VOICE_FAILED : text;
}

export function stopStream(stream: MediaStream | null | undefined): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

type SendParameters = RTCRtpSendParameters & { degradationPreference?: string };
type SendEncoding = RTCRtpEncodingParameters & { priority?: string };

function encodingsOf(parameters: SendParameters): SendEncoding[] {
  return parameters.encodings?.length ? parameters.encodings : [{}];
}

/** Keeps a shared screen sharp under load: full resolution at the presentation's bitrate. */
export async function applySenderLimits(sender: CallSender, settings: PresentationSettings): Promise<void> {
  if (typeof sender.getParameters !== 'function' || typeof sender.setParameters !== 'function') return;
  const { fps } = settings;
  try {
    const parameters = sender.getParameters() as SendParameters;
    const maxBitrate = screenBitrate(settings);
    await sender.setParameters({
      ...parameters,
      degradationPreference: 'maintain-resolution',
      encodings: encodingsOf(parameters).map((e) => ({ ...e, maxBitrate, maxFramerate: fps, priority: 'high', scaleResolutionDownBy: 1 })),
    } as SendParameters);
  } catch {
    try {
      const again = sender.getParameters() as SendParameters;
      await sender.setParameters({
        ...again,
        degradationPreference: 'maintain-resolution',
        encodings: encodingsOf(again).map((e) => ({ ...e, maxFramerate: fps, scaleResolutionDownBy: 1 })),
      } as SendParameters);
    } catch {
      // the platform keeps its own limits
    }
  }
}

/** Hint and constraints of a shared screen; each tried form falls back to a looser one. */
export async function applyPresentationToTrack(track: MediaStreamTrack, settings: PresentationSettings): Promise<void> {
  try {
    track.contentHint = presentationHint(settings);
  } catch {
    // a track without hints is sent as it is
  }
  if (typeof track.applyConstraints !== 'function') return;
  const forms: MediaTrackConstraints[] = [
    presentationConstraints(settings, 'exact'),
    presentationConstraints(settings, 'preferred'),
    { frameRate: { ideal: settings.fps, max: settings.fps } },
  ];
  for (const form of forms) {
    try {
      await track.applyConstraints(form);
      return;
    } catch {
      // try the looser form
    }
  }
}

export const SPEAKING_INTERVAL_MS = 140;
export const SPEAKING_LEVEL = 0.035;

/** Level meters per participant and the last speaking mark of each. */
export class SpeakingDetector {
  readonly #meters = new Map<string, CallLevelMeter>();
  readonly #marks = new Map<string, boolean>();
  readonly #graph: () => CallAudioGraph | null;

  constructor(graph: () => CallAudioGraph | null) {
    this.#graph = graph;
  }

  start(id: string, stream: MediaStream): void {
    if (this.#meters.has(id) || stream.getAudioTracks().length === 0) return;
    try {
      const graph = this.#graph();
      if (graph) this.#meters.set(id, graph.levelMeter(stream));
    } catch {
      // no mark for this participant
    }
  }

  stop(id: string): void {
    this.#meters.get(id)?.disconnect();
    this.#meters.delete(id);
    this.#marks.delete(id);
  }

  stopAll(): void {
    for (const id of [...this.#meters.keys(), ...this.#marks.keys()]) this.stop(id);
  }

  speaking(id: string): boolean {
    return this.#marks.get(id) ?? false;
  }

  /** Reads every meter once; true when any mark changed. */
  measure(): boolean {
    let changed = false;
    for (const [id, meter] of this.#meters) {
      let level = 0;
      try {
        level = meter.level();
      } catch {
        level = 0;
      }
      const speaking = level > SPEAKING_LEVEL;
      if ((this.#marks.get(id) ?? false) !== speaking) changed = true;
      this.#marks.set(id, speaking);
    }
    return changed;
  }
}
