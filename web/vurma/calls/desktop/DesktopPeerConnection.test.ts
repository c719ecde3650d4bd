import { describe, expect, it, vi } from 'vitest';
import type { CallBridge, EngineEvent } from './callBridge';
import { CallEvents, RETRY_MS } from './callEvents';
import { DesktopPeerConnection } from './DesktopPeerConnection';
import { EngineTrack, asStream, asTrack } from './engineMedia';

type Handler = (args: Record<string, unknown>) => unknown;

/** A bridge of the engine's answers: each operation answers by its handler, in call order. */
class FakeBridge implements CallBridge {
  readonly calls: { operation: string; args: Record<string, unknown> }[] = [];
  readonly handlers = new Map<string, Handler>();
  #events: EngineEvent[] = [];
  #seq = 0;
  #heldEvents: ((answer: { events: EngineEvent[] }) => void) | null = null;
  signaling: RTCSignalingState = 'stable';
  #version = 0;

  constructor() {
    // Each snapshot has a rising version, as the engine's have.
    const states = () => ({ signalingState: this.signaling, connectionState: 'new', version: ++this.#version });
    this.handlers.set('createPeer', () => ({ peer: 'p1', ...states() }));
    this.handlers.set('addTrack', () => ({ sender: 's1', ...states() }));
    this.handlers.set('createOffer', () => ({ description: { type: 'offer', sdp: 'v=0 offer' } }));
    this.handlers.set('createAnswer', () => ({ description: { type: 'answer', sdp: 'v=0 answer' } }));
    this.handlers.set('setLocalDescription', (a) => {
      const d = a.description as { type: string };
      this.signaling = d.type === 'offer' ? 'have-local-offer' : 'stable';
      return { ...states(), localDescription: a.description };
    });
    this.handlers.set('setRemoteDescription', (a) => {
      const d = a.description as { type: string };
      if (d.type === 'offer' && this.signaling !== 'stable') throw 'The call engine could not apply the description.';
      this.signaling = d.type === 'offer' ? 'have-remote-offer' : 'stable';
      return { ...states(), remoteDescription: a.description };
    });
    this.handlers.set('addIceCandidate', () => states());
    this.handlers.set('closePeer', () => ({ signalingState: 'closed', connectionState: 'closed' }));
  }

  async call<T>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ operation, args });
    await Promise.resolve();
    if (operation === 'events') {
      const after = args.after as number;
      const ready = this.#events.filter((e) => e.seq > after);
      if (ready.length) return { events: ready } as T;
      return new Promise((resolve) => (this.#heldEvents = resolve as never));
    }
    const handler = this.handlers.get(operation);
    if (!handler) throw `no ${operation}`;
    return (await handler(args)) as T;
  }

  push(event: Omit<EngineEvent, 'seq'>): void {
    const e = { ...event, seq: ++this.#seq } as EngineEvent;
    this.#events.push(e);
    const held = this.#heldEvents;
    this.#heldEvents = null;
    held?.({ events: [e] });
  }

  /** The engine's empty answer at the end of its hold. */
  expireHold(): void {
    const held = this.#heldEvents;
    this.#heldEvents = null;
    held?.({ events: [] });
  }

  operations(): string[] {
    return this.calls.map((c) => c.operation).filter((o) => o !== 'events');
  }
}

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
};

function connection(bridge = new FakeBridge()) {
  const events = new CallEvents(bridge);
  const pc = new DesktopPeerConnection(bridge, events, { iceServers: [] });
  return { bridge, events, pc };
}

const mic = (bridge: CallBridge) => new EngineTrack({ id: 't1', kind: 'audio', label: 'System default' }, bridge, false);

/** Answers each negotiation the connection announces with an offer, as the call code does, and counts them. */
function offerOnDemand(pc: DesktopPeerConnection): { made: number } {
  const counter = { made: 0 };
  pc.onnegotiationneeded = () => {
    counter.made += 1;
    void pc.setLocalDescription();
  };
  return counter;
}

describe('DesktopPeerConnection', () => {
  it('keeps a created offer unapplied until its answer, then applies offer and answer in turn', async () => {
    const { bridge, pc } = connection();
    const track = mic(bridge);
    const sender = pc.addTrack(asTrack(track), asStream({ id: 'page-stream' } as never) as never);
    expect(pc.getSenders()).toEqual([sender]);
    await pc.setLocalDescription();
    expect(pc.signalingState).toBe('have-local-offer');
    expect(pc.localDescription).toEqual({ type: 'offer', sdp: 'v=0 offer' });
    expect(bridge.operations()).toEqual(['createPeer', 'addTrack', 'createOffer']);
    expect(bridge.calls.find((c) => c.operation === 'addTrack')?.args).toMatchObject({ track: 't1', stream: 'page-stream' });

    await pc.setRemoteDescription({ type: 'answer', sdp: 'v=0 remote answer' });
    expect(bridge.operations().slice(3)).toEqual(['setLocalDescription', 'setRemoteDescription']);
    expect(pc.signalingState).toBe('stable');
    expect(pc.remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 remote answer' });
  });

  it('rolls back an offer still being made when a remote offer comes meanwhile, and then answers it', async () => {
    // The polite side's own offer is on its way from the engine when the other side's offer arrives;
    // the browser's operations chain makes the offer first and then rolls it back for the remote one.
    const { bridge, pc } = connection();
    let made: (() => void) | null = null;
    bridge.handlers.set('createOffer', () => new Promise((resolve) => (made = () => resolve({ description: { type: 'offer', sdp: 'v=0 offer' } }))));
    const offering = pc.setLocalDescription();
    await settle();
    const remote = pc.setRemoteDescription({ type: 'offer', sdp: 'v=0 their offer' });
    await settle();
    made!();
    await offering;
    await remote;
    expect(pc.signalingState).toBe('have-remote-offer');
    expect(pc.localDescription).toBeNull();
    await pc.setLocalDescription();
    expect(pc.localDescription).toEqual({ type: 'answer', sdp: 'v=0 answer' });
    expect(pc.signalingState).toBe('stable');
    expect(bridge.operations()).toEqual(['createPeer', 'createOffer', 'setRemoteDescription', 'createAnswer', 'setLocalDescription']);
  });

  it('drops the unapplied offer when a remote offer collides: a rollback webrtcbin never sees', async () => {
    const { bridge, pc } = connection();
    await pc.setLocalDescription();
    expect(pc.signalingState).toBe('have-local-offer');
    await pc.setRemoteDescription({ type: 'offer', sdp: 'v=0 their offer' });
    expect(pc.signalingState).toBe('have-remote-offer');
    expect(pc.localDescription).toBeNull();
    await pc.setLocalDescription();
    expect(pc.signalingState).toBe('stable');
    expect(bridge.operations()).toEqual(['createPeer', 'createOffer', 'setRemoteDescription', 'createAnswer', 'setLocalDescription']);

    // An explicit rollback of a pending offer goes back to stable, again without the engine.
    await pc.setLocalDescription();
    await pc.setLocalDescription({ type: 'rollback' });
    expect(pc.signalingState).toBe('stable');
    expect(bridge.operations().at(-1)).toBe('createOffer');
  });

  // The engine asks for negotiation (the page's camera just taken off) while the other side's offer
  // is still being applied. Announced at once, the page's offer would queue behind that offer and be
  // taken for its answer, leaving both sides waiting for each other; a browser announces once its
  // chain is empty and back in stable, and so does this connection.
  it.each([
    { stillNeeded: false, offers: 0 },
    { stillNeeded: true, offers: 1 },
  ])('announces negotiation only once a remote offer being applied is answered: still needed $stillNeeded', async ({ stillNeeded, offers }) => {
    const { bridge, pc } = connection();
    await settle();
    let applied: (() => void) | null = null;
    bridge.handlers.set('setRemoteDescription', (a) => new Promise((resolve) => {
      applied = () => {
        bridge.signaling = 'have-remote-offer';
        resolve({ signalingState: 'have-remote-offer', connectionState: 'connected', remoteDescription: a.description });
      };
    }));
    bridge.handlers.set('setLocalDescription', (a) => {
      bridge.signaling = (a.description as { type: string }).type === 'offer' ? 'have-local-offer' : 'stable';
      return { signalingState: bridge.signaling, connectionState: 'connected', localDescription: a.description, negotiationNeeded: stillNeeded };
    });
    const made: (RTCSessionDescriptionInit | null)[] = [];
    pc.onnegotiationneeded = () => void pc.setLocalDescription().then(() => made.push(pc.localDescription));
    const remote = pc.setRemoteDescription({ type: 'offer', sdp: 'v=0 their offer' });
    await settle();
    bridge.push({ type: 'negotiationneeded', peer: 'p1' });
    await settle();
    expect(made).toEqual([]);
    applied!();
    await remote;
    await pc.setLocalDescription();
    expect(pc.localDescription).toEqual({ type: 'answer', sdp: 'v=0 answer' });
    await settle();
    expect(bridge.operations()).toEqual(['createPeer', 'setRemoteDescription', 'createAnswer', 'setLocalDescription', ...(offers ? ['createOffer'] : [])]);
    expect(made).toEqual(offers ? [{ type: 'offer', sdp: 'v=0 offer' }] : []);
    expect(pc.signalingState).toBe(offers ? 'have-local-offer' : 'stable');
  });

  // The engine's snapshot in a state event, taken when the other side's second offer was applied,
  // comes to the page only after the answer to it: mirrored then, it would put back the first
  // answer, which the page would send the other side as its answer to the second offer.
  it('ignores an engine snapshot older than one it mirrored', async () => {
    const { bridge, pc } = connection();
    let version = 0;
    for (const name of ['setRemoteDescription', 'setLocalDescription']) {
      const handler = bridge.handlers.get(name)!;
      bridge.handlers.set(name, async (a) => ({ ...((await handler(a)) as object), version: ++version }));
    }
    await settle();
    await pc.setRemoteDescription({ type: 'offer', sdp: 'v=0 their first offer' });
    await pc.setLocalDescription();
    const first = pc.localDescription;
    await pc.setRemoteDescription({ type: 'offer', sdp: 'v=0 their second offer' });
    const stale = { signalingState: 'have-remote-offer', connectionState: 'new', localDescription: first, version: ++version };
    bridge.handlers.set('createAnswer', () => ({ description: { type: 'answer', sdp: 'v=0 second answer' } }));
    await pc.setLocalDescription();
    bridge.push({ type: 'signalingstatechange', peer: 'p1', states: stale });
    await settle();
    expect(pc.localDescription).toEqual({ type: 'answer', sdp: 'v=0 second answer' });
    expect(pc.signalingState).toBe('stable');
  });

  // webrtcbin asks for negotiation again right after its deferred offer is answered, with nothing
  // changed; a second offer with the same ICE credentials makes a browser that rolled its own offer
  // back answer it receive-only. The engine's word in the answer decides.
  it.each([
    { engineSays: false, restart: false, offers: 1 },
    { engineSays: true, restart: false, offers: 2 },
    { engineSays: false, restart: true, offers: 2 },
  ])('after an answered offer, negotiates again only when needed: $engineSays, restart $restart', async ({ engineSays, restart, offers }) => {
    const { bridge, pc } = connection();
    bridge.handlers.set('setRemoteDescription', (a) => {
      bridge.signaling = 'stable';
      // The engine's request made while the answer was applied, which it then withdrew.
      bridge.push({ type: 'negotiationneeded', peer: 'p1' });
      return { signalingState: 'stable', connectionState: 'new', remoteDescription: a.description, negotiationNeeded: engineSays };
    });
    const offered = offerOnDemand(pc);
    await settle();
    bridge.push({ type: 'negotiationneeded', peer: 'p1' });
    bridge.push({ type: 'negotiationneeded', peer: 'p1' });
    await settle();
    expect(offered.made).toBe(1);
    expect(pc.signalingState).toBe('have-local-offer');
    if (restart) pc.restartIce();
    await pc.setRemoteDescription({ type: 'answer', sdp: 'v=0 remote answer' });
    await settle();
    expect(offered.made).toBe(offers);
    expect(bridge.operations().filter((o) => o === 'createOffer')).toHaveLength(offers);
  });

  // The polite side's offer that adds its camera goes for the other side's offer; webrtcbin, whose
  // flag never went down, does not ask again, so the answer's word on the sender decides.
  it.each([
    { stillNeeded: true, offers: 2 },
    { stillNeeded: false, offers: 1 },
  ])('after its offer is dropped for a remote one, offers again once answered when a sender is not negotiated: $stillNeeded', async ({ stillNeeded, offers }) => {
    const { bridge, pc } = connection();
    bridge.handlers.set('setLocalDescription', (a) => {
      bridge.signaling = 'stable';
      return { signalingState: 'stable', connectionState: 'connected', localDescription: a.description, negotiationNeeded: stillNeeded };
    });
    const offered = offerOnDemand(pc);
    await settle();
    bridge.push({ type: 'negotiationneeded', peer: 'p1' });
    await settle();
    expect(pc.signalingState).toBe('have-local-offer');
    await pc.setRemoteDescription({ type: 'offer', sdp: 'v=0 their offer' });
    await pc.setLocalDescription();
    await settle();
    expect(offered.made).toBe(offers);
    expect(bridge.operations().filter((o) => o === 'createOffer')).toHaveLength(offers);
  });

  it('hands the engine events to the page in order: candidates, negotiation, states, tracks', async () => {
    const { bridge, pc } = connection();
    const seen: string[] = [];
    pc.onicecandidate = (e) => seen.push(`candidate ${e.candidate ? JSON.stringify(e.candidate.toJSON()) : 'end'}`);
    pc.onnegotiationneeded = () => seen.push('negotiationneeded');
    pc.onconnectionstatechange = () => seen.push(`connection ${pc.connectionState}`);
    const streams: MediaStream[] = [];
    pc.ontrack = (e) => {
      seen.push(`track ${e.track.kind}`);
      streams.push(...e.streams);
    };
    await settle();
    bridge.push({ type: 'negotiationneeded', peer: 'p1' });
    bridge.push({ type: 'icecandidate', peer: 'p1', candidate: { candidate: 'candidate:1 1 UDP 1 127.0.0.1 5 typ host', sdpMid: 'audio0', sdpMLineIndex: 0 } });
    bridge.push({ type: 'icecandidate', peer: 'p1', candidate: null });
    bridge.push({ type: 'connectionstatechange', peer: 'p1', states: { connectionState: 'connected', signalingState: 'stable' } });
    bridge.push({ type: 'track', peer: 'p1', track: { id: 'p1-r0', kind: 'audio', label: 'audio' }, streams: ['their-stream'] });
    bridge.push({ type: 'track', peer: 'p1', track: { id: 'p1-r1', kind: 'video', label: 'video' }, streams: ['their-stream'] });
    bridge.push({ type: 'icecandidate', peer: 'other-peer', candidate: null });
    await settle();
    expect(seen).toEqual([
      'negotiationneeded',
      'candidate {"candidate":"candidate:1 1 UDP 1 127.0.0.1 5 typ host","sdpMid":"audio0","sdpMLineIndex":0}',
      'candidate end',
      'connection connected',
      'track audio',
      'track video',
    ]);
    // Tracks of one stream id come in one stream, as the page added them on the far side.
    expect(streams[0]).toBe(streams[1]);
    expect(streams[0].id).toBe('their-stream');
    expect(streams[0].getTracks().map((t) => t.kind)).toEqual(['audio', 'video']);

    const removed = vi.fn();
    streams[0].addEventListener('removetrack', removed);
    const video = streams[0].getVideoTracks()[0];
    const ended = vi.fn();
    video.addEventListener('ended', ended);
    bridge.push({ type: 'trackremoved', peer: 'p1', track: 'p1-r1', streams: ['their-stream'] });
    await settle();
    expect(removed).toHaveBeenCalledTimes(1);
    expect(ended).toHaveBeenCalledTimes(1);
    expect(video.readyState).toBe('ended');
    expect(streams[0].getTracks().map((t) => t.kind)).toEqual(['audio']);
  });

  it('ignores an engine answer and events that arrive after close()', async () => {
    const bridge = new FakeBridge();
    let release: (() => void) | null = null;
    bridge.handlers.set('setRemoteDescription', () =>
      new Promise((resolve) => {
        release = () => resolve({ signalingState: 'have-remote-offer', connectionState: 'connected' });
      }),
    );
    const { pc } = connection(bridge);
    const changes = vi.fn();
    pc.onconnectionstatechange = changes;
    const applying = pc.setRemoteDescription({ type: 'offer', sdp: 'v=0' });
    await settle();
    pc.close();
    release!();
    await applying.catch(() => undefined);
    bridge.push({ type: 'connectionstatechange', peer: 'p1', states: { connectionState: 'failed' } });
    await settle();
    expect(pc.signalingState).toBe('closed');
    expect(pc.connectionState).toBe('closed');
    expect(changes).not.toHaveBeenCalled();
    expect(bridge.operations()).toContain('closePeer');
    await expect(pc.setLocalDescription()).rejects.toMatchObject({ name: 'InvalidStateError' });
  });
});

describe('CallEvents', () => {
  it('asks again at once after the held request is answered empty, and after a failure waits a little', async () => {
    vi.useFakeTimers();
    try {
      const bridge = new FakeBridge();
      const events = new CallEvents(bridge);
      const got: string[] = [];
      events.listen((e) => got.push(e.type));
      await vi.advanceTimersByTimeAsync(0);
      const asked = () => bridge.calls.filter((c) => c.operation === 'events').length;
      expect(asked()).toBe(1);
      bridge.expireHold();
      await vi.advanceTimersByTimeAsync(0);
      expect(asked()).toBe(2);
      bridge.push({ type: 'negotiationneeded', peer: 'p1' });
      await vi.advanceTimersByTimeAsync(0);
      expect(got).toEqual(['negotiationneeded']);
      expect(bridge.calls.filter((c) => c.operation === 'events').at(-1)?.args).toEqual({ after: 1 });

      // A failing engine: the next request waits RETRY_MS instead of spinning.
      const failing = new FakeBridge();
      failing.call = vi.fn(async () => {
        throw 'The call engine did not answer.';
      }) as never;
      const retried = new CallEvents(failing);
      retried.listen(() => undefined);
      await vi.advanceTimersByTimeAsync(0);
      expect(failing.call).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(RETRY_MS - 1);
      expect(failing.call).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(failing.call).toHaveBeenCalledTimes(2);
      retried.stop();
      events.stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
