// The list virtualiser's bridge without a component: what an effect reading the items sees after
// new options, a measurement and a change the virtualiser announces.
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { VirtualList, nearestRows, type VirtualListOptions } from './virtualList.svelte';

let stops: Array<() => void> = [];
afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
  document.body.innerHTML = '';
});

function list(count: number, extra: Partial<VirtualListOptions<string>> = {}) {
  const scroller = document.createElement('div');
  // The test DOM lays nothing out: the scroller says it is 400 × 200.
  Object.defineProperty(scroller, 'clientWidth', { value: 400 });
  Object.defineProperty(scroller, 'clientHeight', { value: 200 });
  document.body.append(scroller);
  const options = (n: number): VirtualListOptions<string> => ({
    count: n,
    getScrollElement: () => scroller,
    estimateSize: () => 50,
    getItemKey: (i) => `row-${i}`,
    overscan: 0,
    initialRect: { width: 400, height: 200 },
    ...extra,
  });
  const l = new VirtualList<string>(options(count));
  stops.push(l.mount());
  const seen: Array<{ keys: string[]; total: number }> = [];
  let changes = 0;
  stops.push(
    $effect.root(() => {
      $effect(() => {
        seen.push({ keys: l.items.map((i) => i.key), total: l.totalSize });
      });
      $effect(() => {
        void l.changes;
        changes += 1;
      });
    }),
  );
  flushSync();
  return { l, scroller, seen, options, changes: () => changes };
}

describe('the virtual list bridge', () => {
  it.each([
    ['more rows', 3, 10, ['row-0', 'row-1', 'row-2'], 150, ['row-0', 'row-1', 'row-2', 'row-3'], 500],
    ['fewer rows', 10, 2, ['row-0', 'row-1', 'row-2', 'row-3'], 500, ['row-0', 'row-1'], 100],
    ['no rows', 4, 0, ['row-0', 'row-1', 'row-2', 'row-3'], 200, [], 0],
  ])('draws %s after new options', (_name, before, after, keysBefore, totalBefore, keysAfter, totalAfter) => {
    const { l, seen, options } = list(before);
    expect(seen.at(-1)).toEqual({ keys: keysBefore, total: totalBefore });
    l.update(options(after));
    flushSync();
    expect(seen.at(-1)).toEqual({ keys: keysAfter, total: totalAfter });
  });

  it('takes the gap, paddings and scroll margin the list gives', () => {
    const { l } = list(3, { gap: 10, paddingStart: 24, paddingEnd: 24, scrollMargin: 100 });
    // The list starts 100 px down the scroller: the third row is below the 200 px view.
    expect(l.items.map((i) => i.start)).toEqual([124, 184]);
    expect(l.totalSize).toBe(24 + 3 * 50 + 2 * 10 + 24);
  });

  it('redraws and counts a change when a row is measured by the list\'s own measure', async () => {
    const { l, seen, changes } = list(3, { measureElement: (el) => Number(el.dataset.height) });
    const before = changes();
    const row = document.createElement('div');
    row.dataset.index = '1';
    row.dataset.height = '120';
    document.body.append(row);
    const action = l.measure(row, 1);
    await Promise.resolve();
    flushSync();
    expect(seen.at(-1)!.total).toBe(50 + 120 + 50);
    expect(changes()).toBeGreaterThan(before);
    row.remove();
    action.destroy();
  });

  it('keeps a measured size under its key when rows are put in above it', () => {
    const { l, options } = list(2, { measureElement: (el) => Number(el.dataset.height) });
    const row = document.createElement('div');
    row.dataset.index = '1';
    row.dataset.height = '80';
    document.body.append(row);
    l.measure(row, 1);
    // Two rows above: the measured row is now the third, still known by its key.
    l.update({ ...options(3), getItemKey: (i) => ['new', 'row-0', 'row-1'][i] });
    expect(l.items.map((i) => i.size)).toEqual([50, 50, 80]);
  });

  it('measures the rows drawn together once they are all in, each read once, and none taken away', async () => {
    const reads: string[] = [];
    const { l } = list(4, {
      measureElement: (el) => {
        reads.push(el.dataset.index!);
        return Number(el.dataset.height);
      },
    });
    const rows = ['0', '1', '2'].map((index) => {
      const row = document.createElement('div');
      row.dataset.index = index;
      row.dataset.height = '10';
      document.body.append(row);
      return row;
    });
    const actions = rows.map((row, i) => l.measure(row, i));
    // What the rows after them write still lands before the reads: the sizes are the last ones.
    rows.forEach((row, i) => (row.dataset.height = String(60 + i * 10)));
    actions[1].update();
    rows[2].remove();
    actions[2].destroy();
    expect(reads).toEqual([]);
    await Promise.resolve();
    expect(reads).toEqual(['0', '1']);
    expect(l.items.map((i) => i.size)).toEqual([60, 70, 50, 50]);
  });

  it.each([
    { name: 'the nearest on both sides of the view, alternating', limit: 8, rows: [8, 15] },
    { name: 'every row in view even past the limit', limit: 2, rows: [10, 13] },
    { name: 'all of them under the limit', limit: 30, rows: [5, 18] },
  ])('keeps, of the rows the overscan asks for, $name', ({ limit, rows }) => {
    const range = { startIndex: 10, endIndex: 13, overscan: 5, count: 40 };
    const asked = Array.from({ length: 14 }, (_, i) => 5 + i);
    expect(nearestRows(asked, range, limit)).toEqual(Array.from({ length: rows[1] - rows[0] + 1 }, (_, i) => rows[0] + i));
  });

  it.each([
    // The view holds rows 0 to 3 (200 px of 50 px rows).
    { name: 'caps the overscan below the view', count: 40, overscan: 10, maxRows: 6, keys: [0, 5] },
    { name: 'never leaves out a row in view', count: 40, overscan: 10, maxRows: 2, keys: [0, 3] },
    { name: 'draws the overscan whole under the cap', count: 40, overscan: 2, maxRows: 24, keys: [0, 5] },
  ])('with at most so many rows in all: $name', ({ count, overscan, maxRows, keys }) => {
    const { l, seen, options } = list(count, { overscan, maxRows });
    const [from, to] = keys;
    expect(seen.at(-1)!.keys).toEqual(Array.from({ length: to - from + 1 }, (_, i) => `row-${from + i}`));
    // Without the cap the whole overscan comes in.
    l.update({ ...options(count), overscan, maxRows: undefined });
    flushSync();
    expect(seen.at(-1)!.keys.length).toBeGreaterThanOrEqual(Math.min(count, 4 + overscan));
  });

  it('puts the rows beyond the view in a few a frame, the nearest first, and keeps the drawn ones when rows come in above', async () => {
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined)));
    // The view holds rows 0 to 3; the overscan asks for 10 more below it.
    const { l, seen, options } = list(20, { overscan: 10, mountsPerFrame: 3 });
    const rows = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `row-${from + i}`);
    expect(seen.at(-1)!.keys).toEqual(rows(0, 6));
    const drawn: string[][] = [];
    for (let i = 0; i < 4; i += 1) {
      await nextFrame();
      flushSync();
      drawn.push(seen.at(-1)!.keys);
    }
    expect(drawn).toEqual([rows(0, 9), rows(0, 12), rows(0, 13), rows(0, 13)]);
    // Ten rows put in above: the view is now the first four of them, the rows drawn before stay
    // drawn under their keys, and of the six other new ones the overscan asks for, three come in.
    const added = Array.from({ length: 10 }, (_, i) => `new-${i}`);
    const keys = [...added, ...rows(0, 19)];
    l.update({ ...options(30), overscan: 10, mountsPerFrame: 3, getItemKey: (i) => keys[i] });
    flushSync();
    expect(seen.at(-1)!.keys).toEqual([...added.slice(0, 7), ...rows(0, 3)]);
    await nextFrame();
    flushSync();
    expect(seen.at(-1)!.keys).toEqual([...added, ...rows(0, 3)]);
  });

  // The scroller of the test DOM keeps the offset written to it and tells the list as a scroll would.
  const scrollable = (scroller: HTMLElement) => {
    let top = 0;
    Object.defineProperty(scroller, 'scrollTop', { get: () => top, set: (value: number) => (top = value), configurable: true });
    Object.defineProperty(scroller, 'scrollHeight', { get: () => 100_000, configurable: true });
    scroller.scrollTo = ((options: ScrollToOptions) => {
      top = options.top ?? top;
    }) as typeof scroller.scrollTo;
    return (value: number) => {
      top = value;
      scroller.dispatchEvent(new Event('scroll'));
      flushSync();
    };
  };

  it.each([
    // Anchored: the same rows stay drawn and the offset moves by the ten rows' estimates.
    ['anchored to its end', { anchorTo: 'end' as const }, ['row-3', 'row-4', 'row-5', 'row-6', 'row-7', 'row-8', 'row-9', 'row-10'], 750],
    // Not anchored: the view shows the new rows where the old ones were.
    ['not anchored', {}, ['new-3', 'new-4', 'new-5', 'new-6', 'new-7', 'new-8', 'new-9', 'row-0'], 250],
  ])('a list %s, given ten rows above the view, draws the rows it shows in the same update and writes the offset once they are in', async (_name, anchoring, expected, offset) => {
    const { l, scroller, seen, options } = list(20, { overscan: 2, mountsPerFrame: 10, ...anchoring });
    const scrollTo = scrollable(scroller);
    scrollTo(250);
    expect(seen.at(-1)!.keys).toEqual(['row-3', 'row-4', 'row-5', 'row-6', 'row-7', 'row-8', 'row-9', 'row-10']);
    const keys = [...Array.from({ length: 10 }, (_, i) => `new-${i}`), ...Array.from({ length: 20 }, (_, i) => `row-${i}`)];
    l.update({ ...options(30), overscan: 2, mountsPerFrame: 10, ...anchoring, getItemKey: (i) => keys[i] });
    flushSync();
    expect(seen.at(-1)!.keys).toEqual(expected);
    await Promise.resolve();
    expect(scroller.scrollTop).toBe(offset);
  });
});
