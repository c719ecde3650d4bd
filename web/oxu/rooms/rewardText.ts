import { countText } from '../../shell/format';
import type { Achievement, PulseOutcome, PulseSource } from '../game';

export function rewardTitle(source: PulseSource): string {
  if (source === 'forgotten') return 'Twenty useful misses processed';
  if (source === 'journey') return 'Long-memory trail complete';
  return 'Ten words remembered';
}

export function achievementRewardText(outcome: PulseOutcome, milestones: readonly Achievement[]): string {
  const n = outcome.achievementRewardArtifactIds.length;
  if (n > 0) return `${countText(n, 'permanent artifact reward')} entered your Vault.`;
  if (milestones.length > 1) return `And ${countText(milestones.length - 1, 'more landmark')}.`;
  return milestones[0]?.description ?? '';
}
