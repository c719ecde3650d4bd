import { defaultStorage } from '../../shell/preferences/storage';
import { ARTIFACTS_BY_ID } from './catalogue';
import { GAME_VERSION, isFiniteNumber, isRecord, newGameState, normalizeGameState, type QuesmaltorinGameState } from './state';

export const LEGACY_PROGRESS_KEY = 'trelvo.quesmaltorin.progress.v1';
export const LEGACY_RELICS_KEY = 'trelvo.quesmaltorin.relics';
/** Names the one user of this device who may start from the legacy global keys. */
export const LEGACY_IMPORT_MARKER_KEY = 'trelvo.quesmaltorin.legacy-import.v1';

export function gameStorageKey(userId: string, version: number = GAME_VERSION): string {
  return `trelvo.quesmaltorin.game.v${version}.${encodeURIComponent(userId)}`;
}

/** A new state seeded from the legacy global keys, or a plain new state when they cannot be read. */
export function importLegacyProgress(storage: Storage | null = defaultStorage()): QuesmaltorinGameState {
  const state = newGameState();
  if (!storage) return state;
  try {
    const progressText = storage.getItem(LEGACY_PROGRESS_KEY);
    const progress: unknown = progressText === null ? {} : JSON.parse(progressText);
    if (!isRecord(progress)) return state;
    let ids: unknown = progress.discoveredRewardIds;
    if (ids === undefined || ids === null) {
      const relicsText = storage.getItem(LEGACY_RELICS_KEY);
      ids = relicsText === null ? [] : JSON.parse(relicsText);
    }
    const discovered = new Set<string>();
    if (Array.isArray(ids)) for (const id of ids) if (typeof id === 'string' && ARTIFACTS_BY_ID.has(id)) discovered.add(id);
    state.discoveredArtifactIds = [...discovered];
    for (const id of discovered) state.artifactLevels[id] = 1;
    state.earnedXp = isFiniteNumber(progress.earnedXp) ? Math.min(Number.MAX_SAFE_INTEGER, Math.max(0, Math.round(progress.earnedXp))) : 0;
    return state;
  } catch {
    return newGameState();
  }
}

/**
 * The legacy keys belong to the device, not to an account, so only the first user who arrives without
 * a record of their own may start from them. The marker is written before the import is granted; if it
 * cannot be written the import is refused, so it can never be granted twice.
 */
function mayImportLegacy(storage: Storage, userId: string): boolean {
  const owner = storage.getItem(LEGACY_IMPORT_MARKER_KEY);
  if (owner !== null) return owner === userId;
  try {
    storage.setItem(LEGACY_IMPORT_MARKER_KEY, userId);
    return storage.getItem(LEGACY_IMPORT_MARKER_KEY) === userId;
  } catch {
    return false;
  }
}

export function loadGameState(userId: string, storage: Storage | null = defaultStorage(), now: number = Date.now()): QuesmaltorinGameState {
  if (!storage) return newGameState();
  try {
    const stored = storage.getItem(gameStorageKey(userId, GAME_VERSION)) ?? storage.getItem(gameStorageKey(userId, 2));
    if (stored !== null) return normalizeGameState(JSON.parse(stored), now);
    return mayImportLegacy(storage, userId) ? importLegacyProgress(storage) : newGameState();
  } catch {
    // An unreadable record starts over; the next save replaces it.
    return newGameState();
  }
}

export function saveGameState(userId: string, state: QuesmaltorinGameState, storage: Storage | null = defaultStorage()): void {
  if (!storage) return;
  try {
    storage.setItem(gameStorageKey(userId, GAME_VERSION), JSON.stringify({ ...state, version: GAME_VERSION }));
  } catch {
    // A full or refused storage keeps the state in memory only.
  }
}
