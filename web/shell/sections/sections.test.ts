import { beforeEach, describe, expect, it } from 'vitest';
import {
  FORMER_LAST_SECTION_KEY,
  LAST_SECTION_KEY,
  SECTIONS,
  allowedSection,
  readLastSection,
  saveLastSection,
  sectionLabel,
  sectionsForRole,
} from './sections';
import { MemoryStorage } from '../testing/MemoryStorage';

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
});

describe('role rule', () => {
  it.each([
    ['superadmin', 9],
    ['admin', 8],
    ['user', 8],
    [null, 8],
    ['', 8],
  ])('%s sees %i sections in registry order', (role, count) => {
    const ids = sectionsForRole(role).map((s) => s.id);
    expect(ids).toHaveLength(count);
    expect(ids).toEqual(SECTIONS.map((s) => s.id).filter((id) => count === 9 || id !== 'wostan'));
  });

  it.each([
    ['wostan', 'user', 'pirn'],
    ['wostan', 'superadmin', 'wostan'],
    ['oxu', 'admin', 'oxu'],
    ['nowhere', 'superadmin', 'pirn'],
  ])('allowedSection(%s, %s) is %s', (id, role, expected) => {
    expect(allowedSection(id, role)).toBe(expected);
  });

  it('labels unknown ids "Trelvo"', () => {
    expect(sectionLabel('selto')).toBe('Selto');
    expect(sectionLabel('nope')).toBe('Trelvo');
  });
});

describe('last section record', () => {
  it.each([
    ['missing', null, 'pirn'],
    ['wostan', '{"lastSection":"wostan","version":1}', 'wostan'],
    ['version 2', '{"lastSection":"oxu","version":2}', 'pirn'],
    ['version as text', '{"lastSection":"oxu","version":"1"}', 'pirn'],
    ['capitalised id', '{"lastSection":"Pirn","version":1}', 'pirn'],
    ['not JSON', '{oops', 'pirn'],
    ['null', 'null', 'pirn'],
    ['an array', '["oxu"]', 'pirn'],
    ['empty text', '', 'pirn'],
  ])('reads %s', (_label, text, expected) => {
    if (text !== null) storage.setItem(LAST_SECTION_KEY, text);
    expect(readLastSection(storage)).toBe(expected);
  });

  it('writes the exact record and ignores unknown ids', () => {
    saveLastSection('dovn', storage);
    expect(storage.getItem(LAST_SECTION_KEY)).toBe('{"lastSection":"dovn","version":1}');
    saveLastSection('elsewhere', storage);
    expect(storage.getItem(LAST_SECTION_KEY)).toBe('{"lastSection":"dovn","version":1}');
  });

  it('drops a failing write and reads pirn without storage', () => {
    storage.failWrites = true;
    expect(() => saveLastSection('oxu', storage)).not.toThrow();
    expect(readLastSection(null)).toBe('pirn');
  });

  it('migrates the former record once: copied, then removed', () => {
    storage.setItem(FORMER_LAST_SECTION_KEY, '{"lastSection":"selto","version":1}');
    expect(readLastSection(storage)).toBe('selto');
    expect(storage.getItem(LAST_SECTION_KEY)).toBe('{"lastSection":"selto","version":1}');
    expect(storage.getItem(FORMER_LAST_SECTION_KEY)).toBeNull();
  });

  it('leaves an invalid former record alone and never reads it when the current key exists', () => {
    storage.setItem(FORMER_LAST_SECTION_KEY, '{"lastSection":"bad","version":1}');
    expect(readLastSection(storage)).toBe('pirn');
    expect(storage.getItem(FORMER_LAST_SECTION_KEY)).not.toBeNull();
    storage.setItem(FORMER_LAST_SECTION_KEY, '{"lastSection":"oxu","version":1}');
    storage.setItem(LAST_SECTION_KEY, 'garbage');
    expect(readLastSection(storage)).toBe('pirn');
    expect(storage.getItem(FORMER_LAST_SECTION_KEY)).not.toBeNull();
  });

  it('keeps the former record when copying it fails', () => {
    storage.setItem(FORMER_LAST_SECTION_KEY, '{"lastSection":"oxu","version":1}');
    storage.failWrites = true;
    expect(readLastSection(storage)).toBe('oxu');
    expect(storage.getItem(FORMER_LAST_SECTION_KEY)).not.toBeNull();
  });
});
