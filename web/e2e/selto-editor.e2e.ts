// The Selto editor column and the Contents panel in headless Chromium over the real canvas state
// and controller: the empty states, the header, the canvas search with its keys, choice and
// highlight, closing on a canvas press, the Contents tree with its nesting and collapsing, the
// scroll thumbs the page draws over it, and the floating card of a dragged panel.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { servePage } from './servedPage';
import { tracePage } from './pageTrace';

let page: Page;
const errors: string[] = [];
const web = servePage({ width: 1400, height: 860 }, async (opened) => {
  page = opened;
  page.setDefaultTimeout(10_000);
  page.on('pageerror', (error) => errors.push(error.message));
});

const WS = '0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b';
const ROADMAP = '0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a61';

async function load(query = '') {
  const trace = tracePage(page);
  trace.restart();
  await page.goto(web.url(`e2e/fixtures/editor.html${query}`));
  await trace.explain(() => page.waitForFunction(() => (window as any).__seltoReady === true));
  await page.locator('.canvas-viewport:not(.canvas-viewport--camera-pending)').waitFor();
}

const calls = () => page.evaluate(() => (window as any).__editor.calls() as string[]);
const setWorkspace = (change: Record<string, unknown>) => page.evaluate((c) => (window as any).__editor.setWorkspace(c), change);
const snapshot = () => page.evaluate(() => (window as any).__editor.fixture.state.snapshot);
const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim() ?? '');
const toggle = () => page.getByRole('button', { name: 'Search panels and canvas elements' });
const field = () => page.getByRole('combobox', { name: 'Search panels and canvas elements' });

/** Each visible tree row as label, level and subtitle, in document order. */
const treeRows = () =>
  page.evaluate(() =>
    [...document.querySelectorAll('#selto-contents-panel [role="treeitem"]')].map((item) => {
      const button = item.querySelector(':scope > button')!;
      return [button.querySelector('strong')!.textContent, Number(item.getAttribute('aria-level')), button.querySelector('.content-node__subtitle')!.getAttribute('data-subtitle')].join(' | ');
    }),
  );

describe('editor empty states', () => {
  it.each([
    {
      name: 'opening',
      change: { active: null, openPhase: 'opening', openingName: 'Notes' },
      platform: 'desktop',
      eyebrow: 'Workspace',
      heading: 'Opening workspace',
      text: 'Reading objects from Notes.qxw.',
      busy: 'true',
      action: null,
    },
    {
      name: 'open error',
      change: { active: null, openPhase: 'error', openError: 'The workspace manifest is damaged.', openingName: 'Notes' },
      platform: 'desktop',
      eyebrow: 'Workspace unavailable',
      heading: 'Workspace could not be opened',
      text: 'The workspace manifest is damaged.',
      busy: 'false',
      action: 'Retry',
    },
    {
      name: 'library loading',
      change: { active: null, opening: null, libraryPhase: 'loading', fileNames: [] },
      platform: 'web',
      eyebrow: 'Workspace library',
      heading: 'Loading workspaces',
      text: 'Reading your files from Browser storage.',
      busy: 'true',
      action: null,
    },
    {
      name: 'files to choose from',
      change: { active: null, opening: null, fileNames: ['Notes', 'Plans'] },
      platform: 'desktop',
      eyebrow: 'Workspace library',
      heading: 'Select a workspace',
      text: 'Choose a file from Files to continue, or create another workspace.',
      busy: 'false',
      action: 'Create Workspace',
    },
    {
      name: 'nothing on the desktop',
      change: { active: null, opening: null, fileNames: [], isCreatingWorkspace: true },
      platform: 'desktop',
      eyebrow: 'Local-first workspace',
      heading: 'Create a workspace',
      text: 'Create a portable .qxw workspace for your knowledge.',
      busy: 'true',
      action: 'Create Workspace',
    },
    {
      name: 'nothing in a browser',
      change: { active: null, opening: null, fileNames: [] },
      platform: 'web',
      eyebrow: 'Local-first workspace',
      heading: 'Create a browser workspace',
      text: 'Keep a local workspace in this browser.',
      busy: 'false',
      action: 'Create Workspace',
    },
  ])('shows the $name state', async ({ change, platform, eyebrow, heading, text, busy, action }) => {
    await load();
    await page.evaluate((p) => (window as any).__editor.setPlatform(p), platform);
    await setWorkspace(change);
    const empty = page.locator('.workspace-empty');
    await expect.poll(() => empty.locator('h3').textContent()).toBe(heading);
    expect(await empty.locator('.workspace-empty__eyebrow').textContent()).toBe(eyebrow);
    expect((await empty.locator('.workspace-empty__text').textContent())?.trim()).toBe(text);
    expect(await empty.getAttribute('aria-busy')).toBe(busy);
    expect(await empty.locator('svg.workspace-empty__mark').getAttribute('aria-hidden')).toBe('true');
    // The canvas and "New Panel" leave with the open workspace.
    expect(await page.locator('.canvas-stage').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'New Panel' }).count()).toBe(0);
    const buttons = await empty.getByRole('button').allTextContents();
    expect(buttons.map((b) => b.trim())).toEqual(action ? [action] : []);
    if (heading === 'Opening workspace') {
      expect(await page.getByRole('status').filter({ hasText: 'Loading workspace…' }).count()).toBe(1);
    }
    if (action === 'Retry') {
      expect(await empty.getByRole('alert').textContent()).toBe(text);
      await page.evaluate(() => (window as any).__editor.focus('retry'));
      expect(await focusedName()).toBe('Retry');
      await page.keyboard.press('Enter');
      expect(await calls()).toEqual(['retry-open']);
    }
    if (action === 'Create Workspace') {
      await page.evaluate(() => (window as any).__editor.focus('createWorkspace'));
      expect(await focusedName()).toBe('Create Workspace');
      await empty.getByRole('button', { name: 'Create Workspace' }).click();
      expect(await calls()).toEqual(['create-workspace']);
      if (platform === 'desktop' && heading === 'Create a workspace') expect(await empty.locator('.workspace-empty__text strong').textContent()).toBe('.qxw');
    }
    // Without an open or opening file there is no way back and nothing to search.
    const hasFile = 'openingName' in change;
    expect(await page.getByRole('button', { name: 'Back' }).count()).toBe(hasFile ? 1 : 0);
    expect(await toggle().isDisabled()).toBe(!hasFile);
  });
});

describe('editor header and canvas search', () => {
  it('shows the file, "New Panel" and "Ready", clear of the Contents overlay', async () => {
    await load();
    const file = page.locator('.editor-header__file');
    expect(await file.textContent()).toBe('Fixture.qxw');
    expect(await file.getAttribute('title')).toBe('Fixture.qxw');
    expect(await page.locator('section[aria-labelledby="editor-title"] #editor-title').textContent()).toBe('Editor');
    const create = page.getByRole('button', { name: 'New Panel' });
    expect(await create.getAttribute('title')).toBe('Create new panel');
    await create.click();
    await page.getByRole('button', { name: 'Back' }).click();
    expect(await calls()).toEqual(['create-panel', 'back']);
    const ready = await page.locator('.editor-header__ready').boundingBox();
    const toolbar = await page.locator('.canvas-toolbar > *:last-child').boundingBox();
    const contents = await page.locator('#selto-contents-panel').boundingBox();
    expect(ready!.x + ready!.width).toBeLessThan(contents!.x);
    expect(toolbar!.x + toolbar!.width).toBeLessThan(contents!.x);
  });

  it('wraps Down through the results, chooses with Enter, places the panel first and flashes the highlight', async () => {
    await load();
    await toggle().click();
    await expect.poll(focusedName).toBe('Search panels and canvas elements');
    expect(await page.locator('#selto-search-results').textContent()).toContain('Type to search this canvas.');
    await page.keyboard.type('zzz');
    expect(await page.locator('#selto-search-results').textContent()).toContain('No matching canvas items.');
    await page.getByRole('button', { name: 'Clear canvas search' }).click();
    expect(await focusedName()).toBe('Search panels and canvas elements');
    await page.keyboard.type('card');
    const options = page.getByRole('listbox', { name: 'Canvas search results' }).getByRole('option');
    // The text inside Card 1 matches by its place; the second card is Card 2 here as in Contents.
    expect(await options.locator('strong').allTextContents()).toEqual(['Card 1', 'Quarterly notes', 'Card 2']);
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
    expect(await field().getAttribute('aria-activedescendant')).toBe('selto-search-result-element:card-two');
    expect(await page.locator('[id="selto-search-result-element:card-two"]').getAttribute('aria-selected')).toBe('true');
    expect(await page.locator('.editor-search-result--active strong').textContent()).toBe('Card 2');
    await page.keyboard.press('Enter');
    // Card 2 lies in Roadmap, which was not on the canvas: it is placed, then the card selected.
    await expect.poll(async () => (await snapshot()).searchHighlight?.id ?? null).toBe('card-two');
    const chosen = await snapshot();
    expect(chosen.searchHighlight).toMatchObject({ id: 'card-two', kind: 'element', query: 'card' });
    expect(chosen.placements[WS].map((p: { id: string }) => p.id)).toContain(ROADMAP);
    expect(chosen.selectedItems).toEqual([{ kind: 'element', id: 'card-two' }]);
    await expect.poll(async () => (await snapshot()).searchHighlight, { timeout: 5_000 }).toBeNull();
    // The search stays open after a choice.
    expect(await field().count()).toBe(1);
    expect(errors).toEqual([]);
  });

  it('closes on a press on the canvas, on Escape and when the file goes away', async () => {
    await load();
    await toggle().click();
    await page.keyboard.type('research');
    const viewport = await page.locator('.canvas-viewport').boundingBox();
    await page.mouse.click(viewport!.x + 60, viewport!.y + viewport!.height - 60);
    await expect.poll(focusedName).toBe('Search panels and canvas elements');
    expect(await field().count()).toBe(0);
    expect(await toggle().getAttribute('aria-expanded')).toBe('false');
    // The query is not kept.
    await toggle().click();
    await expect.poll(() => field().inputValue()).toBe('');
    await page.locator('.canvas-toolbar').click({ position: { x: 4, y: 4 } });
    await expect.poll(() => field().count()).toBe(0);
    await toggle().click();
    await page.keyboard.press('Escape');
    await expect.poll(focusedName).toBe('Search panels and canvas elements');
    await toggle().click();
    await setWorkspace({ active: null, opening: null });
    await expect.poll(() => field().count()).toBe(0);
    expect(await toggle().isDisabled()).toBe(true);
  });
});

describe('Contents panel', () => {
  it('nests card, text and arrow, lists Card 2 under its panel and marks the placed panel', async () => {
    await load();
    expect(await page.locator('#selto-contents-panel.panel.contents-panel #contents-title').textContent()).toBe('Contents');
    const tree = page.getByRole('tree', { name: 'Contents in this workspace' });
    expect(await tree.getAttribute('aria-multiselectable')).toBe('true');
    expect(await treeRows()).toEqual([
      'Research | 1 | Panel',
      'Roadmap | 1 | Panel',
      'Card 2 | 2 | Card · Panel',
      'Needle idea | 2 | Text · Panel',
      'Card 1 | 1 | Card · Canvas',
      'Quarterly notes | 2 | Text · Card',
      'Arrow | 3 | Arrow · Text',
    ]);
    expect(await tree.getByRole('button', { name: 'Focus Research on canvas' }).getByRole('img', { name: 'On canvas' }).textContent()).toBe('✓');
    const roadmap = tree.getByRole('button', { name: 'Place Roadmap on canvas' });
    expect(await roadmap.getAttribute('title')).toBe('Place panel on canvas');
    expect(await tree.getByRole('button', { name: 'Focus text: Quarterly notes' }).getAttribute('title')).toBe('Focus on canvas');
  });

  it('collapses a panel by its chevron only; its label still places and selects it', async () => {
    await load();
    const item = page.locator('[role="treeitem"]', { has: page.locator('> button', { hasText: 'Roadmap' }) });
    expect(await item.getAttribute('aria-expanded')).toBe('true');
    await item.locator('.content-node__chevron').first().click();
    expect(await item.getAttribute('aria-expanded')).toBe('false');
    expect(await treeRows()).not.toContain('Card 2 | 2 | Card · Panel');
    expect((await snapshot()).selectedItems).toEqual([]);
    await item.locator('strong').first().click();
    await expect.poll(async () => (await snapshot()).selectedItems).toEqual([{ kind: 'panel', id: ROADMAP }]);
    const button = page.getByRole('button', { name: 'Focus Roadmap on canvas' });
    await button.waitFor();
    expect(await button.getAttribute('class')).toContain('content-node--placed');
    expect(await item.getAttribute('aria-selected')).toBe('true');
    expect(await item.getAttribute('aria-expanded')).toBe('false');
    // The keyboard opens and closes the row as well: Right opens, Left closes.
    await button.focus();
    await page.keyboard.press('ArrowRight');
    expect(await item.getAttribute('aria-expanded')).toBe('true');
    expect(await treeRows()).toContain('Card 2 | 2 | Card · Panel');
    await page.keyboard.press('ArrowLeft');
    expect(await item.getAttribute('aria-expanded')).toBe('false');
  });

  it.each(['Enter', 'Space'])('places a panel once with %s on its row', async (key) => {
    await load();
    await page.getByRole('button', { name: 'Place Roadmap on canvas' }).focus();
    await page.keyboard.press(key);
    await page.getByRole('button', { name: 'Focus Roadmap on canvas' }).waitFor();
    // A second activation by the same key would announce that it is already there.
    expect((await snapshot()).announcement).toMatch(/^Roadmap added to the canvas at /);
  });

  it('offers the element entries in a text row’s menu and renames a panel from its menu', async () => {
    await load();
    await page.getByRole('button', { name: 'Focus text: Quarterly notes' }).click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Quarterly notes actions' });
    expect((await menu.getByRole('menuitem').allTextContents()).map((t) => t.trim())).toEqual(['Focus on Canvas', 'Back to center', 'Edit Text', 'Delete Text']);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Focus Research on canvas' }).click({ button: 'right' });
    const panelMenu = page.getByRole('menu', { name: 'Research actions' });
    expect((await panelMenu.getByRole('menuitem').allTextContents()).map((t) => t.trim())).toEqual(['Focus on Canvas', 'Back to center', 'Rename Panel', 'Delete Panel']);
    await panelMenu.getByRole('menuitem', { name: 'Rename Panel' }).click();
    expect(await calls()).toEqual(['rename Research']);
  });
});

describe('dragged panel card', () => {
  it('follows the pointer and changes its look over the canvas', async () => {
    await load();
    const drag = (overCanvas: boolean) =>
      page.evaluate(
        ([id, over]) => {
          const { fixture } = (window as any).__editor;
          fixture.state.setDragging(fixture.workspace.objects.find((o: { id: string }) => o.id === id), { floating: true, overCanvas: over });
        },
        [ROADMAP, overCanvas] as const,
      );
    await drag(false);
    await page.mouse.move(300, 300);
    const card = page.locator('.object-drag-card');
    await card.waitFor();
    expect(await card.locator('strong').textContent()).toBe('Roadmap');
    // The card's top-left corner sits just below and right of the pointer.
    const corner = () => card.evaluate((el) => el.style.transform);
    expect(await corner()).toBe('translate3d(300px, 300px, 0px)');
    await page.mouse.move(500, 420);
    await expect.poll(corner).toBe('translate3d(500px, 420px, 0px)');
    expect(await card.getAttribute('class')).not.toContain('object-drag-card--over-canvas');
    await drag(true);
    await expect.poll(() => card.getAttribute('class')).toContain('object-drag-card--over-canvas');
    await page.evaluate(() => (window as any).__editor.fixture.state.resetInteractions());
    await expect.poll(() => card.count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it('shows a thumb where a scroll leaves a long list, scrolls it by a drag of the thumb, and takes it away after the hold', async () => {
    await load('?cards=80');
    const tree = page.getByRole('tree', { name: 'Contents in this workspace' });
    await expect.poll(() => tree.evaluate((list) => list.scrollHeight > list.clientHeight * 3)).toBe(true);
    const read = () =>
      tree.evaluate((list) => {
        const thumb = (axis: string) => list.parentElement!.querySelector<HTMLElement>(`.scroll-thumb--${axis}`)!;
        const r = thumb('vertical').getBoundingClientRect();
        const l = list.getBoundingClientRect();
        return {
          list: { left: l.left, top: l.top, right: l.right, bottom: l.bottom, client: list.clientHeight, content: list.scrollHeight, scrollTop: list.scrollTop },
          bars: getComputedStyle(list).scrollbarWidth,
          thumb: { left: r.left, top: r.top, right: r.right, bottom: r.bottom, opacity: getComputedStyle(thumb('vertical')).opacity },
          horizontal: getComputedStyle(thumb('horizontal')).display,
        };
      });
    const before = await read();
    // The engine's bars are hidden; the page's thumb takes no room and is not shown before a scroll.
    expect(before.bars).toBe('none');
    expect(before.list.content).toBeGreaterThan(before.list.client * 3);
    expect(before.thumb.opacity).toBe('0');
    expect(before.horizontal).toBe('none');

    // A 40 px turn of the wheel over the list scrolls it as before and shows the thumb where the
    // engine's bar was: 2 px in from the list's right edge, 5 px wide, from 7 px below its top to
    // 8 px above its bottom, as long as the share in view less 11 px.
    const box = (await tree.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 40);
    await expect.poll(async () => (await read()).list.scrollTop).toBe(40);
    const shown = await read();
    const { client, content } = shown.list;
    const length = Math.max(28, (client * client) / content - 11);
    const top = shown.list.top + 7 + (40 / (content - client)) * (client - 15 - length);
    expect(shown.thumb.opacity).toBe('1');
    expect(shown.thumb.right).toBe(shown.list.right - 2);
    expect(shown.thumb.left).toBe(shown.list.right - 7);
    expect(shown.thumb.top).toBeCloseTo(top, 1);
    expect(shown.thumb.bottom - shown.thumb.top).toBeCloseTo(length, 1);

    // Dragging the thumb down by a tenth of its run moves the list by a tenth of its range.
    const run = client - 15 - length;
    const x = (shown.thumb.left + shown.thumb.right) / 2;
    const y = (shown.thumb.top + shown.thumb.bottom) / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + run / 10, { steps: 4 });
    await page.mouse.up();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const dragged = await read();
    expect(dragged.list.scrollTop).toBeCloseTo(40 + (content - client) / 10, -1);
    expect(dragged.thumb.top).toBeCloseTo(top + run / 10, 0);

    // The thumb goes once the hold after the last scroll has passed, and the list stays where the drag left it.
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('#selto-contents-panel .scroll-thumb--vertical')!).opacity === '0',
      undefined,
      { timeout: 5_000 },
    );
    expect((await read()).list.scrollTop).toBe(dragged.list.scrollTop);
    expect(errors).toEqual([]);
  });

  it('carries a panel from the Contents panel onto the canvas, where it lands under the pointer', async () => {
    await load();
    const row = page.locator('#selto-contents-panel button.content-node--panel', { hasText: 'Roadmap' });
    const from = (await row.boundingBox())!;
    const area = (await page.locator('.canvas-viewport').boundingBox())!;
    const to = { x: Math.round(area.x + area.width / 2 - 150), y: Math.round(area.y + area.height / 2 - 100) };
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 + 40, from.y + from.height / 2, { steps: 4 });
    const card = page.locator('.object-drag-card');
    await card.waitFor();
    expect(await card.getAttribute('class')).not.toContain('object-drag-card--over-canvas');
    await page.mouse.move(to.x, to.y, { steps: 12 });
    await expect.poll(() => card.getAttribute('class')).toContain('object-drag-card--over-canvas');
    expect(await page.locator('.canvas-viewport--drop-target').count()).toBe(1);
    await page.mouse.up();
    await expect.poll(() => card.count()).toBe(0);
    const positioner = page.locator(`[data-canvas-positioner-id="${ROADMAP}"]`);
    await positioner.waitFor();
    // Snapped to whole canvas units, so the corner is within a unit of the pointer at this zoom.
    const box = (await positioner.boundingBox())!;
    expect(Math.abs(box.x - to.x)).toBeLessThanOrEqual(3);
    expect(Math.abs(box.y - to.y)).toBeLessThanOrEqual(3);
    expect(await row.getAttribute('class')).toContain('content-node--placed');
    // The release's click neither placed it again nor moved the camera to it.
    expect(await page.evaluate(() => (window as any).__editor.fixture.state.placementsFor((window as any).__editor.fixture.workspace.id).length)).toBe(2);
    expect(errors).toEqual([]);
  });

  it('leaves everything as it was when a dragged panel is released off the canvas', async () => {
    await load();
    const row = page.locator('#selto-contents-panel button.content-node--panel', { hasText: 'Roadmap' });
    const from = (await row.boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + 80, { steps: 6 });
    await page.locator('.object-drag-card').waitFor();
    await page.mouse.up();
    await expect.poll(() => page.locator('.object-drag-card').count()).toBe(0);
    expect(await page.locator(`[data-canvas-positioner-id="${ROADMAP}"]`).count()).toBe(0);
    expect(await row.getAttribute('class')).not.toContain('content-node--placed');
  });
});
