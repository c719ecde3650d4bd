import { describe, expect, it } from 'vitest';
import type { NodeSummary } from '../types';
import { DovnRegistry } from './DovnRegistry';

const node = (id: string, lastSeenAt: number, deviceName = id) => ({ id, lastSeenAt, deviceName }) as NodeSummary;

describe('the node registry', () => {
  it.each([
    ['keeps the newest record of an id, in first-seen order', [node('a', 1), node('b', 1), node('a', 3, 'a3')], ['a:a3', 'b:b']],
    ['keeps the first of equal records', [node('a', 2, 'first'), node('a', 2, 'second')], ['a:first']],
    ['keeps an older later record out', [node('a', 5, 'new'), node('a', 4, 'old')], ['a:new']],
  ])('%s', (_name, records, expected) => {
    const registry = new DovnRegistry();
    registry.replace(records);
    expect(registry.nodes.map((n) => `${n.id}:${n.deviceName}`)).toEqual(expected);
  });

  it('keeps a removed node out until a newer record of it arrives', () => {
    const registry = new DovnRegistry();
    registry.replace([node('a', 10), node('b', 10)]);
    registry.remove('a');
    registry.replace([node('a', 10), node('b', 10)]);
    expect(registry.nodes.map((n) => n.id)).toEqual(['b']);
    registry.replace([node('a', 11), node('b', 10)]);
    expect(registry.nodes.map((n) => n.id)).toEqual(['a', 'b']);
    // The tombstone is forgotten once a newer record came back.
    registry.replace([node('a', 3)]);
    expect(registry.nodes.map((n) => n.id)).toEqual(['a']);
  });

  it('blocks an unlisted id for good until reset', () => {
    const registry = new DovnRegistry();
    const seen: number[] = [];
    registry.subscribe((nodes) => seen.push(nodes.length));
    registry.remove('ghost');
    expect(seen).toEqual([0]);
    registry.replace([node('ghost', 9_007_199_254_740_990)]);
    expect(registry.nodes).toEqual([]);
    registry.reset();
    registry.replace([node('ghost', 1)]);
    expect(registry.nodes.map((n) => n.id)).toEqual(['ghost']);
  });

  it('notifies on every replace, installs new lists, and updates in place', () => {
    const registry = new DovnRegistry();
    const lists: (readonly NodeSummary[])[] = [];
    const off = registry.subscribe((nodes) => lists.push(nodes));
    registry.replace([]);
    registry.replace([node('a', 1), node('b', 1)]);
    const before = registry.nodes;
    registry.update('b', (n) => ({ ...n, deviceName: 'B' }));
    registry.update('b', (n) => n);
    registry.update('zz', (n) => ({ ...n, deviceName: 'Z' }));
    expect(lists).toHaveLength(4);
    expect(before[1].deviceName).toBe('b');
    expect(registry.nodes.map((n) => n.deviceName)).toEqual(['a', 'B']);
    registry.reset();
    registry.reset();
    expect(lists).toHaveLength(5);
    off();
    registry.replace([node('c', 1)]);
    expect(lists).toHaveLength(5);
  });
});
