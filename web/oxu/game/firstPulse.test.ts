import fixture from './fixtures/first-pulse.json';
import { playFirstPulse } from './fixtures/firstPulse';
import { pseudoRandom, pseudoRandomIndex } from './random';

describe('the first learning pulse of a new state', () => {
  it('gives the recorded outcome and state after the tenth remembered answer', () => {
    const { last, earlyOutcomes } = playFirstPulse(fixture);
    expect(earlyOutcomes).toBe(0);
    expect(last.outcome).toEqual(fixture.expectedOutcome);
    expect(last.game).toEqual(fixture.expectedState);
  });

  it('rests on the chance values the rules name', () => {
    expect(pseudoRandom(13)).toBeCloseTo(0.40132, 5);
    expect(pseudoRandomIndex(13, 5)).toBe(2);
    expect(pseudoRandom(229)).toBeCloseTo(0.25384, 5);
    expect(pseudoRandomIndex(229, 2)).toBe(0);
  });
});
