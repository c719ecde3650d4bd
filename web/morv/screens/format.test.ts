// The page's figures: sizes, colours, the height estimate, the layout key and the row window.
import { describe, expect, it } from 'vitest';
import type { MorvLocalMessage } from '../types';
import { estimateMessageHeight, fillColour, layoutKey, rowWindow, shortTime } from './format';

const message = (body: string, types: string[] = []): MorvLocalMessage => ({
  id: 'm',
  conversationId: 'p',
  senderId: 'p',
  recipientId: 'o',
  createdAt: 0,
  body,
  status: 'read',
  attachments: types.map((mimeType, i) => ({ id: `a${i}`, name: 'f', mimeType, size: 1, blob: new Blob(['x']) })),
});

describe('fill colour', () => {
  it.each([
    [0, 'hsl(122 58% 42%)'],
    [50, 'hsl(61 58% 42%)'],
    [100, 'hsl(0 58% 42%)'],
    [140, 'hsl(0 58% 42%)'],
  ])('%d %% is %s', (percent, colour) => expect(fillColour(percent)).toBe(colour));
});

describe('height estimate', () => {
  it.each([
    ['a short text', message('hi'), 820, 42],
    ['no body, no files', message(''), 820, 38],
    ['text of 100 characters', message('x'.repeat(100)), 820, 82],
    ['text over 12 lines is capped', message('x'.repeat(5000)), 820, 262],
    // w 820: bubble 518, video 286, image min(380, 286)
    ['one video', message('', ['video/webm']), 820, 318],
    ['image, file and text', message('hello', ['image/png', 'application/pdf']), 820, 286 + 52 + 5 + 20 + 32],
    // the list is never taken narrower than 320: bubble 220, video 118 → 148
    ['a video in a narrow list', message('', ['video/mp4']), 200, 180],
  ])('%s', (_, m, width, height) => expect(estimateMessageHeight(m, width)).toBe(height));

  it('uses 820 before the list exists and 52 for a missing message', () => {
    expect(estimateMessageHeight(message('', ['video/webm']), null)).toBe(318);
    expect(estimateMessageHeight(undefined, 820)).toBe(52);
  });
});

describe('layout key', () => {
  it.each([
    [640.4, ' 1.25 ', 2, '640:1.25:2'],
    [640.6, '', undefined, '641:1:1'],
  ])('%d, %j, %j', (width, scale, ratio, key) => expect(layoutKey(width, scale, ratio)).toBe(key));
});

describe('conversation row window', () => {
  it.each([
    [0, 620, 100, { first: 0, end: 16 }],
    [62 * 40 + 10, 620, 100, { first: 35, end: 57 }],
    [62 * 95, 620, 100, { first: 90, end: 100 }],
    [0, 620, 3, { first: 0, end: 3 }],
  ])('scrollTop %d, height %d, %d rows', (top, height, count, range) => {
    const w = rowWindow(top, height, count);
    expect({ first: w.first, end: w.end }).toEqual(range);
    expect(w.above).toBe(range.first * 62);
    expect(w.below).toBe((count - range.end) * 62);
  });
});

describe('short time', () => {
  it('shows the clock today and the date on other days', () => {
    const now = new Date(2026, 5, 10, 15, 0).getTime();
    expect(shortTime(new Date(2026, 5, 10, 9, 5).getTime(), now)).toMatch(/09.05/);
    expect(shortTime(new Date(2026, 5, 9, 23, 59).getTime(), now)).toMatch(/9/);
    expect(shortTime(new Date(2026, 5, 9, 23, 59).getTime(), now)).not.toMatch(/23.59/);
  });
});
