// Scripted stand-ins for the call's platform, used by the engine's tests: tracks and streams,
// a peer connection that follows the standard's signalling states (implicit descriptions,
// rollback of a local offer met by a remote one, negotiation needed once stable, candidates that
// need the remote description, track events with their streams, and Chromium's loss of received
// audio after a rollback by a running connection's first answerer), and an in-memory room host
// with the node's participant list, queues and cursors.
import type { CallAudioGraph, CallMicrophone, CallPeerConnection, CallPlatform, CallSender } from '../CallPlatform';
import type { VoiceSignals } from '../VoiceEngine';
import type { VoiceIce, VoiceParticipantRecord, VoiceSignal, VoiceSync } from '../VoiceSignalClient';

let serial = 0;
const nextId = (prefix: string) => `${prefix}-${++serial}`;

export class FakeTrack {
  readonly id: string;
  readonly label: string;
  enabled = true;
  readyState: 'live' | 'ended' = 'live';
  contentHint = '';
  settings: Record<string, unknown> = {};
  /** Constraint forms this track refuses, by the keys that tell them apart. */
  refuse: ('exact' | 'preferred' | 'frameRate')[] = [];
  applied: MediaTrackConstraints[] = [];
  readonly #listeners = new Map<string, Set<() => void>>();

  constructor(
    readonly kind: 'audio' | 'video',
    id?: string,
  ) {
    this.id = id ?? nextId(kind);
    this.label = this.id;
  }

  stop(): void {
    this.readyState = 'ended';
  }

  /** The user ended a share from the system's own control. */
  end(): void {
    this.readyState = 'ended';
    for (const listener of this.#listeners.get('ended') ?? []) listener();
  }

  getSettings(): Record<string, unknown> {
    return this.settings;
  }

  async applyConstraints(constraints: MediaTrackConstraints): Promise<void> {
    const frameRate = constraints.frameRate as ConstrainDoubleRange | undefined;
    const form = constraints.width === undefined ? 'frameRate' : frameRate?.min !== undefined ? 'exact' : 'preferred';
    if (this.refuse.includes(form)) throw Object.assign(new Error(`refused ${form}`), { name: 'OverconstrainedError' });
    this.applied.push(constraints);
  }

  addEventListener(type: string, listener: () => void): void {
    if (!this.#listeners.has(type)) this.#listeners.set(type, new Set());
    this.#listeners.get(type)!.add(listener);
  }

  removeEventListener(type: string, listener: () => void): void {
    this.#listeners.get(type)?.delete(listener);
  }
}

export class FakeStream {
  readonly id: string;
  readonly #tracks: FakeTrack[];
  readonly #listeners = new Set<() => void>();

  constructor(tracks: FakeTrack[] = [], id?: string) {
    this.id = id ?? nextId('stream');
    this.#tracks = [...tracks];
  }

  getTracks(): FakeTrack[] {
    return [...this.#tracks];
  }

  getAudioTracks(): FakeTrack[] {
    return this.#tracks.filter((t) => t.kind === 'audio');
  }

  getVideoTracks(): FakeTrack[] {
    return this.#tracks.filter((t) => t.kind === 'video');
  }

  addTrack(track: FakeTrack): void {
    if (!this.#tracks.includes(track)) this.#tracks.push(track);
  }

  removeTrack(track: FakeTrack): void {
    const at = this.#tracks.indexOf(track);
    if (at >= 0) this.#tracks.splice(at, 1);
  }

  /** A removal by the platform, which tells its listeners. */
  dropTrack(track: FakeTrack): void {
    this.removeTrack(track);
    for (const listener of this.#listeners) listener();
  }

  addEventListener(_type: 'removetrack', listener: () => void): void {
    this.#listeners.add(listener);
  }
}

export const asStream = (s: FakeStream) => s as unknown as MediaStream;
export const asTrack = (t: FakeTrack) => t as unknown as MediaStreamTrack;

export interface FakeSdp {
  from: string;
  version: number;
  ufrag: string;
  tracks: { id: string; kind: 'audio' | 'video'; streams: string[] }[];
}

class FakeSender implements CallSender {
  parameters: RTCRtpSendParameters = { encodings: [{}], transactionId: 't', codecs: [], headerExtensions: [], rtcp: {} } as RTCRtpSendParameters;
  setParametersCalls: RTCRtpSendParameters[] = [];
  refuseParameters = 0;
  replaced = 0;

  constructor(
    public track: MediaStreamTrack | null,
    readonly streams: string[],
  ) {}

  async replaceTrack(track: MediaStreamTrack | null): Promise<void> {
    this.replaced += 1;
    this.track = track;
  }

  getParameters(): RTCRtpSendParameters {
    return structuredClone(this.parameters);
  }

  async setParameters(parameters: RTCRtpSendParameters): Promise<void> {
    this.setParametersCalls.push(parameters);
    if (this.refuseParameters > 0) {
      this.refuseParameters -= 1;
      throw new Error('refused');
    }
    this.parameters = parameters;
  }
}

type Description = { type: RTCSdpType; sdp: string };

/** Connections whose received audio has stopped for good, by name. */
const silenced = new Set<string>();

/** Follows the standard's signalling state machine, with descriptions that list the sent tracks. */
export class FakePeerConnection implements CallPeerConnection {
  readonly name = nextId('pc');
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'new';
  localDescription: Description | null = null;
  remoteDescription: Description | null = null;
  onicecandidate: ((event: RTCPeerConnectionIceEvent) => void) | null = null;
  onnegotiationneeded: ((event: Event) => void) | null = null;
  ontrack: ((event: RTCTrackEvent) => void) | null = null;
  onconnectionstatechange: ((event: Event) => void) | null = null;
  readonly senders: FakeSender[] = [];
  readonly appliedCandidates: RTCIceCandidateInit[] = [];
  restarts = 0;
  negotiations = 0;
  /** Own offers withdrawn for a remote one after a first negotiation. */
  laterRollbacks = 0;
  /** Which side of this connection's first offer and answer this one was. */
  firstRole: 'offerer' | 'answerer' | null = null;
  /** An ICE session that never gathers nor checks, as a browser's stalled pooled one; a restart ends it. */
  stalled = false;
  /** Every ICE session of this connection stalls, the ones a restart takes included. */
  stalledForGood = false;
  /** A restart negotiated after a failure connects again, as between two browsers; else it stays failed. */
  recoverOnRestart = false;
  #restartedInTrouble = false;
  #configuration: RTCConfiguration;
  #needed = false;
  /** Descriptions and candidates run one after another, as a browser's operations chain has them. */
  #chain: Promise<void> = Promise.resolve();
  #operations = 0;
  #version = 0;
  #ufrag = nextId('ufrag');
  #currentLocal: Description | null = null;
  /** Remote tracks by id, each with the streams it came in. */
  readonly #remote = new Map<string, { track: FakeTrack; streams: FakeStream[] }>();
  readonly #remoteStreams = new Map<string, FakeStream>();

  constructor(configuration: RTCConfiguration = {}) {
    this.#configuration = { ...configuration };
  }

  getConfiguration(): RTCConfiguration {
    return { ...this.#configuration };
  }

  setConfiguration(configuration: RTCConfiguration): void {
    this.#configuration = { ...configuration };
  }

  getSenders(): CallSender[] {
    return this.senders.filter((s) => s.track !== null);
  }

  addTrack(track: MediaStreamTrack, ...streams: MediaStream[]): CallSender {
    const sender = new FakeSender(track, streams.map((s) => s.id));
    this.senders.push(sender);
    this.#needNegotiation();
    return sender;
  }

  removeTrack(sender: CallSender): void {
    (sender as FakeSender).track = null;
    this.#needNegotiation();
  }

  restartIce(): void {
    this.restarts += 1;
    this.#restartedInTrouble = this.connectionState === 'failed' || this.connectionState === 'disconnected';
    this.stalled = this.stalledForGood;
    this.#ufrag = nextId('ufrag');
    this.#needNegotiation();
  }

  #needNegotiation(): void {
    if (this.signalingState === 'closed') return;
    this.#needed = true;
    this.#fireNegotiationNeeded();
  }

  #fireNegotiationNeeded(): void {
    queueMicrotask(() => {
      if (!this.#needed || this.signalingState !== 'stable' || this.#operations > 0) return;
      this.#needed = false;
      this.negotiations += 1;
      this.onnegotiationneeded?.(new Event('negotiationneeded'));
    });
  }

  #sdp(): string {
    const tracks = this.senders
      .filter((s) => s.track)
      .map((s) => ({ id: s.track!.id, kind: s.track!.kind as 'audio' | 'video', streams: s.streams }));
    const sdp: FakeSdp = { from: this.name, version: ++this.#version, ufrag: this.#ufrag, tracks };
    return writeSdp(sdp);
  }

  #enqueue(operation: () => Promise<void>): Promise<void> {
    this.#operations += 1;
    const run = this.#chain.then(operation).finally(() => {
      this.#operations -= 1;
      if (this.#operations === 0 && this.#needed) this.#fireNegotiationNeeded();
    });
    this.#chain = run.catch(() => undefined);
    return run;
  }

  setLocalDescription(description?: RTCLocalSessionDescriptionInit): Promise<void> {
    return this.#enqueue(() => this.#setLocal(description));
  }

  setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
    return this.#enqueue(() => this.#setRemote(description));
  }

  addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    return this.#enqueue(() => this.#addCandidate(candidate));
  }

  async #setLocal(description?: RTCLocalSessionDescriptionInit): Promise<void> {
    await Promise.resolve();
    this.#assertOpen();
    if (description?.type === 'rollback') {
      this.#rollback();
      return;
    }
    if (this.signalingState === 'stable' || this.signalingState === 'have-local-offer') {
      this.localDescription = { type: 'offer', sdp: this.#sdp() };
      this.signalingState = 'have-local-offer';
    } else if (this.signalingState === 'have-remote-offer') {
      this.localDescription = { type: 'answer', sdp: this.#sdp() };
      this.#currentLocal = this.localDescription;
      this.signalingState = 'stable';
      this.firstRole ??= 'answerer';
      this.#settled();
    } else {
      throw invalidState(`setLocalDescription in ${this.signalingState}`);
    }
    this.#gatherCandidates();
  }

  async #setRemote(description: RTCSessionDescriptionInit): Promise<void> {
    await Promise.resolve();
    this.#assertOpen();
    if (description.type === 'offer') {
      if (this.signalingState === 'have-local-offer') this.#rollback();
      if (this.signalingState !== 'stable') throw invalidState(`remote offer in ${this.signalingState}`);
      this.remoteDescription = { type: 'offer', sdp: description.sdp ?? '' };
      this.signalingState = 'have-remote-offer';
      this.#applyRemoteTracks(readSdp(description.sdp));
    } else if (description.type === 'answer') {
      if (this.signalingState !== 'have-local-offer') throw invalidState(`remote answer in ${this.signalingState}`);
      const answer = readSdp(description.sdp);
      this.remoteDescription = { type: 'answer', sdp: description.sdp ?? '' };
      this.#currentLocal = this.localDescription;
      this.signalingState = 'stable';
      this.firstRole ??= 'offerer';
      this.#applyRemoteTracks(answer);
      this.#settled();
    } else {
      throw invalidState(`remote ${description.type}`);
    }
  }

  async #addCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    await Promise.resolve();
    if (!this.remoteDescription) throw invalidState('candidate before the remote description');
    this.appliedCandidates.push(candidate);
  }

  close(): void {
    this.signalingState = 'closed';
    this.connectionState = 'closed';
  }

  /** Moves the connection to `failed`, as a lost network would. */
  fail(): void {
    this.#setConnection('failed');
  }

  /** Moves the connection to `disconnected`, as a path that went quiet would. */
  disconnect(): void {
    this.#setConnection('disconnected');
  }

  #assertOpen(): void {
    if (this.signalingState === 'closed') throw invalidState('closed');
  }

  /** The remote audio tracks whose sound reaches this side. */
  heardAudio(): number {
    if (silenced.has(this.name)) return 0;
    return [...this.#remote.values()].filter((r) => r.track.kind === 'audio' && r.track.readyState === 'live').length;
  }

  #rollback(): void {
    if (this.remoteDescription) this.laterRollbacks += 1;
    // Chromium keeps such a connection up, but what it receives no longer reaches its audio
    // graph (in a bare pair of connections the peer also discards its packets from then on).
    if (this.remoteDescription && this.firstRole === 'answerer') silenced.add(this.name);
    this.localDescription = this.#currentLocal;
    this.signalingState = 'stable';
  }

  #settled(): void {
    if (this.#restartedInTrouble && this.recoverOnRestart && this.signalingState === 'stable') {
      this.#restartedInTrouble = false;
      queueMicrotask(() => this.#setConnection('connected'));
    }
    if (this.connectionState === 'new' && !this.stalled) {
      queueMicrotask(() => this.#setConnection('connecting'));
      queueMicrotask(() => queueMicrotask(() => this.#setConnection('connected')));
    }
    if (this.#needed) this.#fireNegotiationNeeded();
  }

  #setConnection(state: RTCPeerConnectionState): void {
    if (this.connectionState === 'closed' || this.connectionState === state) return;
    this.connectionState = state;
    this.onconnectionstatechange?.(new Event('connectionstatechange'));
  }

  #gatherCandidates(): void {
    if (this.stalled) return;
    const ufrag = this.#ufrag;
    for (const index of [0, 1]) {
      queueMicrotask(() => {
        if (this.signalingState === 'closed') return;
        const candidate = { candidate: `candidate:${index} 1 udp 1 127.0.0.1 ${40000 + index} typ host`, sdpMid: '0', sdpMLineIndex: 0, usernameFragment: ufrag };
        this.onicecandidate?.({ candidate: { ...candidate, toJSON: () => candidate } } as unknown as RTCPeerConnectionIceEvent);
      });
    }
  }

  #applyRemoteTracks(sdp: FakeSdp): void {
    const listed = new Set(sdp.tracks.map((t) => t.id));
    for (const [id, entry] of this.#remote) {
      if (listed.has(id)) continue;
      this.#remote.delete(id);
      for (const stream of entry.streams) stream.dropTrack(entry.track);
    }
    for (const line of sdp.tracks) {
      if (this.#remote.has(line.id)) continue;
      const track = new FakeTrack(line.kind, line.id);
      const streams = line.streams.map((id) => {
        const stream = this.#remoteStreams.get(id) ?? new FakeStream([], id);
        this.#remoteStreams.set(id, stream);
        stream.addTrack(track);
        return stream;
      });
      this.#remote.set(line.id, { track, streams });
      queueMicrotask(() => this.ontrack?.({ track, streams } as unknown as RTCTrackEvent));
    }
  }
}

/** The session and ICE lines a real description has, with the sent tracks in a line of their own. */
export function writeSdp(sdp: FakeSdp): string {
  return [`o=- ${sdp.from} ${sdp.version} IN IP4 127.0.0.1`, `a=ice-ufrag:${sdp.ufrag}`, `a=x-fake:${JSON.stringify(sdp)}`].join('\r\n');
}

function readSdp(text: string | undefined): FakeSdp {
  const line = /^a=x-fake:(.*)$/m.exec(text ?? '');
  if (!line) throw Object.assign(new Error('unreadable description'), { name: 'OperationError' });
  return JSON.parse(line[1]) as FakeSdp;
}

function invalidState(message: string): Error {
  return Object.assign(new Error(message), { name: 'InvalidStateError' });
}

/** A level meter whose level the test sets per stream. */
export class FakeGraph implements CallAudioGraph {
  closed = false;
  levels = new Map<string, number>();
  meters: string[] = [];
  gains: number[] = [];

  async resume(): Promise<void> {}

  gainStage(input: MediaStream, gain: number) {
    this.gains.push(gain);
    const output = new FakeStream([new FakeTrack('audio')]);
    const outputStream = asStream(output);
    return {
      stage: { setGain: (g: number) => this.gains.push(g), disconnect: () => undefined },
      output: outputStream,
      input,
    };
  }

  levelMeter(stream: MediaStream) {
    this.meters.push(stream.id);
    return {
      level: () => {
        const enabled = stream.getAudioTracks().some((t) => t.enabled);
        return enabled ? (this.levels.get(stream.id) ?? 0) : 0;
      },
      disconnect: () => undefined,
    };
  }

  async close(): Promise<void> {
    this.closed = true;
  }
}

type Deferred<T> = { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void };
export function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A platform of fakes; each capture can be held or refused by the test. */
export class FakePlatform implements CallPlatform {
  supported = true;
  maxScreenFrameRate?: number;
  withGraph = true;
  connections: FakePeerConnection[] = [];
  graphs: FakeGraph[] = [];
  microphones: CallMicrophone[] = [];
  microphoneRequests: string[] = [];
  cameraRequests: MediaTrackConstraints[] = [];
  displayRequests: MediaTrackConstraints[] = [];
  /** When set, the next capture of that kind waits for the test. */
  holdMicrophone: Deferred<void> | null = null;
  camera: () => Promise<MediaStream> = async () => asStream(new FakeStream([new FakeTrack('video')]));
  display: () => Promise<MediaStream> = async () => asStream(new FakeStream([new FakeTrack('video'), new FakeTrack('audio')]));
  microphoneFailure: unknown = null;
  /** Connections made while set start with a stalled ICE session. */
  stallIce = false;
  /** How many of the next connections stall in every ICE session they take, restarts included. */
  stallForGood = 0;
  /** False for the desktop engine, whose restart keeps the old ICE credentials. */
  restartsIce?: boolean;
  /** Set where the test answers `available` late. */
  ready?: Promise<void>;

  available(): boolean {
    return this.supported;
  }

  createPeerConnection(configuration: RTCConfiguration): CallPeerConnection {
    const connection = new FakePeerConnection(configuration);
    connection.stalled = this.stallIce;
    if (this.stallForGood > 0) {
      this.stallForGood -= 1;
      connection.stalled = true;
      connection.stalledForGood = true;
    }
    this.connections.push(connection);
    return connection;
  }

  createAudioGraph(): CallAudioGraph | null {
    if (!this.withGraph) return null;
    const graph = new FakeGraph();
    this.graphs.push(graph);
    return graph;
  }

  async openMicrophone(microphoneId: string, volume: number, graph: CallAudioGraph | null): Promise<CallMicrophone> {
    this.microphoneRequests.push(microphoneId);
    const hold = this.holdMicrophone;
    this.holdMicrophone = null;
    if (hold) await hold.promise;
    if (this.microphoneFailure) throw this.microphoneFailure;
    const input = asStream(new FakeStream([new FakeTrack('audio')]));
    const stage = graph ? graph.gainStage(input, volume / 100) : null;
    const microphone: CallMicrophone = stage ? { input, output: stage.output, gain: stage.stage } : { input, output: input, gain: null };
    this.microphones.push(microphone);
    return microphone;
  }

  async openCamera(video: MediaTrackConstraints): Promise<MediaStream> {
    this.cameraRequests.push(video);
    return this.camera();
  }

  async openDisplay(video: MediaTrackConstraints): Promise<MediaStream> {
    this.displayRequests.push(video);
    return this.display();
  }

  playRemoteAudio(): void {}

  displayStream(stream: MediaStream): MediaStream {
    return stream;
  }
}

interface HostParticipant {
  record: VoiceParticipantRecord;
  queue: { seq: number; from: string; type: string; payload: string }[];
  next: number;
}

/** The room host in memory: what the node keeps of one room's call, and a request log. */
export class FakeHost {
  readonly participants = new Map<string, HostParticipant>();
  readonly log: string[] = [];
  ice: VoiceIce = { iceServers: [], expiresAt: 0 };
  iceFailure: unknown = null;
  /** While set, the ICE answer waits for it. */
  iceHold: Promise<void> | null = null;
  /** Requests fail while their count is above zero: by operation ("sync"), or of one user ("ann sync"). */
  failing: Record<string, number> = {};
  /** When set, peeks wait for the test. */
  holdPeek: Deferred<void> | null = null;
  signalsSent: VoiceSignal[] = [];
  /** Decides per signal whether it reaches its queue now, waits in `held`, or is lost. */
  route: (signal: VoiceSignal) => 'deliver' | 'hold' | 'drop' = () => 'deliver';
  held: VoiceSignal[] = [];
  /** Participants the host leaves out of every list it answers with, as a host that lost them for a while. */
  unlisted = new Set<string>();

  /** Delivers the held signals that `which` picks (all by default), in the order given. */
  release(which: (signal: VoiceSignal) => boolean = () => true, order: (held: VoiceSignal[]) => VoiceSignal[] = (h) => h): void {
    const chosen = order(this.held.filter(which));
    this.held = this.held.filter((s) => !chosen.includes(s));
    for (const signal of chosen) this.#queue(signal);
  }

  #queue(signal: VoiceSignal): void {
    const target = this.participants.get(signal.toPeerId);
    if (target) target.queue.push({ seq: target.next++, from: signal.peerId, type: signal.type, payload: signal.payload });
  }

  client(username: string): VoiceSignals {
    const host = this;
    const fail = (op: string) => {
      for (const key of [`${username} ${op}`, op]) {
        if ((host.failing[key] ?? 0) > 0) {
          host.failing[key] -= 1;
          throw new Error('Dovn request failed (503).');
        }
      }
    };
    const answer = (p: HostParticipant, after: number): VoiceSync => {
      p.queue = p.queue.filter((s) => s.seq > after);
      return {
        cursor: p.queue.at(-1)?.seq ?? after,
        participants: [...host.participants.values()].filter((x) => !host.unlisted.has(x.record.peerId)).map((x) => ({ ...x.record })),
        signals: p.queue.map((s) => ({ fromPeerId: s.from, type: s.type, payload: s.payload })),
      };
    };
    return {
      async iceServers() {
        host.log.push(`${username} ice`);
        if (host.iceHold) await host.iceHold;
        if (host.iceFailure) throw host.iceFailure;
        return host.ice.iceServers.map((s) => ({ ...s, urls: typeof s.urls === 'string' ? s.urls : [...s.urls] }));
      },
      async join(_space, _room, peerId) {
        host.log.push(`${username} join`);
        fail('join');
        let p = host.participants.get(peerId);
        if (!p) {
          p = { record: { peerId, username }, queue: [], next: 1 };
          host.participants.set(peerId, p);
        }
        return answer(p, 0);
      },
      async leave(_space, _room, peerId, options) {
        host.log.push(options?.outlivePage ? `${username} leave outliving the page` : `${username} leave`);
        host.participants.delete(peerId);
      },
      async peek() {
        host.log.push(`${username} peek`);
        const hold = host.holdPeek;
        if (hold) await hold.promise;
        fail('peek');
        return { participants: [...host.participants.values()].map((x) => ({ ...x.record })) };
      },
      async signal(_space, _room, signal) {
        fail('signal');
        host.signalsSent.push(signal);
        const fate = host.route(signal);
        if (fate === 'hold') host.held.push(signal);
        else if (fate === 'deliver') host.#queue(signal);
      },
      async sync(_space, _room, peerId, cursor) {
        host.log.push(`${username} sync ${cursor}`);
        fail('sync');
        const p = host.participants.get(peerId);
        if (!p) throw new Error('You are not in this call.');
        return answer(p, Number(cursor));
      },
    };
  }

  /** Puts a signal into a participant's queue as if another peer had sent it. */
  inject(toPeerId: string, signal: { fromPeerId: string; type: string; payload: string }): void {
    const target = this.participants.get(toPeerId)!;
    target.queue.push({ seq: target.next++, from: signal.fromPeerId, type: signal.type, payload: signal.payload });
  }
}
