import {
  clamp,
  isFiniteNumber,
  MATURE_STAGE,
  trimmedText,
  type JourneyState,
  type JourneyWord,
  type QuesmaltorinGameState,
} from './state';

export interface TrainedCard {
  id: string;
  german: string;
  translation: string;
  stage: number;
}

/** Takes a trained word into the memory trail, or moves one already there along the trail's own stages. */
export function trackJourneyWord(state: QuesmaltorinGameState, card: TrainedCard, remembered: boolean, now: number = Date.now()): JourneyState {
  const journey = state.journey;
  const id = trimmedText(card?.id, 128);
  if (!id) return journey;
  const index = journey.words.findIndex((w) => w.id === id);
  const existing = index >= 0 ? journey.words[index] : null;
  const base = existing ? existing.stage : isFiniteNumber(card.stage) ? clamp(Math.round(card.stage), 0, 8) : 0;
  const stage = remembered ? Math.min(8, base + 1) : Math.max(0, base - 1);
  const german = trimmedText(card.german, 256) || existing?.german || '';
  const translation = trimmedText(card.translation, 512) || existing?.translation || '';
  if (!existing && !(remembered && stage >= MATURE_STAGE)) return journey;
  if (!german || !translation) return journey;
  const word: JourneyWord = {
    eligibleAt: existing ? existing.eligibleAt : now,
    german,
    id,
    lastJourneyAt: existing ? existing.lastJourneyAt : null,
    remembered: existing ? existing.remembered : 0,
    stage,
    translation,
  };
  const words = existing ? journey.words.map((w, i) => (i === index ? word : w)) : [...journey.words, word];
  const remainingWordIds = existing ? journey.remainingWordIds : [...journey.remainingWordIds, id];
  const nextAvailableAt =
    journey.nextAvailableAt ?? (words.length > 0 ? Math.min(...words.map((w) => w.eligibleAt)) : null);
  return { ...journey, words, remainingWordIds, nextAvailableAt };
}

function available(state: QuesmaltorinGameState, now: number): JourneyWord[] {
  return state.journey.words.filter((w) => w.eligibleAt <= now && w.stage >= MATURE_STAGE);
}

/** The words the trail may ask now: the rest of the current round, or a new round least recent first. */
export function journeyCandidates(state: QuesmaltorinGameState, now: number = Date.now()): JourneyWord[] {
  const words = available(state, now);
  const byId = new Map(words.map((w) => [w.id, w]));
  const round: JourneyWord[] = [];
  const seen = new Set<string>();
  for (const id of state.journey.remainingWordIds) {
    const word = byId.get(id);
    if (word && !seen.has(id)) {
      seen.add(id);
      round.push(word);
    }
  }
  if (round.length > 0) return round;
  return [...words].sort((a, b) => (a.lastJourneyAt ?? 0) - (b.lastJourneyAt ?? 0) || a.id.localeCompare(b.id));
}

function gateShut(state: QuesmaltorinGameState, now: number): boolean {
  const at = state.journey.nextAvailableAt;
  return at !== null && at > now;
}

export function currentJourneyWord(state: QuesmaltorinGameState, now: number = Date.now()): JourneyWord | null {
  if (gateShut(state, now)) return null;
  return journeyCandidates(state, now)[0] ?? null;
}

export function nextJourneyTime(state: QuesmaltorinGameState, now: number = Date.now()): number | null {
  if (gateShut(state, now)) return state.journey.nextAvailableAt;
  if (journeyCandidates(state, now).length > 0) return now;
  const later = state.journey.words.filter((w) => w.stage >= MATURE_STAGE && w.eligibleAt > now).map((w) => w.eligibleAt);
  return later.length > 0 ? Math.min(...later) : null;
}
