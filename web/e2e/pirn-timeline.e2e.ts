// The Pirn timeline in headless Chromium over a feed store whose host keeps its posts in memory:
// the list keeps paging while it holds fewer than 120 posts without any scrolling, an image that
// fails twice offers a retry that works, and the cards keep the raised look of their shadow (and
// their quotes the sunken one) in both themes.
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

  it.each([
    [60, 24],
    [12, 12],
  ])('lays the rows well below the view out only after its first frame, then each where its height puts it (%i posts)', async (posts, firstPage) => {
    // Every row as it comes into the page: whether it came held out of layout.
    await web.page.addInitScript(() => {
      const seen: { index: number; held: boolean }[] = [];
      (window as unknown as { __rowsSeen: typeof seen }).__rowsSeen = seen;
      new MutationObserver((changes) => {
        for (const change of changes)
          for (const node of change.addedNodes)
            if (node instanceof HTMLElement && node.classList.contains('pirn-list__row'))
              seen.push({ index: Number(node.dataset.index), held: getComputedStyle(node).contentVisibility === 'hidden' });
      }).observe(document, { childList: true, subtree: true });
    });
    await open(`posts=${posts}`);
    await expect.poll(() => page.locator('.pirn-list__row').count(), { timeout: 20_000 }).toBeGreaterThanOrEqual(firstPage);
    const seen = await page.evaluate(() => (window as unknown as { __rowsSeen: { index: number; held: boolean }[] }).__rowsSeen);
    const first = seen.slice(0, firstPage);
    // The first page's rows: those in view laid out at once, the ones well below held.
    expect(first.filter((r) => !r.held).map((r) => r.index)).toEqual(first.slice(0, first.findIndex((r) => r.held)).map((r) => r.index));
    expect(first.some((r) => r.held)).toBe(true);
    expect(first[0].held).toBe(false);
    // Once shown, none is held, and each row starts 8 px below the one before it.
    await expect.poll(() => page.locator('.pirn-list__row--later').count()).toBe(0);
    await page.waitForTimeout(300);
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('.pirn-list__row')]
        .map((row) => ({ index: Number(row.dataset.index), top: row.getBoundingClientRect().top, bottom: row.getBoundingClientRect().bottom }))
        .sort((a, b) => a.index - b.index),
    );
    expect(rows.length).toBeGreaterThanOrEqual(Math.min(posts, 25));
    for (let i = 1; i < rows.length; i += 1) expect(Math.round(rows[i].top - rows[i - 1].bottom)).toBe(8);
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

/** Between two screenshots of the same size: the largest difference of one colour channel, and the sum of all. */
function difference(a: Buffer, b: Buffer): Promise<{ most: number; sum: number }> {
  return page.evaluate(async ([first, second]) => {
    const pixels = async (base64: string) => {
      const picture = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
      const canvas = new OffscreenCanvas(picture.width, picture.height);
      const context = canvas.getContext('2d')!;
      context.drawImage(picture, 0, 0);
      return context.getImageData(0, 0, picture.width, picture.height).data;
    };
    const [x, y] = [await pixels(first), await pixels(second)];
    if (x.length !== y.length) return { most: 255, sum: Infinity };
    let most = 0;
    let sum = 0;
    for (let i = 0; i < x.length; i += 1) {
      if (i % 4 === 3) continue;
      most = Math.max(most, Math.abs(x[i] - y[i]));
      sum += Math.abs(x[i] - y[i]);
    }
    return { most, sum };
  }, [a.toString('base64'), b.toString('base64')] as const);
}

describe.each(['light', 'dark'] as const)('the timeline cards in the %s theme', (theme) => {
  it('keep the raised look of their shadow and the sunken look of their quotes, drawn from images of the shadows the theme gives them', async () => {
    await open('posts=3&quote=1');
    await page.getByText('You reached the beginning of this timeline.').waitFor();
    await page.evaluate((name) => document.documentElement.setAttribute('data-theme', name), theme);
    const card = page.locator('.pirn-list__row > .pirn-card').first();
    await card.locator('.pirn-quote').waitFor();
    // Each image was made from the very shadow the theme's tokens give the box, and it replaces it.
    for (const [box, token, drawn] of [
      [card, '--sui-shadow-sm', '--pirn-card-shadow-drawn'],
      [card.locator('.pirn-quote'), '--sui-inset-sm', '--pirn-quote-shadow-drawn'],
    ] as const) {
      const style = await box.evaluate(
        (element, [tokenName, drawnName]) => {
          const own = getComputedStyle(element);
          const spaces = (text: string) => text.trim().replace(/\s+/g, ' ');
          return {
            token: spaces(own.getPropertyValue(tokenName)),
            drawn: spaces(own.getPropertyValue(drawnName)),
            boxShadow: own.boxShadow,
            image: getComputedStyle(element, '::before').borderImageSource,
          };
        },
        [token, drawn] as const,
      );
      expect(style.drawn, drawn).not.toBe('');
      expect(style.drawn, drawn).toBe(style.token);
      expect(style.boxShadow, drawn).toBe('none');
      expect(style.image, drawn).toMatch(/^url\("data:image\/png;base64,/);
    }

    // Around the card and inside its quote, the images look like the blurred shadows they stand
    // for, and unlike no shadows.
    const box = (await card.boundingBox())!;
    const clip = { x: box.x - 24, y: box.y - 24, width: box.width + 48, height: box.height + 48 };
    const shot = async (css: string) => {
      await page.evaluate((text) => {
        let element = document.getElementById('card-shadow-probe');
        if (!element) {
          element = document.createElement('style');
          element.id = 'card-shadow-probe';
          document.head.append(element);
        }
        element.textContent = text;
      }, css);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      return page.screenshot({ clip });
    };
    const drawn = await shot('');
    const blurred = await shot(
      '.pirn-list__row > .pirn-card { box-shadow: var(--sui-shadow-sm); } .pirn-list__row .pirn-quote { box-shadow: var(--sui-inset-sm); } :is(.pirn-list__row > .pirn-card, .pirn-list__row .pirn-quote)::before { content: none; }',
    );
    const flat = await shot(':is(.pirn-list__row > .pirn-card, .pirn-list__row .pirn-quote)::before { content: none; }');
    const [off, shadow] = [await difference(drawn, blurred), await difference(blurred, flat)];
    expect(off.most).toBeLessThanOrEqual(8);
    expect(shadow.most).toBeGreaterThanOrEqual(12);
    expect(off.sum / shadow.sum).toBeLessThan(0.15);
  });
});
