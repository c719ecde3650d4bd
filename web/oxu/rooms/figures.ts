// The figures the rooms show, from the game state and the progress summary, apart from drawing.
import { countText } from '../../shell/format';
import {
  ARTIFACTS,
  computeBonuses,
  evolutionCost,
  FORGOTTEN_PER_PULSE,
  levelForXp,
  REMEMBERED_PER_PULSE,
  summarizeProgress,
  totalGameXp,
  type Artifact,
  type QuesmaltorinGameState,
  type Rarity,
} from '../game';
import type { OxuProgress } from '../state';

export function gameTotalXp(game: QuesmaltorinGameState, progress: OxuProgress): number {
  return totalGameXp(game, summarizeProgress(progress));
}

export function gameLevel(game: QuesmaltorinGameState, progress: OxuProgress) {
  return levelForXp(gameTotalXp(game, progress));
}

export function answerCount(game: QuesmaltorinGameState): number {
  return game.learning.rememberedAnswers + game.learning.forgottenAnswers;
}

export function recallPercent(game: QuesmaltorinGameState): number {
  const answers = answerCount(game);
  return answers > 0 ? Math.round((game.learning.rememberedAnswers / answers) * 100) : 50;
}

/**
 * The recall share as the rooms print it: a percent once there are answers, a dash before. The
 * neutral 50 that drives the companion's mood is no figure to show a learner who never answered.
 */
export function recallFigure(game: QuesmaltorinGameState): string {
  return answerCount(game) > 0 ? `${recallPercent(game)}%` : '—';
}

/** The width of the recall bar: nothing before the first answer. */
export function recallBarPercent(game: QuesmaltorinGameState): number {
  return answerCount(game) > 0 ? recallPercent(game) : 0;
}

/** No card in the deck, by the service's last counts: the rooms then lead to adding the first word. */
export function deckIsEmpty(snapshot: { progress: Pick<OxuProgress, 'active'>; train: { active: number } }): boolean {
  return snapshot.progress.active === 0 && snapshot.train.active === 0;
}

export function pulsePercent(game: QuesmaltorinGameState): number {
  const l = game.learning;
  return Math.max(l.rememberedTowardAction / REMEMBERED_PER_PULSE, l.forgottenTowardAction / FORGOTTEN_PER_PULSE) * 100;
}

export function discoveryOdds(game: QuesmaltorinGameState): string {
  if (game.pity >= 2) return 'Guaranteed';
  return `${Math.round(28 + 8 * game.pity + computeBonuses(game).artifactChancePercent)}%`;
}

/** "{n} more {kind} answer{s} to a discovery pulse", whichever counter is nearer its threshold. */
export function pulseRemainingText(game: QuesmaltorinGameState): string {
  const l = game.learning;
  const remembered = l.rememberedTowardAction / REMEMBERED_PER_PULSE >= l.forgottenTowardAction / FORGOTTEN_PER_PULSE;
  const n = remembered ? REMEMBERED_PER_PULSE - l.rememberedTowardAction : FORGOTTEN_PER_PULSE - l.forgottenTowardAction;
  return `${countText(n, `more ${remembered ? 'remembered' : 'forgotten'} answer`)} to a discovery pulse`;
}

export function recallBalanceText(game: QuesmaltorinGameState): string {
  if (answerCount(game) === 0) return 'A neutral signal until your first answer';
  const recall = recallPercent(game);
  if (recall >= 70) return 'A strong recall current';
  if (recall >= 45) return 'A useful learning edge';
  return 'New connections are forming';
}

export function companionSpeech(game: QuesmaltorinGameState): string {
  if (answerCount(game) === 0) return 'Let’s remember our first German word.';
  const recall = recallPercent(game);
  if (recall >= 70) return 'Your recall current feels bright today.';
  if (recall >= 45) return 'This is the useful edge where memory grows.';
  return 'Forgotten words are not failures. They show us the path.';
}

/** The memory trail's wait text for the gate's next time. */
export function trailWaitText(next: number | null, now: number): string {
  if (next === null) return 'No mature words yet';
  const d = Math.max(0, next - now);
  if (d === 0) return 'Ready now';
  const m = Math.ceil(d / 60_000);
  if (m >= 60) return `${Math.floor(m / 60)}h ${m % 60}m`;
  return `${m} min`;
}

/** How long the trail waits before it looks at the clock again. */
export function trailTimerDelay(next: number | null, now: number): number {
  if (next !== null && next > now) return Math.min(60_000, Math.max(1_000, next - now));
  return 60_000;
}

export const VAULT_PAGE_SIZE = 12;
export type RarityFilter = 'all' | Rarity;

export function vaultArtifacts(filter: RarityFilter): Artifact[] {
  return ARTIFACTS.filter((a) => filter === 'all' || a.rarity === filter);
}

export function vaultPageCount(filter: RarityFilter): number {
  return Math.max(1, Math.ceil(vaultArtifacts(filter).length / VAULT_PAGE_SIZE));
}

export function vaultPage(filter: RarityFilter, page: number): Artifact[] {
  return vaultArtifacts(filter).slice(page * VAULT_PAGE_SIZE, (page + 1) * VAULT_PAGE_SIZE);
}

export function guaranteeText(pity: number): string {
  return pity >= 2 ? 'Next' : `${3 - pity} pulses max`;
}

export function canEvolve(game: QuesmaltorinGameState, artifactId: string): boolean {
  return game.artifactDust >= evolutionCost(game.artifactLevels[artifactId] ?? 1);
}

export function discoveredInCatalogueOrder(game: QuesmaltorinGameState): Artifact[] {
  const found = new Set(game.discoveredArtifactIds);
  return ARTIFACTS.filter((a) => found.has(a.id));
}

export const WARDROBE_LIMIT = 16;

export function wardrobe(game: QuesmaltorinGameState): Artifact[] {
  return discoveredInCatalogueOrder(game).slice(0, WARDROBE_LIMIT);
}

export function equippedCount(game: QuesmaltorinGameState): number {
  return game.equippedArtifactIds.filter((id) => id !== null).length;
}
