// Opens one microphone, verifying that the platform gave the device that was asked for.

export interface OpenedMicrophone {
  deviceId: string;
  label: string;
  stream: MediaStream;
}

export const NO_CAPTURE = 'Microphone access is not supported on this device.';
export const NO_DEVICE_CHOICE = 'This system cannot select an individual microphone.';
export const NO_AUDIO_TRACK = 'The selected microphone did not provide an audio track.';

type MediaDevicesLike = Pick<MediaDevices, 'getUserMedia'> & Partial<Pick<MediaDevices, 'getSupportedConstraints'>>;

function platformDevices(): MediaDevicesLike | null {
  return typeof navigator !== 'undefined' && typeof navigator.mediaDevices?.getUserMedia === 'function' ? navigator.mediaDevices : null;
}

function stopAll(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

function matches(track: MediaStreamTrack, id: string): boolean {
  if (id === 'default') return true;
  const reported = track.getSettings?.().deviceId;
  return !reported || reported === id;
}

export async function openMicrophone(deviceId: string, devices: MediaDevicesLike | null = platformDevices()): Promise<OpenedMicrophone> {
  if (!devices || typeof devices.getUserMedia !== 'function') throw new Error(NO_CAPTURE);
  const id = deviceId ?? '';
  if (id && devices.getSupportedConstraints && !devices.getSupportedConstraints().deviceId) throw new Error(NO_DEVICE_CHOICE);
  const audio: MediaTrackConstraints = { autoGainControl: true, echoCancellation: true, noiseSuppression: true };
  if (id) audio.deviceId = { exact: id };
  const stream = await devices.getUserMedia({ audio, video: false });
  const track = stream.getAudioTracks()[0];
  if (!track) {
    stopAll(stream);
    throw new Error(NO_AUDIO_TRACK);
  }
  if (id && !matches(track, id)) {
    try {
      await track.applyConstraints({ deviceId: { exact: id } });
    } catch (error) {
      stopAll(stream);
      throw error;
    }
    if (!matches(track, id)) {
      stopAll(stream);
      throw new Error(`The system opened “${track.label || 'System default'}” instead of the selected microphone.`);
    }
  }
  return {
    deviceId: track.getSettings?.().deviceId || id,
    label: track.label || 'System default',
    stream,
  };
}

export const NO_MICROPHONE = 'No microphone was found. Connect one, then check again.';
export const NO_CAMERA = 'No camera was found. Connect one, then try again.';

// What this app asks of a device: all of it ideal but the exact device id, so a refusal of any
// of these means that no device was there to take it.
const ASKED = new Set(['', 'deviceId', 'autoGainControl', 'echoCancellation', 'noiseSuppression', 'width', 'height', 'frameRate']);

/**
 * The platform found no device to open: Chromium says so by name, WebKit by refusing a constraint
 * it could not meet, which for what this app asks can only be the device itself.
 */
export function isMissingDevice(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === 'NotFoundError' || name === 'DevicesNotFoundError') return true;
  if (name !== 'OverconstrainedError') return false;
  const constraint = (error as { constraint?: unknown }).constraint;
  return constraint === undefined || constraint === null || (typeof constraint === 'string' && ASKED.has(constraint));
}

/** The text a device failure shows; a missing device is named by its kind. */
export function mediaErrorText(error: unknown, kind: 'microphone' | 'camera' = 'microphone'): string {
  if ((error as { name?: unknown })?.name === 'NotAllowedError') {
    return 'Permission was denied. Allow microphone and camera access in system settings.';
  }
  if (isMissingDevice(error)) return kind === 'camera' ? NO_CAMERA : NO_MICROPHONE;
  const message = (error as { message?: unknown })?.message;
  if (typeof message === 'string' && message.trim().length > 0) return message;
  return 'The media device could not be opened.';
}
