// The mesh of a call: one peer connection per other participant, made, negotiated (the polite
// side gives way when both offer), restarted and made anew, and kept in step with the host's list
// at each sync. A connection that is closed leaves its remote session and ICE user fragments
// behind, so whatever still comes from its other end is left unread.
import { errorMessage } from '../../shell/state/errorMessage';
import type { CallSession } from './callSession';
import type { CallPeerConnection, CallPlatform } from './CallPlatform';
import { failureText } from './callMedia';
import { GATHER_MS, ICE_START_MS, REJOIN_GRACE_MS, STUCK_MS } from './callTiming';
import { MAX_PEER_STREAMS, sdpSession, sdpUfrags, trimTracks } from './peerLimits';
import type { VoiceParticipant } from './voiceSnapshot';
import type { VoiceParticipantRecord, VoiceSignal, VoiceSignalRecord, VoiceSync } from './VoiceSignalClient';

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
  /** Since when (`Date.now()`) the connection has been `disconnected` or `failed`. */
  troubleSince: number | null;
}

export interface PeerMeshHooks {
  /** Relays a signal to a peer, unless the call of `generation` is over. */
  send(generation: number, toPeerId: string, type: VoiceSignal['type'], payload: string): Promise<void>;
  /** Puts the local tracks on a new connection. */
  sendLocal(connection: CallPeerConnection): void;
  /** Told each negotiation decision, one line starting with the peer's id. */
  trace?: (line: string) => void;
}

export class PeerMesh {
  readonly #session: CallSession;
  readonly #platform: CallPlatform;
  readonly #hooks: PeerMeshHooks;
  #iceServers: RTCIceServer[];
  readonly #peers = new Map<string, VoicePeer>();
  /**
   * Per participant, the sessions and ICE user fragments of remote connections that were paired
   * with one of ours that is now closed: whatever still comes from them is left unread.
   */
  readonly #retired = new Map<string, Set<string>>();
  /** When (`Date.now()`) the last rejoin after a failed sync was answered. */
  #rejoinedAt: number | null = null;
  /** The peers of the call at that rejoin that the host has not listed since. */
  readonly #awaited = new Set<string>();

  constructor(session: CallSession, platform: CallPlatform, iceServers: RTCIceServer[], hooks: PeerMeshHooks) {
    this.#session = session;
    this.#platform = platform;
    this.#iceServers = iceServers;
    this.#hooks = hooks;
  }

  get iceServers(): RTCIceServer[] {
    return this.#iceServers;
  }

  /** The servers of the connections made from now on. */
  set iceServers(servers: RTCIceServer[]) {
    this.#iceServers = servers;
  }

  /** Takes new servers, on the connections there are too. */
  refreshIceServers(servers: RTCIceServer[]): void {
    this.#iceServers = servers;
    for (const peer of this.#peers.values()) {
      try {
        peer.connection.setConfiguration({ ...peer.connection.getConfiguration(), iceServers: servers });
      } catch {
        // that connection keeps its servers until it restarts
      }
    }
  }

  *connections(): Iterable<CallPeerConnection> {
    for (const peer of this.#peers.values()) yield peer.connection;
  }

  participants(): VoiceParticipant[] {
    const speaking = this.#session.speaking;
    return [...this.#peers].map(([id, peer]) => ({
      connection: peer.connection.connectionState,
      local: false,
      peerId: id,
      speaking: speaking.speaking(id),
      streams: [...peer.streams.values()],
      username: peer.participant.username,
    }));
  }

  /** A rejoin after a failed sync was answered: the peers of now are awaited for the grace. */
  rejoined(): void {
    this.#rejoinedAt = Date.now();
    this.#awaited.clear();
    for (const id of this.#peers.keys()) this.#awaited.add(id);
  }

  /** The call ends: every connection is closed and nothing of them is kept. */
  closeAll(): void {
    for (const peer of this.#peers.values()) this.#closeConnection(peer);
    this.#peers.clear();
    this.#retired.clear();
    this.#rejoinedAt = null;
    this.#awaited.clear();
  }

  /** Brings the mesh in line with a join's or a sync's answer. */
  async sync(answer: VoiceSync, generation: number): Promise<void> {
    const { generation: call } = this.#session;
    const own = this.#session.peerId;
    if (!call.isCurrent(generation) || !own) return;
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
      if (!call.isCurrent(generation)) return;
      await this.#handleSignal(signal, generation);
    }
    if (!call.isCurrent(generation)) return;
    this.#restartIdleIce();
    this.#rebuildSilentConnections();
    this.#rebuildStuckConnections();
    this.#session.publishParticipants({ error: null });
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

  /**
   * A connection that lost its path (a network change, a sleep) and did not come back: made anew,
   * which the other side follows by the new session. Measured at each sync.
   */
  #rebuildStuckConnections(): void {
    const now = Date.now();
    const restarts = this.#platform.restartsIce !== false;
    for (const peer of [...this.#peers.values()]) {
      if (peer.troubleSince === null) continue;
      const failedForGood = !restarts && peer.connection.connectionState === 'failed';
      if (!failedForGood && now - peer.troubleSince < STUCK_MS) continue;
      this.#trace(peer, `${peer.connection.connectionState} for ${now - peer.troubleSince} ms: made anew`);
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
    const { generation: call } = this.#session;
    const own = this.#session.peerId!;
    const id = participant.peerId;
    const connection = this.#platform.createPeerConnection({ iceServers: this.#iceServers, iceCandidatePoolSize: 4 });
    const peer: VoicePeer = {
      connection,
      generation: call.value,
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
      troubleSince: null,
    };
    this.#peers.set(id, peer);
    const current = () => call.isCurrent(peer.generation) && this.#peers.get(id) === peer;

    connection.onicecandidate = (event) => {
      peer.gathered = true;
      if (event.candidate && current()) void this.#hooks.send(peer.generation, id, 'ice', JSON.stringify(event.candidate)).catch(() => undefined);
    };
    connection.onnegotiationneeded = () => {
      if (current()) void this.#negotiate(peer);
    };
    connection.ontrack = (event) => {
      if (current()) this.#receive(peer, event.streams);
    };
    connection.onconnectionstatechange = () => {
      if (!current()) return;
      this.#session.publishParticipants();
      const state = connection.connectionState;
      peer.troubleSince = state === 'disconnected' || state === 'failed' ? (peer.troubleSince ?? Date.now()) : null;
      if (state !== 'failed' || this.#platform.restartsIce === false) return;
      this.#trace(peer, 'failed: ICE restart');
      connection.restartIce();
    };

    this.#hooks.sendLocal(connection);
    this.#session.publishParticipants();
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
        if (this.#session.generation.isCurrent(peer.generation) && this.#peers.get(id) === peer) this.#session.publishParticipants();
      });
    }
    if (!changed) return;
    trimTracks(peer.streams.values());
    for (const stream of peer.streams.values()) this.#session.speaking.start(id, stream);
    this.#session.publishParticipants();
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
    this.#session.speaking.stop(id);
  }

  async #negotiate(peer: VoicePeer): Promise<void> {
    const { connection } = peer;
    const { generation: call } = this.#session;
    try {
      peer.makingOffer = true;
      await connection.setLocalDescription();
      peer.describedAt ??= Date.now();
      const description = connection.localDescription;
      this.#trace(peer, `offer made in ${connection.signalingState}, session ${sdpSession(description?.sdp)}`);
      if (call.isCurrent(peer.generation) && description) {
        await this.#hooks.send(peer.generation, peer.participant.peerId, 'offer', JSON.stringify(description));
      }
    } catch (error) {
      this.#trace(peer, `offer failed: ${errorMessage(error, '')}`);
      if (call.isCurrent(peer.generation)) this.#session.publish({ error: failureText(error) });
    } finally {
      peer.makingOffer = false;
    }
  }

  async #handleSignal(signal: VoiceSignalRecord, generation: number): Promise<void> {
    const { generation: call } = this.#session;
    if (!call.isCurrent(generation)) return;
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
        if (call.isCurrent(generation) && answer) {
          await this.#hooks.send(generation, peer.participant.peerId, 'answer', JSON.stringify(answer));
        }
      }
    } catch (error) {
      this.#trace(peer, `${signal.type} failed: ${errorMessage(error, '')}`);
      if (!peer.ignoreOffer && call.isCurrent(generation) && this.#peers.get(peer.participant.peerId) === peer) {
        this.#session.publish({ error: failureText(error) });
      }
    }
  }

  #trace(peer: VoicePeer, text: string): void {
    this.#hooks.trace?.(`${peer.participant.peerId.slice(0, 8)} ${text}`);
  }

  /** Hands the polite part to whichever side made the connection's first answered offer. */
  #negotiated(peer: VoicePeer, offered: boolean): void {
    if (peer.negotiated) return;
    peer.negotiated = true;
    peer.polite = offered;
  }
}
