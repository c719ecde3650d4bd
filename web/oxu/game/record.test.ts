import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { ARTIFACTS } from './catalogue';
import { GameRecord } from './record';
import { gameStorageKey, saveGameState } from './storage';
import { newGameState, type QuesmaltorinGameState } from './state';

const USER = 'user-1';
const [relicA, relicB] = ARTIFACTS.map((a) => a.id);
const gainXp = (xp: number) => (g: QuesmaltorinGameState) => ({ ...g, earnedXp: g.earnedXp + xp });
const discover = (id: string) => (g: QuesmaltorinGameState) => ({ ...g, discoveredArtifactIds: [...g.discoveredArtifactIds, id] });
const stored = (storage: Storage, user = USER) => JSON.parse(storage.getItem(gameStorageKey(user))!) as QuesmaltorinGameState;

describe('the game record shared by tabs', () => {
  it('two tabs of one user each add their changes to the other’s: nothing lost, nothing doubled', () => {
    const storage = new MemoryStorage();
    const a = new GameRecord(storage, () => 0);
    const b = new GameRecord(storage, () => 0);
    a.open(USER);
    b.open(USER);
    a.update(gainXp(10));
    b.update(gainXp(5));
    b.update(discover(relicB));
    a.update(discover(relicA));
    a.update(gainXp(1));
    expect(stored(storage)).toMatchObject({ earnedXp: 16, discoveredArtifactIds: [relicB, relicA] });
    expect(b.latest()).toMatchObject({ earnedXp: 16, discoveredArtifactIds: [relicB, relicA] });
  });

  it.each([
    ['another tab wrote', (s: MemoryStorage) => saveGameState(USER, { ...newGameState(), earnedXp: 40 }, s), 40],
    ['nothing changed', () => {}, 7],
    ['the record was cleared: the copy in memory stays', (s: MemoryStorage) => s.removeItem(gameStorageKey(USER)), 7],
  ])('latest() when %s', (_name, meanwhile, xp) => {
    const storage = new MemoryStorage();
    const record = new GameRecord(storage, () => 0);
    record.open(USER);
    record.update(gainXp(7));
    meanwhile(storage);
    expect(record.latest().earnedXp).toBe(xp);
  });

  it('a refused storage keeps the changes in memory', () => {
    const storage = new MemoryStorage();
    const record = new GameRecord(storage, () => 0);
    record.open(USER);
    storage.failWrites = true;
    record.update(gainXp(3));
    expect(record.update(gainXp(4)).earnedXp).toBe(7);
    expect(storage.getItem(gameStorageKey(USER))).toBeNull();
  });

  it('a change for a user signed out meanwhile goes to their stored record, not the open one', () => {
    const storage = new MemoryStorage();
    const record = new GameRecord(storage, () => 0);
    record.open(USER);
    record.update(gainXp(2));
    record.open('user-2');
    record.updateStored(USER, gainXp(10));
    expect(stored(storage).earnedXp).toBe(12);
    expect(record.latest().earnedXp).toBe(0);
    expect(record.owns(gameStorageKey('user-2'))).toBe(true);
    expect(record.owns(gameStorageKey(USER))).toBe(false);
  });
});
