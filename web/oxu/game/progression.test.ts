import { ACHIEVEMENTS, ARTIFACTS, WORLD_ELEMENTS } from './catalogue';
import { currentJourneyWord, journeyCandidates, nextJourneyTime, trackJourneyWord } from './journey';
import { levelForXp, summarizeProgress, syncCardCount } from './progress';
import { answerJourney, applyTrainingGrade, completeLearningPulse, recordAnswer } from './pulse';
import { JOURNEY_COOLDOWN_MS, newGameState, type JourneyWord, type QuesmaltorinGameState } from './state';
import { discovering, gameWith, summaryWith } from './testing';

const NOW = 1_760_000_000_000;
const card = (stage: number, id = 'c0ffee01') => ({ id, german: 'Haus', translation: 'house', stage });

describe('card-count sync', () => {
  it('takes the first count without a bloom, then grows blooms four new cards at a time', () => {
    const first = syncCardCount(newGameState(), 40);
    expect(first.learning).toMatchObject({ cardCountInitialized: true, knownCardCount: 40, vocabularyBlooms: 0 });
    const later = syncCardCount(first, 45);
    expect(later.learning).toMatchObject({ addedWords: 5, knownCardCount: 45, newWordsTowardBloom: 1, vocabularyBlooms: 1 });
    expect(later.worldLight).toBe(8);
    expect(later.pet.mood).toBe('glowing');
  });

  it('follows a deletion down and counts only cards above it', () => {
    const deleted = syncCardCount(syncCardCount(syncCardCount(newGameState(), 40), 45), 38);
    expect(deleted.learning).toMatchObject({ knownCardCount: 38, addedWords: 5, vocabularyBlooms: 1 });
    const added = syncCardCount(deleted, 40);
    expect(added.learning).toMatchObject({ knownCardCount: 40, addedWords: 7, newWordsTowardBloom: 3, vocabularyBlooms: 1 });
    expect(added.pet.mood).toBe('curious');
  });

  it.each([[Number.NaN], [-3], [Infinity]])('reads %s as no cards', (count) => {
    expect(syncCardCount(newGameState(), count).learning.knownCardCount).toBe(0);
  });
});

describe('the progress summary', () => {
  it('sums the history, counts days with points and finds the highest stage in use', () => {
    const summary = summarizeProgress({
      active: 12,
      todayPoints: 'x',
      pointsHistory: [{ points: 10 }, { points: 0 }, { points: -4 }, { points: 32 }, {}],
      stages: { '0': 3, '3': 2, '7': 0, note: 5 },
    });
    expect(summary).toEqual({ activeCards: 12, activeDays: 2, serverXp: 42, stagePeak: 3, todayPoints: 0 });
    expect(summarizeProgress(null)).toEqual(summaryWith());
  });
});

describe('answers toward a pulse', () => {
  const answer = (state: QuesmaltorinGameState, action: string, times: number) => {
    let step = { game: state, outcome: null as ReturnType<typeof applyTrainingGrade>['outcome'] };
    const outcomes = [];
    for (let i = 0; i < times; i++) {
      step = applyTrainingGrade(step.game, summaryWith({ activeCards: 3 }), card(0), action, NOW + i);
      if (step.outcome) outcomes.push(step.outcome);
    }
    return { game: step.game, outcomes };
  };

  it('fires at the tenth remembered answer and resets only that counter', () => {
    const start = answer(newGameState(), 'forgot', 7).game;
    const { game, outcomes } = answer(start, 'remember', 10);
    expect(outcomes.map((o) => o.source)).toEqual(['remembered']);
    expect(game.learning).toMatchObject({ rememberedTowardAction: 0, forgottenTowardAction: 7, rememberedAnswers: 10, forgottenAnswers: 7 });
  });

  it('fires at the twentieth forgotten answer; any other action counts as forgot', () => {
    expect(answer(newGameState(), 'forgot', 19).outcomes).toEqual([]);
    const { game, outcomes } = answer(newGameState(), 'Remember', 20);
    expect(outcomes.map((o) => o.source)).toEqual(['forgotten']);
    expect(game.learning.forgottenTowardAction).toBe(0);
  });

  it('sets the mood by the answer', () => {
    expect(recordAnswer(newGameState(), true, NOW).pet.mood).toBe('focused');
    expect(recordAnswer(newGameState(), false, NOW).learning).toMatchObject({ forgottenAnswers: 1, lastAnswerAt: NOW });
  });
});

describe('the learning pulse', () => {
  // The second pulse with no summary: total 24 + earned; the chance is checked against the pity rows.
  const pulse = (state: QuesmaltorinGameState, summary = summaryWith()) => completeLearningPulse(state, summary, 'remembered', NOW);

  it.each([
    ['the first pulse always draws', gameWith({ pity: 0 }), true],
    ['pity 2 always draws', gameWith({ actionCount: 5, pity: 2, discoveredArtifactIds: ['relic-1'] }), true],
  ])('%s', (_, state, draws) => {
    expect(pulse(state).outcome!.artifactId !== null).toBe(draws);
  });

  it('raises pity by one per pulse without a special draw, up to 20, and resets it on a rare or better', () => {
    let state = gameWith({ actionCount: 1, pity: 0 });
    const seen: number[] = [];
    for (let i = 0; i < 30; i++) {
      const { game, outcome } = pulse(state);
      const special = outcome!.rarity !== null && outcome!.rarity !== 'common';
      expect(game.pity).toBe(special ? 0 : Math.min(20, state.pity + 1));
      seen.push(game.pity);
      state = { ...game, actionCount: 1 + i };
    }
    const capped = pulse(gameWith({ actionCount: 3, pity: 20, discoveredArtifactIds: ['relic-1'], earnedXp: 0 }));
    expect(capped.game.pity).toBe(capped.outcome!.rarity === 'common' ? 20 : 0);
  });

  it('draws a duplicate when every eligible artifact is known: level up and dust', () => {
    const allClaimed = ACHIEVEMENTS.map((m) => m.id);
    const state = discovering(['relic-1'], { actionCount: 3, pity: 2, artifactLevels: { 'relic-1': 4 }, claimedAchievementIds: allClaimed });
    const { game, outcome } = pulse(state);
    expect(outcome).toMatchObject({ artifactId: 'relic-1', artifactWasDuplicate: true, artifactLevel: 5, rarity: 'common', dustEarned: 5 });
    expect(game.artifactDust).toBe(5);
    const top = pulse(discovering(['relic-1'], { actionCount: 3, pity: 2, artifactLevels: { 'relic-1': 99 }, claimedAchievementIds: allClaimed }));
    expect(top.game.artifactLevels['relic-1']).toBe(99);
  });

  it('awakens one element per pulse, in catalogue order: meadow up to 288 before the canopy at 260', () => {
    const meadowUpTo288 = WORLD_ELEMENTS.filter((w) => w.biome === 'meadow' && w.unlockAt <= 288).map((w) => w.id);
    let state = gameWith({ actionCount: 4, discoveredArtifactIds: ['relic-1'] });
    const awakened: string[] = [];
    for (let i = 0; i < meadowUpTo288.length + 1; i++) {
      // Start each pulse so that it ends at exactly 300 light.
      const gained = pulse({ ...state, worldLight: 0 }).game.worldLight;
      const { game, outcome } = pulse({ ...state, worldLight: 300 - gained });
      expect(game.worldLight).toBe(300);
      expect(game.discoveredWorldIds.length - state.discoveredWorldIds.length).toBe(1);
      awakened.push(outcome!.worldElementId!);
      state = game;
    }
    expect(awakened).toEqual([...meadowUpTo288, 'world-21']);
  });

  it('claims one milestone per path and pulse, the lower tier first', () => {
    // Return tiers 1 and 2 both reached (actionCount becomes 2 in the pulse); only tier 1 is claimed now.
    const state = gameWith({ actionCount: 1, discoveredArtifactIds: ['relic-1'] });
    const first = pulse(state);
    expect(first.outcome!.newlyClaimedAchievementIds.filter((id) => id.startsWith('achievement-1-'))).toEqual(['achievement-1-1']);
    const second = pulse(first.game);
    expect(second.outcome!.newlyClaimedAchievementIds.filter((id) => id.startsWith('achievement-1-'))).toEqual(['achievement-1-2']);
    const paths = second.outcome!.newlyClaimedAchievementIds.map((id) => id.split('-')[1]);
    expect(new Set(paths).size).toBe(paths.length);
  });

  it('never draws past a catalogue the total does not yet unlock', () => {
    const { outcome } = pulse(newGameState());
    const drawn = ARTIFACTS.find((a) => a.id === outcome!.artifactId)!;
    expect(drawn.unlockAt).toBeLessThanOrEqual(outcome!.xp);
    expect(ACHIEVEMENTS).toHaveLength(120);
  });
});

describe('levels', () => {
  it.each([
    [0, 1, 0, 70, 70],
    [69, 1, 0, 70, 1],
    [70, 2, 70, 280, 210],
    [280, 3, 280, 630, 350],
  ])('%i XP is level %i from %i to %i, %i to go', (total, level, start, next, toGo) => {
    expect(levelForXp(total)).toMatchObject({ level, levelStartXp: start, nextLevelXp: next, xpToNext: toGo });
  });
});

describe('the memory trail', () => {
  it('takes a word remembered at prompt stage 4, not at stage 3, into the current round', () => {
    const summary = summaryWith();
    const at3 = applyTrainingGrade(newGameState(), summary, card(3), 'remember', NOW).game;
    expect(at3.journey.words).toEqual([]);
    const at4 = applyTrainingGrade(newGameState(), summary, card(4), 'remember', NOW).game;
    expect(at4.journey.words).toEqual([
      { eligibleAt: NOW, german: 'Haus', id: 'c0ffee01', lastJourneyAt: null, remembered: 0, stage: 5, translation: 'house' },
    ]);
    expect(at4.journey.remainingWordIds).toEqual(['c0ffee01']);
    expect(at4.journey.nextAvailableAt).toBe(NOW);
  });

  it('moves a known word from its own stage and keeps a forgotten one out of the gate below stage 5', () => {
    const inTrail = applyTrainingGrade(newGameState(), summaryWith(), card(4), 'remember', NOW).game;
    const forgotten = trackJourneyWord(inTrail, card(8), false, NOW);
    expect(forgotten.words[0].stage).toBe(4);
    expect(currentJourneyWord({ ...inTrail, journey: forgotten }, NOW)).toBeNull();
  });

  it('shuts the gate for exactly one hour per answer and counts finished rounds', () => {
    const word = (id: string, lastJourneyAt: number | null): JourneyWord => ({
      eligibleAt: 0, german: 'Wort', id, lastJourneyAt, remembered: 0, stage: 6, translation: 'word',
    });
    let game = gameWith({
      journey: { bestPosition: 0, nextAvailableAt: null, position: 0, remainingWordIds: ['b2', 'a1'], roundsCompleted: 0, words: [word('a1', 5), word('b2', 9)] },
    });
    const first = answerJourney(game, summaryWith(), true, NOW).game;
    expect(first.journey).toMatchObject({ nextAvailableAt: NOW + JOURNEY_COOLDOWN_MS, remainingWordIds: ['a1'], roundsCompleted: 0, position: 1 });
    expect(currentJourneyWord(first, NOW + JOURNEY_COOLDOWN_MS - 1)).toBeNull();
    expect(nextJourneyTime(first, NOW + 1)).toBe(NOW + JOURNEY_COOLDOWN_MS);
    expect(currentJourneyWord(first, NOW + JOURNEY_COOLDOWN_MS)!.id).toBe('a1');
    game = answerJourney(first, summaryWith(), false, NOW + JOURNEY_COOLDOWN_MS).game;
    expect(game.journey).toMatchObject({ remainingWordIds: [], roundsCompleted: 1, position: 0, bestPosition: 1 });
    // The next round starts with the word answered longest ago.
    expect(journeyCandidates(game, NOW + 3 * JOURNEY_COOLDOWN_MS).map((w) => w.id)).toEqual(['b2', 'a1']);
    expect(game.journey.words.find((w) => w.id === 'b2')).toMatchObject({ lastJourneyAt: NOW, remembered: 1, stage: 6 });
  });

  it('completes a pulse with source journey at the tenth remembered answer given at the gate', () => {
    const state = applyTrainingGrade(newGameState(), summaryWith(), card(4), 'remember', NOW).game;
    const nine = { ...state, learning: { ...state.learning, rememberedTowardAction: 9 } };
    const { game, outcome } = answerJourney(nine, summaryWith(), true, NOW + 1);
    expect(outcome!.source).toBe('journey');
    expect(game.learning.rememberedTowardAction).toBe(0);
  });

  it('leaves the state alone with nothing to ask', () => {
    const state = newGameState();
    expect(answerJourney(state, summaryWith(), true, NOW)).toEqual({ game: state, outcome: null });
    expect(nextJourneyTime(state, NOW)).toBeNull();
  });
});
