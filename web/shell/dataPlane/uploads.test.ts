import { describe, expect, it } from 'vitest';
import { bytesToBase64, uploadIdOf } from './uploads';

describe('uploadIdOf', () => {
  it.each<[string, string | null]>([
    ['/files/abc-_.~9', 'abc-_.~9'],
    ['/files/../v1/storage', null],
    ['/files/..', null],
    ['/files/.', null],
    ['/files/', null],
    ['/files/a?b', null],
    ['/files/a/b', null],
    ['/files/%2e%2e', null],
    ['http://127.0.0.1:1/files/x', null],
    ['/v1/other/x', null],
    ['/filesx/y', null],
  ])('%s', (location, id) => {
    expect(uploadIdOf('/files', location)).toBe(id);
  });

  it('refuses a missing location', () => {
    expect(uploadIdOf('/files', null)).toBeNull();
  });
});

describe('bytesToBase64', () => {
  it.each([0, 1, 2, 3, 49_151, 49_152, 49_153, 98_305, 100_000])('%i bytes match the standard encoding', (n) => {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37) & 255);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  it("uses the engine's own encoder where the engine has one", () => {
    const bytes = Uint8Array.from([1, 2, 3, 4]);
    const calls: unknown[] = [];
    Object.defineProperty(bytes, 'toBase64', {
      value(this: unknown) {
        calls.push(this);
        return 'from the engine';
      },
    });
    expect(bytesToBase64(bytes)).toBe('from the engine');
    expect(calls).toEqual([bytes]);
  });
});
