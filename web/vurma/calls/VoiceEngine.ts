// The call engine: a full mesh of peer connections, one per pair of participants, that meet
// through the room's host. The host keeps the participant list and relays signals; the engine
// polls it. Every asynchronous step compares the call generation (advanced by each join and leave)
// with the one it started under, so answers, tracks and timers of an earlier call are dropped.
// The engine is the snapshot, the preview, the call's life and its timers over the mesh
// (`PeerMesh`) and the own side's media (`LocalMedia`).
import type { MediaSettings } from '../../shell/preferences/MediaSettings';
import { Generation } from '../../shell/state/Generation';
import { errorMessage } from '../../shell/state/errorMessage';
import type { CallSession } from './callSession';
import type { CallPlatform } from './CallPlatform';
import { failureText, NO_WEBRTC, SPEAKING_INTERVAL_MS, SpeakingDetector, VOICE_FAILED } from './callMedia';
import { FIRST_POLL_MS, ICE_REFRESH_MS, POLL_MS, PREVIEW_MS, RECONNECT_POLL_MS } from './callTiming';
import { LocalMedia, stopMicrophone } from './LocalMedia';
import { PeerMesh } from './PeerMesh';
import { readPresentation, type PresentationSettings } from './presentation';
import { playSoundCue, type SoundCue } from './soundCues';
import { idleVoiceSnapshot, type VoiceEngineApi, type VoiceSnapshot } from './voiceSnapshot';
import type { VoiceSignal, VoiceSignalClient, VoiceSync } from './VoiceSignalClient';

export { FIRST_POLL_MS, GATHER_MS, ICE_REFRESH_MS, ICE_START_MS, POLL_MS, PREVIEW_MS, RECONNECT_POLL_MS, REJOIN_GRACE_MS } from './callTiming';
export { MAX_PEER_STREAMS, MAX_PEER_TRACKS_PER_KIND, sdpSession, trimTracks } from './peerLimits';
export const RECONNECTING = 'Voice signaling is reconnecting.';

export type VoiceSignals = Pick<VoiceSignalClient, 'iceServers' | 'join' | 'leave' | 'peek' | 'signal' | 'sync'>;

export interface VoiceEngineOptions {
  platform: CallPlatform;
  /** The ICE servers of a fresh engine, until the service has answered. */
  fallbackIceServers: RTCIceServer[];
  cue?: (cue: SoundCue) => void;
  storage?: Storage | null;
  newPeerId?: () => string;
  /**
   * Told each negotiation decision (an offer ignored or answered, a connection made anew, an ICE
   * restart), one line with the peer's id and the sessions and states it went by; never a
   * description, a candidate or a credential.
   */
  trace?: (line: string) => void;
  /**
   * The page whose `pagehide` (a closed tab, a reload, a navigation away) ends the call: the leave
   * is sent on a request that outlives the page, so the others see this side go at once.
   */
  page?: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
}

type Timer = ReturnType<typeof setTimeout> | null;
type TimerName = 'preview' | 'poll' | 'activity' | 'ice';

export class VoiceEngine implements VoiceEngineApi {
  readonly #signals: VoiceSignals;
  readonly #platform: CallPlatform;
  readonly #cue: (cue: SoundCue) => void;
  readonly #newPeerId: () => string;
  readonly #listeners = new Set<(snapshot: VoiceSnapshot) => void>();
  #snapshot: VoiceSnapshot;

  #spaceId: string | null = null;
  #roomId: string | null = null;
  #peerId: string | null = null;
  #cursor: number | string = 0;
  #username = '';

  readonly #generation = new Generation();
  readonly #preview = new Generation();
  readonly #timers: Record<TimerName, Timer> = { preview: null, poll: null, activity: null, ice: null };
  readonly #speaking: SpeakingDetector;
  readonly #mesh: PeerMesh;
  readonly #media: LocalMedia;
  /** Whether the error shown is one the user's own media reported. */
  #mediaError = false;
  readonly #page: VoiceEngineOptions['page'];
  readonly #onPageHide = () => this.#leaveWithPage();

  constructor(signals: VoiceSignals, media: MediaSettings, options: VoiceEngineOptions) {
    this.#signals = signals;
    this.#platform = options.platform;
    this.#cue = options.cue ?? playSoundCue;
    this.#newPeerId = options.newPeerId ?? (() => crypto.randomUUID());
    this.#page = options.page;
    this.#snapshot = idleVoiceSnapshot(readPresentation(options.storage, options.platform.maxScreenFrameRate));
    this.#speaking = new SpeakingDetector(() => this.#media.audioGraph());
    const engine = this;
    const session: CallSession = {
      generation: this.#generation,
      get snapshot() {
        return engine.#snapshot;
      },
      get peerId() {
        return engine.#peerId;
      },
      speaking: this.#speaking,
      publish: (patch) => this.#publish(patch),
      publishParticipants: (extra) => this.#publishParticipants(extra),
      cue: (cue) => this.#cue(cue),
    };
    this.#mesh = new PeerMesh(session, this.#platform, options.fallbackIceServers.map((server) => ({ ...server })), {
      send: (generation, toPeerId, type, payload) => this.#send(generation, toPeerId, type, payload),
      sendLocal: (connection) => this.#media.sendOn(connection),
      trace: options.trace,
    });
    // What the user's own media reports (a microphone, camera or share that failed) stands until the
    // user's next media action, or the call, ends it: a signalling poll clears only its own errors.
    const mediaSession: CallSession = Object.create(session, {
      publish: { value: (patch: Partial<VoiceSnapshot>) => this.#publish(patch, 'media') },
    });
    this.#media = new LocalMedia(mediaSession, this.#platform, media, options.storage, () => this.#mesh.connections());
  }

  get snapshot(): VoiceSnapshot {
    return this.#snapshot;
  }

  subscribe(listener: (snapshot: VoiceSnapshot) => void): () => void {
    this.#listeners.add(listener);
    listener(this.#snapshot);
    return () => this.#listeners.delete(listener);
  }

  // ---- preview -------------------------------------------------------------------------------

  preview(spaceId: string, roomId: string): void {
    if (this.#snapshot.phase !== 'idle' && this.#snapshot.phase !== 'error') return;
    this.#stopPreview();
    const token = this.#preview.value;
    void this.#peek(token, spaceId, roomId);
  }

  async #peek(token: number, spaceId: string, roomId: string): Promise<void> {
    try {
      const answer = await this.#signals.peek(spaceId, roomId);
      if (!this.#preview.isCurrent(token) || this.#peerId) return;
      this.#publishIdle({
        participants: answer.participants.map((p) => ({
          connection: 'new',
          local: false,
          peerId: p.peerId,
          speaking: false,
          streams: [],
          username: p.username,
        })),
      });
    } catch {
      // a preview is a hint; the next one may reach the host
    }
    if (!this.#preview.isCurrent(token) || this.#peerId) return;
    this.#timers.preview = setTimeout(() => void this.#peek(token, spaceId, roomId), PREVIEW_MS);
  }

  #stopPreview(): void {
    this.#preview.invalidate();
    this.#clear('preview');
  }

  // ---- join, leave, poll ---------------------------------------------------------------------

  async join(spaceId: string, roomId: string): Promise<boolean> {
    // A join pressed before the platform knows whether it has media waits for that answer.
    if (this.#platform.ready) await this.#platform.ready;
    const { phase } = this.#snapshot;
    if (phase === 'joining' || phase === 'connected') return false;
    if (!this.#platform.available()) {
      this.#publishIdle({ phase: 'error', error: NO_WEBRTC });
      return false;
    }
    const generation = this.#generation.next();
    const current = () => this.#generation.isCurrent(generation);
    this.#stopPreview();
    this.#spaceId = spaceId;
    this.#roomId = roomId;
    const peerId = this.#newPeerId();
    this.#peerId = peerId;
    this.#page?.addEventListener('pagehide', this.#onPageHide);
    this.#publishIdle({ phase: 'joining' });

    // The ICE servers are asked for while the microphone opens: a device that is missing or
    // refused is said at once, not after the service has answered.
    const ice = this.#signals.iceServers().then(
      (servers) => {
        if (current()) this.#mesh.iceServers = servers;
      },
      () => {
        // the call still tries with the servers it has
      },
    );

    try {
      const microphone = await this.#media.captureMicrophone();
      await ice;
      if (!current()) {
        stopMicrophone(microphone);
        return false;
      }
      this.#media.adoptMicrophone(microphone);
      this.#speaking.start(peerId, microphone.output);

      const answer = await this.#signals.join(spaceId, roomId, peerId);
      if (!current()) return false;
      this.#cursor = answer.cursor;
      this.#username = answer.participants.find((p) => p.peerId === peerId)?.username || 'You';
      this.#publish({ phase: 'connected', error: null });
      this.#cue('join');

      await this.#mesh.sync(answer, generation);
      if (!current()) return false;
      this.#schedulePoll(FIRST_POLL_MS);
      this.#scheduleSpeaking();
      this.#scheduleIceRefresh();
      return true;
    } catch (error) {
      if (!current()) return false;
      await this.leave({ request: false });
      this.#publishIdle({ phase: 'error', error: failureText(error, 'microphone') });
      return false;
    }
  }

  async leave(options: { request?: boolean } = {}): Promise<void> {
    const request = options.request ?? true;
    const spaceId = this.#spaceId;
    const roomId = this.#roomId;
    const peerId = this.#peerId;
    const wasConnected = this.#snapshot.phase === 'connected';

    this.#spaceId = null;
    this.#roomId = null;
    this.#peerId = null;
    this.#page?.removeEventListener('pagehide', this.#onPageHide);
    this.#generation.invalidate();
    this.#media.cancel();
    this.#clear('poll');
    this.#clear('activity');
    this.#clear('ice');
    this.#stopPreview();

    this.#mesh.closeAll();
    const graph = this.#media.release();
    this.#speaking.stopAll();
    this.#cursor = 0;
    this.#username = '';

    this.#publishIdle({});
    if (wasConnected) this.#cue('leave');
    if (graph) await graph.close().catch(() => undefined);
    if (request && spaceId && roomId && peerId) await this.#signals.leave(spaceId, roomId, peerId);
  }

  /**
   * The page is going: the leave is sent first, on a request the browser finishes without the page
   * (nothing here would be left to await it), then the call ends here as a leave does, without
   * another request.
   */
  #leaveWithPage(): void {
    const spaceId = this.#spaceId;
    const roomId = this.#roomId;
    const peerId = this.#peerId;
    if (!spaceId || !roomId || !peerId) return;
    void this.#signals.leave(spaceId, roomId, peerId, { outlivePage: true });
    void this.leave({ request: false });
  }

  #schedulePoll(delayMs: number): void {
    this.#clear('poll');
    const generation = this.#generation.value;
    this.#timers.poll = setTimeout(() => void this.#poll(generation), delayMs);
  }

  async #poll(generation: number): Promise<void> {
    const spaceId = this.#spaceId;
    const roomId = this.#roomId;
    const peerId = this.#peerId;
    const current = () => this.#generation.isCurrent(generation);
    if (!current() || !spaceId || !roomId || !peerId) return;
    let answer: VoiceSync;
    try {
      answer = await this.#signals.sync(spaceId, roomId, peerId, this.#cursor);
    } catch {
      if (!current()) return;
      try {
        // The same id again: the host keeps what was queued for it, and the peers keep their connections.
        answer = await this.#signals.join(spaceId, roomId, peerId);
        if (current()) this.#mesh.rejoined();
      } catch (rejoinFailure) {
        if (!current()) return;
        this.#publish({ error: `${RECONNECTING} ${errorMessage(rejoinFailure, VOICE_FAILED).trim() || VOICE_FAILED}` });
        this.#schedulePoll(RECONNECT_POLL_MS);
        return;
      }
    }
    if (!current()) return;
    this.#cursor = answer.cursor;
    await this.#mesh.sync(answer, generation);
    if (current()) this.#schedulePoll(POLL_MS);
  }

  async #send(generation: number, toPeerId: string, type: VoiceSignal['type'], payload: string): Promise<void> {
    const spaceId = this.#spaceId;
    const roomId = this.#roomId;
    const peerId = this.#peerId;
    if (!this.#generation.isCurrent(generation) || !spaceId || !roomId || !peerId) return;
    await this.#signals.signal(spaceId, roomId, { payload, peerId, toPeerId, type });
  }

  #scheduleIceRefresh(): void {
    this.#clear('ice');
    const generation = this.#generation.value;
    this.#timers.ice = setTimeout(() => void this.#refreshIce(generation), ICE_REFRESH_MS);
  }

  async #refreshIce(generation: number): Promise<void> {
    const current = () => this.#generation.isCurrent(generation);
    if (!current() || this.#snapshot.phase !== 'connected') return;
    try {
      const servers = await this.#signals.iceServers();
      if (!current()) return;
      this.#mesh.refreshIceServers(servers);
    } catch {
      // the current servers stay
    }
    if (current() && this.#snapshot.phase === 'connected') this.#scheduleIceRefresh();
  }

  // ---- local media ---------------------------------------------------------------------------

  toggleMute(): void {
    this.#media.toggleMute();
  }

  toggleDeafen(): void {
    this.#media.toggleDeafen();
  }

  configure(media: MediaSettings): void {
    this.#media.configure(media);
  }

  toggleCamera(): Promise<void> {
    return this.#media.toggleCamera();
  }

  toggleScreen(): Promise<void> {
    return this.#media.toggleScreen();
  }

  configurePresentation(settings: PresentationSettings): void {
    this.#media.configurePresentation(settings);
  }

  // ---- speaking ------------------------------------------------------------------------------

  #scheduleSpeaking(): void {
    this.#clear('activity');
    const generation = this.#generation.value;
    this.#timers.activity = setTimeout(() => {
      if (!this.#generation.isCurrent(generation) || this.#snapshot.phase !== 'connected') return;
      if (this.#speaking.measure()) this.#publishParticipants();
      this.#scheduleSpeaking();
    }, SPEAKING_INTERVAL_MS);
  }

  // ---- publishing ----------------------------------------------------------------------------

  #clear(timer: TimerName): void {
    const pending = this.#timers[timer];
    if (pending !== null) clearTimeout(pending);
    this.#timers[timer] = null;
  }

  #publish(patch: Partial<VoiceSnapshot>, from: 'call' | 'media' = 'call'): void {
    if ('error' in patch) this.#mediaError = from === 'media' && patch.error !== null;
    this.#snapshot = { ...this.#snapshot, ...patch };
    for (const listener of [...this.#listeners]) listener(this.#snapshot);
  }

  #publishIdle(patch: Partial<VoiceSnapshot>): void {
    this.#mediaError = false;
    this.#snapshot = { ...idleVoiceSnapshot(this.#snapshot.presentation), ...patch };
    for (const listener of [...this.#listeners]) listener(this.#snapshot);
  }

  #publishParticipants(extra: Partial<VoiceSnapshot> = {}): void {
    const own = this.#peerId;
    if (!own || this.#snapshot.phase === 'idle') return;
    const self = {
      connection: 'local',
      local: true,
      peerId: own,
      speaking: this.#speaking.speaking(own),
      streams: this.#media.shownStreams(),
      username: this.#username || 'You',
    };
    const { error, ...rest } = extra;
    const kept = 'error' in extra && !(error === null && this.#mediaError) ? { error } : {};
    this.#publish({ ...rest, ...kept, participants: [self, ...this.#mesh.participants()] });
  }
}
