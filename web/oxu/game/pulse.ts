import { achievementMetricValue, activeSynergies, computeBonuses } from './bonuses';
import { ACHIEVEMENT_PATHS, ACHIEVEMENTS, ARTIFACTS, ARTIFACTS_BY_ID, dustForRarity, WORLD_ELEMENTS, type Rarity } from './catalogue';
import { currentJourneyWord, journeyCandidates, trackJourneyWord, type TrainedCard } from './journey';
import type { ProgressSummary } from './progress';
import { pseudoRandom, pseudoRandomIndex } from './random';
import {
  clamp,
  FORGOTTEN_PER_PULSE,
  JOURNEY_COOLDOWN_MS,
  MAX_PITY,
  REMEMBERED_PER_PULSE,
  type QuesmaltorinGameState,
} from './state';

export type PulseSource = 'remembered' | 'forgotten' | 'journey';

export interface PulseOutcome {
  achievementRewardArtifactIds: string[];
  artifactId: string | null;
  artifactLevel: number | null;
  artifactWasDuplicate: boolean;
  dustEarned: number;
  newlyClaimedAchievementIds: string[];
  rarity: Rarity | null;
  sequenceId: string;
  source: PulseSource;
  synergyIds: string[];
  worldElementId: string | null;
  xp: number;
}

export interface GameStep {
  game: QuesmaltorinGameState;
  outcome: PulseOutcome | null;
}

export function recordAnswer(state: QuesmaltorinGameState, remembered: boolean, now: number = Date.now()): QuesmaltorinGameState {
  const l = state.learning;
  return {
    ...state,
    learning: remembered
      ? { ...l, rememberedAnswers: l.rememberedAnswers + 1, rememberedTowardAction: l.rememberedTowardAction + 1, lastAnswerAt: now }
      : { ...l, forgottenAnswers: l.forgottenAnswers + 1, forgottenTowardAction: l.forgottenTowardAction + 1, lastAnswerAt: now },
    pet: { ...state.pet, mood: remembered ? 'focused' : 'curious' },
  };
}

/** Completes a pulse when this answer's own counter has reached its threshold; the other counter is left alone. */
function pulseIfDue(state: QuesmaltorinGameState, summary: ProgressSummary, remembered: boolean, source: PulseSource, now: number): GameStep {
  const l = state.learning;
  if (remembered && l.rememberedTowardAction >= REMEMBERED_PER_PULSE) {
    const next = { ...state, learning: { ...l, rememberedTowardAction: l.rememberedTowardAction % REMEMBERED_PER_PULSE } };
    return completeLearningPulse(next, summary, source, now);
  }
  if (!remembered && l.forgottenTowardAction >= FORGOTTEN_PER_PULSE) {
    const next = { ...state, learning: { ...l, forgottenTowardAction: l.forgottenTowardAction % FORGOTTEN_PER_PULSE } };
    return completeLearningPulse(next, summary, source, now);
  }
  return { game: state, outcome: null };
}

export function applyTrainingGrade(
  state: QuesmaltorinGameState,
  summary: ProgressSummary,
  card: TrainedCard,
  action: string,
  now: number = Date.now(),
): GameStep {
  const remembered = action === 'remember';
  const answered = recordAnswer(state, remembered, now);
  const tracked = { ...answered, journey: trackJourneyWord(answered, card, remembered, now) };
  return pulseIfDue(tracked, summary, remembered, remembered ? 'remembered' : 'forgotten', now);
}

const round = (x: number) => Math.floor(x + 0.5);

export function completeLearningPulse(
  state: QuesmaltorinGameState,
  summary: ProgressSummary,
  source: PulseSource = 'remembered',
  now: number = Date.now(),
): GameStep {
  const bonuses = computeBonuses(state);
  const count = state.actionCount + 1;
  const baseXp = 24 + 2 * summary.stagePeak + 3 * pseudoRandomIndex(count + summary.activeCards, 5);
  const xp = round(baseXp * (1 + bonuses.xpPercent / 100));
  const total = summary.serverXp + state.earnedXp + xp;
  const duplicateDust = (rarity: Rarity) => round(dustForRarity(rarity) * (1 + bonuses.dustPercent / 100));

  const discovered = [...state.discoveredArtifactIds];
  const known = new Set(discovered);
  const discoveredAt = { ...state.artifactDiscoveredAt };
  const levels = { ...state.artifactLevels };
  let dust = 0;
  // Adds an artifact to the collection, or levels a known one up and pays its duplicate dust.
  const receive = (id: string): boolean => {
    const duplicate = known.has(id);
    if (duplicate) {
      dust += duplicateDust(ARTIFACTS_BY_ID.get(id)!.rarity);
    } else {
      known.add(id);
      discovered.push(id);
      discoveredAt[id] = now;
    }
    levels[id] = Math.min(99, (levels[id] ?? 0) + 1);
    return duplicate;
  };

  const draws =
    count === 1 ||
    state.pity >= 2 ||
    pseudoRandom(total + 17 * count) < 0.28 + 0.08 * state.pity + bonuses.artifactChancePercent / 100;
  let drawn: (typeof ARTIFACTS)[number] | null = null;
  let drawnDuplicate = false;
  if (draws) {
    const eligible = ARTIFACTS.filter((a) => a.unlockAt <= total);
    const fresh = eligible.filter((a) => !known.has(a.id));
    const pool = fresh.length > 0 ? fresh : eligible;
    if (pool.length > 0) {
      drawn = pool[pseudoRandomIndex(3 * total + count, pool.length)];
      drawnDuplicate = receive(drawn.id);
    }
  }

  const light = 10 + Math.ceil(xp / 8);
  const worldLight = state.worldLight + round(light * (1 + bonuses.worldLightPercent / 100));
  const awakened = new Set(state.discoveredWorldIds);
  const element = WORLD_ELEMENTS.find((w) => w.unlockAt <= worldLight && !awakened.has(w.id)) ?? null;
  const special = drawn !== null && drawn.rarity !== 'common';
  const grand = drawn !== null && (drawn.rarity === 'epic' || drawn.rarity === 'mythic');

  const afterDraw: QuesmaltorinGameState = {
    ...state,
    actionCount: count,
    earnedXp: state.earnedXp + xp,
    lastActionAt: now,
    discoveredArtifactIds: [...discovered],
    discoveredWorldIds: element ? [...state.discoveredWorldIds, element.id] : [...state.discoveredWorldIds],
    worldLight,
    pet: { ...state.pet, mood: grand ? 'glowing' : 'focused' },
    pity: special ? 0 : Math.min(MAX_PITY, state.pity + 1),
  };

  const claimedSet = new Set(state.claimedAchievementIds);
  const claimed: string[] = [];
  const rewards: string[] = [];
  ACHIEVEMENT_PATHS.forEach((_, p) => {
    const next = ACHIEVEMENTS.slice(20 * p, 20 * p + 20).find((m) => !claimedSet.has(m.id));
    if (next && achievementMetricValue(next, afterDraw, summary) >= next.target) {
      claimed.push(next.id);
      rewards.push(next.rewardArtifactId);
    }
  });
  for (const id of rewards) receive(id);
  const claimedAt = { ...state.achievementClaimedAt };
  for (const id of claimed) claimedAt[id] = now;

  const game: QuesmaltorinGameState = {
    ...afterDraw,
    artifactDust: state.artifactDust + dust,
    artifactDiscoveredAt: discoveredAt,
    artifactLevels: levels,
    discoveredArtifactIds: discovered,
    achievementClaimedAt: claimedAt,
    claimedAchievementIds: [...state.claimedAchievementIds, ...claimed],
  };
  const outcome: PulseOutcome = {
    achievementRewardArtifactIds: rewards,
    artifactId: drawn?.id ?? null,
    artifactLevel: drawn ? levels[drawn.id] : null,
    artifactWasDuplicate: drawnDuplicate,
    dustEarned: dust,
    newlyClaimedAchievementIds: claimed,
    rarity: drawn?.rarity ?? null,
    sequenceId: `${now}-${count}`,
    source,
    synergyIds: activeSynergies(state.equippedArtifactIds).map((s) => s.id),
    worldElementId: element?.id ?? null,
    xp,
  };
  return { game, outcome };
}

/** An answer at the memory gate: it moves along the trail, shuts the gate for an hour and counts like a training answer. */
export function answerJourney(state: QuesmaltorinGameState, summary: ProgressSummary, remembered: boolean, now: number = Date.now()): GameStep {
  const word = currentJourneyWord(state, now);
  if (!word) return { game: state, outcome: null };
  const remainingWordIds = journeyCandidates(state, now)
    .filter((w) => w.id !== word.id)
    .map((w) => w.id);
  const journey = state.journey;
  const position = clamp(journey.position + (remembered ? 1 : -1), -100_000, 100_000);
  const answered: QuesmaltorinGameState = {
    ...state,
    journey: {
      ...journey,
      position,
      bestPosition: Math.max(journey.bestPosition, position),
      nextAvailableAt: now + JOURNEY_COOLDOWN_MS,
      remainingWordIds,
      roundsCompleted: journey.roundsCompleted + (remainingWordIds.length === 0 ? 1 : 0),
      words: journey.words.map((w) =>
        w.id === word.id ? { ...w, lastJourneyAt: now, remembered: w.remembered + (remembered ? 1 : 0) } : w,
      ),
    },
  };
  return pulseIfDue(recordAnswer(answered, remembered, now), summary, remembered, 'journey', now);
}
