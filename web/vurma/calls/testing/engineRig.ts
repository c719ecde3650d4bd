// Engines over one fake host for the call tests: a rig per side, a pair that has joined, and a
// clock that lets polls and negotiation run.
import { vi } from 'vitest';
import { DEFAULT_MEDIA } from '../../../shell/preferences/MediaSettings';
import { MemoryStorage } from '../../../shell/testing/MemoryStorage';
import type { SoundCue } from '../soundCues';
import { VoiceEngine } from '../VoiceEngine';
import { FakeHost, FakePlatform } from './fakeCall';

export const FALLBACK = [{ urls: ['stun:127.0.0.1:3478'] }];
export const A = '00000000-0000-4000-8000-00000000000a';
export const B = '00000000-0000-4000-8000-00000000000b';
export const C = '00000000-0000-4000-8000-00000000000c';

export async function settle(rounds = 60): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

export interface Rig {
  engine: VoiceEngine;
  platform: FakePlatform;
  cues: SoundCue[];
  storage: MemoryStorage;
  /** The engine's negotiation decisions. */
  decisions: string[];
}

export function rig(
  host: FakeHost,
  username: string,
  peerId: string,
  platform = new FakePlatform(),
  page?: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>,
): Rig {
  const cues: SoundCue[] = [];
  const storage = new MemoryStorage();
  const decisions: string[] = [];
  const engine = new VoiceEngine(host.client(username), { ...DEFAULT_MEDIA }, {
    platform,
    fallbackIceServers: FALLBACK,
    cue: (cue) => cues.push(cue),
    storage,
    newPeerId: () => peerId,
    trace: (line) => decisions.push(line),
    page,
  });
  return { engine, platform, cues, storage, decisions };
}

/** Bob joins, then Ann, on one host. */
export async function joinedPair(): Promise<{ host: FakeHost; a: Rig; b: Rig }> {
  const host = new FakeHost();
  const b = rig(host, 'bob', B);
  await b.engine.join('s', 'r');
  const a = rig(host, 'ann', A);
  await a.engine.join('s', 'r');
  return { host, a, b };
}

/** Lets polls and negotiation run: timers advance in steps, promises settle between them. */
export async function run(ms: number, step = 50): Promise<void> {
  for (let t = 0; t < ms; t += step) {
    await vi.advanceTimersByTimeAsync(step);
    await settle();
  }
}
