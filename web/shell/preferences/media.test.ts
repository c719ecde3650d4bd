import { beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../testing/MemoryStorage';
import { normaliseMediaSettings } from './MediaSettings';
import { MEDIA_SAVE_ERROR, MediaSettingsController } from './MediaSettingsState';
import { FORMER_MEDIA_KEY, MEDIA_KEY, MediaSettingsStore } from './MediaSettingsStore';
import { NO_AUDIO_TRACK, NO_CAMERA, NO_CAPTURE, NO_DEVICE_CHOICE, NO_MICROPHONE, mediaErrorText, openMicrophone } from './openMicrophone';

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
});

describe('normaliseMediaSettings', () => {
  it.each([
    [{ microphoneVolume: 250 }, { microphoneVolume: 200 }],
    [{ microphoneVolume: -5 }, { microphoneVolume: 0 }],
    [{ microphoneVolume: 99.5 }, { microphoneVolume: 100 }],
    [{ speakerVolume: 150 }, { speakerVolume: 100 }],
    [{ speakerVolume: '50' }, { speakerVolume: 100 }],
    [{ microphoneId: 7 }, { microphoneId: '' }],
    [{ speakerId: 'out-2' }, { speakerId: 'out-2' }],
  ])('%o', (input, expected) => {
    expect(normaliseMediaSettings(input)).toMatchObject(expected);
  });

  it.each([null, 'x', [1], 5])('turns %o into the defaults', (input) => {
    expect(normaliseMediaSettings(input)).toEqual({ microphoneId: '', microphoneVolume: 100, speakerId: '', speakerVolume: 100 });
  });
});

describe('MediaSettingsStore', () => {
  it('migrates a partial former record completed, then removes it', () => {
    storage.setItem(FORMER_MEDIA_KEY, '{"microphoneId":"mic-1"}');
    const settings = new MediaSettingsStore(storage).load();
    expect(settings).toEqual({ microphoneId: 'mic-1', microphoneVolume: 100, speakerId: '', speakerVolume: 100 });
    expect(storage.getItem(MEDIA_KEY)).toBe('{"microphoneId":"mic-1","microphoneVolume":100,"speakerId":"","speakerVolume":100}');
    expect(storage.getItem(FORMER_MEDIA_KEY)).toBeNull();
  });

  it('reads the defaults from unparseable JSON and writes nothing', () => {
    storage.setItem(MEDIA_KEY, '{bad');
    expect(new MediaSettingsStore(storage).load().microphoneVolume).toBe(100);
    expect(storage.getItem(MEDIA_KEY)).toBe('{bad');
  });

  it('does not read the former key when the current one is present, even empty', () => {
    storage.setItem(MEDIA_KEY, '');
    storage.setItem(FORMER_MEDIA_KEY, '{"microphoneId":"old"}');
    expect(new MediaSettingsStore(storage).load().microphoneId).toBe('');
    expect(storage.getItem(FORMER_MEDIA_KEY)).not.toBeNull();
  });
});

describe('MediaSettingsState', () => {
  it('saves changes, skips no-ops, resets at the defaults, and shows the newest save failure', async () => {
    const store = new MediaSettingsStore(storage);
    const save = vi.spyOn(store, 'save');
    const controller = new MediaSettingsController(store);
    controller.start();
    controller.state.setMicrophoneVolume(100);
    expect(save).not.toHaveBeenCalled();
    controller.state.setMicrophoneVolume(142.5);
    expect(controller.manager.snapshot!.microphoneVolume).toBe(143);
    controller.state.reset();
    controller.state.reset();
    expect(save).toHaveBeenCalledTimes(3);
    storage.failWrites = true;
    controller.state.setSpeaker('out-1');
    await new Promise((r) => setTimeout(r, 0));
    expect(controller.manager.snapshot).toMatchObject({ speakerId: 'out-1', error: MEDIA_SAVE_ERROR });
    storage.failWrites = false;
    controller.state.setSpeaker('out-2');
    expect(controller.manager.snapshot!.error).toBeNull();
  });
});

function fakeTrack(deviceId: string | undefined, label = 'USB mic') {
  let current = deviceId;
  return {
    label,
    stop: vi.fn(),
    getSettings: () => ({ deviceId: current }),
    applyConstraints: vi.fn(async (c: { deviceId: { exact: string } }) => {
      if (c.deviceId.exact === 'fixable') current = 'fixable';
    }),
  };
}

function fakeDevices(track: ReturnType<typeof fakeTrack> | null, supportsDeviceId = true) {
  const stream = {
    getAudioTracks: () => (track ? [track] : []),
    getTracks: () => (track ? [track] : []),
  } as unknown as MediaStream;
  return {
    getUserMedia: vi.fn(async () => stream),
    getSupportedConstraints: () => ({ deviceId: supportsDeviceId }) as MediaTrackSupportedConstraints,
  };
}

describe('openMicrophone', () => {
  it('asks for processed audio of the exact device and reports it', async () => {
    const devices = fakeDevices(fakeTrack('mic-1'));
    const opened = await openMicrophone('mic-1', devices);
    expect(opened).toMatchObject({ deviceId: 'mic-1', label: 'USB mic' });
    expect(devices.getUserMedia).toHaveBeenCalledWith({
      audio: { autoGainControl: true, echoCancellation: true, noiseSuppression: true, deviceId: { exact: 'mic-1' } },
      video: false,
    });
  });

  it.each([
    ['no capture at all', null, 'mic', NO_CAPTURE],
    ['no device constraint', fakeDevices(fakeTrack('x'), false), 'mic', NO_DEVICE_CHOICE],
    ['no audio track', fakeDevices(null), '', NO_AUDIO_TRACK],
    ['another device opened', fakeDevices(fakeTrack('other', 'Webcam mic')), 'mic-1', 'The system opened “Webcam mic” instead of the selected microphone.'],
  ])('fails with %s', async (_label, devices, id, message) => {
    await expect(openMicrophone(id, devices as never)).rejects.toThrow(message);
  });

  it('fixes a mismatch with the exact device, and stops tracks when it cannot', async () => {
    expect((await openMicrophone('fixable', fakeDevices(fakeTrack('other')))).deviceId).toBe('fixable');
    const track = fakeTrack('other', '');
    await expect(openMicrophone('mic-1', fakeDevices(track))).rejects.toThrow('The system opened “System default”');
    expect(track.stop).toHaveBeenCalled();
  });

  it.each([
    [Object.assign(new Error('x'), { name: 'NotAllowedError' }), 'Permission was denied. Allow microphone and camera access in system settings.'],
    [new Error('Device busy'), 'Device busy'],
    ['text', 'The media device could not be opened.'],
  ])('error text of %o', (error, text) => {
    expect(mediaErrorText(error)).toBe(text);
  });

  const named = (name: string, message: string, extra: object = {}) => Object.assign(new Error(message), { name, ...extra });
  it.each([
    ['Chromium without a device', named('NotFoundError', 'Requested device not found'), 'microphone', NO_MICROPHONE],
    ['WebKit without a device', named('OverconstrainedError', 'Invalid constraint', { constraint: '' }), 'microphone', NO_MICROPHONE],
    ['an exact device that is gone', named('OverconstrainedError', 'Invalid constraint', { constraint: 'deviceId' }), 'microphone', NO_MICROPHONE],
    ['a camera that is not there', named('NotFoundError', 'Requested device not found'), 'camera', NO_CAMERA],
    ['a setting the device cannot meet', named('OverconstrainedError', 'Invalid constraint', { constraint: 'sampleRate' }), 'microphone', 'Invalid constraint'],
  ] as const)('names a missing device instead of the platform’s words: %s', (_name, error, kind, text) => {
    expect(mediaErrorText(error, kind)).toBe(text);
  });
});
