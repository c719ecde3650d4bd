// The Pirn timeline in headless Chromium over a feed store whose host keeps its posts in memory:
// the list keeps paging while it holds fewer than 120 posts without any scrolling, and an image
// that fails twice offers a retry that works.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { servePage } from './servedPage';

const web = servePage({ width: 1280, height: 900 });
let page: Page;

const open = async (query: string) => {
  page = web.page;
  await page.goto(web.url(`e2e/fixtures/pirnTimeline.html?${query}`));
  await page.getByRole('heading', { name: 'Global timeline' }).waitFor();
};

describe('the Pirn timeline in the browser', () => {
  it('keeps loading pages until it holds 120 posts, without scrolling', async () => {
    await open('posts=400');
    await expect.poll(() => page.evaluate(() => window.__timeline.state.snapshot.posts.length), { timeout: 20_000 }).toBeGreaterThanOrEqual(120);
    // Then it waits for the reader: no page more while the view stays at the top.
    const reads = await page.evaluate(() => window.__timeline.host.pageReads.length);
    await page.waitForTimeout(800);
    const after = await page.evaluate(() => ({ reads: window.__timeline.host.pageReads.length, count: window.__timeline.state.snapshot.posts.length, top: document.querySelector('.pirn-page__scroll')!.scrollTop }));
    expect(after.reads).toBe(reads);
    expect(after.count).toBeLessThan(120 + 50);
    expect(after.top).toBe(0);
    // Only the rows near the view are in the page.
    expect(await page.locator('.pirn-list__row').count()).toBeLessThan(after.count);
  });

  it('stops at the end of a short feed and says so', async () => {
    await open('posts=30');
    await page.getByText('You reached the beginning of this timeline.').waitFor();
    expect(await page.evaluate(() => window.__timeline.state.snapshot.posts.length)).toBe(30);
  });

  it('shows the retry button for an image that fails twice, and the retry loads it', async () => {
    await open('posts=3&images=1');
    const tile = page.locator('.pirn-card').first().locator('.pirn-tile');
    await tile.getByRole('button', { name: 'Media unavailable · Retry' }).waitFor({ timeout: 15_000 });
    const tried = await page.evaluate(() => window.__timeline.mediaUrls.filter((u) => u.endsWith('/img-0')).length);
    expect(tried).toBe(2);
    // No address of the media is on screen, not even as the picture's text.
    expect(await tile.textContent()).not.toContain('127.0.0.1');
    await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 40;
      canvas.height = 30;
      canvas.getContext('2d')!.fillRect(0, 0, 40, 30);
      const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'));
      window.__timeline.media.set('img-0', URL.createObjectURL(blob));
    });
    await tile.getByRole('button', { name: 'Media unavailable · Retry' }).click();
    const picture = tile.getByRole('button', { name: 'Open picture-0.png' }).locator('img');
    await picture.waitFor();
    await expect.poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(40);
    expect(await picture.getAttribute('alt')).toBe('picture-0.png');
  });

  it('starts no media load and no page while inactive', async () => {
    await open('posts=200&images=1');
    await expect.poll(() => page.evaluate(() => window.__timeline.state.snapshot.posts.length), { timeout: 20_000 }).toBeGreaterThanOrEqual(120);
    await page.evaluate(() => window.__timeline.setActive(false));
    await page.waitForTimeout(300);
    const before = await page.evaluate(() => ({ media: window.__timeline.mediaUrls.length, pages: window.__timeline.host.pageReads.length }));
    await page.locator('.pirn-page__scroll').evaluate((el) => (el.scrollTop = 4000));
    await page.waitForTimeout(600);
    const after = await page.evaluate(() => ({ media: window.__timeline.mediaUrls.length, pages: window.__timeline.host.pageReads.length }));
    expect(after).toEqual(before);
  });
});
