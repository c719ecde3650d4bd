// The own side of a call: the microphone (with its gain and its device changes), mute and deafen,
// the camera and the shared screen, and the tracks they put on every connection. Each camera,
// screen or microphone change takes a turn of its own generation; a newer turn, or the call's
// end, drops what an older one was still waiting for.
import { normaliseMediaSettings, type MediaSettings } from '../../shell/preferences/MediaSettings';
import { Generation } from '../../shell/state/Generation';
import type { CallSession } from './callSession';
import type { CallAudioGraph, CallGainStage, CallMicrophone, CallPeerConnection, CallPlatform } from './CallPlatform';
import { applyPresentationToTrack, applySenderLimits, CAMERA_CONSTRAINTS, failureText, NO_NEW_MICROPHONE_TRACK, stopStream } from './callMedia';
import { normalisePresentation, presentationConstraints, samePresentation, writePresentation, type PresentationSettings } from './presentation';

export function stopMicrophone(microphone: CallMicrophone): void {
  stopStream(microphone.output);
  if (microphone.input !== microphone.output) stopStream(microphone.input);
  microphone.gain?.disconnect();
}

export class LocalMedia {
  readonly #session: CallSession;
  readonly #platform: CallPlatform;
  readonly #storage: Storage | null | undefined;
  readonly #connections: () => Iterable<CallPeerConnection>;
  #settings: MediaSettings;

  readonly #cameraTurn = new Generation();
  readonly #screenTurn = new Generation();
  readonly #microphoneTurn = new Generation();
  #pendingCamera: number | null = null;
  #pendingScreen: number | null = null;

  #graph: CallAudioGraph | null = null;
  #microphoneInput: MediaStream | null = null;
  #microphoneOutput: MediaStream | null = null;
  #gain: CallGainStage | null = null;
  #camera: MediaStream | null = null;
  #screen: MediaStream | null = null;

  /** `connections` are the mesh's connections at the time of asking. */
  constructor(session: CallSession, platform: CallPlatform, settings: MediaSettings, storage: Storage | null | undefined, connections: () => Iterable<CallPeerConnection>) {
    this.#session = session;
    this.#platform = platform;
    this.#settings = normaliseMediaSettings(settings);
    this.#storage = storage;
    this.#connections = connections;
  }

  audioGraph(): CallAudioGraph | null {
    this.#graph ??= this.#platform.createAudioGraph();
    return this.#graph;
  }

  captureMicrophone(): Promise<CallMicrophone> {
    return this.#platform.openMicrophone(this.#settings.microphoneId, this.#settings.microphoneVolume, this.audioGraph());
  }

  adoptMicrophone(microphone: CallMicrophone): void {
    this.#microphoneInput = microphone.input;
    this.#microphoneOutput = microphone.output;
    this.#gain = microphone.gain;
    for (const track of microphone.output.getAudioTracks()) track.enabled = !this.#session.snapshot.muted;
  }

  /** What is shown of the own side: the camera and the screen, never the microphone. */
  shownStreams(): MediaStream[] {
    return [this.#camera, this.#screen].filter((s): s is MediaStream => s !== null);
  }

  /** Puts every local track on a new connection. */
  sendOn(connection: CallPeerConnection): void {
    for (const stream of [this.#microphoneOutput, this.#camera, this.#screen]) if (stream) this.#sendStream(connection, stream);
  }

  #sendStream(connection: CallPeerConnection, stream: MediaStream): void {
    for (const track of stream.getTracks()) {
      const sender = connection.addTrack(track, stream);
      if (stream === this.#screen && track.kind === 'video') void applySenderLimits(sender, this.#session.snapshot.presentation);
    }
  }

  /** The call ends: every change still waiting is dropped. */
  cancel(): void {
    this.#cameraTurn.invalidate();
    this.#screenTurn.invalidate();
    this.#microphoneTurn.invalidate();
    this.#pendingCamera = null;
    this.#pendingScreen = null;
  }

  /** Stops every local stream and hands back the audio graph for closing. */
  release(): CallAudioGraph | null {
    const graph = this.#graph;
    stopStream(this.#microphoneInput);
    stopStream(this.#microphoneOutput);
    stopStream(this.#camera);
    stopStream(this.#screen);
    this.#microphoneInput = null;
    this.#microphoneOutput = null;
    this.#camera = null;
    this.#screen = null;
    this.#gain?.disconnect();
    this.#gain = null;
    this.#graph = null;
    return graph;
  }

  // ---- microphone ----

  toggleMute(): void {
    if (!this.#microphoneOutput) return;
    const muted = !this.#session.snapshot.muted;
    for (const track of this.#microphoneOutput.getAudioTracks()) track.enabled = !muted;
    this.#session.publish({ muted });
    this.#session.cue(muted ? 'mute' : 'unmute');
  }

  toggleDeafen(): void {
    if (this.#session.snapshot.phase !== 'connected') return;
    const deafened = !this.#session.snapshot.deafened;
    this.#session.publish({ deafened });
    this.#session.cue(deafened ? 'deafen' : 'undeafen');
  }

  configure(media: MediaSettings): void {
    const next = normaliseMediaSettings(media);
    const previous = this.#settings;
    this.#settings = next;
    this.#gain?.setGain(next.microphoneVolume / 100);
    if (next.microphoneId !== previous.microphoneId && this.#session.snapshot.phase === 'connected') void this.#replaceMicrophone();
  }

  async #replaceMicrophone(): Promise<void> {
    const session = this.#session;
    const turn = this.#microphoneTurn.next();
    const generation = session.generation.value;
    const unchanged = () => session.generation.isCurrent(generation) && this.#microphoneTurn.isCurrent(turn);
    let microphone: CallMicrophone | null = null;
    try {
      microphone = await this.captureMicrophone();
      if (!unchanged() || session.snapshot.phase !== 'connected') {
        stopMicrophone(microphone);
        return;
      }
      const track = microphone.output.getAudioTracks()[0];
      if (!track) throw new Error(NO_NEW_MICROPHONE_TRACK);
      track.enabled = !session.snapshot.muted;
      const old = this.#microphoneOutput?.getAudioTracks()[0];
      if (old) {
        const replacements: Promise<void>[] = [];
        for (const connection of this.#connections()) {
          for (const sender of connection.getSenders()) if (sender.track === old) replacements.push(sender.replaceTrack(track));
        }
        await Promise.all(replacements);
      }
      if (!unchanged()) {
        stopMicrophone(microphone);
        return;
      }
      const oldInput = this.#microphoneInput;
      const oldOutput = this.#microphoneOutput;
      const oldGain = this.#gain;
      this.#microphoneInput = microphone.input;
      this.#microphoneOutput = microphone.output;
      this.#gain = microphone.gain;
      const own = session.peerId!;
      session.speaking.stop(own);
      session.speaking.start(own, microphone.output);
      stopStream(oldOutput);
      if (oldInput !== oldOutput) stopStream(oldInput);
      oldGain?.disconnect();
      session.publish({ error: null });
    } catch (error) {
      if (microphone) stopMicrophone(microphone);
      if (unchanged()) session.publish({ error: failureText(error, 'microphone') });
    }
  }

  // ---- camera and screen ----

  async toggleCamera(): Promise<void> {
    const session = this.#session;
    if (session.snapshot.phase !== 'connected') return;
    const turn = this.#cameraTurn.next();
    if (this.#pendingCamera !== null) return;
    if (this.#camera) {
      const camera = this.#camera;
      this.#camera = null;
      this.#removeStream(camera);
      stopStream(camera);
      session.publish({ cameraOn: false, error: null });
      session.cue('camera-off');
      return;
    }
    this.#pendingCamera = turn;
    const generation = session.generation.value;
    try {
      const stream = await this.#platform.openCamera({ ...CAMERA_CONSTRAINTS });
      if (!session.generation.isCurrent(generation) || !this.#cameraTurn.isCurrent(turn) || session.snapshot.phase !== 'connected') {
        stopStream(stream);
        return;
      }
      this.#camera = stream;
      this.#addStream(stream);
      session.publish({ cameraOn: true, error: null });
      session.cue('camera-on');
    } catch (error) {
      if (session.generation.isCurrent(generation) && this.#cameraTurn.isCurrent(turn)) session.publish({ error: failureText(error, 'camera') });
    } finally {
      if (this.#pendingCamera === turn) this.#pendingCamera = null;
    }
  }

  async toggleScreen(): Promise<void> {
    const session = this.#session;
    if (session.snapshot.phase !== 'connected') return;
    const turn = this.#screenTurn.next();
    if (this.#pendingScreen !== null) return;
    if (this.#screen) {
      this.#stopSharing(null, true);
      return;
    }
    this.#pendingScreen = turn;
    const generation = session.generation.value;
    const current = () => session.generation.isCurrent(generation) && this.#screenTurn.isCurrent(turn) && session.snapshot.phase === 'connected';
    try {
      const stream = await this.#platform.openDisplay(presentationConstraints(session.snapshot.presentation, 'preferred'));
      if (!current()) {
        stopStream(stream);
        return;
      }
      const video = stream.getVideoTracks()[0];
      if (video) await applyPresentationToTrack(video, session.snapshot.presentation);
      if (!current()) {
        stopStream(stream);
        return;
      }
      this.#screen = stream;
      video?.addEventListener('ended', () => this.#stopSharing(stream, true));
      this.#addStream(stream);
      session.publish({ screenOn: true, screenAudio: stream.getAudioTracks().length > 0, error: null });
      session.cue('screen-on');
    } catch (error) {
      const mine = session.generation.isCurrent(generation) && this.#screenTurn.isCurrent(turn);
      // Closing the chooser shares nothing and is no failure: an earlier share's sentence goes.
      if ((error as { name?: unknown } | null)?.name === 'AbortError') {
        if (mine && session.snapshot.error !== null) session.publish({ error: null });
        return;
      }
      if (mine) session.publish({ error: failureText(error) });
    } finally {
      if (this.#pendingScreen === turn) this.#pendingScreen = null;
    }
  }

  #stopSharing(ended: MediaStream | null, cue: boolean): void {
    const screen = this.#screen;
    if (!screen || (ended && ended !== screen)) return;
    this.#screen = null;
    this.#removeStream(screen);
    stopStream(screen);
    this.#session.publish({ screenAudio: false, screenOn: false });
    if (cue) this.#session.cue('screen-off');
  }

  #addStream(stream: MediaStream): void {
    for (const connection of this.#connections()) this.#sendStream(connection, stream);
    this.#session.publishParticipants();
  }

  #removeStream(stream: MediaStream): void {
    const ids = new Set(stream.getTracks().map((t) => t.id));
    for (const connection of this.#connections()) {
      for (const sender of connection.getSenders()) {
        if (sender.track && ids.has(sender.track.id)) {
          try {
            connection.removeTrack(sender);
          } catch {
            // a closed connection has nothing left to send
          }
        }
      }
    }
    this.#session.publishParticipants();
  }

  configurePresentation(settings: PresentationSettings): void {
    const next = normalisePresentation(settings, this.#platform.maxScreenFrameRate);
    if (samePresentation(next, this.#session.snapshot.presentation)) return;
    writePresentation(next, this.#storage);
    this.#session.publish({ presentation: next });
    const screen = this.#screen;
    const video = screen?.getVideoTracks()[0];
    if (!screen || !video) return;
    void applyPresentationToTrack(video, next);
    const ids = new Set(screen.getVideoTracks().map((t) => t.id));
    for (const connection of this.#connections()) {
      for (const sender of connection.getSenders()) if (sender.track && ids.has(sender.track.id)) void applySenderLimits(sender, next);
    }
  }
}
