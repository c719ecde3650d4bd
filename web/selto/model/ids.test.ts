import { afterEach, describe, expect, it, vi } from 'vitest';
import { createElementId, UUID_PATTERN, uuidV7 } from './ids';
import { elementSelector } from './domStyle';

describe('identifiers', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('makes a version-4 UUID even where randomUUID is missing', () => {
    vi.stubGlobal('crypto', { getRandomValues: (bytes: Uint8Array) => bytes.fill(0xff) });
    const id = createElementId();
    expect(id).toMatch(UUID_PATTERN);
    expect(id).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
  });

  it('makes a UUID without any crypto at all', () => {
    vi.stubGlobal('crypto', undefined);
    expect(createElementId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('puts the time first in a version-7 UUID', () => {
    const id = uuidV7(0x0123456789ab, (bytes) => bytes.fill(0));
    expect(id).toBe('01234567-89ab-7000-8000-000000000000');
  });
});

describe('selectors', () => {
  it('escapes identifiers so that a quote cannot end the attribute value', () => {
    const hostile = 'a"] , body [x="';
    const selector = elementSelector('data-element-id', hostile);
    const value = selector.slice('[data-element-id="'.length, -2);
    // Every quote inside the value is escaped.
    expect(value.replace(/\\./g, '')).not.toContain('"');
    expect(selector).toBe(`[data-element-id="${CSS.escape(hostile)}"]`);
  });

  it('escapes the same way without CSS.escape', () => {
    const real = CSS.escape('1a"b\\c d');
    vi.stubGlobal('CSS', undefined);
    expect(elementSelector('x', '1a"b\\c d')).toBe(`[x="${real}"]`);
  });
});
