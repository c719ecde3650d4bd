import { describe, expect, it } from 'vitest';
import { cutText } from '../limits';
import { MorvObjectUrlCache } from './MorvObjectUrlCache';
import { messagePreview, raiseMessageStatus } from './messages';

const files = (...names: string[]) => names.map((name) => ({ name }));

describe('messagePreview', () => {
  it.each<[string, { name: string }[], string]>([
    ['', files('a.pdf'), 'File: a.pdf'],
    ['  ', files('a', 'b', 'c'), '3 files'],
    ['hi', files('a.pdf'), 'hi'],
    ['one\tline\n\nbreak  here', [], 'one line break here'],
    ['x'.repeat(200), [], 'x'.repeat(160)],
  ])('%j', (body, attachments, preview) => {
    expect(messagePreview(body, attachments)).toBe(preview);
  });

  it('never ends inside a surrogate pair', () => {
    const preview = messagePreview(`${'a'.repeat(159)}😀`, []);
    expect(preview).toBe('a'.repeat(159));
    expect(JSON.stringify(preview)).not.toContain('\\ud');
  });
});

describe('cutText', () => {
  it.each([
    ['abc', 2, 'ab'],
    ['a😀', 2, 'a'],
    ['a😀', 3, 'a😀'],
    ['😀😀', 3, '😀'],
    ['', 5, ''],
  ])('%j to %i', (text, limit, cut) => {
    expect(cutText(text, limit)).toBe(cut);
  });
});

describe('raiseMessageStatus', () => {
  it.each([
    ['read', 'delivered', 'read'],
    ['queued', 'delivered', 'delivered'],
    ['failed', 'sending', 'sending'],
    ['delivered', 'queued', 'delivered'],
  ] as const)('%s then %s is %s', (current, incoming, result) => {
    expect(raiseMessageStatus(current, incoming)).toBe(result);
  });
});

describe('MorvObjectUrlCache', () => {
  it('answers the same URL for an unchanged attachment and a new one after a change', () => {
    let n = 0;
    const revoked: string[] = [];
    const cache = new MorvObjectUrlCache(() => `blob:${++n}`, (url) => revoked.push(url));
    const a = { id: 'a', name: 'x', mimeType: 'text/plain', size: 1, blob: new Blob(['x']) };
    expect(cache.get(a)).toBe('blob:1');
    expect(cache.get({ ...a })).toBe('blob:1');
    expect(cache.get({ ...a, name: 'y' })).toBe('blob:2');
    cache.release([a]);
    expect(revoked).toEqual(['blob:1', 'blob:2']);
    expect(cache.get(a)).toBe('blob:3');
  });
});
