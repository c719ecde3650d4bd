import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import {
  gameStorageKey,
  LEGACY_IMPORT_MARKER_KEY,
  LEGACY_PROGRESS_KEY,
  LEGACY_RELICS_KEY,
  loadGameState,
  saveGameState,
} from './storage';
import { newGameState, normalizeGameState } from './state';

const USER_A = 'AAAAAAAAAAAAAAAAAAAAAA';
const USER_B = 'BBBBBBBBBBBBBBBBBBBBBB';
const NOW = 1_760_000_000_000;

function deviceWithLegacy() {
  const storage = new MemoryStorage();
  storage.setItem(LEGACY_PROGRESS_KEY, JSON.stringify({ earnedXp: 140.6, discoveredRewardIds: ['relic-3', 'relic-3', 'relic-999', 'relic-7'] }));
  storage.setItem(LEGACY_RELICS_KEY, JSON.stringify(['relic-9']));
  return storage;
}

describe('the stored game record', () => {
  it('lives under a key with the encoded user id', () => {
    expect(gameStorageKey('a/b c')).toBe('trelvo.quesmaltorin.game.v3.a%2Fb%20c');
    expect(gameStorageKey('x', 2)).toBe('trelvo.quesmaltorin.game.v2.x');
  });

  it('reads version 3 first, else version 2, and writes back only version 3', () => {
    const storage = new MemoryStorage();
    storage.setItem(gameStorageKey(USER_A, 2), JSON.stringify({ version: 2, earnedXp: 12, worldLight: 4 }));
    const fromV2 = loadGameState(USER_A, storage, NOW);
    expect([fromV2.version, fromV2.earnedXp, fromV2.learning.cardCountInitialized]).toEqual([3, 12, false]);
    saveGameState(USER_A, { ...fromV2, earnedXp: 13 }, storage);
    expect(JSON.parse(storage.getItem(gameStorageKey(USER_A))!).earnedXp).toBe(13);
    expect(JSON.parse(storage.getItem(gameStorageKey(USER_A, 2))!).earnedXp).toBe(12);
    expect(loadGameState(USER_A, storage, NOW).earnedXp).toBe(13);
  });

  it('loads a record that is not JSON as a new state, without the legacy import', () => {
    const storage = deviceWithLegacy();
    storage.setItem(gameStorageKey(USER_A), '{not json');
    expect(loadGameState(USER_A, storage, NOW)).toEqual(newGameState());
    expect(storage.getItem(LEGACY_IMPORT_MARKER_KEY)).toBeNull();
  });

  it('moves the remaining equipped artifacts to the front', () => {
    const state = normalizeGameState({ discoveredArtifactIds: ['relic-5'], equippedArtifactIds: [null, 'relic-5', null] }, NOW);
    expect(state.equippedArtifactIds).toEqual(['relic-5', null, null]);
    expect(state.pet.accessoryArtifactIds).toEqual(['relic-5']);
  });

  it.each([
    ['undiscovered and unknown ids dropped', { discoveredArtifactIds: ['relic-5'], equippedArtifactIds: ['relic-6', 'nope', 'relic-5'] }, ['relic-5', null, null]],
    ['a repeated id leaves its slot empty', { discoveredArtifactIds: ['relic-5', 'relic-6'], equippedArtifactIds: ['relic-5', 'relic-5', 'relic-6'] }, ['relic-5', null, 'relic-6']],
    ['the pet list when no slot is usable', { discoveredArtifactIds: ['relic-5', 'relic-6'], pet: { accessoryArtifactIds: ['relic-6', 'relic-5'] } }, ['relic-6', 'relic-5', null]],
    ['the single pet accessory of old records', { discoveredArtifactIds: ['relic-5'], pet: { accessoryArtifactId: 'relic-5' } }, ['relic-5', null, null]],
  ])('loads the loadout with %s', (_, stored, loadout) => {
    expect(normalizeGameState(stored, NOW).equippedArtifactIds).toEqual(loadout);
  });

  it('rounds, clamps and defaults what it reads', () => {
    const state = normalizeGameState(
      {
        pity: 44.6,
        selectedBiome: -2,
        worldLight: 'lots',
        artifactLevels: { 'relic-1': 140, 'relic-2': 'x', 'relic-900': 3 },
        artifactDiscoveredAt: { 'relic-1': 0, 'relic-2': 17.6 },
        claimedAchievementIds: ['achievement-1-1', 'achievement-1-1', 'achievement-9-9'],
        learning: { knownCardCount: 7, rememberedTowardAction: 33 },
        pet: { name: '   ', mood: 'angry', palette: 'moss' },
        journey: {
          position: 2e9,
          words: [
            { id: ' w1 ', german: ' Baum ', translation: 'tree' },
            { id: 'w1', german: 'Doppel', translation: 'double' },
            { id: 'w2', german: '', translation: 'none' },
          ],
        },
      },
      NOW,
    );
    expect(state).toMatchObject({ pity: 20, selectedBiome: 0, worldLight: 0, artifactDiscoveredAt: { 'relic-2': 18 } });
    expect(state.artifactLevels).toEqual({ 'relic-1': 99, 'relic-2': 1 });
    expect(state.claimedAchievementIds).toEqual(['achievement-1-1']);
    expect(state.learning).toMatchObject({ cardCountInitialized: true, knownCardCount: 7, rememberedTowardAction: 9 });
    expect(state.pet).toMatchObject({ name: 'Reze', mood: 'curious', palette: 'moss' });
    expect(state.journey).toMatchObject({ position: 100_000, remainingWordIds: ['w1'] });
    expect(state.journey.words).toEqual([
      { eligibleAt: NOW, german: 'Baum', id: 'w1', lastJourneyAt: null, remembered: 0, stage: 5, translation: 'tree' },
    ]);
  });

  it('keeps a full storage from failing a save', () => {
    const storage = new MemoryStorage();
    storage.failWrites = true;
    expect(() => saveGameState(USER_A, newGameState(), storage)).not.toThrow();
    expect(loadGameState(USER_A, null, NOW)).toEqual(newGameState());
  });
});

describe('the legacy global keys', () => {
  it('seed only the first user of the device; a second user starts fresh; the keys stay as they were', () => {
    const storage = deviceWithLegacy();
    const before = [storage.getItem(LEGACY_PROGRESS_KEY), storage.getItem(LEGACY_RELICS_KEY)];
    const a = loadGameState(USER_A, storage, NOW);
    expect(a.discoveredArtifactIds).toEqual(['relic-3', 'relic-7']);
    expect(a.artifactLevels).toEqual({ 'relic-3': 1, 'relic-7': 1 });
    expect(a.earnedXp).toBe(141);
    expect(storage.getItem(LEGACY_IMPORT_MARKER_KEY)).toBe(USER_A);
    expect(loadGameState(USER_B, storage, NOW)).toEqual(newGameState());
    // The same first user, loading again before any save, is seeded again.
    expect(loadGameState(USER_A, storage, NOW).discoveredArtifactIds).toEqual(['relic-3', 'relic-7']);
    expect([storage.getItem(LEGACY_PROGRESS_KEY), storage.getItem(LEGACY_RELICS_KEY)]).toEqual(before);
  });

  it('fall back to the relic list when the record names no rewards', () => {
    const storage = new MemoryStorage();
    storage.setItem(LEGACY_PROGRESS_KEY, JSON.stringify({ earnedXp: 5, discoveredRewardIds: null }));
    storage.setItem(LEGACY_RELICS_KEY, JSON.stringify(['relic-9', 'relic-9', 'relic-2']));
    expect(loadGameState(USER_A, storage, NOW).discoveredArtifactIds).toEqual(['relic-9', 'relic-2']);
  });

  it('give a plain new state when they cannot be parsed, or when the marker cannot be written', () => {
    const broken = new MemoryStorage();
    broken.setItem(LEGACY_PROGRESS_KEY, '{');
    expect(loadGameState(USER_A, broken, NOW)).toEqual(newGameState());
    const full = deviceWithLegacy();
    full.failWrites = true;
    expect(loadGameState(USER_A, full, NOW)).toEqual(newGameState());
  });
});
