import { describe, expect, it } from 'vitest';
import { MorvViewMemory } from './viewMemory';

describe('the view memory', () => {
  it.each<[string, Record<string, unknown>, unknown]>([
    ['keeps a whole record, the offset to two decimals', { atBottom: true, messageId: 'm', offset: 1.23456, scrollTop: 40 }, { atBottom: true, messageId: 'm', offset: 1.23, scrollTop: 40 }],
    ['fills what is left out and raises a negative top to 0', { offset: 2, scrollTop: -5 }, { atBottom: false, messageId: null, offset: 2, scrollTop: 0 }],
    ['refuses a record without a finite top', { offset: 0, scrollTop: Number.NaN }, null],
    ['refuses a record without an offset', { scrollTop: 3 }, null],
  ])('%s', (_, record, kept) => {
    const memory = new MorvViewMemory();
    memory.rememberScroll('peer', record);
    expect(memory.rememberedScroll('peer')).toEqual(kept);
  });

  it('keeps the tallest height per width, refuses empty keys and heights of 0, and forgets on clear', () => {
    const memory = new MorvViewMemory();
    memory.rememberMessageHeight('m', '320', 80);
    memory.rememberMessageHeight('m', '320', 60);
    memory.rememberMessageHeight('m', '640', 40);
    memory.rememberMessageHeight('m', '', 90);
    memory.rememberMessageHeight('n', '320', 0);
    expect([memory.rememberedMessageHeight('m', '320'), memory.rememberedMessageHeight('m', '640'), memory.rememberedMessageHeight('n', '320')]).toEqual([80, 40, null]);
    memory.rememberScroll('peer', { offset: 0, scrollTop: 1 });
    memory.forgetScroll('peer');
    expect(memory.rememberedScroll('peer')).toBeNull();
    memory.rememberScroll('peer', { offset: 0, scrollTop: 1 });
    memory.clear();
    expect([memory.rememberedScroll('peer'), memory.rememberedMessageHeight('m', '320')]).toEqual([null, null]);
  });
});
