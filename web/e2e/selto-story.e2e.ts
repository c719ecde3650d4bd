// One user's session in the Selto section of the real app, in the browser form, in headless
// Chromium: the page is served by the local account service, the user registers, builds a small
// knowledge canvas with the pointer and the keyboard, moves around it, leaves the section and comes
// back, and reloads the page to find everything again, with the stored records untouched.
//
// The steps share one page and run in order; each checks what the screen shows and what was stored.
import { deflateSync, crc32 } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { buildWebRoot, accountServiceBinary, registerOnPage, startAccountService, type AccountService } from './accountService';
import { missing, serviceMissing } from './preconditions';
import { BROWSER_LIBRARY_KEY } from '../selto/gateways/WorkspaceBrowserGateway';

const binary = accountServiceBinary();
const LIBRARY_KEY = BROWSER_LIBRARY_KEY;
const WORKSPACE = 'Sleep research';
const PANEL = 'Findings';
const PHRASE_TEXT = 'Sleep builds memory';

let service: AccountService;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];

const user = `story_${Date.now().toString(36).slice(-6)}`;
const password = 'story secret';

// ── fixtures ─────────────────────────────────────────────────────────────

/** A real PNG of one colour, encoded here so the test needs no binary file. */
function solidPng(width: number, height: number, rgb: [number, number, number]): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set(rgb, 1 + x * 3);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A short real WebM, recorded by the browser itself from a canvas (there is no encoder here). */
async function recordWebm(width: number, height: number): Promise<Buffer> {
  const base64 = await page.evaluate(
    async ([w, h]) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const context = canvas.getContext('2d')!;
      const recorder = new MediaRecorder(canvas.captureStream(30), { mimeType: 'video/webm' });
      const chunks: Blob[] = [];
      recorder.ondataavailable = (event) => chunks.push(event.data);
      const stopped = new Promise((resolve) => (recorder.onstop = resolve));
      recorder.start();
      for (let frame = 0; frame < 12; frame++) {
        context.fillStyle = `hsl(${frame * 30}, 60%, 50%)`;
        context.fillRect(0, 0, w, h);
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      recorder.stop();
      await stopped;
      const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
      let binary = '';
      for (const byte of bytes) binary += String.fromCharCode(byte);
      return btoa(binary);
    },
    [width, height] as const,
  );
  return Buffer.from(base64, 'base64');
}

// ── what the screen shows ────────────────────────────────────────────────

type Point = { x: number; y: number };
type Box = { x: number; y: number; width: number; height: number };

const centre = (box: Box): Point => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

async function boxOf(locator: Locator): Promise<Box> {
  const box = await locator.boundingBox();
  expect(box, 'element on screen').not.toBeNull();
  return box!;
}

const viewport = () => page.getByRole('region', { name: 'Knowledge canvas' });
const status = () => page.locator('.canvas-stage [role="status"][aria-live="polite"]');
const toolbar = () => page.getByRole('toolbar', { name: 'Canvas tools' });
const contentsTree = () => page.getByRole('tree', { name: 'Contents in this workspace' });
const panelFrame = () => page.locator('[data-canvas-positioner-id]');
const onCanvas = (id: string) => page.locator(`[data-canvas-element-id="${id}"]`);
const toolbarStatus = () => toolbar().locator('.canvas-toolbar-status').textContent();
const zoomButton = () => toolbar().getByRole('button', { name: /^Reset zoom, currently \d+%$/ });

/** The part of the viewport that no floating side panel or toolbar covers, in client pixels. */
async function openArea(): Promise<{ left: number; top: number; right: number; bottom: number }> {
  return page.evaluate(() => {
    const view = document.querySelector('.canvas-viewport')!.getBoundingClientRect();
    let { left, right, top, bottom } = view;
    const middle = (left + right) / 2;
    for (const id of ['selto-workspace-panel', 'selto-contents-panel']) {
      const side = document.getElementById(id)?.getBoundingClientRect();
      if (!side || side.right <= left || side.left >= right || side.bottom <= top || side.top >= bottom) continue;
      if (side.left + side.width / 2 < middle) left = Math.max(left, side.right);
      else right = Math.min(right, side.left);
    }
    const bar = document.querySelector('.canvas-toolbar')?.getBoundingClientRect();
    if (bar && bar.bottom > top && bar.top < bottom && bar.left < right && bar.right > left) top = Math.max(top, bar.bottom);
    return { left, top, right, bottom };
  });
}

/** The point lies on the empty main drawing surface (nothing drawn, no panel, no overlay). */
async function expectEmptyCanvasAt(point: Point) {
  const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.className.toString() ?? '', point);
  expect(hit, `empty canvas at ${point.x}, ${point.y}`).toMatch(/\b(global-canvas-elements|canvas-surface)\b/);
}

async function camera() {
  return page.evaluate(() => {
    const view = document.querySelector('.canvas-viewport') as HTMLElement;
    return { left: view.scrollLeft, top: view.scrollTop };
  });
}

/** Runs an action that scrolls the viewport smoothly and waits until that scroll has come to rest. */
async function untilScrollEnds(action: () => Promise<void>) {
  await viewport().evaluate((node) => {
    const marks = window as unknown as { storyScrollEnded: boolean };
    marks.storyScrollEnded = false;
    node.addEventListener('scrollend', () => (marks.storyScrollEnded = true), { once: true });
  });
  await action();
  await page.waitForFunction(() => (window as unknown as { storyScrollEnded: boolean }).storyScrollEnded);
}

const appScale = () =>
  page.evaluate(() => Number(getComputedStyle(document.documentElement).getPropertyValue('--app-scale')) || 1);

async function drag(from: Point, to: Point) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 3 });
  await page.mouse.move(to.x, to.y, { steps: 3 });
  await page.mouse.up();
}

// ── what was stored ──────────────────────────────────────────────────────

interface StoredElement {
  id: string;
  type: 'rectangle' | 'text' | 'arrow' | 'media';
  parentObjectId?: string;
  html?: string;
  name?: string;
  kind?: string;
  mediaId?: string;
  mimeType?: string;
  startAttachment?: { elementId?: string; objectId?: string; textRange?: { quote: string } };
  endAttachment?: { elementId?: string; objectId?: string };
  showTextOutline?: boolean;
}

interface StoredWorkspace {
  id: string;
  objects: { id: string; title: string }[];
  canvasDocument: { elements: StoredElement[]; placements: { objectId: string }[] };
}

async function storedWorkspace(): Promise<StoredWorkspace | null> {
  return page.evaluate(
    ([key, name]) => {
      const text = localStorage.getItem(key);
      const library = text ? JSON.parse(text) : null;
      return library?.workspaces?.find((entry: { name: string }) => entry.name === name) ?? null;
    },
    [LIBRARY_KEY, WORKSPACE] as const,
  );
}

const stored = async () => (await storedWorkspace())?.canvasDocument.elements ?? [];
const storedOfType = async (type: StoredElement['type']) => (await stored()).filter((element) => element.type === type);
const storedById = async (id: string) => (await stored()).find((element) => element.id === id);

/** A media element shows the stored file: the picture decoded, the video's frames known (64 wide). */
async function expectMediaShown(media: StoredElement) {
  const shown = onCanvas(media.id);
  if (media.kind === 'image') {
    await expect.poll(() => shown.locator('img').evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(64);
  } else {
    await expect.poll(() => shown.locator('video').evaluate((video: HTMLVideoElement) => video.videoWidth)).toBe(64);
  }
}

/** Every stored record: the library text as written, and each media record of IndexedDB with its bytes. */
async function storedRecords(): Promise<{ library: string | null; media: { key: string; type: string; bytes: string }[] }> {
  return page.evaluate(async (key) => {
    const library = localStorage.getItem(key);
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open('trelvo-canvas-media');
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const records = await new Promise<{ key: string; blob: Blob }[]>((resolve, reject) => {
      const request = db.transaction('media', 'readonly').objectStore('media').getAll();
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    db.close();
    const media = [];
    for (const record of records) {
      const bytes = new Uint8Array(await record.blob.arrayBuffer());
      let binary = '';
      for (const byte of bytes) binary += String.fromCharCode(byte);
      media.push({ key: record.key, type: record.blob.type, bytes: btoa(binary) });
    }
    media.sort((a, b) => a.key.localeCompare(b.key));
    return { library, media };
  }, LIBRARY_KEY);
}

// ── the story ────────────────────────────────────────────────────────────

describe.skipIf(missing(serviceMissing(binary)))('a knowledge canvas from start to reload', () => {
  const ids = { panel: '', cardA: '', cardB: '', text: '', cardArrow: '', phraseArrow: '' };
  const photo = solidPng(64, 48, [52, 120, 96]);
  let clip: Buffer;

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-story-web-');
    service = await startAccountService({ binary: binary!, webRoot });
    browser = await launchChromium();
    page = await (await browser.newContext({ viewport: { width: 1440, height: 900 } })).newPage();
    page.setDefaultTimeout(15_000);
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(`${service.origin}/index.html`);
    await registerOnPage(page, user, password);
    clip = await recordWebm(64, 48);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await service?.close();
  });

  it('creates a workspace and shows its empty canvas', async () => {
    await page.locator('label[for="trelvo-section-selto"]').click();
    await expect.poll(() => page.title()).toBe('Selto · Trelvo');
    // The empty state's button (named "Create Workspace" in the current design).
    await page
      .getByRole('region', { name: 'Editor' })
      .getByRole('button', { name: /^Create Workspace$/ })
      .click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('#workspace-name').fill(WORKSPACE);
    await dialog.getByRole('button', { name: /^create workspace$/i }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.canvas-viewport:not(.canvas-viewport--camera-pending)').waitFor();
    expect(await page.getByRole('navigation', { name: 'Workspace', exact: true }).textContent()).toContain(`${WORKSPACE}.qxw`);
    await page.getByText('Build your knowledge canvas').waitFor();
    expect(await toolbarStatus()).toBe('0 placed');
    const workspace = await storedWorkspace();
    expect(workspace?.canvasDocument.elements).toEqual([]);
  });

  it('hides the Library to give the canvas room', async () => {
    await page.getByRole('button', { name: 'Hide Library panel' }).click();
    await page.getByRole('button', { name: 'Show Library panel' }).waitFor();
    // The Library slides out past the left edge (or leaves the layout).
    await expect
      .poll(() =>
        page.evaluate(() => {
          const view = document.querySelector('.canvas-viewport')!.getBoundingClientRect();
          const library = document.getElementById('selto-workspace-panel')?.getBoundingClientRect();
          return !library || library.right <= view.left;
        }),
      )
      .toBe(true);
  });

  it('adds a panel from the header', async () => {
    await page.getByRole('button', { name: /^New Panel$/ }).click();
    const dialog = page.getByRole('dialog');
    await dialog.locator('#panel-title').fill(PANEL);
    await dialog.getByRole('button', { name: /^create panel$/i }).click();
    await dialog.waitFor({ state: 'detached' });
    await panelFrame().waitFor();
    expect(await page.locator('.canvas-card-drag-handle').getAttribute('aria-label')).toBe(`${PANEL}, Panel. Drag or use arrow keys to move.`);
    await contentsTree().getByRole('button', { name: `Focus ${PANEL} on canvas` }).waitFor();
    await page.getByText('Build your knowledge canvas').waitFor({ state: 'detached' });
    expect(await toolbarStatus()).toBe('1 placed');
    await expect.poll(async () => (await storedWorkspace())?.canvasDocument.placements.length).toBe(1);
    const workspace = (await storedWorkspace())!;
    ids.panel = workspace.objects.find((object) => object.title === PANEL)!.id;
    expect(workspace.canvasDocument.placements[0].objectId).toBe(ids.panel);
    expect(await panelFrame().getAttribute('data-canvas-positioner-id')).toBe(ids.panel);
  });

  it('draws two cards with the card tool and joins them with an arrow', async () => {
    const area = await openArea();
    const panel = await boxOf(panelFrame());
    // The cards go into the free strip left of the panel, one above the other.
    expect(panel.x - area.left, 'room left of the panel').toBeGreaterThan(200);
    const left = area.left + 24;
    const cards: Array<[Point, Point]> = [
      [{ x: left, y: panel.y + 10 }, { x: left + 160, y: panel.y + 100 }],
      [{ x: left, y: panel.y + panel.height - 100 }, { x: left + 160, y: panel.y + panel.height - 10 }],
    ];
    for (const [index, [from, to]] of cards.entries()) {
      await expectEmptyCanvasAt(from);
      await toolbar().getByRole('button', { name: 'Card tool' }).click();
      expect(await toolbar().getByRole('button', { name: 'Card tool' }).getAttribute('aria-pressed')).toBe('true');
      await drag(from, to);
      await expect.poll(async () => (await storedOfType('rectangle')).length).toBe(index + 1);
      await expect.poll(() => status().textContent()).toBe('Card added on canvas.');
    }
    [ids.cardA, ids.cardB] = (await storedOfType('rectangle')).map((card) => card.id);
    const a = await boxOf(onCanvas(ids.cardA));
    const b = await boxOf(onCanvas(ids.cardB));
    expect([a.width, a.height, b.width, b.height].map(Math.round)).toEqual([160, 90, 160, 90]);
    // The tool goes back to select after each card; the new card is selected.
    expect(await toolbar().getByRole('button', { name: 'Select tool' }).getAttribute('aria-pressed')).toBe('true');
    expect(await toolbarStatus()).toBe('Card selected');

    await toolbar().getByRole('button', { name: 'Arrow tool' }).click();
    await drag(centre(a), centre(b));
    await expect.poll(async () => (await storedOfType('arrow')).length).toBe(1);
    const [arrow] = await storedOfType('arrow');
    ids.cardArrow = arrow.id;
    expect(arrow.startAttachment?.elementId).toBe(ids.cardA);
    expect(arrow.endAttachment?.elementId).toBe(ids.cardB);
    await onCanvas(ids.cardArrow).waitFor();
    await expect.poll(() => status().textContent()).toBe('Arrow added on canvas.');
    expect(await toolbarStatus()).toBe('Arrow selected');
  });

  it('writes a text block and explains one of its words with an arrow to a card', async () => {
    const panel = await boxOf(panelFrame());
    const at = { x: panel.x + 20, y: panel.y + panel.height + 40 };
    await expectEmptyCanvasAt(at);
    await toolbar().getByRole('button', { name: 'Text tool' }).click();
    await page.getByText('Click anywhere to add text').waitFor();
    await page.mouse.click(at.x, at.y);
    const editor = page.getByRole('textbox', { name: 'Text editor' });
    await expect.poll(() => editor.evaluate((node) => node === document.activeElement)).toBe(true);
    await page.keyboard.type(PHRASE_TEXT);
    await page.keyboard.press('Escape');
    await expect.poll(async () => (await storedOfType('text'))[0]?.html).toBe(PHRASE_TEXT);
    ids.text = (await storedOfType('text'))[0].id;
    expect(await onCanvas(ids.text).textContent()).toContain(PHRASE_TEXT);

    // Open the block again, select the last word with the keyboard and arm it as an arrow's source.
    await onCanvas(ids.text).dblclick();
    await expect.poll(() => editor.evaluate((node) => node === document.activeElement)).toBe(true);
    await page.keyboard.press('Control+End');
    for (let i = 0; i < 'memory'.length; i++) await page.keyboard.press('Shift+ArrowLeft');
    expect(await page.evaluate(() => document.getSelection()?.toString())).toBe('memory');
    await toolbar().getByRole('button', { name: 'Explain selected phrase with an arrow' }).click();
    await expect.poll(() => status().textContent()).toBe('Drag from the highlighted phrase or click an explanation target for “memory”.');
    expect(await toolbar().getByRole('button', { name: 'Arrow tool' }).getAttribute('aria-pressed')).toBe('true');
    await onCanvas(ids.text).locator('.canvas-text-arrow-highlight--active').waitFor();

    // Clicking card B (away from the end of the first arrow) connects the phrase to it.
    const b = await boxOf(onCanvas(ids.cardB));
    await page.mouse.click(b.x + 24, b.y + 20);
    await expect.poll(async () => (await storedOfType('arrow')).length).toBe(2);
    const phraseArrow = (await storedOfType('arrow')).find((arrow) => arrow.id !== ids.cardArrow)!;
    ids.phraseArrow = phraseArrow.id;
    expect(phraseArrow.startAttachment?.elementId).toBe(ids.text);
    expect(phraseArrow.startAttachment?.textRange?.quote).toBe('memory');
    expect(phraseArrow.endAttachment?.elementId).toBe(ids.cardB);
    await onCanvas(ids.phraseArrow).waitFor();
    expect(await toolbar().getByRole('button', { name: 'Select tool' }).getAttribute('aria-pressed')).toBe('true');
    expect(await toolbarStatus()).toBe('Arrow selected');
    // The new arrow is selected; its source phrase can be outlined on the text block.
    await toolbar().getByRole('button', { name: 'Show source phrase outline' }).click();
    await expect.poll(async () => (await storedById(ids.phraseArrow))?.showTextOutline).toBe(true);
    const outline = await boxOf(onCanvas(ids.text).locator('.canvas-text-arrow-highlight'));
    const block = await boxOf(onCanvas(ids.text));
    // "memory" is the last of the three words: its outline lies in the right part of the block.
    expect(outline.x).toBeGreaterThan(block.x + 40);
    expect(outline.width).toBeLessThan(block.width / 2);
  });

  it('moves a card into the panel, then undoes and redoes the move', async () => {
    const panel = await boxOf(panelFrame());
    const a = await boxOf(onCanvas(ids.cardA));
    const into = { x: panel.x + 110, y: panel.y + 48 + 80 };
    // Pressed beside the arrow that starts in the card's middle.
    const grip = { x: a.x + 30, y: a.y + 30 };
    expect(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.getAttribute('data-canvas-element-id'), grip)).toBe(ids.cardA);
    await drag(grip, into);
    await expect.poll(async () => (await storedById(ids.cardA))?.parentObjectId).toBe(ids.panel);
    await expect.poll(() => status().textContent()).toBe('Card moved attached to panel.');
    // Drawn inside the panel's frame now, where it was dropped; the arrow still joins both cards.
    await panelFrame().locator(`[data-canvas-element-id="${ids.cardA}"]`).waitFor();
    const moved = await boxOf(onCanvas(ids.cardA));
    expect(moved.x + 30).toBeCloseTo(into.x, -1);
    expect(moved.y + 30).toBeCloseTo(into.y, -1);
    expect((await storedById(ids.cardArrow))?.startAttachment?.elementId).toBe(ids.cardA);

    await page.keyboard.press('Control+z');
    await expect.poll(async () => (await storedById(ids.cardA))?.parentObjectId).toBeUndefined();
    await expect.poll(() => panelFrame().locator(`[data-canvas-element-id="${ids.cardA}"]`).count()).toBe(0);
    const back = await boxOf(onCanvas(ids.cardA));
    expect([Math.round(back.x), Math.round(back.y)]).toEqual([Math.round(a.x), Math.round(a.y)]);

    await page.keyboard.press('Control+Shift+z');
    await expect.poll(async () => (await storedById(ids.cardA))?.parentObjectId).toBe(ids.panel);
    await panelFrame().locator(`[data-canvas-element-id="${ids.cardA}"]`).waitFor();
  });

  it('pans by dragging the empty canvas', async () => {
    const area = await openArea();
    const panel = await boxOf(panelFrame());
    const from = { x: Math.min(area.right - 40, panel.x + panel.width + 120), y: panel.y + 60 };
    await expectEmptyCanvasAt(from);
    const start = await camera();
    const scale = await appScale();
    await drag(from, { x: from.x - 300, y: from.y - 40 });
    await expect.poll(camera).toEqual({ left: start.left + 300 / scale, top: start.top + 40 / scale });
    const after = await boxOf(panelFrame());
    expect(after.x).toBeCloseTo(panel.x - 300, 0);
    expect(after.y).toBeCloseTo(panel.y - 40, 0);
    // A press on the empty canvas also clears the selection.
    expect(await toolbarStatus()).toBe('1 placed');
  });

  it('adds a picture and a video from files, and another pair by paste', async () => {
    const chooser = page.waitForEvent('filechooser');
    await toolbar().getByRole('button', { name: 'Add media' }).click();
    await (await chooser).setFiles([
      { name: 'story-photo.png', mimeType: 'image/png', buffer: photo },
      { name: 'story-clip.webm', mimeType: 'video/webm', buffer: clip },
    ]);
    await expect.poll(async () => (await storedOfType('media')).length).toBe(2);
    await expect.poll(() => status().textContent()).toBe('2 media items added to the canvas.');
    const chosen = await storedOfType('media');
    expect(chosen.map(({ name, kind, mimeType }) => ({ name, kind, mimeType }))).toEqual([
      { name: 'story-photo.png', kind: 'image', mimeType: 'image/png' },
      { name: 'story-clip.webm', kind: 'video', mimeType: 'video/webm' },
    ]);

    // A paste carrying two unnamed files, as a screenshot tool or a browser would put them.
    await page.evaluate(
      ([png, webm]) => {
        const bytes = (text: string) => Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0));
        const data = new DataTransfer();
        data.items.add(new File([bytes(png)], '', { type: 'image/png' }));
        data.items.add(new File([bytes(webm)], '', { type: 'video/webm' }));
        (document.activeElement ?? document.body).dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      },
      [photo.toString('base64'), clip.toString('base64')] as const,
    );
    await expect.poll(async () => (await storedOfType('media')).length).toBe(4);
    const pasted = (await storedOfType('media')).slice(2);
    expect(pasted.map((media) => media.kind)).toEqual(['image', 'video']);
    expect(pasted[0].name).toMatch(/^pasted-media-\d+-1\.png$/);
    expect(pasted[1].name).toMatch(/^pasted-media-\d+-2\.webm$/);

    // Every picture shows its pixels and every video its frames, in the open part of the view.
    const area = await openArea();
    for (const media of await storedOfType('media')) {
      const middle = centre(await boxOf(onCanvas(media.id)));
      expect(middle.x > area.left && middle.x < area.right && middle.y > area.top && middle.y < area.bottom, `${media.name} in view`).toBe(true);
      await expectMediaShown(media);
    }
    const records = await storedRecords();
    expect(records.media).toHaveLength(4);
    expect(records.media.filter((record) => record.bytes === photo.toString('base64'))).toHaveLength(2);
    expect(records.media.filter((record) => record.bytes === clip.toString('base64'))).toHaveLength(2);
  });

  it('zooms out with a pinch (Ctrl and the wheel) around the pointer', async () => {
    expect(await zoomButton().textContent()).toBe('100%');
    const panel = await boxOf(panelFrame());
    const area = await openArea();
    const pointer = { x: (area.left + area.right) / 2, y: (area.top + area.bottom) / 2 };
    await page.mouse.move(pointer.x, pointer.y);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, 40);
    await page.keyboard.up('Control');
    await expect.poll(() => zoomButton().textContent()).not.toBe('100%');
    await page.locator('.canvas-viewport:not(.canvas-viewport--zooming)').waitFor();
    const percent = Number((await zoomButton().textContent())!.replace('%', ''));
    expect(percent).toBeLessThan(100);
    const zoom = percent / 100;
    // The canvas point under the pointer stays under it; everything else closes in on it.
    await expect
      .poll(async () => {
        const now = await boxOf(panelFrame());
        return { x: now.x - pointer.x, y: now.y - pointer.y, width: now.width };
      })
      .toEqual({
        x: expect.closeTo((panel.x - pointer.x) * zoom, -1),
        y: expect.closeTo((panel.y - pointer.y) * zoom, -1),
        width: expect.closeTo(panel.width * zoom, -1),
      });
  });

  it('finds the phrase through the canvas search', async () => {
    await page.getByRole('button', { name: 'Search panels and canvas elements' }).click();
    const field = page.getByRole('combobox', { name: 'Search panels and canvas elements' });
    await expect.poll(() => field.evaluate((node) => node === document.activeElement)).toBe(true);
    await page.keyboard.type('memory');
    // The block itself and the arrow that explains its word.
    const results = page.getByRole('listbox', { name: 'Canvas search results' }).getByRole('option');
    await results.first().waitFor();
    expect(await results.count()).toBe(2);
    expect(await results.nth(0).textContent()).toContain(PHRASE_TEXT);
    expect(await results.nth(1).textContent()).toContain('“memory”');
    expect(await results.nth(0).getAttribute('aria-selected')).toBe('true');
    await page.keyboard.press('Enter');
    // The block is selected, brought into view and flashes with the match marked.
    await onCanvas(ids.text).and(page.locator('.canvas-text-block--search-highlight')).waitFor();
    await onCanvas(ids.text).locator('.canvas-text-search-highlight').waitFor();
    expect(await toolbarStatus()).toBe('Text selected');
    await page.locator('.canvas-text-block--search-highlight').waitFor({ state: 'detached', timeout: 5_000 });
    await page.keyboard.press('Escape');
    await field.waitFor({ state: 'detached' });
  });

  it('shows the canvas as a tree under Contents and jumps to an element from it', async () => {
    const outline = await contentsTree().evaluate((tree) => {
      type Row = { name: string; subtitle: string; children: Row[] };
      const rows = (list: Element): Row[] =>
        [...list.children]
          .filter((item) => item.getAttribute('role') === 'treeitem')
          .map((item) => {
            const button = item.querySelector(':scope > button')!;
            const group = item.querySelector(':scope > [role="group"]');
            return {
              name: button.getAttribute('aria-label') ?? '',
              subtitle: button.querySelector('.content-node__subtitle')?.getAttribute('data-subtitle')?.trim() ?? '',
              children: group ? rows(group) : [],
            };
          });
      return rows(tree);
    });
    const leaf = (name: string | RegExp, subtitle: string) => ({ name: typeof name === 'string' ? name : expect.stringMatching(name), subtitle, children: [] });
    expect(outline).toEqual([
      { name: `Focus ${PANEL} on canvas`, subtitle: 'Panel', children: [{ name: 'Focus Card 1 on canvas', subtitle: 'Card · Panel', children: [leaf('Focus Arrow on canvas', 'Arrow · Card')] }] },
      leaf('Focus Card 2 on canvas', 'Card · Canvas'),
      { name: `Focus text: ${PHRASE_TEXT}`, subtitle: 'Text · Canvas', children: [leaf('Focus Arrow on canvas', 'Arrow · Text')] },
      leaf('Focus story-photo.png on canvas', 'image · Canvas'),
      leaf('Focus story-clip.webm on canvas', 'video · Canvas'),
      leaf(/^Focus pasted-media-\d+-1\.png on canvas$/, 'image · Canvas'),
      leaf(/^Focus pasted-media-\d+-2\.webm on canvas$/, 'video · Canvas'),
    ]);

    const photo = (await storedOfType('media')).find((media) => media.name === 'story-photo.png')!;
    await untilScrollEnds(() => contentsTree().getByRole('button', { name: 'Focus story-photo.png on canvas' }).click());
    await onCanvas(photo.id).and(page.locator('.canvas-media--selected')).waitFor();
    expect(await toolbarStatus()).toBe('Media selected');
    expect(await contentsTree().getByRole('button', { name: 'Focus story-photo.png on canvas' }).getAttribute('class')).toContain('content-node--selected');
    // It glided into the middle of the part of the view the side panels leave uncovered, which the
    // view states as its scroll padding.
    const view = await boxOf(viewport());
    const cover = await viewport().evaluate((v) => {
      const style = getComputedStyle(v);
      const k = Number(getComputedStyle(document.documentElement).getPropertyValue('--app-scale')) || 1;
      const px = (text: string) => (parseFloat(text) || 0) * k;
      return { left: px(style.scrollPaddingLeft), right: px(style.scrollPaddingRight), top: px(style.scrollPaddingTop), bottom: px(style.scrollPaddingBottom) };
    });
    const middle = centre({ x: view.x + cover.left, y: view.y + cover.top, width: view.width - cover.left - cover.right, height: view.height - cover.top - cover.bottom });
    const shown = centre(await boxOf(onCanvas(photo.id)));
    expect(Math.abs(shown.x - middle.x)).toBeLessThan(1.5);
    // Down the view it may sit up to half the toolbar's strip lower: the glide is aimed when the
    // selection changes, while the toolbar may still show the earlier selection's row of options
    // over the top of the view, which counts as covered then.
    const strip = await boxOf(page.locator('.canvas-toolbar'));
    expect(Math.abs(shown.y - middle.y)).toBeLessThan(strip.height / 2 + 1.5);
  });

  it('keeps the camera and zoom while another section is shown', async () => {
    const before = { ...(await camera()), zoom: await zoomButton().textContent(), panel: await boxOf(panelFrame()) };
    await page.locator('label[for="trelvo-section-oxu"]').click();
    await expect.poll(() => page.title()).toBe('Oxu · Trelvo');
    expect(await viewport().isVisible()).toBe(false);
    await page.locator('label[for="trelvo-section-selto"]').click();
    await expect.poll(() => page.title()).toBe('Selto · Trelvo');
    await viewport().waitFor();
    expect({ ...(await camera()), zoom: await zoomButton().textContent(), panel: await boxOf(panelFrame()) }).toEqual(before);
  });

  it('finds everything again after a reload, with the stored records unchanged', async () => {
    const summary = () =>
      page.evaluate(() => {
        const all = (selector: string) => [...document.querySelectorAll(selector)];
        return {
          panels: all('.canvas-card-drag-handle').map((handle) => handle.getAttribute('aria-label')),
          cards: all('.canvas-rectangle-shell [data-canvas-element-id]').map((card) => card.getAttribute('data-canvas-element-id')).sort(),
          cardsInPanel: all('[data-canvas-positioner-id] .canvas-rectangle-shell [data-canvas-element-id]').length,
          texts: all('.canvas-text-block').map((block) => block.querySelector('.canvas-text-surface')?.textContent),
          arrows: all('svg.canvas-arrow[data-canvas-element-id]').map((arrow) => arrow.getAttribute('data-canvas-element-id')).sort(),
          media: all('.canvas-media').map((media) => media.getAttribute('aria-label')),
          // Where the explained word sits in its block, as fractions of the block's width.
          phrase: all('.canvas-text-block').flatMap((block) => {
            const outline = block.querySelector('.canvas-text-arrow-highlight');
            if (!outline) return [];
            const b = block.getBoundingClientRect();
            const o = outline.getBoundingClientRect();
            return [[(o.left - b.left) / b.width, o.width / b.width].map((share) => Math.round(share * 100) / 100)];
          }),
        };
      });
    const screen = await summary();
    expect(screen.cards).toHaveLength(2);
    expect(screen.cardsInPanel).toBe(1);
    expect(screen.arrows).toHaveLength(2);
    expect(screen.media).toHaveLength(4);
    expect(screen.phrase).toHaveLength(1);
    const records = await storedRecords();

    await page.reload();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    await expect.poll(() => page.title()).toBe('Selto · Trelvo');
    await page.getByRole('button', { name: new RegExp(`^${WORKSPACE}(\\.qxw)?\\b`) }).click();
    await page.locator('.canvas-viewport:not(.canvas-viewport--camera-pending)').waitFor();
    await panelFrame().waitFor();
    await expect.poll(summary).toEqual(screen);
    for (const media of await storedOfType('media')) await expectMediaShown(media);
    expect(await storedRecords()).toEqual(records);
    expect(pageErrors).toEqual([]);
  });
});
