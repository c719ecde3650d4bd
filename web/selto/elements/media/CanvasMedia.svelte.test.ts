// The audio element's controls mounted in a DOM: its icons are line drawings like the rest of the
// app's, never colour emoji, and each control keeps its name for assistive technology.
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import CanvasMedia from './CanvasMedia.svelte';
import type { MediaElement } from '../../model';
import type { CanvasControllerPort } from '../../stage/ports';

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

const element: MediaElement = {
  height: 80, id: 'e1', kind: 'audio', mediaId: 'm1', mimeType: 'audio/mpeg', name: 'song.mp3', size: 3, type: 'media', width: 320, x: 0, y: 0,
};
const canvas = { media: { load: async () => new Blob(['abc'], { type: 'audio/mpeg' }) } } as unknown as CanvasControllerPort;

describe('CanvasMedia audio controls', () => {
  it('draw their icons as hidden line drawings beside named controls, with no pictographic character', async () => {
    mounted = mount(CanvasMedia, {
      target: document.body,
      props: { element, canvas, workspaceId: 'W', selected: false, onStartMove: () => {}, onContextMenu: () => {} },
    });
    await expect.poll(() => document.querySelector('.canvas-media-audio')).not.toBeNull();
    flushSync();
    const root = document.querySelector<HTMLElement>('.canvas-media')!;
    expect(root.textContent).not.toMatch(/\p{Extended_Pictographic}/u);
    const play = root.querySelector('button.canvas-media-play')!;
    expect(play.getAttribute('aria-label')).toBe('Play audio');
    expect(play.querySelector('svg')?.getAttribute('aria-hidden')).toBe('true');
    const volume = root.querySelector('.canvas-media-volume')!;
    expect(volume.querySelector('svg')?.getAttribute('aria-hidden')).toBe('true');
    expect(volume.querySelector('input')?.getAttribute('aria-label')).toBe('Audio volume');
  });
});
