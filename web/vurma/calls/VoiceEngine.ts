// The call engine: a full mesh of peer connections, one per pair of participants, that meet
// through the room's host. The host keeps the participant list and relays signals; the engine
// polls it. Every asynchronous step compares the call generation (raised by each join and leave)
// with the one it started under, so answers, tracks and timers of an earlier call are dropped.
import { normaliseMediaSettings, type MediaSettings } from '../../shell/preferences/MediaSettings';
import type { CallAudioGraph, CallGainStage, CallMicrophone, CallPeerConnection, CallPlatform } from './CallPlatform';
import {
  applyPresentationToTrack,
  applySenderLimits,
  CAMERA_CONSTRAINTS,
  failureText,
  NO_NEW_MICROPHONE_TRACK,
  NO_WEBRTC,
  SPEAKING_INTERVAL_MS,
  SpeakingDetector,
  stopStream,
  VOICE_FAILED,
} from './callMedia';
import {
  normalisePresentation,
  presentationConstraints,
  readPresentation,
  samePresentation,
  writePresentation,
  type PresentationSettings,
} from './presentation';
import { playSoundCue, type SoundCue } from './soundCues';
import { idleVoiceSnapshot, type VoiceEngineApi, type VoiceParticipant, type VoiceSnapshot } from './voiceSnapshot';
import { SIGNAL_TIMEOUT_MS, type VoiceParticipantRecord, type VoiceSignal, type VoiceSignalClient, type VoiceSignalRecord, type VoiceSync } from './VoiceSignalClient';
import { errorMessage } from '../../shell/state/errorMessage';

export const FIRST_POLL_MS = 150;
export const POLL_MS = 800;
export const RECONNECT_POLL_MS = 2000;
export const PREVIEW_MS = 5000;
export const ICE_REFRESH_MS = 43_200_000;
export const RECONNECTING = 'Voice signaling is reconnecting.';
/**
 * How long a connection may sit with both descriptions but no ICE begun. A browser can take a
 * pooled gathering that never yields a candidate; such a connection stays `new`, never `failed`,
 * so only a restart with fresh credentials brings it up.
 */
export const ICE_START_MS = 10_000;
/**
 * How long a connection may go without one local candidate (or the end of its candidates) after
 * its first local description before it is closed and made anew. Chromium now and then gives a
 * connection a gathering that never yields anything, and a restart of its ICE takes another of
 * the same pool; only a new connection gathers afresh. Longer than `ICE_START_MS`, so the restart
 * has had its chance.
 */
export const GATHER_MS = 15_000;
/**
 * How long after a rejoin a connected peer that the host has not listed since is kept. A host that
 * restarted has forgotten everyone, and each participant comes back at its own next poll; until
 * then the first to rejoin sees a list of one. The connections are between the peers, so they
 * carry the call through that and only a peer that stays away is dropped. Long enough for a
 * participant whose sync and first rejoin both ran into the request time-out to come back.
 */
export const REJOIN_GRACE_MS = 2 * (SIGNAL_TIMEOUT_MS + RECONNECT_POLL_MS);
/** A well-behaved peer sends its microphone, its camera and its screen with the screen's audio. */
export const MAX_PEER_STREAMS = 3;
export const MAX_PEER_TRACKS_PER_KIND = 2;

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
}

interface VoicePeer {
  connection: CallPeerConnection;
  generation: number;
  ignoreOffer: boolean;
  makingOffer: boolean;
  participant: VoiceParticipantRecord;
  pendingCandidates: RTCIceCandidateInit[];
  /**
   * The side that gives way when both offer. Until a first offer is answered the greater id is
   * polite; from then on the side that made that offer is. Chromium keeps a running connection up
   * when its first answerer rolls an offer back, but the audio it receives stops for good (and in
   * some cases the peer discards what it sends); a rollback by the first offerer keeps all media.
   */
  polite: boolean;
  /** Whether a first offer of this connection has been answered. */
  negotiated: boolean;
  streams: Map<string, MediaStream>;
  /** Since when (`Date.now()`) the connection has had its descriptions without starting ICE. */
  idleSince: number | null;
  /** When (`Date.now()`) the connection first had a local description. */
  describedAt: number | null;
  /** Whether the connection has reported a local candidate or the end of its candidates. */
  gathered: boolean;
  /** The session of the remote connection this one is paired with, from its first applied description. */
  remoteSession: string | null;
}

/** The session id of a description's origin line: a connection keeps one for its whole life. */
export function sdpSession(sdp: string | undefined): string | null {
  return /^o=\S+ (\S+)/m.exec(sdp ?? '')?.[1] ?? null;
}

function sdpUfrags(sdp: string | undefined): string[] {
  return [...(sdp ?? '').matchAll(/^a=ice-ufrag:(\S+)/gm)].map((m) => m[1]);
}

type Timer = ReturnType<typeof setTimeout> | null;
type TimerName = 'preview' | 'poll' | 'activity' | 'ice';

/** Keeps the first tracks of each kind, in the order the streams were first seen, and drops the rest. */
export function trimTracks(streams: Iterable<MediaStream>): void {
  const kept = new Map<string, Set<string>>();
  for (const stream of streams) {
    for (const track of stream.getTracks()) {
      const ids = kept.get(track.kind) ?? new Set<string>();
      kept.set(track.kind, ids);
      if (ids.has(track.id)) continue;
      if (ids.size >= MAX_PEER_TRACKS_PER_KIND) stream.removeTrack(track);
      else ids.add(track.id);
    }
  }
}

export class VoiceEngine implements VoiceEngineApi {
  readonly #signals: VoiceSignals;
  readonly #platform: CallPlatform;
  readonly #cue: (cue: SoundCue) => void;
  readonly #storage: Storage | null | undefined;
  readonly #newPeerId: () => string;
  readonly #traceLine: ((line: string) => void) | undefined;
  readonly #listeners = new Set<(snapshot: VoiceSnapshot) => void>();
  #snapshot: VoiceSnapshot;
  #media: MediaSettings;
  #iceServers: RTCIceServer[];

  #spaceId: string | null = null;
  #roomId: string | null = null;
  #peerId: string | null = null;
  #cursor: number | string = 0;
  /** When (`Date.now()`) the last rejoin after a failed sync was answered. */
  #rejoinedAt: number | null = null;
  /** The peers of the call at that rejoin that the host has not listed since. */
  readonly #awaited = new Set<string>();
  #username = '';
  readonly #peers = new Map<string, VoicePeer>();
  /**
   * Per participant, the sessions and ICE user fragments of remote connections that were paired
   * with one of ours that is now closed: whatever still comes from them is left unread.
   */
  readonly #retired = new Map<string, Set<string>>();

  #generation = 0;
  #cameraCounter = 0;
  #screenCounter = 0;
  #microphoneCounter = 0;
  #pendingCamera: number | null = null;
  #pendingScreen: number | null = null;

  #previewToken = 0;
  readonly #timers: Record<TimerName, Timer> = { preview: null, poll: null, activity: null, ice: null };

  #graph: CallAudioGraph | null = null;
  #microphoneInput: MediaStream | null = null;
  #microphoneOutput: MediaStream | null = null;
  #gain: CallGainStage | null = null;
  #camera: MediaStream | null = null;
  #screen: MediaStream | null = null;
  readonly #speaking = new SpeakingDetector(() => this.#audioGraph());

  constructor(signals: VoiceSignals, media: MediaSettings, options: VoiceEngineOptions) {
    this.#signals = signals;
    this.#platform = options.platform;
    this.#cue = options.cue ?? playSoundCue;
    this.#storage = options.storage;
    this.#newPeerId = options.newPeerId ?? (() => crypto.randomUUID());
    this.#traceLine = options.trace;
    this.#media = normaliseMediaSettings(media);
    this.#iceServers = options.fallbackIceServers.map((server) => ({ ...server }));
    this.#snapshot = idleVoiceSnapshot(readPresentation(this.#storage));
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
    const token = this.#previewToken;
    void this.#peek(token, spaceId, roomId);
  }

  async #peek(token: number, spaceId: string, roomId: string): Promise<void> {
    try {
      const answer = await this.#signals.peek(spaceId, roomId);
      if (token !== this.#previewToken || this.#peerId) return;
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
    if (token !== this.#previewToken || this.#peerId) return;
    this.#timers.preview = setTimeout(() => void this.#peek(token, spaceId, roomId), PREVIEW_MS);
  }

  #stopPreview(): void {
    this.#previewToken += 1;
    this.#clear('preview');
  }

  // ---- join, leave, poll ---------------------------------------------------------------------

  async join(spaceId: string, roomId: string): Promise<boolean> {
    const { phase } = this.#snapshot;
    if (phase === 'joining' || phase === 'connected') return false;
    if (!this.#platform.available()) {
      this.#publishIdle({ phase: 'error', error: NO_WEBRTC });
      return false;
    }
    const generation = ++this.#generation;
    this.#stopPreview();
    this.#spaceId = spaceId;
    this.#roomId = roomId;
    const peerId = this.#newPeerId();
    this.#peerId = peerId;
    this.#publishIdle({ phase: 'joining' });

    try {
      this.#iceServers = await this.#signals.iceServers();
    } catch {
      // the call still tries with the servers it has
    }
    if (generation !== this.#generation) return false;

    try {
      const microphone = await this.#captureMicrophone();
      if (generation !== this.#generation) {
        this.#stopMicrophone(microphone);
        return false;
      }
      this.#adoptMicrophone(microphone);
      this.#speaking.start(peerId, microphone.output);

      const answer = await this.#signals.join(spaceId, roomId, peerId);
      if (generation !== this.#generation) return false;
      this.#cursor = answer.cursor;
      this.#username = answer.participants.find((p) => p.peerId === peerId)?.username || 'You';
      this.#publish({ phase: 'connected', error: null });
      this.#cue('join');

      await this.#reconcile(answer, generation);
      if (generation !== this.#generation) return false;
      this.#schedulePoll(FIRST_POLL_MS);
      this.#scheduleSpeaking();
      this.#scheduleIceRefresh();
      return true;
    } catch (error) {
      if (generation !== this.#generation) return false;
      await this.leave({ request: false });
      this.#publishIdle({ phase: 'error', error: failureText(error) });
      return false;
    }
  }

  async leave(options: { request?: boolean } = {}): Promise<void> {
    const request = options.request ?? true;
    const spaceId = this.#spaceId;
    const roomId = this.#roomId;
    const peerId = this.#peerId;
    const wasConnected = this.#snapshot.phase === 'connected';
    const graph = this.#graph;

    this.#spaceId = null;
    this.#roomId = null;
    this.#peerId = null;
    this.#generation += 1;
    this.#cameraCounter += 1;
    this.#screenCounter += 1;
    this.#microphoneCounter += 1;
    this.#pendingCamera = null;
    this.#pendingScreen = null;
    this.#clear('poll');
    this.#clear('activity');
    this.#clear('ice');
    this.#stopPreview();

    for (const peer of this.#peers.values()) this.#closeConnection(peer);
    this.#peers.clear();
    this.#retired.clear();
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
    this.#speaking.stopAll();
    this.#cursor = 0;
    this.#rejoinedAt = null;
    this.#awaited.clear();
    this.#username = '';
    this.#graph = null;

    this.#publishIdle({});
    if (wasConnected) this.#cue('leave');
    if (graph) await graph.close().catch(() => undefined);
    if (request && spaceId && roomId && peerId) await this.#signals.leave(spaceId, roomId, peerId);
  }

  #schedulePoll(delayMs: number): void {
    this.#clear('poll');
    const generation = this.#generation;
    this.#timers.poll = setTimeout(() => void this.#poll(generation), delayMs);
  }

  async #poll(generation: number): Promise<void> {
    const spaceId = this.#spaceId;
    const roomId = this.#roomId;
    const peerId = this.#peerId;
    if (generation !== this.#generation || !spaceId || !roomId || !peerId) return;
    let answer: VoiceSync;
    try {
      answer = await this.#signals.sync(spaceId, roomId, peerId, this.#cursor);
    } catch {
      if (generation !== this.#generation) return;
      try {
        // The same id again: the host keeps what was queued for it, and the peers keep their connections.
        answer = await this.#signals.join(spaceId, roomId, peerId);
        if (generation === this.#generation) {
          this.#rejoinedAt = Date.now();
          this.#awaited.clear();
          for (const id of this.#peers.keys()) this.#awaited.add(id);
        }
      } catch (rejoinFailure) {
        if (generation !== this.#generation) return;
        this.#publish({ error: `${RECONNECTING} ${errorMessage(rejoinFailure, VOICE_FAILED).trim() || VOICE_FAILED}` });
        this.#schedulePoll(RECONNECT_POLL_MS);
        return;
      }
    }
    if (generation !== this.#generation) return;
    this.#cursor = answer.cursor;
    await this.#reconcile(answer, generation);
    if (generation === this.#generation) this.#schedulePoll(POLL_MS);
  }

  async #reconcile(answer: VoiceSync, generation: number): Promise<void> {
    const own = this.#peerId;
    if (generation !== this.#generation || !own) return;
    const listed = new Set(answer.participants.map((p) => p.peerId));
    // Once listed again a peer is back for good: leaving after that is seen at once.
    for (const id of listed) this.#awaited.delete(id);
    const rejoining = this.#rejoinedAt !== null && Date.now() - this.#rejoinedAt < REJOIN_GRACE_MS;
    for (const [id, peer] of [...this.#peers]) {
      if (listed.has(id)) continue;
      if (rejoining && this.#awaited.has(id) && peer.connection.connectionState === 'connected') continue;
      this.#awaited.delete(id);
      this.#dropPeer(id);
    }
    for (const participant of answer.participants) {
      if (participant.peerId === own) continue;
      const known = this.#peers.get(participant.peerId);
      if (known) known.participant = { ...participant };
      else this.#createPeer(participant);
    }
    for (const signal of answer.signals) {
      if (generation !== this.#generation) return;
      await this.#handleSignal(signal, generation);
    }
    if (generation !== this.#generation) return;
    this.#restartIdleIce();
    this.#rebuildSilentConnections();
    this.#publishParticipants({ error: null });
  }

  /** Measured at each sync, so it needs no timer of its own. */
  #rebuildSilentConnections(): void {
    const now = Date.now();
    for (const peer of [...this.#peers.values()]) {
      if (peer.gathered || peer.describedAt === null || now - peer.describedAt < GATHER_MS) continue;
      this.#trace(peer, `no candidate ${now - peer.describedAt} ms after the first description: made anew`);
      this.#rebuild(peer);
    }
  }

  /** Measured at each sync, so it needs no timer of its own. */
  #restartIdleIce(): void {
    const now = Date.now();
    for (const peer of this.#peers.values()) {
      const { connection } = peer;
      if (connection.connectionState !== 'new' || connection.signalingState !== 'stable' || !connection.remoteDescription) {
        peer.idleSince = null;
        continue;
      }
      peer.idleSince ??= now;
      if (now - peer.idleSince < ICE_START_MS) continue;
      peer.idleSince = null;
      this.#trace(peer, 'ICE not begun: restart');
      connection.restartIce();
    }
  }

  // ---- peers ---------------------------------------------------------------------------------

  #localStreams(): MediaStream[] {
    return [this.#microphoneOutput, this.#camera, this.#screen].filter((s): s is MediaStream => s !== null);
  }

  /**
   * Closes a peer's connection and makes a new one in its place. Its first description carries a
   * new session, by which the other side knows to close its own end and answer with a new
   * connection too; both then start over as a fresh pair, so they agree on who gives way.
   */
  #rebuild(peer: VoicePeer): VoicePeer {
    const id = peer.participant.peerId;
    this.#retire(peer);
    this.#closeConnection(peer);
    this.#peers.delete(id);
    return this.#createPeer(peer.participant);
  }

  #retire(peer: VoicePeer): void {
    const id = peer.participant.peerId;
    const retired = this.#retired.get(id) ?? new Set<string>();
    this.#retired.set(id, retired);
    const remote = peer.connection.remoteDescription?.sdp;
    if (peer.remoteSession) retired.add(peer.remoteSession);
    for (const ufrag of sdpUfrags(remote)) retired.add(ufrag);
  }

  #createPeer(participant: VoiceParticipantRecord): VoicePeer {
    const own = this.#peerId!;
    const id = participant.peerId;
    const connection = this.#platform.createPeerConnection({ iceServers: this.#iceServers, iceCandidatePoolSize: 4 });
    const peer: VoicePeer = {
      connection,
      generation: this.#generation,
      ignoreOffer: false,
      makingOffer: false,
      participant: { ...participant },
      pendingCandidates: [],
      polite: own > id,
      negotiated: false,
      streams: new Map(),
      idleSince: null,
      describedAt: null,
      gathered: false,
      remoteSession: null,
    };
    this.#peers.set(id, peer);
    const current = () => peer.generation === this.#generation && this.#peers.get(id) === peer;

    connection.onicecandidate = (event) => {
      peer.gathered = true;
      if (event.candidate && current()) void this.#send(peer.generation, id, 'ice', JSON.stringify(event.candidate)).catch(() => undefined);
    };
    connection.onnegotiationneeded = () => {
      if (current()) void this.#negotiate(peer);
    };
    connection.ontrack = (event) => {
      if (current()) this.#receive(peer, event.streams);
    };
    connection.onconnectionstatechange = () => {
      if (!current()) return;
      this.#publishParticipants();
      if (connection.connectionState !== 'failed') return;
      this.#trace(peer, 'failed: ICE restart');
      connection.restartIce();
    };

    for (const stream of this.#localStreams()) {
      for (const track of stream.getTracks()) {
        const sender = connection.addTrack(track, stream);
        if (stream === this.#screen && track.kind === 'video') void applySenderLimits(sender, this.#snapshot.presentation);
      }
    }
    this.#publishParticipants();
    return peer;
  }

  /** Records a received track's streams, within the bounds a well-behaved peer stays in. */
  #receive(peer: VoicePeer, streams: readonly MediaStream[]): void {
    const id = peer.participant.peerId;
    let changed = false;
    for (const stream of streams) {
      if (peer.streams.has(stream.id)) {
        changed ||= peer.streams.get(stream.id) === stream;
        continue;
      }
      if (peer.streams.size >= MAX_PEER_STREAMS) continue;
      peer.streams.set(stream.id, stream);
      changed = true;
      stream.addEventListener('removetrack', () => {
        if (peer.streams.get(stream.id) !== stream || stream.getTracks().length > 0) return;
        peer.streams.delete(stream.id);
        if (peer.generation === this.#generation && this.#peers.get(id) === peer) this.#publishParticipants();
      });
    }
    if (!changed) return;
    trimTracks(peer.streams.values());
    for (const stream of peer.streams.values()) this.#speaking.start(id, stream);
    this.#publishParticipants();
  }

  #closeConnection(peer: VoicePeer): void {
    const c = peer.connection;
    c.onicecandidate = null;
    c.onnegotiationneeded = null;
    c.ontrack = null;
    c.onconnectionstatechange = null;
    try {
      c.close();
    } catch {
      // already closed
    }
  }

  #dropPeer(id: string): void {
    const peer = this.#peers.get(id);
    if (!peer) return;
    this.#retire(peer);
    this.#closeConnection(peer);
    this.#peers.delete(id);
    this.#speaking.stop(id);
  }

  async #negotiate(peer: VoicePeer): Promise<void> {
    const { connection } = peer;
    try {
      peer.makingOffer = true;
      await connection.setLocalDescription();
      peer.describedAt ??= Date.now();
      const description = connection.localDescription;
      this.#trace(peer, `offer made in ${connection.signalingState}, session ${sdpSession(description?.sdp)}`);
      if (peer.generation === this.#generation && description) {
        await this.#send(peer.generation, peer.participant.peerId, 'offer', JSON.stringify(description));
      }
    } catch (error) {
      this.#trace(peer, `offer failed: ${errorMessage(error, '')}`);
      if (peer.generation === this.#generation) this.#publish({ error: failureText(error) });
    } finally {
      peer.makingOffer = false;
    }
  }

  async #handleSignal(signal: VoiceSignalRecord, generation: number): Promise<void> {
    if (generation !== this.#generation) return;
    // The host binds ids to accounts; a sender that is not in the call is still nobody to listen to.
    let peer = this.#peers.get(signal.fromPeerId);
    if (!peer) return;
    const retired = this.#retired.get(signal.fromPeerId);
    try {
      if (signal.type === 'ice') {
        const candidate = JSON.parse(signal.payload) as RTCIceCandidateInit;
        if (candidate.usernameFragment && retired?.has(candidate.usernameFragment)) return;
        if (peer.connection.remoteDescription) await peer.connection.addIceCandidate(candidate);
        else peer.pendingCandidates.push(candidate);
        return;
      }
      if (signal.type !== 'offer' && signal.type !== 'answer') return;
      const description = JSON.parse(signal.payload) as RTCSessionDescriptionInit;
      if (description?.type !== signal.type) return;
      const session = sdpSession(description.sdp);
      const heard = `${description.type} of session ${session}`;
      if (session && retired?.has(session)) {
        this.#trace(peer, `${heard}: from a closed connection, left unread`);
        return;
      }
      if (session && peer.remoteSession && session !== peer.remoteSession) {
        // The other side has closed its end and offers a new connection: ours goes the same way.
        // An answer from a connection other than the one we offered to answers nothing of ours.
        this.#trace(peer, `${heard}, not ${peer.remoteSession}: ${description.type === 'offer' ? 'made anew' : 'left unread'}`);
        if (description.type !== 'offer') return;
        peer = this.#rebuild(peer);
      }
      const { connection } = peer;
      const collision = description.type === 'offer' && (peer.makingOffer || connection.signalingState !== 'stable');
      peer.ignoreOffer = !peer.polite && collision;
      this.#trace(peer, `${heard} in ${connection.signalingState}${peer.makingOffer ? ' making an offer' : ''}, ${peer.polite ? 'polite' : 'impolite'}${peer.ignoreOffer ? ': ignored' : ''}`);
      if (peer.ignoreOffer) return;
      // An answer with no offer of ours outstanding is a copy the host handed out again after a rejoin.
      if (description.type === 'answer' && connection.signalingState === 'stable') return;
      await connection.setRemoteDescription(description);
      peer.remoteSession ??= session;
      if (description.type === 'answer') this.#negotiated(peer, true);
      for (const candidate of peer.pendingCandidates.splice(0)) await connection.addIceCandidate(candidate);
      if (description.type === 'offer') {
        await connection.setLocalDescription();
        peer.describedAt ??= Date.now();
        this.#negotiated(peer, false);
        const answer = connection.localDescription;
        if (generation === this.#generation && answer) {
          await this.#send(generation, peer.participant.peerId, 'answer', JSON.stringify(answer));
        }
      }
    } catch (error) {
      this.#trace(peer, `${signal.type} failed: ${errorMessage(error, '')}`);
      if (!peer.ignoreOffer && generation === this.#generation && this.#peers.get(peer.participant.peerId) === peer) {
        this.#publish({ error: failureText(error) });
      }
    }
  }

  #trace(peer: VoicePeer, text: string): void {
    this.#traceLine?.(`${peer.participant.peerId.slice(0, 8)} ${text}`);
  }

  /** Hands the polite part to whichever side made the connection's first answered offer. */
  #negotiated(peer: VoicePeer, offered: boolean): void {
    if (peer.negotiated) return;
    peer.negotiated = true;
    peer.polite = offered;
  }

  async #send(generation: number, toPeerId: string, type: VoiceSignal['type'], payload: string): Promise<void> {
    const spaceId = this.#spaceId;
    const roomId = this.#roomId;
    const peerId = this.#peerId;
    if (generation !== this.#generation || !spaceId || !roomId || !peerId) return;
    await this.#signals.signal(spaceId, roomId, { payload, peerId, toPeerId, type });
  }

  #scheduleIceRefresh(): void {
    this.#clear('ice');
    const generation = this.#generation;
    this.#timers.ice = setTimeout(() => void this.#refreshIce(generation), ICE_REFRESH_MS);
  }

  async #refreshIce(generation: number): Promise<void> {
    if (generation !== this.#generation || this.#snapshot.phase !== 'connected') return;
    try {
      const servers = await this.#signals.iceServers();
      if (generation !== this.#generation) return;
      this.#iceServers = servers;
      for (const peer of this.#peers.values()) {
        try {
          peer.connection.setConfiguration({ ...peer.connection.getConfiguration(), iceServers: servers });
        } catch {
          // that connection keeps its servers until it restarts
        }
      }
    } catch {
      // the current servers stay
    }
    if (generation === this.#generation && this.#snapshot.phase === 'connected') this.#scheduleIceRefresh();
  }

  // ---- local media ---------------------------------------------------------------------------

  #audioGraph(): CallAudioGraph | null {
    this.#graph ??= this.#platform.createAudioGraph();
    return this.#graph;
  }

  #captureMicrophone(): Promise<CallMicrophone> {
    return this.#platform.openMicrophone(this.#media.microphoneId, this.#media.microphoneVolume, this.#audioGraph());
  }

  #adoptMicrophone(microphone: CallMicrophone): void {
    this.#microphoneInput = microphone.input;
    this.#microphoneOutput = microphone.output;
    this.#gain = microphone.gain;
    for (const track of microphone.output.getAudioTracks()) track.enabled = !this.#snapshot.muted;
  }

  #stopMicrophone(microphone: CallMicrophone): void {
    stopStream(microphone.output);
    if (microphone.input !== microphone.output) stopStream(microphone.input);
    microphone.gain?.disconnect();
  }

  toggleMute(): void {
    if (!this.#microphoneOutput) return;
    const muted = !this.#snapshot.muted;
    for (const track of this.#microphoneOutput.getAudioTracks()) track.enabled = !muted;
    this.#publish({ muted });
    this.#cue(muted ? 'mute' : 'unmute');
  }

  toggleDeafen(): void {
    if (this.#snapshot.phase !== 'connected') return;
    const deafened = !this.#snapshot.deafened;
    this.#publish({ deafened });
    this.#cue(deafened ? 'deafen' : 'undeafen');
  }

  configure(media: MediaSettings): void {
    const next = normaliseMediaSettings(media);
    const previous = this.#media;
    this.#media = next;
    this.#gain?.setGain(next.microphoneVolume / 100);
    if (next.microphoneId !== previous.microphoneId && this.#snapshot.phase === 'connected') void this.#replaceMicrophone();
  }

  async #replaceMicrophone(): Promise<void> {
    const counter = ++this.#microphoneCounter;
    const generation = this.#generation;
    const unchanged = () => generation === this.#generation && counter === this.#microphoneCounter;
    let microphone: CallMicrophone | null = null;
    try {
      microphone = await this.#captureMicrophone();
      if (!unchanged() || this.#snapshot.phase !== 'connected') {
        this.#stopMicrophone(microphone);
        return;
      }
      const track = microphone.output.getAudioTracks()[0];
      if (!track) throw new Error(NO_NEW_MICROPHONE_TRACK);
      track.enabled = !this.#snapshot.muted;
      const old = this.#microphoneOutput?.getAudioTracks()[0];
      if (old) {
        const replacements: Promise<void>[] = [];
        for (const peer of this.#peers.values()) {
          for (const sender of peer.connection.getSenders()) if (sender.track === old) replacements.push(sender.replaceTrack(track));
        }
        await Promise.all(replacements);
      }
      if (!unchanged()) {
        this.#stopMicrophone(microphone);
        return;
      }
      const oldInput = this.#microphoneInput;
      const oldOutput = this.#microphoneOutput;
      const oldGain = this.#gain;
      this.#microphoneInput = microphone.input;
      this.#microphoneOutput = microphone.output;
      this.#gain = microphone.gain;
      const own = this.#peerId!;
      this.#speaking.stop(own);
      this.#speaking.start(own, microphone.output);
      stopStream(oldOutput);
      if (oldInput !== oldOutput) stopStream(oldInput);
      oldGain?.disconnect();
      this.#publish({ error: null });
    } catch (error) {
      if (microphone) this.#stopMicrophone(microphone);
      if (unchanged()) this.#publish({ error: failureText(error) });
    }
  }

  async toggleCamera(): Promise<void> {
    if (this.#snapshot.phase !== 'connected') return;
    const operation = ++this.#cameraCounter;
    if (this.#pendingCamera !== null) return;
    if (this.#camera) {
      const camera = this.#camera;
      this.#camera = null;
      this.#removeStream(camera);
      stopStream(camera);
      this.#publish({ cameraOn: false, error: null });
      this.#cue('camera-off');
      return;
    }
    this.#pendingCamera = operation;
    const generation = this.#generation;
    try {
      const stream = await this.#platform.openCamera({ ...CAMERA_CONSTRAINTS });
      if (generation !== this.#generation || operation !== this.#cameraCounter || this.#snapshot.phase !== 'connected') {
        stopStream(stream);
        return;
      }
      this.#camera = stream;
      this.#addStream(stream);
      this.#publish({ cameraOn: true, error: null });
      this.#cue('camera-on');
    } catch (error) {
      if (generation === this.#generation && operation === this.#cameraCounter) this.#publish({ error: failureText(error) });
    } finally {
      if (this.#pendingCamera === operation) this.#pendingCamera = null;
    }
  }

  async toggleScreen(): Promise<void> {
    if (this.#snapshot.phase !== 'connected') return;
    const operation = ++this.#screenCounter;
    if (this.#pendingScreen !== null) return;
    if (this.#screen) {
      this.#stopSharing(null, true);
      return;
    }
    this.#pendingScreen = operation;
    const generation = this.#generation;
    const current = () => generation === this.#generation && operation === this.#screenCounter && this.#snapshot.phase === 'connected';
    try {
      const stream = await this.#platform.openDisplay(presentationConstraints(this.#snapshot.presentation, 'preferred'));
      if (!current()) {
        stopStream(stream);
        return;
      }
      const video = stream.getVideoTracks()[0];
      if (video) await applyPresentationToTrack(video, this.#snapshot.presentation);
      if (!current()) {
        stopStream(stream);
        return;
      }
      this.#screen = stream;
      video?.addEventListener('ended', () => this.#stopSharing(stream, true));
      this.#addStream(stream);
      this.#publish({ screenOn: true, screenAudio: stream.getAudioTracks().length > 0, error: null });
      this.#cue('screen-on');
    } catch (error) {
      if (generation === this.#generation && operation === this.#screenCounter) this.#publish({ error: failureText(error) });
    } finally {
      if (this.#pendingScreen === operation) this.#pendingScreen = null;
    }
  }

  #stopSharing(ended: MediaStream | null, cue: boolean): void {
    const screen = this.#screen;
    if (!screen || (ended && ended !== screen)) return;
    this.#screen = null;
    this.#removeStream(screen);
    stopStream(screen);
    this.#publish({ screenAudio: false, screenOn: false });
    if (cue) this.#cue('screen-off');
  }

  #addStream(stream: MediaStream): void {
    for (const peer of this.#peers.values()) {
      for (const track of stream.getTracks()) {
        const sender = peer.connection.addTrack(track, stream);
        if (stream === this.#screen && track.kind === 'video') void applySenderLimits(sender, this.#snapshot.presentation);
      }
    }
    this.#publishParticipants();
  }

  #removeStream(stream: MediaStream): void {
    const ids = new Set(stream.getTracks().map((t) => t.id));
    for (const peer of this.#peers.values()) {
      for (const sender of peer.connection.getSenders()) {
        if (sender.track && ids.has(sender.track.id)) {
          try {
            peer.connection.removeTrack(sender);
          } catch {
            // a closed connection has nothing left to send
          }
        }
      }
    }
    this.#publishParticipants();
  }

  configurePresentation(settings: PresentationSettings): void {
    const next = normalisePresentation(settings);
    if (samePresentation(next, this.#snapshot.presentation)) return;
    writePresentation(next, this.#storage);
    this.#publish({ presentation: next });
    const screen = this.#screen;
    const video = screen?.getVideoTracks()[0];
    if (!screen || !video) return;
    void applyPresentationToTrack(video, next);
    const ids = new Set(screen.getVideoTracks().map((t) => t.id));
    for (const peer of this.#peers.values()) {
      for (const sender of peer.connection.getSenders()) if (sender.track && ids.has(sender.track.id)) void applySenderLimits(sender, next);
    }
  }

  // ---- speaking ------------------------------------------------------------------------------

  #scheduleSpeaking(): void {
    this.#clear('activity');
    const generation = this.#generation;
    this.#timers.activity = setTimeout(() => {
      if (generation !== this.#generation || this.#snapshot.phase !== 'connected') return;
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

  #publish(patch: Partial<VoiceSnapshot>): void {
    this.#snapshot = { ...this.#snapshot, ...patch };
    for (const listener of [...this.#listeners]) listener(this.#snapshot);
  }

  #publishIdle(patch: Partial<VoiceSnapshot>): void {
    this.#snapshot = { ...idleVoiceSnapshot(this.#snapshot.presentation), ...patch };
    for (const listener of [...this.#listeners]) listener(this.#snapshot);
  }

  #publishParticipants(extra: Partial<VoiceSnapshot> = {}): void {
    const own = this.#peerId;
    if (!own || this.#snapshot.phase === 'idle') return;
    const participants: VoiceParticipant[] = [
      {
        connection: 'local',
        local: true,
        peerId: own,
        speaking: this.#speaking.speaking(own),
        streams: [this.#camera, this.#screen].filter((s): s is MediaStream => s !== null),
        username: this.#username || 'You',
      },
    ];
    for (const [id, peer] of this.#peers) {
      participants.push({
        connection: peer.connection.connectionState,
        local: false,
        peerId: id,
        speaking: this.#speaking.speaking(id),
        streams: [...peer.streams.values()],
        username: peer.participant.username,
      });
    }
    this.#publish({ ...extra, participants });
  }
}
