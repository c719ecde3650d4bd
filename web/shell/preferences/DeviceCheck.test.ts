import { describe, expect, it, vi } from 'vitest';
import { DeviceCheck, type DeviceCheckPlatform, type DeviceSettings } from './DeviceCheck';
import { NO_MICROPHONE } from './openMicrophone';

function stream() {
  const track = { stop: vi.fn() };
  return { track, stream: { getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream };
}

// The stored microphone is attached unless a test lists other devices.
function setup(
  open: (id: string) => Promise<{ deviceId: string; label: string; stream: MediaStream }>,
  devices: Partial<MediaDeviceInfo>[] = [{ kind: 'audioinput', deviceId: 'usb-mic', label: 'USB' }],
) {
  let settings: DeviceSettings = { microphoneId: 'usb-mic', microphoneVolume: 100, speakerId: '', speakerVolume: 100 };
  const onMicrophone = vi.fn((id: string) => (settings = { ...settings, microphoneId: id }));
  const onSpeaker = vi.fn();
  const platform: DeviceCheckPlatform = {
    mediaDevices: {
      enumerateDevices: vi.fn(async () => devices as MediaDeviceInfo[]),
      addEventListener: vi.fn(),
      removeEventListener: vi.fn(),
    } as unknown as MediaDevices,
    openMicrophone: vi.fn(open),
    createAudioContext: () => {
      throw new Error('no audio');
    },
    requestFrame: () => 0,
    cancelFrame: () => {},
  };
  const check = new DeviceCheck(() => settings, { onMicrophone, onSpeaker }, () => {}, platform);
  return { check, platform, onMicrophone, onSpeaker, settings: () => settings };
}

describe('DeviceCheck', () => {
  it.each([
    ['no device at all', Object.assign(new Error('Requested device not found'), { name: 'NotFoundError' }), 'missing', NO_MICROPHONE],
    ['a refusal', Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }), 'refused', 'Permission was denied. Allow microphone and camera access in system settings.'],
    ['another failure', new Error('Could not start audio source'), 'failed', 'Could not start audio source'],
  ])('says why access failed with %s, and a device plugged in after none was found is asked for at once', async (_name, error, denied, text) => {
    let attached = false;
    const { check, platform } = setup(async () => {
      if (!attached) throw error;
      return { deviceId: 'default', label: 'Built-in', stream: stream().stream };
    }, []);
    check.mount(null);
    await vi.waitFor(() => expect(check.view.phase).toBe('denied'));
    expect(check.view).toMatchObject({ denied, error: text });
    attached = true;
    const onChange = vi.mocked(platform.mediaDevices!.addEventListener).mock.calls[0][1] as () => void;
    onChange();
    await Promise.resolve();
    if (denied === 'missing') await vi.waitFor(() => expect(check.view).toMatchObject({ phase: 'ready', denied: null, error: null }));
    else expect(check.view.phase).toBe('denied');
    check.unmount();
  });

  it('keeps the stored microphone when it fails to open once, and shows why', async () => {
    const { check, platform, onMicrophone } = setup(async (id) => {
      if (id === 'usb-mic') throw new Error('Could not start audio source');
      return { deviceId: 'default', label: 'Built-in', stream: stream().stream };
    });
    check.mount(null);
    await vi.waitFor(() => expect(check.view.phase).toBe('ready'));
    expect(platform.openMicrophone).toHaveBeenLastCalledWith('');
    expect(onMicrophone).not.toHaveBeenCalled();
    expect(check.view.error).toBe('Could not start audio source');
    check.unmount();
  });

  it.each([
    ['attached and opened', [{ kind: 'audioinput', deviceId: 'usb-mic' }], true, null],
    ['no longer attached', [{ kind: 'audioinput', deviceId: 'other-mic' }], true, ''],
    ['gone and failing to open', [], false, ''],
    ['listed only as an output', [{ kind: 'audiooutput', deviceId: 'usb-mic' }], true, ''],
  ] as const)('a stored microphone %s: the access request stores %j', async (_name, devices, opens, stored) => {
    const { check, onMicrophone } = setup(async (id) => {
      if (id === 'usb-mic' && !opens) throw new Error('Requested device not found');
      return { deviceId: id || 'default', label: id, stream: stream().stream };
    }, devices as unknown as Partial<MediaDeviceInfo>[]);
    check.mount(null);
    await vi.waitFor(() => expect(check.view.phase).toBe('ready'));
    if (stored === null) expect(onMicrophone).not.toHaveBeenCalled();
    else expect(onMicrophone).toHaveBeenCalledWith(stored);
    check.unmount();
  });

  it.each([
    ['fails', (platform: DeviceCheckPlatform): void => void vi.mocked(platform.mediaDevices!.enumerateDevices).mockRejectedValueOnce(new Error('Device enumeration failed'))],
    ['is not offered', (platform: DeviceCheckPlatform): void => void ((platform.mediaDevices as { enumerateDevices?: unknown }).enumerateDevices = undefined)],
  ] as const)('keeps the stored microphone and speaker when listing the devices %s', async (_name, hiccup) => {
    const { check, platform, onMicrophone, onSpeaker, settings } = setup(async (id) => ({ deviceId: id || 'default', label: id, stream: stream().stream }), []);
    hiccup(platform);
    check.mount(null);
    await vi.waitFor(() => expect(check.view.phase).toBe('ready'));
    expect(onMicrophone).not.toHaveBeenCalled();
    expect(onSpeaker).not.toHaveBeenCalled();
    expect(settings().microphoneId).toBe('usb-mic');
    check.unmount();
  });

  it('goes to denied with the permission text when access is refused', async () => {
    const refusal = Object.assign(new Error('denied'), { name: 'NotAllowedError' });
    const { check } = setup(async () => {
      throw refusal;
    });
    check.mount(null);
    await vi.waitFor(() => expect(check.view.phase).toBe('denied'));
    expect(check.view.error).toBe('Permission was denied. Allow microphone and camera access in system settings.');
    check.unmount();
  });

  it('stops the permission stream at once and drops results after unmount', async () => {
    const opened = stream();
    let release!: () => void;
    const { check } = setup(
      () => new Promise((resolve) => (release = () => resolve({ deviceId: 'usb-mic', label: 'USB', stream: opened.stream }))),
    );
    check.mount(null);
    check.unmount();
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(opened.track.stop).toHaveBeenCalled();
    expect(check.view.phase).toBe('checking');
  });

  it('keeps the stored choice when choosing another microphone fails', async () => {
    const { check, onMicrophone } = setup(async (id) => {
      if (id === 'broken') throw new Error('Device in use');
      return { deviceId: id, label: id, stream: stream().stream };
    });
    check.mount(null);
    await vi.waitFor(() => expect(check.view.phase).toBe('ready'));
    await check.chooseMicrophone('broken', async () => {});
    expect(onMicrophone).not.toHaveBeenCalled();
    expect(check.view.error).toBe('Device in use');
    expect(check.view.selecting).toBeNull();
    await check.chooseMicrophone('other', async () => {});
    expect(onMicrophone).toHaveBeenCalledWith('other');
  });

  it('refuses speaker choice without output selection and stores nothing', async () => {
    const { check, onSpeaker } = setup(async () => ({ deviceId: '', label: '', stream: stream().stream }));
    check.audio = {} as HTMLAudioElement;
    await check.chooseSpeaker('out-1');
    expect(onSpeaker).not.toHaveBeenCalled();
    expect(check.view.error).toBe('Individual speaker selection is not supported by this system. Use the system output setting.');
  });

  it('leaves the test off and no stream open after two quick clicks', async () => {
    const opened = stream();
    let release!: () => void;
    const { check } = setup(() => new Promise((resolve) => (release = () => resolve({ deviceId: 'x', label: 'x', stream: opened.stream }))));
    const first = check.toggleMicrophoneTest();
    await check.toggleMicrophoneTest();
    release();
    await first;
    expect(check.view.micTesting).toBe(false);
    expect(opened.track.stop).toHaveBeenCalled();
  });
});
