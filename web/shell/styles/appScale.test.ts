import { afterEach, describe, expect, it } from 'vitest';
import { currentAppScale } from './appScale';

afterEach(() => document.documentElement.style.removeProperty('--app-scale'));

describe('currentAppScale', () => {
  it.each([
    ['1.25', 1.25],
    ['0.9', 0.9],
    ['0', 1],
    ['-2', 1],
    ['abc', 1],
    ['', 1],
  ])('inline %j gives %s', (value, expected) => {
    if (value) document.documentElement.style.setProperty('--app-scale', value);
    expect(currentAppScale()).toBe(expected);
  });
});
