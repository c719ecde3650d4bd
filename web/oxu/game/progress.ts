import { isFiniteNumber, isRecord, WORDS_PER_BLOOM, type QuesmaltorinGameState } from './state';

/** What the game uses of the service's progress record. */
export interface ProgressSummary {
  activeCards: number;
  activeDays: number;
  serverXp: number;
  stagePeak: number;
  todayPoints: number;
}

const num = (value: unknown) => (isFiniteNumber(value) ? value : 0);

export function summarizeProgress(progress: unknown): ProgressSummary {
  const raw = isRecord(progress) ? progress : {};
  const history = Array.isArray(raw.pointsHistory) ? raw.pointsHistory : [];
  const points = history.map((entry) => (isRecord(entry) ? num(entry.points) : 0));
  let stagePeak = 0;
  if (isRecord(raw.stages)) {
    for (const [key, cards] of Object.entries(raw.stages)) {
      const stage = Number(key);
      if (key.trim() !== '' && Number.isFinite(stage) && num(cards) > 0) stagePeak = Math.max(stagePeak, stage);
    }
  }
  return {
    activeCards: Math.max(0, num(raw.active)),
    activeDays: points.filter((p) => p > 0).length,
    serverXp: points.reduce((sum, p) => sum + Math.max(0, p), 0),
    stagePeak,
    todayPoints: Math.max(0, num(raw.todayPoints)),
  };
}

/** Takes the active-card count after a bootstrap or card change; new cards grow blooms four at a time. */
export function syncCardCount(state: QuesmaltorinGameState, activeCards: number): QuesmaltorinGameState {
  const n = isFiniteNumber(activeCards) ? Math.max(0, Math.round(activeCards)) : 0;
  const learning = state.learning;
  if (!learning.cardCountInitialized) {
    return { ...state, learning: { ...learning, cardCountInitialized: true, knownCardCount: n } };
  }
  const added = Math.max(0, n - learning.knownCardCount);
  if (added === 0) {
    return learning.knownCardCount === n ? state : { ...state, learning: { ...learning, knownCardCount: n } };
  }
  const toward = learning.newWordsTowardBloom + added;
  const blooms = Math.floor(toward / WORDS_PER_BLOOM);
  return {
    ...state,
    learning: {
      ...learning,
      addedWords: learning.addedWords + added,
      knownCardCount: n,
      newWordsTowardBloom: toward % WORDS_PER_BLOOM,
      vocabularyBlooms: learning.vocabularyBlooms + blooms,
    },
    worldLight: state.worldLight + 8 * blooms,
    pet: { ...state.pet, mood: blooms > 0 ? 'glowing' : 'curious' },
  };
}

export interface GameLevel {
  level: number;
  levelStartXp: number;
  nextLevelXp: number;
  /** Progress within the level, 0 to 100. */
  progressPercent: number;
  /** XP still missing to the next level ("XP to the next orbit"). */
  xpToNext: number;
}

/** Total XP: the service's points of its recent days plus the XP of the learning pulses. */
export function totalGameXp(state: QuesmaltorinGameState, summary: ProgressSummary): number {
  return summary.serverXp + state.earnedXp;
}

export function levelForXp(totalXp: number): GameLevel {
  const total = isFiniteNumber(totalXp) ? Math.max(0, totalXp) : 0;
  const level = Math.floor(Math.sqrt(total / 70)) + 1;
  const levelStartXp = (level - 1) ** 2 * 70;
  const nextLevelXp = level ** 2 * 70;
  const progress = ((total - levelStartXp) / Math.max(1, nextLevelXp - levelStartXp)) * 100;
  return {
    level,
    levelStartXp,
    nextLevelXp,
    progressPercent: Math.min(100, Math.max(0, progress)),
    xpToNext: Math.max(0, nextLevelXp - total),
  };
}
