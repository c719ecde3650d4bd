// The logic of the call-device card: device access, the device lists, device choices and the
// two tests. Every asynchronous step re-checks its counter and the card's life after each wait.
import { isMissingDevice, mediaErrorText, openMicrophone, type OpenedMicrophone } from './openMicrophone';

export type AccessPhase = 'checking' | 'ready' | 'denied';
/** Why access was not given: refused by the user or the system, no device at all, or another failure. */
export type DeniedReason = 'refused' | 'missing' | 'failed';

export interface DeviceCheckView {
  phase: AccessPhase;
  /** Set while `phase` is "denied". */
  denied: DeniedReason | null;
  error: string | null;
  devices: MediaDeviceInfo[];
  selecting: 'microphone' | 'speaker' | null;
  micTesting: boolean;
  micName: string | null;
  level: number;
  cameraStream: MediaStream | null;
}

export interface DeviceCheckPlatform {
  mediaDevices: MediaDevices | null;
  openMicrophone: (id: string) => Promise<OpenedMicrophone>;
  createAudioContext: () => AudioContext;
  requestFrame: (fn: () => void) => number;
  cancelFrame: (id: number) => void;
}

export function browserPlatform(): DeviceCheckPlatform {
  return {
    mediaDevices: typeof navigator !== 'undefined' ? (navigator.mediaDevices ?? null) : null,
    openMicrophone: (id) => openMicrophone(id),
    createAudioContext: () => new AudioContext(),
    requestFrame: (fn) => requestAnimationFrame(fn),
    cancelFrame: (id) => cancelAnimationFrame(id),
  };
}

export interface DeviceSettings {
  microphoneId: string;
  microphoneVolume: number;
  speakerId: string;
  speakerVolume: number;
}

export interface DeviceCallbacks {
  onMicrophone: (id: string) => void;
  onSpeaker: (id: string) => void;
}

type SinkAudio = HTMLAudioElement & { setSinkId?: (id: string) => Promise<void>; sinkId?: string };

function stopStream(stream: MediaStream | null | undefined): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

export const SPEAKER_UNSUPPORTED =
  'Individual speaker selection is not supported by this system. Use the system output setting.';
export const SPEAKER_NOT_SWITCHED = 'The system did not switch to the selected speakers.';
export const ENUMERATION_UNSUPPORTED = 'Media device selection is not supported on this device.';

/** The view before the first device list: still checking, nothing chosen or running. */
export function initialDeviceCheckView(): DeviceCheckView {
  return {
    phase: 'checking',
    denied: null,
    error: null,
    devices: [],
    selecting: null,
    micTesting: false,
    micName: null,
    level: 0,
    cameraStream: null,
  };
}

export class DeviceCheck {
  view: DeviceCheckView = initialDeviceCheckView();

  #life = 0;
  #access = 0;
  #enumeration = 0;
  #micTest = 0;
  #camera = 0;
  #micStarting = false;
  #cameraStarting = false;
  #micStream: MediaStream | null = null;
  #context: AudioContext | null = null;
  #gain: GainNode | null = null;
  #frame: number | null = null;
  audio: SinkAudio | null = null;

  constructor(
    private settings: () => DeviceSettings,
    private readonly callbacks: DeviceCallbacks,
    private readonly onView: (view: DeviceCheckView) => void,
    private readonly platform: DeviceCheckPlatform = browserPlatform(),
  ) {}

  #set(change: Partial<DeviceCheckView>): void {
    this.view = { ...this.view, ...change };
    this.onView(this.view);
  }

  // A device plugged in after none was found is asked for again at once.
  #onDeviceChange = () => void (this.view.phase === 'denied' && this.view.denied === 'missing' ? this.requestAccess() : this.enumerate());

  mount(audio: HTMLAudioElement | null): void {
    this.audio = audio as SinkAudio | null;
    const life = ++this.#life;
    this.platform.mediaDevices?.addEventListener?.('devicechange', this.#onDeviceChange);
    void this.requestAccess(life);
  }

  unmount(): void {
    this.#life += 1;
    this.#access += 1;
    this.#enumeration += 1;
    this.platform.mediaDevices?.removeEventListener?.('devicechange', this.#onDeviceChange);
    this.stopMicrophoneTest();
    this.stopCamera();
  }

  #alive(life: number): boolean {
    return life === this.#life;
  }

  async requestAccess(life = this.#life): Promise<void> {
    const ticket = ++this.#access;
    this.#set({ phase: 'checking', denied: null, error: null });
    const stored = this.settings().microphoneId;
    let remembered: unknown = null;
    try {
      let opened: OpenedMicrophone;
      try {
        opened = await this.platform.openMicrophone(stored);
      } catch (error) {
        if (!stored) throw error;
        // The stored microphone failed this time: ask for the default only to get permission,
        // and keep the user's choice; a one-off failure must not erase it.
        remembered = error;
        opened = await this.platform.openMicrophone('');
      }
      stopStream(opened.stream);
      const list = await this.enumerate({ keepError: true });
      if (!this.#alive(life) || ticket !== this.#access) return;
      // A device that is no longer attached goes back to the system default; one that is listed
      // but failed to open stays chosen (above). Without a fresh listing nothing is known to be
      // gone, and the stored choices stay.
      if (list) {
        const { microphoneId, speakerId } = this.settings();
        const listed = (kind: MediaDeviceKind, id: string) => list.some((d) => d.kind === kind && d.deviceId === id);
        if (microphoneId && !listed('audioinput', microphoneId)) this.callbacks.onMicrophone('');
        if (speakerId && !listed('audiooutput', speakerId)) this.callbacks.onSpeaker('');
      }
      this.#set({ phase: 'ready', error: remembered === null ? null : mediaErrorText(remembered) });
    } catch (error) {
      if (!this.#alive(life) || ticket !== this.#access) return;
      const denied: DeniedReason = isMissingDevice(error) ? 'missing' : (error as { name?: unknown })?.name === 'NotAllowedError' ? 'refused' : 'failed';
      this.#set({ phase: 'denied', denied, error: mediaErrorText(error) });
      await this.enumerate({ keepError: true });
    }
  }

  /** Lists the devices; answers the list shown, or null when this listing failed or was overtaken. */
  async enumerate(options: { keepError?: boolean } = {}): Promise<MediaDeviceInfo[] | null> {
    const devices = this.platform.mediaDevices;
    if (!devices?.enumerateDevices) {
      this.#set({ error: ENUMERATION_UNSUPPORTED });
      return null;
    }
    const ticket = ++this.#enumeration;
    const life = this.#life;
    try {
      const list = await devices.enumerateDevices();
      if (!this.#alive(life) || ticket !== this.#enumeration) return null;
      const keep = options.keepError || this.view.phase === 'denied';
      this.#set({ devices: list, ...(keep ? {} : { error: null }) });
      return list;
    } catch (error) {
      if (!this.#alive(life) || ticket !== this.#enumeration) return null;
      this.#set({ error: mediaErrorText(error) });
      return null;
    }
  }

  async chooseMicrophone(id: string, restart: () => Promise<void>): Promise<void> {
    if (this.view.selecting) return;
    const life = this.#life;
    const wasTesting = this.view.micTesting || this.#micStarting;
    this.#set({ selecting: 'microphone' });
    this.stopMicrophoneTest();
    try {
      const opened = await this.platform.openMicrophone(id);
      stopStream(opened.stream);
      if (!this.#alive(life)) return;
      this.callbacks.onMicrophone(id);
      this.#set({ error: null });
      void this.enumerate();
      if (wasTesting) await restart();
    } catch (error) {
      if (this.#alive(life)) this.#set({ error: mediaErrorText(error) });
    } finally {
      if (this.#alive(life)) this.#set({ selecting: null });
    }
  }

  async chooseSpeaker(id: string): Promise<void> {
    if (this.view.selecting) return;
    const audio = this.audio;
    if (!audio || typeof audio.setSinkId !== 'function') {
      this.#set({ error: SPEAKER_UNSUPPORTED });
      return;
    }
    const life = this.#life;
    this.#set({ selecting: 'speaker' });
    try {
      let used = id;
      try {
        await audio.setSinkId(id);
      } catch (error) {
        const prompt = (this.platform.mediaDevices as MediaDevices & {
          selectAudioOutput?: (o: { deviceId: string }) => Promise<MediaDeviceInfo>;
        })?.selectAudioOutput;
        if (!id || typeof prompt !== 'function') throw error;
        const chosen = await prompt.call(this.platform.mediaDevices, { deviceId: id });
        used = chosen.deviceId;
        await audio.setSinkId(used);
      }
      if (typeof audio.sinkId === 'string' && audio.sinkId !== used) throw new Error(SPEAKER_NOT_SWITCHED);
      if (!this.#alive(life)) return;
      this.callbacks.onSpeaker(used);
      this.#set({ error: null });
      void this.enumerate();
    } catch (error) {
      if (this.#alive(life)) this.#set({ error: mediaErrorText(error) });
    } finally {
      if (this.#alive(life)) this.#set({ selecting: null });
    }
  }

  async toggleMicrophoneTest(): Promise<void> {
    if (this.#micStarting) {
      // A second click during a start cancels it.
      this.stopMicrophoneTest();
      return;
    }
    if (this.view.micTesting) {
      this.stopMicrophoneTest();
      return;
    }
    const ticket = ++this.#micTest;
    const life = this.#life;
    const stale = () => ticket !== this.#micTest || !this.#alive(life);
    this.#micStarting = true;
    let stream: MediaStream | null = null;
    let context: AudioContext | null = null;
    try {
      const settings = this.settings();
      const opened = await this.platform.openMicrophone(settings.microphoneId);
      stream = opened.stream;
      if (stale()) throw new Error('stale');
      context = this.platform.createAudioContext();
      try {
        await context.resume();
      } catch {
        // A context that will not resume still measures.
      }
      if (stale()) throw new Error('stale');
      const source = context.createMediaStreamSource(stream);
      const gain = context.createGain();
      gain.gain.value = settings.microphoneVolume / 100;
      const analyser = context.createAnalyser();
      analyser.fftSize = 256;
      const delay = context.createDelay(0.15);
      delay.delayTime.value = 0.055;
      const destination = context.createMediaStreamDestination();
      source.connect(gain);
      gain.connect(analyser);
      gain.connect(delay);
      delay.connect(destination);
      this.#micStream = stream;
      this.#context = context;
      this.#gain = gain;
      this.#micStarting = false;
      this.#set({ micTesting: true, micName: opened.label || 'Selected microphone', error: null });
      await this.#play(destination.stream, settings);
      const samples = new Uint8Array(256);
      const tick = () => {
        if (ticket !== this.#micTest) return;
        analyser.getByteTimeDomainData(samples);
        let sum = 0;
        for (const byte of samples) {
          const v = (byte - 128) / 128;
          sum += v * v;
        }
        this.#set({ level: Math.min(100, Math.round(Math.sqrt(sum / samples.length) * 310)) });
        this.#frame = this.platform.requestFrame(tick);
      };
      this.#frame = this.platform.requestFrame(tick);
      await this.enumerate();
    } catch (error) {
      this.#micStarting = false;
      if (stale()) {
        stopStream(stream);
        void context?.close().catch(() => {});
        return;
      }
      if (this.#context !== context) {
        stopStream(stream);
        void context?.close().catch(() => {});
      }
      this.stopMicrophoneTest();
      this.#set({ error: mediaErrorText(error) });
    }
  }

  async #play(stream: MediaStream, settings: DeviceSettings): Promise<void> {
    const audio = this.audio;
    if (!audio) return;
    audio.srcObject = stream;
    audio.volume = Math.min(1, Math.max(0, settings.speakerVolume / 100));
    if (typeof audio.setSinkId === 'function') {
      await audio.setSinkId(settings.speakerId);
      if (typeof audio.sinkId === 'string' && audio.sinkId !== settings.speakerId) throw new Error(SPEAKER_NOT_SWITCHED);
    }
    try {
      await audio.play();
    } catch {
      // Playback refusals are ignored; the meter still works.
    }
  }

  stopMicrophoneTest(): void {
    this.#micTest += 1;
    this.#micStarting = false;
    if (this.#frame !== null) this.platform.cancelFrame(this.#frame);
    this.#frame = null;
    stopStream(this.#micStream);
    this.#micStream = null;
    if (this.audio) {
      this.audio.pause?.();
      this.audio.srcObject = null;
    }
    void this.#context?.close().catch(() => {});
    this.#context = null;
    this.#gain = null;
    if (this.view.micTesting || this.view.level !== 0 || this.view.micName !== null) {
      this.#set({ micTesting: false, micName: null, level: 0 });
    }
  }

  /** Follows the settings while mounted: a running test's gain and the monitor's volume and output. */
  follow(settings: DeviceSettings): void {
    if (this.#gain && this.#context) {
      this.#gain.gain.setTargetAtTime(settings.microphoneVolume / 100, this.#context.currentTime, 0.015);
    }
    if (this.audio) {
      this.audio.volume = Math.min(1, Math.max(0, settings.speakerVolume / 100));
      void this.audio.setSinkId?.(settings.speakerId).catch(() => {});
    }
  }

  async toggleCamera(): Promise<void> {
    if (this.#cameraStarting || this.view.cameraStream) {
      this.stopCamera();
      return;
    }
    const devices = this.platform.mediaDevices;
    const ticket = ++this.#camera;
    const life = this.#life;
    this.#cameraStarting = true;
    try {
      if (!devices?.getUserMedia) throw new Error('Camera access is not supported on this device.');
      const stream = await devices.getUserMedia({
        audio: false,
        video: { frameRate: { ideal: 30 }, width: { ideal: 1280 }, height: { ideal: 720 } },
      });
      if (ticket !== this.#camera || !this.#alive(life)) {
        stopStream(stream);
        return;
      }
      this.#cameraStarting = false;
      this.#set({ cameraStream: stream });
      await this.enumerate();
    } catch (error) {
      if (ticket !== this.#camera || !this.#alive(life)) return;
      this.#cameraStarting = false;
      this.stopCamera();
      this.#set({ error: mediaErrorText(error, 'camera') });
    }
  }

  stopCamera(): void {
    this.#camera += 1;
    this.#cameraStarting = false;
    if (this.view.cameraStream) {
      stopStream(this.view.cameraStream);
      this.#set({ cameraStream: null });
    }
  }
}
