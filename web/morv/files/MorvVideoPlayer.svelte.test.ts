// The video tile mounted in a DOM when its file cannot be played: the warning is a line drawing
// like the rest of the app's icons, never a colour emoji, beside the sentence that says why.
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import MorvVideoPlayer from './MorvVideoPlayer.svelte';
import type { MorvAttachment } from '../types';

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

describe('MorvVideoPlayer', () => {
  it('shows a failed file with a hidden line-drawn warning and no pictographic character', async () => {
    const attachment = { name: 'clip.avi', mimeType: 'video/x-msvideo' } as unknown as MorvAttachment;
    mounted = mount(MorvVideoPlayer, { target: document.body, props: { attachment, prepare: () => Promise.reject(new Error('no')) } });
    await expect.poll(() => document.querySelector('[role="alert"]')).not.toBeNull();
    flushSync();
    const alert = document.querySelector<HTMLElement>('[role="alert"]')!;
    expect(alert.textContent?.replace(/\s+/g, ' ').trim()).toBe('Video format is not supported clip.avi');
    expect(alert.textContent).not.toMatch(/\p{Extended_Pictographic}/u);
    expect(alert.querySelector('svg')?.getAttribute('aria-hidden')).toBe('true');
  });
});
