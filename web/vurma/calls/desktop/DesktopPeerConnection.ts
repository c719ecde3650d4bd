// A peer connection of the native engine behind the page's narrowed peer-connection interface.
//
// The engine's webrtcbin cannot roll a local offer back. So the offer that an implicit
// `setLocalDescription()` makes is kept here, unapplied, while the page sees "have-local-offer":
// its answer applies the offer and then the answer, and a colliding remote offer simply drops it
// (webrtcbin never left "stable"). ICE gathering therefore starts once the answer is in.
//
// An offer once answered is not made again for nothing: negotiation runs when the engine, whose
// every answer says whether a sender is still not negotiated, agrees it is needed, or when the
// page restarts ICE. webrtcbin's own requests for negotiation come also when nothing changed.
//
// Operations run one after another, as the standard's operations chain has them; every answer
// carries the states after the operation, so the mirrors never lag the events. As in a browser,
// negotiation is announced only while no operation is queued: an engine request that comes while
// a remote offer is still being applied waits for the chain to empty, so the page never starts an
// offer that the answer to that remote offer would then be mistaken for.
import type { CallPeerConnection, CallSender } from '../CallPlatform';
import type { CallBridge, EngineEvent, EngineStates } from './callBridge';
import type { CallEvents } from './callEvents';
import { EngineStream, EngineTrack, asStream, asTrack, engineTrackOf, type EngineTrackInfo } from './engineMedia';

type Description = { type: RTCSdpType; sdp: string };

function invalidState(message: string): Error {
  return Object.assign(new Error(message), { name: 'InvalidStateError' });
}

class DesktopSender implements CallSender {
  id: Promise<string | null>;
  track: MediaStreamTrack | null;
  #parameters: RTCRtpSendParameters = {
    transactionId: '',
    encodings: [{}],
    codecs: [],
    headerExtensions: [],
    rtcp: {},
  } as unknown as RTCRtpSendParameters;
  readonly #connection: DesktopPeerConnection;

  constructor(connection: DesktopPeerConnection, track: MediaStreamTrack, id: Promise<string | null>) {
    this.#connection = connection;
    this.track = track;
    this.id = id;
  }

  async replaceTrack(track: MediaStreamTrack | null): Promise<void> {
    const sender = await this.id;
    await this.#connection.run('replaceTrack', { sender, track: engineTrackOf(track)?.id ?? null });
    this.track = track;
  }

  getParameters(): RTCRtpSendParameters {
    return structuredClone(this.#parameters);
  }

  async setParameters(parameters: RTCRtpSendParameters): Promise<void> {
    const sender = await this.id;
    await this.#connection.run('setParameters', { sender, parameters });
    this.#parameters = structuredClone(parameters);
  }
}

export class DesktopPeerConnection implements CallPeerConnection {
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'new';
  onicecandidate: ((event: RTCPeerConnectionIceEvent) => void) | null = null;
  onnegotiationneeded: ((event: Event) => void) | null = null;
  ontrack: ((event: RTCTrackEvent) => void) | null = null;
  onconnectionstatechange: ((event: Event) => void) | null = null;

  readonly #bridge: CallBridge;
  readonly #peer: Promise<string | null>;
  #peerId: string | null = null;
  #configuration: RTCConfiguration;
  #chain: Promise<unknown> = Promise.resolve();
  #closed = false;
  #engineLocal: Description | null = null;
  #remote: Description | null = null;
  /** The offer the page holds as its local description while the engine stays stable. */
  #pendingOffer: Description | null = null;
  #negotiationWanted = false;
  /** The engine's word, with its latest answer, on whether a sender is still not negotiated. */
  #engineNeedsNegotiation = true;
  #restartWanted = false;
  #offering = false;
  #announcing = false;
  /** Operations queued or running on the chain. */
  #operations = 0;
  /** The version of the newest engine snapshot mirrored. */
  #statesVersion = 0;
  readonly #senders: DesktopSender[] = [];
  readonly #tracks = new Map<string, { track: EngineTrack; streams: EngineStream[] }>();
  readonly #streams = new Map<string, EngineStream>();
  readonly #unlisten: () => void;

  constructor(bridge: CallBridge, events: CallEvents, configuration: RTCConfiguration) {
    this.#bridge = bridge;
    this.#configuration = { ...configuration };
    const queued: EngineEvent[] = [];
    this.#unlisten = events.listen((event) => {
      if (this.#peerId === null) queued.push(event);
      else if (event.peer === this.#peerId) this.#onEvent(event);
    });
    this.#peer = bridge
      .call<EngineStates & { peer: string }>('createPeer', { configuration: this.#configuration })
      .then((answer) => {
        this.#peerId = answer.peer;
        if (this.#closed) {
          bridge.call('closePeer', { peer: answer.peer }).catch(() => undefined);
          return null;
        }
        for (const event of queued.splice(0)) if (event.peer === answer.peer) this.#onEvent(event);
        return answer.peer;
      })
      .catch(() => null);
  }

  get localDescription(): Description | null {
    return this.#pendingOffer ?? this.#engineLocal;
  }

  get remoteDescription(): Description | null {
    return this.#remote;
  }

  /**
   * Runs an engine operation for this peer after those before it; answers its result. `first`
   * runs in the chain just before the operation, on the page's state as the operations before
   * it left it.
   */
  run<T = EngineStates>(operation: string, args: Record<string, unknown> = {}, first?: () => void): Promise<T> {
    return this.#queue(async (peer) => {
      first?.();
      return this.#call<T>(operation, { ...args, peer });
    });
  }

  /** One engine operation, its answer mirrored; an answer that arrives after close() changes nothing. */
  async #call<T>(operation: string, args: Record<string, unknown>): Promise<T> {
    const answer = await this.#bridge.call<T & EngineStates>(operation, args);
    if (!this.#closed) this.#mirror(answer);
    return answer as T;
  }

  /** Runs `work` on the chain, after the operations before it; the chain's emptying checks negotiation. */
  #queue<T>(work: (peer: string) => Promise<T>): Promise<T> {
    this.#operations += 1;
    const next = this.#chain.then(async () => {
      const peer = await this.#peer;
      if (this.#closed || peer === null) throw invalidState('The connection is closed.');
      return work(peer);
    });
    this.#chain = next
      .catch(() => undefined)
      .finally(() => {
        this.#operations -= 1;
        if (this.#operations === 0) this.#afterStable();
      });
    return next;
  }

  #mirror(states: EngineStates | undefined): void {
    if (!states || typeof states !== 'object') return;
    // An event's snapshot can come after a later operation's answer; what it says is then old
    // (the description before an answer was applied, a signalling state since left). The same
    // snapshot again is taken: the answer to an offer is mirrored once the offer is no longer held.
    if (typeof states.version === 'number') {
      if (states.version < this.#statesVersion) return;
      this.#statesVersion = states.version;
    }
    if (states.localDescription !== undefined) this.#engineLocal = states.localDescription;
    if (states.remoteDescription !== undefined) this.#remote = states.remoteDescription;
    if (states.signalingState && !this.#pendingOffer) this.signalingState = states.signalingState;
    if (typeof states.negotiationNeeded === 'boolean') this.#engineNeedsNegotiation = states.negotiationNeeded;
    if (states.connectionState && states.connectionState !== this.connectionState) {
      this.connectionState = states.connectionState;
      this.onconnectionstatechange?.(new Event('connectionstatechange'));
    }
  }

  async setLocalDescription(description?: RTCLocalSessionDescriptionInit): Promise<void> {
    if (this.#closed) throw invalidState('The connection is closed.');
    if (description?.type === 'rollback') {
      this.#dropPendingOffer();
      return;
    }
    // Offer or answer is decided at the operation's turn, on the state the operations before it
    // left, as a browser's chain does: a remote offer applied meanwhile is answered.
    this.#offering = true;
    try {
      await this.#queue(async (peer) => {
        if (this.signalingState === 'have-remote-offer') {
          const made = await this.#call<{ description: Description }>('createAnswer', { peer });
          await this.#call('setLocalDescription', { peer, description: made.description });
          return;
        }
        if (this.signalingState !== 'stable' && this.signalingState !== 'have-local-offer') {
          throw invalidState(`setLocalDescription in ${this.signalingState}`);
        }
        const made = await this.#call<{ description: Description }>('createOffer', { peer });
        if (this.#closed) return;
        this.#pendingOffer = made.description;
        this.signalingState = 'have-local-offer';
      });
    } finally {
      this.#offering = false;
    }
    this.#afterStable();
  }

  async setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
    if (this.#closed) throw invalidState('The connection is closed.');
    const remote = { type: description.type, sdp: description.sdp ?? '' } as Description;
    if (remote.type === 'offer') {
      // A collision: the unapplied offer goes, which is a true rollback. So does an offer still
      // being made: the chain makes it first, as a browser's does, and then rolls it back here.
      this.#dropPendingOffer();
      await this.run('setRemoteDescription', { description: remote }, () => this.#dropPendingOffer());
      return;
    }
    if (remote.type === 'answer') {
      const offer = this.#pendingOffer;
      if (!offer) throw invalidState(`remote answer in ${this.signalingState}`);
      let states: EngineStates;
      try {
        await this.run('setLocalDescription', { description: offer });
        states = await this.run('setRemoteDescription', { description: remote });
      } catch (error) {
        // The engine left stable for the offer; the page's state follows it.
        if (this.#pendingOffer === offer) this.#pendingOffer = null;
        this.#mirror(await this.run('getStates').catch(() => undefined));
        throw error;
      }
      if (this.#pendingOffer === offer) this.#pendingOffer = null;
      this.#mirror(states);
      this.#afterStable();
      return;
    }
    throw invalidState(`remote ${remote.type}`);
  }

  /**
   * A rollback: what the dropped offer was to negotiate is still wanted, so the next return to
   * stable asks the engine again, as a browser updates its negotiation-needed flag there.
   * webrtcbin never saw the dropped offer, so its own request is not to be waited for.
   */
  #dropPendingOffer(): void {
    if (!this.#pendingOffer) return;
    this.#pendingOffer = null;
    this.signalingState = 'stable';
    this.#negotiationWanted = true;
  }

  #afterStable(): void {
    if (this.#closed || this.signalingState !== 'stable' || this.#pendingOffer || this.#offering) return;
    // Checked again when the chain empties.
    if (this.#operations > 0) return;
    if (!this.#negotiationWanted) return;
    this.#negotiationWanted = false;
    if (!this.#restartWanted && !this.#engineNeedsNegotiation) return;
    this.#restartWanted = false;
    // One announcement covers every request made before the page answers it with an offer.
    if (this.#announcing) return;
    this.#announcing = true;
    queueMicrotask(() => {
      this.#announcing = false;
      if (!this.#closed) this.onnegotiationneeded?.(new Event('negotiationneeded'));
    });
  }

  async addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    await this.run('addIceCandidate', { candidate: candidate ?? null });
  }

  addTrack(track: MediaStreamTrack, ...streams: MediaStream[]): CallSender {
    const engineTrack = engineTrackOf(track);
    if (!engineTrack) throw new TypeError('The call engine can send only its own tracks.');
    if (this.#closed) throw invalidState('The connection is closed.');
    const stream = streams[0]?.id ?? '';
    const id = this.run<{ sender: string }>('addTrack', { track: engineTrack.id, stream }).then(
      (answer) => answer.sender,
      () => null,
    );
    const sender = new DesktopSender(this, track, id);
    this.#senders.push(sender);
    return sender;
  }

  removeTrack(sender: CallSender): void {
    const own = this.#senders.find((s) => s === sender);
    if (!own || this.#closed) return;
    own.track = null;
    void own.id.then((id) => (id ? this.run('removeTrack', { sender: id }).catch(() => undefined) : undefined));
  }

  getSenders(): CallSender[] {
    return this.#senders.filter((s) => s.track !== null);
  }

  restartIce(): void {
    // webrtcbin cannot restart ICE; a new negotiation is what the engine can offer.
    this.#negotiationWanted = true;
    this.#restartWanted = true;
    this.#afterStable();
  }

  getConfiguration(): RTCConfiguration {
    return { ...this.#configuration };
  }

  setConfiguration(configuration: RTCConfiguration): void {
    this.#configuration = { ...configuration };
    this.run('setConfiguration', { configuration: this.#configuration }).catch(() => undefined);
  }

  close(): void {
    if (this.#closed) return;
    const peer = this.#peerId;
    this.#closed = true;
    this.#pendingOffer = null;
    this.signalingState = 'closed';
    this.connectionState = 'closed';
    this.#unlisten();
    if (peer) this.#bridge.call('closePeer', { peer }).catch(() => undefined);
    for (const { track } of this.#tracks.values()) track.end();
  }

  #onEvent(event: EngineEvent): void {
    if (this.#closed) return;
    switch (event.type) {
      case 'icecandidate': {
        const candidate = (event.candidate ?? null) as RTCIceCandidateInit | null;
        const value = candidate ? { ...candidate, toJSON: () => candidate } : null;
        this.onicecandidate?.({ candidate: value } as unknown as RTCPeerConnectionIceEvent);
        break;
      }
      case 'negotiationneeded':
        // The engine checked at that moment; an answer since then says more.
        this.#negotiationWanted = true;
        if (this.signalingState === 'stable' && !this.#pendingOffer && !this.#offering) this.#engineNeedsNegotiation = true;
        this.#afterStable();
        break;
      case 'signalingstatechange':
      case 'connectionstatechange':
        this.#mirror(event.states as EngineStates);
        break;
      case 'track':
        this.#addRemoteTrack(event.track as EngineTrackInfo, (event.streams as string[]) ?? []);
        break;
      case 'trackremoved':
        this.#removeRemoteTrack(event.track as string);
        break;
    }
  }

  #addRemoteTrack(info: EngineTrackInfo, streamIds: string[]): void {
    if (!info || this.#tracks.has(info.id)) return;
    const track = new EngineTrack(info, null, true);
    const streams = streamIds.map((id) => {
      const stream = this.#streams.get(id) ?? new EngineStream([], id || undefined);
      this.#streams.set(id, stream);
      stream.addTrack(track);
      return stream;
    });
    this.#tracks.set(info.id, { track, streams });
    this.ontrack?.({ track: asTrack(track), streams: streams.map(asStream) } as unknown as RTCTrackEvent);
  }

  #removeRemoteTrack(id: string): void {
    const entry = this.#tracks.get(id);
    if (!entry) return;
    this.#tracks.delete(id);
    entry.track.end();
    for (const stream of entry.streams) stream.dropTrack(entry.track);
  }
}
