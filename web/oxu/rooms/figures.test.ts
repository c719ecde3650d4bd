import { describe, expect, it } from 'vitest';
import { ARTIFACTS, levelForXp } from '../game';
import { discovering, gameWith } from '../game/testing';
import {
  canEvolve,
  deckIsEmpty,
  recallBarPercent,
  recallFigure,
  discoveryOdds,
  guaranteeText,
  pulseRemainingText,
  trailWaitText,
  vaultPage,
  vaultPageCount,
  wardrobe,
} from './figures';
import { pointsBarPercent, stageBarPercent } from './progressBars';

const learning = (remembered: number, forgotten: number) => ({ ...gameWith({}).learning, rememberedTowardAction: remembered, forgottenTowardAction: forgotten });

describe('room figures', () => {
  it.each([
    [0, 0, '—', 0],
    [1, 0, '100%', 100],
    [1, 2, '33%', 33],
    [0, 3, '0%', 0],
  ])('%s remembered and %s forgotten answers print recall %s with a bar of %s', (remembered, forgotten, figure, bar) => {
    const game = gameWith({});
    game.learning = { ...game.learning, rememberedAnswers: remembered, forgottenAnswers: forgotten };
    expect(recallFigure(game)).toBe(figure);
    expect(recallBarPercent(game)).toBe(bar);
  });

  it.each([
    [0, 0, true],
    [1, 1, false],
    [0, 1, false],
    [1, 0, false],
  ])('a deck counted %s in progress and %s in training is empty: %s', (progress, train, empty) => {
    expect(deckIsEmpty({ progress: { active: progress }, train: { active: train } })).toBe(empty);
  });

  it.each([
    [65 * 60_000, '1h 5m'],
    [58.5 * 60_000, '59 min'],
    [0, 'Ready now'],
    [-10, 'Ready now'],
  ])('the trail waits %s ms: %s', (d, text) => {
    expect(trailWaitText(1_000_000 + d, 1_000_000)).toBe(text);
  });

  it('the trail without words', () => {
    expect(trailWaitText(null, 0)).toBe('No mature words yet');
  });

  it.each([
    [4, 10, '10 more forgotten answers to a discovery pulse'],
    [0, 10, '10 more forgotten answers to a discovery pulse'],
    [5, 10, '5 more remembered answers to a discovery pulse'],
    [9, 0, '1 more remembered answer to a discovery pulse'],
  ])('the meter at %s/10 and %s/20', (r, f, text) => {
    expect(pulseRemainingText(gameWith({ learning: learning(r, f) }))).toBe(text);
  });

  it.each([
    [0, 1, 70],
    [70, 2, 210],
  ])('%s XP is level %s with %s to go', (xp, level, toGo) => {
    expect(levelForXp(xp)).toMatchObject({ level, xpToNext: toGo });
  });

  it.each([
    [2, 'Guaranteed', 'Next'],
    [1, '36%', '2 pulses max'],
    [0, '28%', '3 pulses max'],
  ])('pity %s: odds %s, guarantee %s', (pity, odds, guarantee) => {
    expect(discoveryOdds(gameWith({ pity }))).toBe(odds);
    expect(guaranteeText(pity)).toBe(guarantee);
  });

  it.each([
    ['mythic', 3, 1],
    ['epic', 9, 1],
    ['all', 12, 10],
  ] as const)('the vault filter %s shows %s tiles on its first of %s pages', (filter, tiles, pages) => {
    expect(vaultPage(filter, 0)).toHaveLength(tiles);
    expect(vaultPageCount(filter)).toBe(pages);
  });

  it.each([
    [20, true],
    [19, false],
  ])('a level-1 artifact with %s dust can evolve: %s', (dust, enabled) => {
    const id = ARTIFACTS[0].id;
    expect(canEvolve(discovering([id], { artifactDust: dust }), id)).toBe(enabled);
  });

  it('the wardrobe shows at most 16', () => {
    expect(wardrobe(discovering(ARTIFACTS.slice(0, 30).map((a) => a.id)))).toHaveLength(16);
  });

  it.each([
    ['a stage with 1 of 500 cards', () => stageBarPercent(1, 500), 4],
    ['no active cards', () => stageBarPercent(3, 0), 0],
    ['an empty stage', () => stageBarPercent(0, 10), 0],
    ['a day of 1 point beside 100', () => pointsBarPercent(1, [{ points: 1 }, { points: 100 }]), 7],
    ['a week of zeros', () => pointsBarPercent(0, [{ points: 0 }, { points: 0 }]), 0],
    ['the best day', () => pointsBarPercent(40, [{ points: 40 }, { points: 10 }]), 100],
  ])('%s', (_name, bar, percent) => {
    expect(bar()).toBe(percent);
  });
});
