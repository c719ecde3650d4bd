import { describe, expect, it } from 'vitest';
import { addMonths, dayAfterKey, isIsoDate, monthWeeks } from './dayPicker';

describe('the day picker', () => {
  it.each([
    ['2026-02-28', true],
    ['2028-02-29', true],
    ['2026-02-29', false],
    ['2026-13-01', false],
    ['2026-1-05', false],
    ['', false],
    ['2026-02-28T00:00', false],
  ])('%j is a calendar day: %s', (text, valid) => expect(isIsoDate(text)).toBe(valid));

  it.each([
    ['2026-03-10', 'ArrowRight', '2026-03-11'],
    ['2026-03-31', 'ArrowRight', '2026-04-01'],
    ['2026-01-01', 'ArrowLeft', '2025-12-31'],
    ['2026-03-11', 'ArrowDown', '2026-03-18'],
    ['2026-03-04', 'ArrowUp', '2026-02-25'],
    ['2026-03-11', 'Home', '2026-03-09'],
    ['2026-03-11', 'End', '2026-03-15'],
    ['2026-03-31', 'PageDown', '2026-04-30'],
    ['2026-03-31', 'PageUp', '2026-02-28'],
    ['2026-03-11', 'Tab', null],
  ])('from %s the key %s goes to %s', (from, key, to) => expect(dayAfterKey(from, key)).toBe(to));

  it('lays a month out in whole weeks from Monday, with the neighbouring days marked outside', () => {
    const weeks = monthWeeks('2026-03-18');
    expect(weeks).toHaveLength(6);
    expect(weeks.every((week) => week.length === 7)).toBe(true);
    expect(weeks[0][0]).toEqual({ date: '2026-02-23', day: 23, inMonth: false });
    expect(weeks[0][6]).toEqual({ date: '2026-03-01', day: 1, inMonth: true });
    expect(weeks[5][1]).toEqual({ date: '2026-03-31', day: 31, inMonth: true });
    expect(weeks.flat().filter((cell) => cell.inMonth)).toHaveLength(31);
    expect(monthWeeks('2027-02-01')).toHaveLength(4);
    expect(monthWeeks('not a day')).toEqual([]);
  });

  it('keeps the day of the month where the next month has it', () => {
    expect(addMonths('2026-01-15', 1)).toBe('2026-02-15');
    expect(addMonths('2026-12-31', 2)).toBe('2027-02-28');
  });
});
