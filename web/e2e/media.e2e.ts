import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { servePage } from './servedPage';

const TIDE = readFileSync(new URL('../../tests/desktop/fixtures/tide.webm', import.meta.url));

let page: Page;
const web = servePage({ width: 1280, height: 800 }, async (opened) => {
  page = opened;
  await page.route('**/e2e/fixtures/tide.webm', (route) => route.fulfill({ body: TIDE, contentType: 'video/webm' }));
  await page.goto(web.url('e2e/fixtures/media.html'));
  // The first page of a fresh tree waits for the dev server to transform its modules, which on a
  // busy machine can take longer than a locator's default wait.
  await page.getByTestId('open-photo').waitFor({ timeout: 50_000 });
});

describe('photo viewer', () => {
  it('opens lazily with its download and full-screen buttons and closes once on Escape', async () => {
    await page.getByTestId('open-photo').click();
    await page.locator('.trelvo-photo-viewer').waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Download image' }).waitFor();
    await page.getByRole('button', { name: 'Enter fullscreen' }).waitFor();
    expect(await page.evaluate(() => document.documentElement.style.overflow)).toBe('hidden');
    // The lightbox takes the keyboard once it holds the focus.
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('pswp'))).toBe(true);
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByTestId('log').textContent(), { timeout: 10_000 }).toBe('closed');
    await expect.poll(() => page.locator('.trelvo-photo-viewer').count(), { timeout: 10_000 }).toBe(0);
    expect(await page.evaluate(() => document.documentElement.style.overflow)).toBe('');
  });

  it('reports a failed download and never claims success', async () => {
    await page.getByTestId('broken-photo').click();
    await page.getByTestId('open-photo').click();
    await page.getByRole('button', { name: 'Download image' }).click();
    const toast = page.locator('.trelvo-photo-download-toast');
    await expect.poll(() => toast.textContent(), { timeout: 10_000 }).toBe('Download failed · Try again');
    expect(await toast.getAttribute('role')).toBe('status');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('.trelvo-photo-viewer').count(), { timeout: 10_000 }).toBe(0);
  });
});

describe('video player', () => {
  it('loads the player lazily with the normalised type and reports a media error', async () => {
    await page.getByTestId('show-video').click();
    const player = page.locator('media-player.trelvo-video-player');
    // The player's modules are transformed by the dev server at this first use; on a busy machine
    // (desktop tests running beside it) that alone can take more than 20 s.
    await player.waitFor({ timeout: 45_000 });
    expect(await player.getAttribute('aria-label')).toBe('Clip');
    await expect.poll(() => page.getByTestId('log').textContent(), { timeout: 15_000 }).toContain('video-error');
    const type = await player.evaluate((el) => (el as unknown as { src: { type: string } }).src.type);
    expect(type).toBe('video/webm');
  });

  it('plays a playable video without reporting an error for it', async () => {
    await page.getByTestId('show-playable-video').click();
    await expect.poll(() => page.getByTestId('log').textContent(), { timeout: 30_000 }).toContain('playable-ready');
    const player = page.locator('media-player[aria-label="Tide"]');
    await player.click();
    await expect.poll(() => player.locator('video').evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 15_000 }).toBeGreaterThan(0.3);
    expect(await player.locator('video').evaluate((v: HTMLVideoElement) => Math.round(v.duration))).toBe(3);
    expect(await page.getByTestId('log').textContent()).not.toContain('playable-error');
  });
});
