import { ARTIFACTS_BY_ID, SYNERGIES, WORLD_ELEMENT_INDEX, type Achievement, type Synergy, type Trait } from './catalogue';
import { clamp, intIn, type QuesmaltorinGameState } from './state';
import type { ProgressSummary } from './progress';

export interface GameBonuses {
  artifactChancePercent: number;
  dustPercent: number;
  worldLightPercent: number;
  xpPercent: number;
}

type BonusKey = keyof GameBonuses;

// What one point of trait strength buys, and how many points make one percent.
const TRAIT_BONUS: Readonly<Record<Trait, readonly [BonusKey, number]>> = {
  focus: ['xpPercent', 2],
  memory: ['xpPercent', 4],
  curiosity: ['artifactChancePercent', 3],
  precision: ['dustPercent', 1],
  momentum: ['worldLightPercent', 2],
  context: ['worldLightPercent', 4],
};

const ELEMENT_BONUS: readonly (readonly [BonusKey, number])[] = [
  ['xpPercent', 1],
  ['artifactChancePercent', 1],
  ['dustPercent', 2],
  ['worldLightPercent', 2],
];

const SYNERGY_BONUS: Readonly<Record<string, readonly [BonusKey, number]>> = {
  'deep-flow': ['xpPercent', 5],
  'memory-engine': ['xpPercent', 5],
  'curious-orbit': ['artifactChancePercent', 4],
  'explorer-signal': ['artifactChancePercent', 4],
  'precise-echo': ['dustPercent', 10],
  'quiet-velocity': ['dustPercent', 10],
  'living-context': ['worldLightPercent', 8],
  'rooted-attention': ['worldLightPercent', 8],
};

const BONUS_LIMIT: Readonly<Record<BonusKey, number>> = {
  artifactChancePercent: 35,
  dustPercent: 120,
  worldLightPercent: 100,
  xpPercent: 80,
};

export function activeSynergies(equipped: readonly (string | null | undefined)[]): Synergy[] {
  const counts = new Map<Trait, number>();
  for (const id of equipped) {
    const artifact = typeof id === 'string' ? ARTIFACTS_BY_ID.get(id) : undefined;
    if (!artifact) continue;
    counts.set(artifact.trait, (counts.get(artifact.trait) ?? 0) + 1);
    counts.set(artifact.secondaryTrait, (counts.get(artifact.secondaryTrait) ?? 0) + 1);
  }
  return SYNERGIES.filter((synergy) =>
    Object.entries(synergy.requires).every(([trait, needed]) => (counts.get(trait as Trait) ?? 0) >= (needed ?? 0)),
  );
}

export function computeBonuses(state: QuesmaltorinGameState): GameBonuses {
  const sums: GameBonuses = { artifactChancePercent: 0, dustPercent: 0, worldLightPercent: 0, xpPercent: 0 };
  for (const id of state.equippedArtifactIds) {
    const artifact = typeof id === 'string' ? ARTIFACTS_BY_ID.get(id) : undefined;
    if (!artifact) continue;
    const level = intIn(state.artifactLevels[artifact.id], 1, 99, 1);
    const pairs: [Trait, number][] = [
      [artifact.trait, artifact.value + level - 1],
      [artifact.secondaryTrait, artifact.secondaryValue + Math.floor((level - 1) / 2)],
    ];
    for (const [trait, strength] of pairs) {
      const [key, divisor] = TRAIT_BONUS[trait];
      sums[key] += Math.max(1, Math.ceil(strength / divisor));
    }
  }
  for (const id of state.discoveredWorldIds) {
    const k = WORLD_ELEMENT_INDEX.get(id);
    if (k === undefined) continue;
    const [key, amount] = ELEMENT_BONUS[k % 4];
    sums[key] += amount;
  }
  for (const synergy of activeSynergies(state.equippedArtifactIds)) {
    const [key, amount] = SYNERGY_BONUS[synergy.id];
    sums[key] += amount;
  }
  for (const key of Object.keys(sums) as BonusKey[]) sums[key] = clamp(sums[key], 0, BONUS_LIMIT[key]);
  return sums;
}

export function achievementMetricValue(milestone: Achievement, state: QuesmaltorinGameState, summary: ProgressSummary): number {
  switch (milestone.metric) {
    case 'actions':
      return state.actionCount;
    case 'artifacts':
      return state.discoveredArtifactIds.length;
    case 'cards':
      return summary.activeCards;
    case 'days':
      return summary.activeDays;
    case 'remembered':
      return state.learning.rememberedAnswers;
    case 'world':
      return state.discoveredWorldIds.length;
  }
}
