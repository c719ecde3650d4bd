import { describe, expect, it } from 'vitest';
import { tryDecode } from '../decode/decode';
import { directoryName, directoryNames, displayWebsite, isProfileDocument, profilePointer, websiteLink } from './profileDocument';

const good = { accentColor: 'mint', description: 'Hi', nickname: 'Ann', avatar: null, updatedAt: 1, version: 1 };
const ref = (extra: Record<string, unknown> = {}) => ({ fileId: 'f1', mimeType: 'image/png', size: 10, ...extra });

describe('the profile document check', () => {
  it.each([
    ['a plain document', good, true],
    ['no avatar', { ...good, avatar: undefined }, false],
    ['avatar null and no banner', good, true],
    ['headline null', { ...good, headline: null }, false],
    ['no headline', good, true],
    ['version 2', { ...good, version: 2 }, false],
    ['a nickname of 65', { ...good, nickname: 'n'.repeat(65) }, false],
    ['an empty nickname', { ...good, nickname: '' }, true],
    ['an avatar of 4,194,305 bytes', { ...good, avatar: ref({ size: 4_194_305 }) }, false],
    ['a banner of 8,388,608 bytes', { ...good, banner: ref({ size: 8_388_608 }) }, true],
    ['an empty file id', { ...good, avatar: ref({ fileId: '' }) }, false],
    ['a MIME type of 121', { ...good, avatar: ref({ mimeType: 'm'.repeat(121) }) }, false],
    ['a website of 201', { ...good, website: `https://a.b/${'x'.repeat(189)}` }, false],
    ['another accent', { ...good, accentColor: 'red' }, false],
    ['accent null', { ...good, accentColor: null }, true],
    ['an infinite time', { ...good, updatedAt: Infinity }, false],
    ['a list', [good], false],
    ['a banner of another kind than an object', { ...good, banner: 'f1' }, false],
    ['a size that is not whole', { ...good, avatar: ref({ size: 1.5 }) }, false],
    ['a nickname cut inside a character', { ...good, nickname: 'Ann\uD83D' }, false],
    ['null', null, false],
  ])('%s: %s', (_name, value, passes) => {
    const doc = value && !Array.isArray(value) ? Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined)) : value;
    expect(isProfileDocument(doc)).toBe(passes);
  });

  it.each([
    ['https://example.org/', 'https://example.org/'],
    ['ftp://example.org/', ''],
    ['https://ann@example.org/', ''],
    ['not a url', ''],
    ['', ''],
  ])('shows the stored website %j as %j', (stored, shown) => {
    expect(displayWebsite(stored)).toBe(shown);
  });

  it.each([
    ['https://example.org/', { href: 'https://example.org/', text: 'example.org' }],
    ['http://example.org/a/b/', { href: 'http://example.org/a/b/', text: 'example.org/a/b' }],
    ['HTTPS://Example.org', { href: 'https://example.org/', text: 'example.org' }],
    ['https://example.org/?q=1', { href: 'https://example.org/?q=1', text: 'example.org/?q=1' }],
    ['javascript:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['https://ann:pw@example.org/', null],
    ['', null],
  ])('links the stored website %j as %j', (stored, link) => {
    expect(websiteLink(stored)).toEqual(link);
  });
});

describe('names the profile directory takes', () => {
  it.each([
    [' Alice ', 'alice'],
    ['a', null],
    ['ab', null],
    ['abc', 'abc'],
    ['_ab', null],
    ['ab_', null],
    ['a_b', 'a_b'],
    ['x'.repeat(32), 'x'.repeat(32)],
    ['x'.repeat(33), null],
    ['an-n', null],
  ])('%j gives %j', (name, normal) => {
    expect(directoryName(name)).toBe(normal);
  });

  it('keeps distinct valid names in order, at most 50', () => {
    expect(directoryNames(['Alice', ' alice ', 'BOB', '', 'z'])).toEqual(['alice', 'bob']);
    expect(directoryNames(Array.from({ length: 60 }, (_, i) => `user${i}`))).toHaveLength(50);
  });
});

describe('the pointer as the service answers it', () => {
  const pointer = { nodeId: '0a1b2c3d-0000-4000-8000-000000000001', profileFileId: 'p1', avatarFileId: 'a1', avatarMimeType: 'image/png', avatarSize: 10, updatedAt: 1_760_000_000 };
  it.each([
    ['a full pointer', pointer, true],
    ['images null or missing', { nodeId: pointer.nodeId, profileFileId: 'p1', bannerFileId: null }, true],
    ['no profile file', { ...pointer, profileFileId: '' }, false],
    ['a node id that is not text', { ...pointer, nodeId: 7 }, false],
    ['an avatar over 4 MiB', { ...pointer, avatarSize: 4_194_305 }, false],
    ['a negative banner size', { ...pointer, bannerSize: -1 }, false],
    ['a time in milliseconds', { ...pointer, updatedAt: 1_760_000_000_000 }, false],
    ['a file id of 201', { ...pointer, avatarFileId: 'a'.repeat(201) }, false],
  ])('%s: %s', (_name, value, passes) => {
    expect(tryDecode(profilePointer, value) !== undefined).toBe(passes);
  });
});
