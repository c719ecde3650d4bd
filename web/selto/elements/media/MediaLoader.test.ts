import { describe, expect, it } from 'vitest';
import { MediaLoader, type MediaLoadState } from './MediaLoader';

function harness(load: (id: string) => Promise<Blob | null>) {
  const states: Array<[MediaLoadState, string | null]> = [];
  const revoked: string[] = [];
  const typed: string[] = [];
  let n = 0;
  const loader = new MediaLoader({
    load: (_ws, media) => load(media.mediaId),
    createUrl: (blob) => {
      typed.push(blob.type);
      return `blob:${++n}`;
    },
    revokeUrl: (url) => revoked.push(url),
    onChange: (state, url) => states.push([state, url]),
  });
  return { loader, states, revoked, typed };
}

describe('media loading', () => {
  it('drops an answer that arrives after a newer request and revokes replaced addresses', async () => {
    let releaseFirst!: (blob: Blob) => void;
    const first = new Promise<Blob>((resolve) => (releaseFirst = resolve));
    const h = harness((id) => (id === 'a' ? first : Promise.resolve(new Blob(['b'], { type: 'image/png' }))));
    h.loader.request('w', 'a', 'image/png', 'image');
    h.loader.request('w', 'b', 'image/png', 'image');
    await Promise.resolve();
    releaseFirst(new Blob(['a'], { type: 'image/png' }));
    await first;
    await Promise.resolve();
    expect(h.states.at(-1)).toEqual(['ready', 'blob:1']);
    expect(h.typed).toEqual(['image/png']);
    h.loader.dispose();
    expect(h.revoked).toEqual(['blob:1']);
  });

  it('shows the error state for a missing blob and for a rejection', async () => {
    const missing = harness(() => Promise.resolve(null));
    missing.loader.request('w', 'a', 'image/png', 'image');
    await Promise.resolve();
    await Promise.resolve();
    expect(missing.loader.state).toBe('error');
    const failing = harness(() => Promise.reject(new Error('gone')));
    failing.loader.request('w', 'a', 'image/png', 'image');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(failing.loader.state).toBe('error');
  });

  it('relabels bytes stored under a foreign type before making an address', async () => {
    const h = harness(() => Promise.resolve(new Blob(['<script></script>'], { type: 'text/html' })));
    h.loader.request('w', 'a', 'text/html', 'image');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(h.typed).toEqual(['image/png']);
  });

  it('does not load the same key twice', () => {
    let calls = 0;
    const h = harness(() => {
      calls += 1;
      return new Promise(() => {});
    });
    h.loader.request('w', 'a', 'image/png', 'image');
    h.loader.request('w', 'a', 'image/png', 'image');
    expect(calls).toBe(1);
  });
});
