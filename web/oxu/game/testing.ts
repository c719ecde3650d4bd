import { newGameState, type QuesmaltorinGameState } from './state';
import type { ProgressSummary } from './progress';

/** A new state with some fields replaced, for the rule tables. */
export function gameWith(patch: Partial<QuesmaltorinGameState>): QuesmaltorinGameState {
  return { ...newGameState(), ...patch };
}

export function summaryWith(patch: Partial<ProgressSummary> = {}): ProgressSummary {
  return { activeCards: 0, activeDays: 0, serverXp: 0, stagePeak: 0, todayPoints: 0, ...patch };
}

/** A state that has discovered the given artifacts at level 1. */
export function discovering(ids: string[], patch: Partial<QuesmaltorinGameState> = {}): QuesmaltorinGameState {
  return gameWith({ discoveredArtifactIds: ids, artifactLevels: Object.fromEntries(ids.map((id) => [id, 1])), ...patch });
}
