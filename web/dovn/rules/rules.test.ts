import { describe, expect, it } from 'vitest';
import { makeNode } from '../testing';
import { formatAge, formatByteAmount, formatSpeed, percentOf, spaceFill } from './format';
import {
  destinationCount,
  destinationStatus,
  freeSpaceLine,
  moveByteLabel,
  movePercent,
  movePhaseLabel,
} from './moveRules';
import {
  allocationForMode,
  fleetMode,
  healthHue,
  isBatterylessLinuxHost,
  isLinuxHost,
  splitHint,
  storageMode,
  tileLabel,
  tileScore,
  tileValue,
  TILES,
} from './nodeRules';
import { supportsContentMove, supportsSpaces } from './versions';

const GB = 1024 ** 3;

describe('byte amounts, ages and shares', () => {
  it.each([
    [1536, '1.5 KB'],
    [10_240, '10 KB'],
    [102_400, '100 KB'],
    [1023, '1023 B'],
    [0, '0 B'],
    [-5, '0 B'],
    [150 * 1024 * 1024, '150 MB'],
    [null, 'Waiting for host'],
    [5 * 1024 ** 5, '5 PB'],
  ])('%s bytes read %s', (bytes, text) => expect(formatByteAmount(bytes)).toBe(text));

  it('writes speeds per second', () => expect(formatSpeed(2_500_000)).toBe('2.4 MB/s'));

  it.each([
    [44, 'Just now'],
    [45, '0m ago'],
    [3_599, '59m ago'],
    [3_600, '1h ago'],
    [90_000, '1d ago'],
    [-100, 'Just now'],
  ])('%d s ago reads %s', (ago, text) => expect(formatAge(1_000_000 - ago, 1_000_000_000)).toBe(text));

  it.each([
    [50, 200, 25],
    [5, 0, 100],
    [-1, 10, 0],
  ])('%d of %d is %d%%', (used, total, pct) => expect(percentOf(used, total)).toBe(pct));

  it.each([
    [0, 0, 0],
    [1, 0, 100],
    [5, 10, 50],
  ])('a space holding %d of %d is %d%% filled', (used, allocation, pct) => expect(spaceFill(used, allocation)).toBe(pct));
});

describe('node kinds and versions', () => {
  it.each([
    [{ appVersion: '0.3.0', androidSdk: null }, true, true],
    [{ appVersion: '0.3.0', androidSdk: null, batteryPercent: 50, charging: false }, true, false],
    [{ appVersion: '0.3.0', androidSdk: 33 }, false, false],
    [{ appVersion: null, androidSdk: null }, false, false],
  ])('%j: Linux %s, batteryless %s', (metrics, linux, batteryless) => {
    expect(isLinuxHost(metrics)).toBe(linux);
    expect(isBatterylessLinuxHost(metrics)).toBe(batteryless);
  });

  it.each([
    ['0.0.9', false],
    ['0.1', true],
    ['0.1.0', true],
    ['0.1-beta', false],
    ['1.0', true],
    [null, false],
  ])('spaces supported by %s: %s', (version, supported) => expect(supportsSpaces(version)).toBe(supported));

  it.each([
    ['0.2.5', false],
    ['0.2.6', true],
    ['0.2.6-beta', true],
    ['0.2.6+build', true],
    ['0.2.10', true],
    ['0.3.0', true],
    ['1.0.0', true],
    ['v0.3.0', false],
    ['0.3', false],
    [null, false],
  ])('content moves supported by %s: %s', (version, supported) => expect(supportsContentMove(version)).toBe(supported));
});

describe('tiles', () => {
  const android = { appVersion: '0.3.0', androidSdk: 33 };
  it.each([
    ['battery', { ...android, batteryPercent: 43, charging: false }, 0.5, 'Fair', '43%'],
    ['battery', { ...android, batteryPercent: 8, charging: true }, 0.2, 'Poor', '8% · charging'],
    ['connection', { ...android, networkType: 'wifi', networkMetered: true }, 0.65, 'Good', 'Wi-Fi · metered'],
    ['connection', { ...android, networkType: 'ethernet' }, 1, 'Excellent', 'Ethernet'],
    ['latency', { ...android, coordinatorLatencyMs: 18 }, 1, 'Excellent', '18 ms to coordinator'],
    ['latency', { ...android, coordinatorLatencyMs: 650 }, 0, 'Poor', '650 ms to coordinator'],
    ['read', { ...android }, null, 'Waiting for data', 'Run quick test'],
    ['memory', { ...android }, null, 'Waiting for data', 'Waiting for host'],
    ['download', { ...android }, null, 'Waiting for data', 'Waiting for host'],
    ['download', { ...android, networkType: 'ethernet', networkDownBps: null }, null, 'Not applicable', 'Not measured by this host'],
    ['upload', { ...android, networkType: 'wifi', networkUpBps: null }, null, 'Not applicable', 'Not measured by this host'],
    ['upload', { ...android, networkType: 'offline', networkUpBps: null }, 0, 'Poor', 'No link'],
    ['download', { ...android, networkType: 'wifi', networkDownBps: 120_000_000 }, 1, 'Excellent', '114 MB/s'],
  ] as const)('%s of %j scores %s (%s) and reads %s', (kind, metrics, score, label, value) => {
    const got = tileScore(kind, metrics, true);
    if (score === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(score, 6);
    expect(tileLabel(kind, metrics, true)).toBe(label);
    expect(tileValue(kind, metrics)).toBe(value);
  });

  it('labels every tile of an offline node Poor, with the first hue, but a batteryless battery Not applicable', () => {
    const linux = { appVersion: '0.3.0', androidSdk: null, coordinatorLatencyMs: 5, diskReadBps: 1e9 };
    for (const { kind } of TILES) {
      expect(tileScore(kind, linux, false)).toBe(0);
      expect(tileLabel(kind, linux, false)).toBe(kind === 'battery' ? 'Not applicable' : 'Poor');
    }
    expect(healthHue(0)).toBe(342);
    expect(tileValue('battery', linux)).toBe('Not available on Linux');
    expect(tileValue('memory', linux)).toBe('Awaiting telemetry');
  });

  it.each([
    [0.07, 355],
    [0.47, 61],
    [0.79, 111],
    [1, 145],
    [0.14, 8],
  ])('a score of %d has the hue %d', (score, hue) => expect(healthHue(score)).toBe(hue));
});

describe('modes and the split editor', () => {
  it.each([
    [80, 5, 20],
    [10, 60, 60],
    [0, 0, 50],
  ])('Public + Private with %d GB private and %d GB public sets %d GB', (privateGb, publicGb, expected) => {
    expect(allocationForMode(makeNode({ privateUsed: privateGb * GB, publicUsed: publicGb * GB }), 'Public + Private')).toBe(expected * GB);
  });

  it.each([
    ['an odd quota', makeNode({ quotaBytes: 101, publicQuota: 0 }), 50],
    ['private data above the quota', makeNode({ quotaBytes: 100, publicQuota: 0, privateUsed: 150 }), 0],
  ])('Public + Private with %s stays a whole number within the quota', (_name, node, expected) => {
    expect(allocationForMode(node, 'Public + Private')).toBe(expected);
  });

  it.each([
    [0, 'Private'],
    [50 * GB, 'Public + Private'],
    [100 * GB, 'Public'],
  ])('an allocation of %d is %s', (allocation, mode) => expect(storageMode(makeNode(), allocation)).toBe(mode));

  it('names one mode for the fleet or Mixed modes', () => {
    expect(fleetMode([makeNode(), makeNode()])).toBe('Public + Private');
    expect(fleetMode([makeNode(), makeNode({ publicQuota: 0 })])).toBe('Mixed modes');
  });

  it.each([
    [makeNode(), 50 * GB, false, 'Install Dovn 0.1.0 or newer on this host to enable separate spaces.'],
    [makeNode({ privateUsed: 1 }), 100 * GB, true, 'Private content will be moved into Public and become publicly writable under its author permissions.'],
    [makeNode({ publicUsed: 1 }), 0, true, 'Public content will be moved into Private; future writes will become owner-only.'],
    [makeNode(), 0, true, 'Both spaces use separate directories, quotas and write permissions.'],
  ])('hint %#', (node, allocation, supported, hint) => expect(splitHint(node, allocation, supported)).toBe(hint));
});

describe('the content-move dialog rules', () => {
  const source = makeNode({ id: 's', privateUsed: 10, publicUsed: 10 });
  it.each([
    ['a ready destination', source, makeNode({ id: 't' }), 'Available'],
    ['a beta that is new enough', source, makeNode({ id: 't', metrics: { appVersion: '0.2.6-beta' } }), 'Available'],
    ['an old destination', source, makeNode({ id: 't', metrics: { appVersion: '0.2.5' } }), 'Update Dovn to 0.2.6+'],
    ['a destination without a version', source, makeNode({ id: 't', metrics: {} }), 'Update Dovn to 0.2.6+'],
    ['an offline source', { ...source, online: false }, makeNode({ id: 't' }), 'Source offline'],
    ['an offline destination', source, makeNode({ id: 't', online: false }), 'Offline'],
    ['a source without downloads', { ...source, policy: { ...source.policy, allowDownloads: false } }, makeNode({ id: 't' }), 'Downloads disabled on source'],
    ['a destination without uploads', source, { ...makeNode({ id: 't' }), policy: { ...source.policy, allowUploads: false } }, 'Uploads disabled'],
    ['a full destination', source, makeNode({ id: 't', quotaBytes: 20, publicQuota: 10, privateUsed: 10 }), 'Not enough space'],
    ['an empty source and an over-full destination', makeNode({ id: 's' }), makeNode({ id: 't', quotaBytes: 20, publicQuota: 10, privateUsed: 30 }), 'Available'],
  ])('%s', (_name, from, to, status) => expect(destinationStatus(from, to)).toBe(status));

  it('shows Offline as the free line of an offline destination', () => {
    expect(freeSpaceLine(makeNode({ online: false }))).toBe('Offline');
    expect(freeSpaceLine(makeNode({ quotaBytes: 2048, publicQuota: 1024 }))).toBe('1 KB Private free · 1 KB Public free');
  });

  const p = (over: object) => ({ completedBytes: 0, currentItem: 0, phase: 'copying', totalBytes: 0, totalItems: 0, ...over }) as never;
  it.each([
    [null, 0, 'Preparing transfer…', 'Preparing content transfer…'],
    [p({}), 0, 'Content copied', 'Preparing content transfer…'],
    [p({ phase: 'committing' }), 100, 'Updating storage routes…', 'Preparing content transfer…'],
    [p({ phase: 'removing' }), 100, 'Removing source copies…', 'Preparing content transfer…'],
    [p({ totalBytes: 2048, completedBytes: 1024, totalItems: 3, currentItem: 1 }), 50, 'Copying item 2 of 3…', '1 KB of 2 KB copied'],
    [p({ totalBytes: 10, completedBytes: 30, totalItems: 1, currentItem: 1 }), 100, 'Content copied', '30 B of 10 B copied'],
  ])('progress %#', (progress, pct, phase, bytes) => {
    expect(movePercent(progress)).toBe(pct);
    expect(movePhaseLabel(progress)).toBe(phase);
    expect(moveByteLabel(progress)).toBe(bytes);
  });

  it.each([
    [0, '0 destinations available'],
    [1, '1 destination available'],
    [2, '2 destinations available'],
  ])('%d ready', (n, text) => expect(destinationCount(n)).toBe(text));
});
