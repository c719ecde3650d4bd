import { describe, expect, it } from 'vitest';
import { createProfileStub } from './index';

type AnyStub = Record<string, (...args: any[]) => Promise<unknown>>;
const stubs: Record<string, () => AnyStub> = {
  profile: createProfileStub as unknown as () => AnyStub,
};

const failures: [string, string, string][] = [
  ['profile', 'save', 'Profile storage is unavailable.'],
];

describe('offline stubs', () => {
  it.each(failures)('%s.%s fails with "%s"', async (area, method, text) => {
    const stub = stubs[area]();
    const failure = await stub[method]('a', 'b').then(
      () => null,
      (error: unknown) => error,
    );
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(text);
  });

  it.each([
    ['profile', 'load', null],
  ])('%s.%s reads empty', async (area, method, expected) => {
    expect(await stubs[area]()[method]()).toEqual(expected);
  });
});
