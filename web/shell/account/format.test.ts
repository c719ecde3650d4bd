import { describe, expect, it } from 'vitest';
import { barShare, formatBytes, sessionDeviceName } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1 MB'],
    [1_048_576, '1 MB'],
    [1_073_741_823, '1 GB'],
    [1_073_741_824, '1 GB'],
    [5 * 1_073_741_824 + 536_870_912, '5.5 GB'],
  ])('%d bytes → %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('barShare', () => {
  it.each([
    ['no record', null, 0],
    ['a quarter', { usedBytes: 25, limitBytes: 100 }, 25],
    ['unrounded', { usedBytes: 1, limitBytes: 3 }, 100 / 3],
    ['a limit of 0 counts as one byte', { usedBytes: 1, limitBytes: 0 }, 100],
    ['nothing used of nothing', { usedBytes: 0, limitBytes: 0 }, 0],
    ['over the limit is capped', { usedBytes: 300, limitBytes: 100 }, 100],
  ])('%s', (_label, record, share) => {
    expect(barShare(record)).toBeCloseTo(share, 10);
  });
});

describe('sessionDeviceName', () => {
  it.each([
    [{ deviceName: 'Trelvo on linux', clientKind: 'desktop' }, 'Trelvo on linux'],
    [{ deviceName: null, clientKind: 'desktop' }, 'Desktop application'],
    [{ clientKind: 'desktop' }, 'Desktop application'],
    [{ deviceName: null, clientKind: 'browser' }, 'Web browser'],
    [{ clientKind: 'something-else' }, 'Web browser'],
  ])('%j → %s', (session, name) => {
    expect(sessionDeviceName(session)).toBe(name);
  });
});
