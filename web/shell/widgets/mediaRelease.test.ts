import { describe, expect, it, vi } from 'vitest';
import { releaseMedia, switchWhenSettled, whenMediaSettles } from './mediaRelease';

/** A real <video> whose loading state the test sets, as the engine would. */
function video(state: { readyState?: number; networkState?: number; error?: MediaError | null; preload?: HTMLMediaElement['preload'] }) {
  const element = document.createElement('video');
  element.preload = state.preload ?? 'metadata';
  element.setAttribute('src', 'blob:clip');
  const live = { readyState: 0, networkState: 2, error: null as MediaError | null, ...state };
  for (const key of ['readyState', 'networkState', 'error'] as const) Object.defineProperty(element, key, { get: () => live[key] });
  const pause = vi.spyOn(element, 'pause').mockImplementation(() => {});
  const load = vi.spyOn(element, 'load').mockImplementation(() => {});
  return { element, live, pause, load };
}

describe('releaseMedia', () => {
  it.each([
    ['metadata in', { readyState: 1 }],
    ['playable', { readyState: 4, networkState: 1 }],
    ['failed', { error: { code: 4 } as MediaError }],
    ['never started', { networkState: 0 }],
    ['no source', { networkState: 3 }],
    ['held by preload none', { networkState: 1, preload: 'none' as const }],
  ])('empties an element at once when it has settled: %s', (_, state) => {
    const { element, load } = video(state);
    releaseMedia(element);
    expect(element.hasAttribute('src')).toBe(false);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('only pauses an element still finding its streams, and empties it once its metadata is in', () => {
    const { element, live, pause, load } = video({});
    releaseMedia(element);
    expect(pause).toHaveBeenCalled();
    expect(load).not.toHaveBeenCalled();
    expect(element.getAttribute('src')).toBe('blob:clip');
    // A new load that starts again is not the end of the old one.
    element.dispatchEvent(new Event('emptied'));
    expect(load).not.toHaveBeenCalled();
    live.readyState = 1;
    element.dispatchEvent(new Event('loadedmetadata'));
    element.dispatchEvent(new Event('loadedmetadata'));
    expect(load).toHaveBeenCalledTimes(1);
    expect(element.hasAttribute('src')).toBe(false);
  });

  it('empties an element once a <source> of it fails', () => {
    const { element, live, load } = video({});
    const source = document.createElement('source');
    element.append(source);
    releaseMedia(element);
    expect(load).not.toHaveBeenCalled();
    live.networkState = 3;
    source.dispatchEvent(new Event('error'));
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe('whenMediaSettles', () => {
  it('keeps what holds an unsettled element in the document until it settles, then releases once', () => {
    const { element, live } = video({});
    const holder = document.createElement('div');
    holder.append(element);
    const release = vi.fn(() => holder.remove());
    whenMediaSettles(element, release, holder);
    expect(release).not.toHaveBeenCalled();
    expect(holder.isConnected).toBe(true);
    expect(holder.parentElement?.hidden).toBe(true);
    live.error = { code: 2 } as MediaError;
    element.dispatchEvent(new Event('error'));
    expect(release).toHaveBeenCalledTimes(1);
    expect(holder.isConnected).toBe(false);
  });

  it('releases at once without an element or once it has settled', () => {
    const release = vi.fn();
    whenMediaSettles(null, release);
    whenMediaSettles(video({ readyState: 2 }).element, release, document.createElement('div'));
    expect(release).toHaveBeenCalledTimes(2);
  });
});

describe('switchWhenSettled', () => {
  /** A player showing `shown`, asked in turn for each of `asks` while its element is still finding its streams. */
  function run(shown: string, asks: string[], settledFirst = false) {
    const { element, live, pause } = video(settledFirst ? { readyState: 1 } : {});
    const player = { shown };
    const applied: string[] = [];
    for (const key of asks) {
      switchWhenSettled(player, element, key, () => player.shown, () => {
        applied.push(key);
        player.shown = key;
      });
    }
    const before = [...applied];
    live.readyState = 1;
    element.dispatchEvent(new Event('loadedmetadata'));
    return { before, after: applied, paused: pause.mock.calls.length > 0 };
  }

  it.each([
    ['a settled element takes the new source at once', 'a', ['b'], true, { before: ['b'], after: ['b'], paused: false }],
    ['an unsettled one only once its metadata is in, paused meanwhile', 'a', ['b'], false, { before: [], after: ['b'], paused: true }],
    ['of two new sources asked in turn only the latest is taken', 'a', ['b', 'c'], false, { before: [], after: ['c'], paused: true }],
    ['a source asked again while the switch waits is taken once', 'a', ['b', 'b'], false, { before: [], after: ['b'], paused: true }],
    ['asking for the shown source again drops the waiting switch', 'a', ['b', 'a'], false, { before: [], after: [], paused: true }],
    ['the shown source is not taken again, nor the element paused', 'a', ['a'], false, { before: [], after: [], paused: false }],
  ])('%s', (_, shown, asks, settledFirst, expected) => {
    expect(run(shown, asks, settledFirst)).toEqual(expected);
  });
});
