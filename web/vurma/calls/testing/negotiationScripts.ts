// Negotiation scripts for two engines that meet through an in-memory room host whose scheduler
// delivers, holds, reorders or drops each signal. The same scripts run on the scripted fake
// peer connections and on a browser's real ones, and must end in the same states, so the fake
// cannot hide a fault that the real object shows.
import type { CallPeerConnection, CallPlatform } from '../CallPlatform';
import { VoiceEngine } from '../VoiceEngine';
import type { VoiceSignal } from '../VoiceSignalClient';
import { FakeHost } from './fakeCall';

export interface ScriptWorld {
  /** A fresh platform for one side. */
  platform(): CallPlatform;
  /** Lets time pass: the fake clock in unit tests, the real one in a browser. */
  wait(ms: number): Promise<void>;
  /** How many of the remote audio tracks of a connection bring their sound to this side. */
  heard(connection: CallPeerConnection): Promise<number>;
}

export interface SideOutcome {
  signaling: string;
  connection: string;
  remoteAudio: number;
  remoteVideo: number;
  /** Remote audio tracks whose sound arrives, measured once the script is done. */
  heard: number;
  error: string | null;
  /** Every error published along the way: a reconcile clears the shown one within a poll. */
  errors: string[];
}

// Ann's id is the smaller: Bob is the polite side.
const ANN = '00000000-0000-4000-8000-0000000000a1';
const BOB = '00000000-0000-4000-8000-0000000000b1';

interface Side {
  engine: VoiceEngine;
  connections: CallPeerConnection[];
  errors: string[];
}

function side(host: FakeHost, world: ScriptWorld, username: string, peerId: string): Side {
  const platform = world.platform();
  const connections: CallPeerConnection[] = [];
  const recording: CallPlatform = {
    ...platform,
    available: () => platform.available(),
    createPeerConnection: (configuration) => {
      const connection = platform.createPeerConnection(configuration);
      connections.push(connection);
      return connection;
    },
    createAudioGraph: () => platform.createAudioGraph(),
    openMicrophone: (id, volume, graph) => platform.openMicrophone(id, volume, graph),
    openCamera: (video) => platform.openCamera(video),
    openDisplay: (video) => platform.openDisplay(video),
    playRemoteAudio: (element, stream, speakerId) => platform.playRemoteAudio(element, stream, speakerId),
    displayStream: (stream) => platform.displayStream(stream),
  };
  const engine = new VoiceEngine(host.client(username), { microphoneId: '', microphoneVolume: 100, speakerId: '', speakerVolume: 100 }, {
    platform: recording,
    fallbackIceServers: [],
    cue: () => undefined,
    storage: null,
    newPeerId: () => peerId,
  });
  const errors: string[] = [];
  engine.subscribe((snapshot) => {
    if (snapshot.error && errors.at(-1) !== snapshot.error) errors.push(snapshot.error);
  });
  return { engine, connections, errors };
}

function outcome(s: Side): Omit<SideOutcome, 'heard'> {
  const snapshot = s.engine.snapshot;
  const remote = snapshot.participants.filter((p) => !p.local).flatMap((p) => p.streams.flatMap((stream) => stream.getTracks()));
  const connection = s.connections.at(-1);
  return {
    signaling: connection?.signalingState ?? 'none',
    connection: connection?.connectionState ?? 'none',
    remoteAudio: remote.filter((t) => t.kind === 'audio' && t.readyState === 'live').length,
    remoteVideo: remote.filter((t) => t.kind === 'video' && t.readyState === 'live').length,
    error: snapshot.error,
    errors: [...s.errors],
  };
}

type Progress = Omit<SideOutcome, 'heard'>;

async function settled(world: ScriptWorld, sides: Side[], done: (o: Progress[]) => boolean, limitMs: number): Promise<Progress[]> {
  let spent = 0;
  let last = sides.map(outcome);
  while (!done(last) && spent < limitMs) {
    await world.wait(200);
    spent += 200;
    last = sides.map(outcome);
  }
  return last;
}

const connectedWith = (audio: number, video: number) => (o: Progress[]) =>
  o.every((s) => s.connection === 'connected' && s.signaling === 'stable' && s.remoteAudio === audio && s.remoteVideo === video);

/** Both are in the host's list before either polls, so both offer at once. */
async function together(world: ScriptWorld, host: FakeHost): Promise<Side[]> {
  host.participants.set(ANN, { record: { peerId: ANN, username: 'ann' }, queue: [], next: 1 });
  host.participants.set(BOB, { record: { peerId: BOB, username: 'bob' }, queue: [], next: 1 });
  const sides = [side(host, world, 'ann', ANN), side(host, world, 'bob', BOB)];
  await Promise.all([sides[0].engine.join('s', 'r'), sides[1].engine.join('s', 'r')]);
  return sides;
}

async function finish(world: ScriptWorld, sides: Side[], result: Progress[]): Promise<SideOutcome[]> {
  const heard = await Promise.all(sides.map((s) => { const c = s.connections.at(-1); return c ? world.heard(c) : 0; }));
  for (const s of sides) await s.engine.leave();
  return result.map((r, i) => ({ ...r, heard: heard[i] }));
}

/** Waits, within a limit, for something the host has seen. */
async function until(world: ScriptWorld, done: () => boolean, limitMs = 15_000): Promise<void> {
  for (let spent = 0; !done() && spent < limitMs; spent += 100) await world.wait(100);
}

const isDescription = (s: VoiceSignal) => s.type !== 'ice';

export const negotiationScripts: Record<string, (world: ScriptWorld) => Promise<SideOutcome[]>> = {
  /** Both offer at once: the polite side answers, the impolite one ignores, and both connect. */
  async glare(world) {
    const host = new FakeHost();
    const sides = await together(world, host);
    return finish(world, sides, await settled(world, sides, connectedWith(1, 0), 15_000));
  },

  /** Candidates that reach a side before any description are applied after it, in order. */
  async candidatesFirst(world) {
    const host = new FakeHost();
    host.route = (s) => (isDescription(s) ? 'hold' : 'deliver');
    const sides = await together(world, host);
    await world.wait(2000);
    host.route = () => 'deliver';
    host.release();
    return finish(world, sides, await settled(world, sides, connectedWith(1, 0), 15_000));
  },

  /**
   * Ann's offer is answered, but the answer is held while Ann rolls her offer back for Bob's newer
   * one and settles on that; the late answer then answers nothing and must change nothing. Ann
   * made the first offer (Bob gave way at the start), so she is the one who gives way now.
   */
  async answerAfterNewerOffer(world) {
    const host = new FakeHost();
    const sides = await together(world, host);
    await settled(world, sides, connectedWith(1, 0), 15_000);
    let heldOne = false;
    host.route = (s) => {
      if (!heldOne && s.peerId === BOB && s.type === 'answer') {
        heldOne = true;
        return 'hold';
      }
      return 'deliver';
    };
    await sides[0].engine.toggleCamera();
    await world.wait(2000);
    await sides[1].engine.toggleCamera();
    await world.wait(3000);
    host.route = () => 'deliver';
    host.release();
    // Two polls, so the late answer has surely been read.
    await world.wait(2000);
    return finish(world, sides, await settled(world, sides, connectedWith(1, 1), 20_000));
  },

  /**
   * Bob, who answered first, offers a camera; while his offer is on its way, Ann's reaches him.
   * Bob ignores hers and Ann gives way: a rollback by Bob would stop the audio of the call.
   */
  async offersCross(world) {
    const host = new FakeHost();
    const sides = await together(world, host);
    await settled(world, sides, connectedWith(1, 0), 15_000);
    const offersOf = (peerId: string) => host.signalsSent.filter((s) => s.peerId === peerId && s.type === 'offer').length;
    const annOffers = offersOf(ANN);
    host.route = (s) => (s.peerId === BOB && s.type === 'offer' ? 'hold' : 'deliver');
    await sides[1].engine.toggleCamera();
    await until(world, () => host.held.length > 0);
    await sides[0].engine.toggleCamera();
    await until(world, () => offersOf(ANN) > annOffers);
    // Two polls, so Bob has read Ann's offer while his own is out.
    await world.wait(2000);
    host.route = () => 'deliver';
    host.release();
    return finish(world, sides, await settled(world, sides, connectedWith(1, 1), 20_000));
  },

  /**
   * The host leaves Bob out of its lists for a while: Ann closes her connection to him, and makes
   * a new one once he is listed again, while Bob kept his. Bob takes her new offer for what it is
   * and makes a new connection of his own to answer it.
   */
  async replacedOnOneSide(world) {
    const host = new FakeHost();
    const sides = await together(world, host);
    await settled(world, sides, connectedWith(1, 0), 15_000);
    host.unlisted.add(BOB);
    await until(world, () => sides[0].engine.snapshot.participants.length === 1);
    host.unlisted.delete(BOB);
    await until(world, () => sides[0].connections.length === 2 && sides[1].connections.length === 2);
    return finish(world, sides, await settled(world, sides, connectedWith(1, 0), 15_000));
  },

  /** Both add a camera at the same moment in the middle of a call. */
  async camerasAtOnce(world) {
    const host = new FakeHost();
    const sides = await together(world, host);
    await settled(world, sides, connectedWith(1, 0), 15_000);
    await Promise.all(sides.map((s) => s.engine.toggleCamera()));
    return finish(world, sides, await settled(world, sides, connectedWith(1, 1), 20_000));
  },
};
