import {
  ACHIEVEMENTS_BY_ID,
  ARTIFACTS_BY_ID,
  BIOMES,
  PET_MOODS,
  PET_PALETTES,
  WORLD_ELEMENTS_BY_ID,
} from './catalogue';

export const GAME_VERSION = 3;
export const JOURNEY_COOLDOWN_MS = 3_600_000;
export const MATURE_STAGE = 5;
export const WORDS_PER_BLOOM = 4;
export const REMEMBERED_PER_PULSE = 10;
export const FORGOTTEN_PER_PULSE = 20;
export const MAX_JOURNEY_WORDS = 2000;
export const MAX_PITY = 20;
export const PET_NAME_DEFAULT = 'Reze';
export const PET_NAME_MAX = 24;
const JOURNEY_POSITION_LIMIT = 100_000;

export interface JourneyWord {
  eligibleAt: number;
  german: string;
  id: string;
  lastJourneyAt: number | null;
  remembered: number;
  stage: number;
  translation: string;
}

export interface JourneyState {
  bestPosition: number;
  nextAvailableAt: number | null;
  position: number;
  remainingWordIds: string[];
  roundsCompleted: number;
  words: JourneyWord[];
}

export interface LearningCounters {
  addedWords: number;
  cardCountInitialized: boolean;
  forgottenAnswers: number;
  forgottenTowardAction: number;
  knownCardCount: number;
  lastAnswerAt: number | null;
  newWordsTowardBloom: number;
  rememberedAnswers: number;
  rememberedTowardAction: number;
  vocabularyBlooms: number;
}

export interface PetState {
  accessoryArtifactIds: string[];
  mood: string;
  name: string;
  palette: string;
}

export type Loadout = [string | null, string | null, string | null];

export interface QuesmaltorinGameState {
  version: number;
  actionCount: number;
  artifactDiscoveredAt: Record<string, number>;
  artifactDust: number;
  artifactLevels: Record<string, number>;
  achievementClaimedAt: Record<string, number>;
  claimedAchievementIds: string[];
  discoveredArtifactIds: string[];
  discoveredWorldIds: string[];
  earnedXp: number;
  equippedArtifactIds: Loadout;
  journey: JourneyState;
  lastActionAt: number | null;
  learning: LearningCounters;
  pet: PetState;
  pity: number;
  selectedBiome: number;
  worldLight: number;
}

/** A fresh state; every call answers a new object that the caller may keep. */
export function newGameState(): QuesmaltorinGameState {
  return {
    version: GAME_VERSION,
    actionCount: 0,
    artifactDiscoveredAt: {},
    artifactDust: 0,
    artifactLevels: {},
    achievementClaimedAt: {},
    claimedAchievementIds: [],
    discoveredArtifactIds: [],
    discoveredWorldIds: [],
    earnedXp: 0,
    equippedArtifactIds: [null, null, null],
    journey: { bestPosition: 0, nextAvailableAt: null, position: 0, remainingWordIds: [], roundsCompleted: 0, words: [] },
    lastActionAt: null,
    learning: {
      addedWords: 0,
      cardCountInitialized: false,
      forgottenAnswers: 0,
      forgottenTowardAction: 0,
      knownCardCount: 0,
      lastAnswerAt: null,
      newWordsTowardBloom: 0,
      rememberedAnswers: 0,
      rememberedTowardAction: 0,
      vocabularyBlooms: 0,
    },
    pet: { accessoryArtifactIds: [], mood: 'curious', name: PET_NAME_DEFAULT, palette: 'moon' },
    pity: 0,
    selectedBiome: 0,
    worldLight: 0,
  };
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

export const DEFAULT_GAME_STATE: Readonly<QuesmaltorinGameState> = deepFreeze(newGameState());

type Json = Record<string, unknown>;

export function isRecord(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** A stored number rounded and clamped; anything that is not a finite number takes the fallback. */
export function intIn(value: unknown, min: number, max: number, fallback: number): number {
  return isFiniteNumber(value) ? clamp(Math.round(value), min, max) : fallback;
}

const count = (value: unknown, max = Number.MAX_SAFE_INTEGER) => intIn(value, 0, max, 0);
const timeOrNull = (value: unknown) => (isFiniteNumber(value) ? Math.round(value) : null);

/** Text trimmed and cut to a number of characters (Unicode scalar values). */
export function trimmedText(value: unknown, max: number): string {
  if (typeof value !== 'string') return '';
  const chars = Array.from(value.trim());
  return chars.length > max ? chars.slice(0, max).join('') : value.trim();
}

function knownIds(value: unknown, known: ReadonlyMap<string, unknown>): string[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  for (const id of value) if (typeof id === 'string' && known.has(id)) seen.add(id);
  return [...seen];
}

function knownTimes(value: unknown, known: ReadonlyMap<string, unknown>): Record<string, number> {
  const out: Record<string, number> = {};
  if (!isRecord(value)) return out;
  for (const [id, at] of Object.entries(value)) {
    if (known.has(id) && isFiniteNumber(at) && at > 0) out[id] = Math.round(at);
  }
  return out;
}

function artifactLevels(value: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!isRecord(value)) return out;
  for (const [id, level] of Object.entries(value)) {
    if (ARTIFACTS_BY_ID.has(id)) out[id] = intIn(level, 1, 99, 1);
  }
  return out;
}

function journeyWords(value: unknown, now: number): JourneyWord[] {
  if (!Array.isArray(value)) return [];
  const words: JourneyWord[] = [];
  const seen = new Set<string>();
  for (const raw of value) {
    if (words.length >= MAX_JOURNEY_WORDS) break;
    if (!isRecord(raw)) continue;
    const id = trimmedText(raw.id, 128);
    const german = trimmedText(raw.german, 256);
    const translation = trimmedText(raw.translation, 512);
    if (!id || seen.has(id) || !german || !translation) continue;
    seen.add(id);
    words.push({
      eligibleAt: isFiniteNumber(raw.eligibleAt) ? Math.round(raw.eligibleAt) : now,
      german,
      id,
      lastJourneyAt: timeOrNull(raw.lastJourneyAt),
      remembered: count(raw.remembered),
      stage: intIn(raw.stage, 0, 8, MATURE_STAGE),
      translation,
    });
  }
  return words;
}

function journey(value: unknown, now: number): JourneyState {
  const raw = isRecord(value) ? value : {};
  const words = journeyWords(raw.words, now);
  const kept = new Set(words.map((w) => w.id));
  const remaining = Array.isArray(raw.remainingWordIds)
    ? [...new Set(raw.remainingWordIds.filter((id): id is string => typeof id === 'string' && kept.has(id)))]
    : words.map((w) => w.id);
  return {
    bestPosition: intIn(raw.bestPosition, -JOURNEY_POSITION_LIMIT, JOURNEY_POSITION_LIMIT, 0),
    nextAvailableAt: timeOrNull(raw.nextAvailableAt),
    position: intIn(raw.position, -JOURNEY_POSITION_LIMIT, JOURNEY_POSITION_LIMIT, 0),
    remainingWordIds: remaining,
    roundsCompleted: count(raw.roundsCompleted),
    words,
  };
}

function learning(value: unknown): LearningCounters {
  const raw = isRecord(value) ? value : {};
  return {
    addedWords: count(raw.addedWords),
    cardCountInitialized:
      typeof raw.cardCountInitialized === 'boolean' ? raw.cardCountInitialized : Object.hasOwn(raw, 'knownCardCount'),
    forgottenAnswers: count(raw.forgottenAnswers),
    forgottenTowardAction: count(raw.forgottenTowardAction, FORGOTTEN_PER_PULSE - 1),
    knownCardCount: count(raw.knownCardCount),
    lastAnswerAt: timeOrNull(raw.lastAnswerAt),
    newWordsTowardBloom: count(raw.newWordsTowardBloom, WORDS_PER_BLOOM - 1),
    rememberedAnswers: count(raw.rememberedAnswers),
    rememberedTowardAction: count(raw.rememberedTowardAction, REMEMBERED_PER_PULSE - 1),
    vocabularyBlooms: count(raw.vocabularyBlooms),
  };
}

/** Slots filled in order from a list of ids, a repeated id leaving its slot empty. */
export function loadoutFrom(ids: readonly (string | null)[]): Loadout {
  const seen = new Set<string>();
  const slot = (i: number) => {
    const id = ids[i] ?? null;
    if (id === null || seen.has(id)) return null;
    seen.add(id);
    return id;
  };
  return [slot(0), slot(1), slot(2)];
}

export function filledSlots(loadout: readonly (string | null)[]): string[] {
  return loadout.filter((id): id is string => typeof id === 'string');
}

function loadout(raw: Json, discovered: ReadonlySet<string>): Loadout {
  const usable = (list: unknown[]) =>
    list.slice(0, 3).filter((id): id is string => typeof id === 'string' && discovered.has(id));
  let ids = Array.isArray(raw.equippedArtifactIds) ? usable(raw.equippedArtifactIds) : [];
  if (ids.length === 0) {
    const pet = isRecord(raw.pet) ? raw.pet : {};
    if (Array.isArray(pet.accessoryArtifactIds)) ids = usable(pet.accessoryArtifactIds);
    else if (typeof pet.accessoryArtifactId === 'string') ids = usable([pet.accessoryArtifactId]);
  }
  return loadoutFrom(ids);
}

function pet(value: unknown, equipped: Loadout): PetState {
  const raw = isRecord(value) ? value : {};
  const name = trimmedText(raw.name, PET_NAME_MAX);
  return {
    accessoryArtifactIds: filledSlots(equipped),
    mood: typeof raw.mood === 'string' && PET_MOODS.has(raw.mood) ? raw.mood : 'curious',
    name: name || PET_NAME_DEFAULT,
    palette: typeof raw.palette === 'string' && PET_PALETTES.has(raw.palette) ? raw.palette : 'moon',
  };
}

/**
 * Any parsed value made into a valid state: unknown ids dropped, repeats removed, numbers rounded and
 * clamped, malformed fields at their new-state values. Records of version 2 pass through the same rules.
 */
export function normalizeGameState(value: unknown, now: number = Date.now()): QuesmaltorinGameState {
  if (!isRecord(value)) return newGameState();
  const discoveredArtifactIds = knownIds(value.discoveredArtifactIds, ARTIFACTS_BY_ID);
  const equippedArtifactIds = loadout(value, new Set(discoveredArtifactIds));
  return {
    version: GAME_VERSION,
    actionCount: count(value.actionCount),
    artifactDiscoveredAt: knownTimes(value.artifactDiscoveredAt, ARTIFACTS_BY_ID),
    artifactDust: count(value.artifactDust),
    artifactLevels: artifactLevels(value.artifactLevels),
    achievementClaimedAt: knownTimes(value.achievementClaimedAt, ACHIEVEMENTS_BY_ID),
    claimedAchievementIds: knownIds(value.claimedAchievementIds, ACHIEVEMENTS_BY_ID),
    discoveredArtifactIds,
    discoveredWorldIds: knownIds(value.discoveredWorldIds, WORLD_ELEMENTS_BY_ID),
    earnedXp: count(value.earnedXp),
    equippedArtifactIds,
    journey: journey(value.journey, now),
    lastActionAt: isFiniteNumber(value.lastActionAt) ? value.lastActionAt : null,
    learning: learning(value.learning),
    pet: pet(value.pet, equippedArtifactIds),
    pity: count(value.pity, MAX_PITY),
    selectedBiome: count(value.selectedBiome, BIOMES.length - 1),
    worldLight: count(value.worldLight),
  };
}
