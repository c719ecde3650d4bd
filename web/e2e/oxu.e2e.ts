// The Oxu section inside the real app, in the browser form, in headless Chromium, against the real
// local account service: cards added and trained up to the first learning pulse, the dictionary,
// a forced failure in the activity log, the planner's days and events, a reload, and a second user.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { buildWebRoot, accountServiceBinary, registerOnPage, startAccountService, type AccountService } from './accountService';
import { missing, serviceMissing } from './preconditions';

const binary = accountServiceBinary();
const suffix = Date.now().toString(36).slice(-6);
const first = `oxu_${suffix}`;
const second = `oxu2_${suffix}`;
const third = `oxu3_${suffix}`;
const password = 'vocabulary secret';

let service: AccountService;
let browser: Browser;
let context: BrowserContext;
let page: Page;
const pageErrors: string[] = [];
let discovered = '';

async function control(method: string, path: string, body?: unknown) {
  const response = await fetch(`${service.controlOrigin}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  expect(response.ok).toBe(true);
  return response.json();
}

// With TRELVO_SCREENSHOTS_DIR set, the flows leave a picture of each screen there for review.
const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;
async function snap(name: string) {
  if (shotsDir) await page.screenshot({ path: `${shotsDir}/oxu-${name}.png` });
}

const openOxu = async () => {
  await page.locator('label[for="trelvo-section-oxu"]').click();
  await page.waitForFunction(() => document.title === 'Oxu · Trelvo');
  await page.getByRole('tablist', { name: 'Quesmaltorin sections' }).waitFor();
};
const tab = (name: string) => page.getByRole('tablist', { name: 'Quesmaltorin sections' }).getByRole('tab', { name });
const text = async (selector: string) => ((await page.locator(selector).first().textContent()) ?? '').replace(/\s+/g, ' ').trim();

async function addCard(german: string, translation: string, example = '') {
  await tab('Add').click();
  await page.getByPlaceholder('zum Beispiel').fill(german);
  await page.getByPlaceholder('meaning in your language').fill(translation);
  if (example) await page.getByPlaceholder('A sentence that uses this word').fill(example);
  await page.getByRole('button', { name: 'Add to training' }).click();
  await page.getByRole('tab', { name: 'Train', selected: true }).waitFor();
}

async function signOut() {
  await page.getByRole('button', { name: 'Open application settings' }).click();
  await page.getByRole('button', { name: 'Log out' }).click();
  await page.locator('.auth-card form').waitFor({ timeout: 20_000 });
}

async function signIn(name: string) {
  await page.locator('.auth-card form').waitFor();
  await page.getByLabel('Username').fill(name);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.locator('button.submit').click();
  await page.locator('.app-shell').waitFor({ timeout: 20_000 });
}

describe.skipIf(missing(serviceMissing(binary)))('Oxu in the browser against the local service', () => {
  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-oxu-web-');
    service = await startAccountService({ binary: binary!, webRoot });
    browser = await launchChromium();
    context = await browser.newContext({ viewport: { width: 1440, height: 960 } });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: service.origin });
    page = await context.newPage();
    page.setDefaultTimeout(15_000);
    page.on('pageerror', (error) => pageErrors.push(error.message));
    await page.goto(`${service.origin}/index.html`);
    await registerOnPage(page, first, password);
    await openOxu();
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await service?.stop();
  });

  it('shows a new user with no cards an empty deck that leads to adding the first word, with no recall figure', async () => {
    // What a new user meets in each place, before any card exists.
    const places: Array<[string, () => Promise<void>, Array<[string, string | RegExp]>]> = [
      ['home', () => tab('Quesmaltorin').click(), [
        ['[data-testid="empty-deck"]', 'Your deck is empty No cards yet Add a German word and it enters your review queue at once. Every answer then moves this place. Add a word'],
        ['[data-room-button="insights"] small', 'No answers yet · clear charts'],
        ['[data-testid="companion-line"]', /^[a-z]+$/],
      ]],
      ['training', () => tab('Train').click(), [
        ['[data-testid="empty-deck"]', 'Your deck is empty No cards yet Add a German word to start training. It enters the review queue at once. Add a word'],
        ['[data-testid="recall-figure"]', '—'],
      ]],
    ];
    for (const [place, open, expected] of places) {
      await open();
      await page.locator('[data-testid="empty-deck"]').waitFor();
      for (const [selector, want] of expected) {
        if (typeof want === 'string') expect(await text(selector), `${place}: ${selector}`).toBe(want);
        else expect(await text(selector), `${place}: ${selector}`).toMatch(want);
      }
      expect(await page.locator('.oxu-main').textContent(), place).not.toMatch(/\d+% recall|Continue training|Queue clear/);
      await snap(`empty-deck-${place}`);
      await page.locator('[data-testid="empty-deck"]').getByRole('button', { name: 'Add a word' }).click();
      await page.getByRole('tab', { name: 'Add', selected: true }).waitFor();
    }
  });

  it('keeps the article and plural of a template whose noun block says noun', async () => {
    await tab('Add').click();
    await page.getByPlaceholder('word||translation||theme||noun||article||plural||example').fill('Tisch||table||other||noun||der||Tische||Der Tisch ist rund');
    await page.getByRole('button', { name: 'Apply' }).click();
    expect(await page.getByLabel('Article').inputValue()).toBe('der');
    expect(await page.getByPlaceholder('plural form').inputValue()).toBe('Tische');
  });

  it('trains ten new cards to the first learning pulse, which the home and the vault show', async () => {
    await tab('Add').click();
    await page.getByPlaceholder('word||translation||theme||noun||article||plural||example').fill('Haus||house||other||yes||das||Häuser||Das Haus ist alt || sehr alt');
    await page.getByRole('button', { name: 'Apply' }).click();
    expect(await page.getByPlaceholder('plural form').inputValue()).toBe('Häuser');
    await page.getByRole('button', { name: 'Add to training' }).click();
    await page.getByRole('tab', { name: 'Train', selected: true }).waitFor();
    await addCard('<b>x</b>', 'bold tag', 'a <i>markup</i> sample');
    for (let i = 3; i <= 10; i += 1) await addCard(`Wort${i}`, `word ${i}`, i === 7 ? 'Der Zebrastreifen liegt hier' : '');
    expect(await page.locator('.oxu-rail .due-badge').textContent()).toBe('10');

    for (let i = 1; i <= 10; i += 1) {
      await page.getByRole('button', { name: 'Reveal answer' }).click();
      if (i === 1) await snap('training-revealed');
      await page.getByRole('button', { name: 'Remember' }).click();
      if (i < 10) await expect.poll(() => page.getByRole('button', { name: 'Reveal answer' }).count()).toBe(1);
    }
    const reward = page.getByRole('dialog', { name: 'Ten words remembered' });
    await reward.waitFor();
    await page.waitForTimeout(shotsDir ? 1_600 : 0);
    await snap('reward');
    expect(await reward.locator('.xp').textContent()).toMatch(/^\+\d+ XP$/);
    await page.getByRole('button', { name: 'Return to Quesmaltorin' }).click();
    await page.getByText('Nothing is due right now').waitFor();

    await tab('Quesmaltorin').click();
    await snap('home');
    expect(await text('[data-testid="level-card"]')).toMatch(/^Level \d+ [\d,]+ XP .* XP to the next orbit$/);
    await page.locator('[data-room-button="vault"]').click();
    expect(await page.locator('.quesmaltorin-rooms').getAttribute('data-room')).toBe('vault');
    await snap('vault');
    for (const room of ['world', 'companion', 'journey', 'insights']) {
      await page.getByRole('button', { name: 'Return to Quesmaltorin home' }).click();
      await page.locator(`[data-room-button="${room}"]`).click();
      await snap(`room-${room}`);
      // The app's own icons are drawn in one way, as line icons and text symbols, never colour emoji.
      expect(await page.locator('.quesmaltorin-rooms').textContent(), room).not.toMatch(/\p{Emoji_Presentation}/u);
    }
    await page.getByRole('button', { name: 'Return to Quesmaltorin home' }).click();
    await page.locator('[data-room-button="world"]').click();
    expect(await page.locator('.biome:disabled svg.sui-line-icon').count()).toBeGreaterThan(0);
    await page.getByRole('button', { name: 'Return to Quesmaltorin home' }).click();
    await page.locator('[data-room-button="vault"]').click();
    discovered = await text('[data-testid="vault-count"]');
    expect(discovered).toMatch(/^[1-9]\d*\/120 forms awakened$/);
  });

  it('shows markup in a card as text', async () => {
    await tab('Dictionary').click();
    const row = page.locator('.dictionary .row', { hasText: 'bold tag' });
    await row.waitFor();
    expect(await row.locator('.german').textContent()).toBe('<b>x</b>');
    expect(await row.locator('.german b').count()).toBe(0);
    expect(await row.locator('.example').textContent()).toBe('a <i>markup</i> sample');
  });

  it('fits every trainer and planner tab into the smallest desktop window without a sideways scroll', async () => {
    const sideways = () =>
      page.evaluate(() =>
        [document.querySelector('.oxu-main')!, ...document.querySelectorAll('.oxu-main *')]
          .filter((e) => e.scrollWidth > e.clientWidth + 1 && /auto|scroll/.test(getComputedStyle(e).overflowX))
          .map((e) => `${e.className} ${e.scrollWidth}>${e.clientWidth}`),
      );
    const plannerTab = (name: string) => page.getByRole('tablist', { name: 'Plorimetvanta sections' }).getByRole('tab', { name });
    await page.setViewportSize({ width: 1024, height: 680 });
    try {
      const places: Array<[string, () => Promise<void>]> = [
        ...['Quesmaltorin', 'Train', 'Dictionary', 'Add', 'Progress', 'Activity'].map((name): [string, () => Promise<void>] => [name, () => tab(name).click()]),
        ['Plorimetvanta', () => page.getByRole('button', { name: /Plorimetvanta/ }).click()],
        ...['Diary', 'Calendar', 'Events', 'Plans'].map((name): [string, () => Promise<void>] => [name, () => plannerTab(name).click()]),
      ];
      const room = (id: string): [string, () => Promise<void>] => [
        `the ${id} room`,
        async () => {
          await tab('Quesmaltorin').click();
          await page.getByRole('button', { name: 'Return to Quesmaltorin home' }).click({ timeout: 1_000 }).catch(() => {});
          await page.locator(`[data-room-button="${id}"]`).click();
        },
      ];
      places.splice(6, 0, ...['vault', 'world', 'companion', 'journey'].map(room));
      for (const [place, open] of places) {
        await open();
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        expect(await sideways(), place).toEqual([]);
        // Button words stay on one line.
        const wrapped = await page.locator('.oxu-main button').evaluateAll((buttons) =>
          buttons
            // The way home stands its arrow over its word on purpose.
            .filter((b) => b.checkVisibility() && b.children.length === 0 && b.textContent!.trim().includes(' ') && !b.matches('[aria-label="Return to Quesmaltorin home"]'))
            .filter((b) => {
              const range = document.createRange();
              range.selectNodeContents(b);
              return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
            })
            .map((b) => b.textContent!.trim()),
        );
        expect(wrapped, place).toEqual([]);
      }
    } finally {
      await page.setViewportSize({ width: 1440, height: 960 });
      await page.getByRole('button', { name: /Quesmaltorin/ }).first().click();
      await tab('Dictionary').click();
    }
  });

  it('finds a card by a word of its example, edits it, deletes two through the selection, and shows the points', async () => {
    await page.getByPlaceholder('Search German, translation, example, or note').fill('Zebrastreifen');
    await expect.poll(() => page.locator('.dictionary .row').count()).toBe(1);
    await page.getByRole('button', { name: 'Edit card' }).click();
    await page.getByPlaceholder('meaning in your language').fill('crossing word');
    await page.getByRole('button', { name: 'Save changes' }).click();
    await page.getByRole('tab', { name: 'Dictionary', selected: true }).waitFor();
    await page.getByPlaceholder('Search German, translation, example, or note').fill('');
    await expect.poll(() => page.locator('.dictionary .row').count()).toBe(10);
    expect(await page.locator('.dictionary .row', { hasText: 'crossing word' }).count()).toBe(1);

    const rows = page.locator('.dictionary .row');
    await rows.nth(0).getByRole('button', { name: 'Select card' }).click();
    await rows.nth(1).getByRole('button', { name: 'Select card' }).click();
    expect(await text('.selection-bar span')).toBe('2 selected');
    await snap('dictionary-selection');
    await page.locator('.selection-bar').getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Delete 2 selected cards?' });
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => rows.count()).toBe(8);
    expect(await page.locator('.selection-bar').count()).toBe(0);

    await tab('Progress').click();
    await snap('progress');
    expect(Number(await text('[data-testid="today-points"]'))).toBeGreaterThan(0);
  });

  it('logs a forced failure of a grade and copies the log', async () => {
    await addCard('Fehler', 'failure');
    await control('POST', '/faults', { method: 'POST', path: '/api/oxu/train/grade', status: 503, body: { error: 'Grading is paused for maintenance.' } });
    await page.getByRole('button', { name: 'Reveal answer' }).click();
    await page.getByRole('button', { name: 'Forgot' }).click();
    const alert = page.locator('.oxu-alert');
    await alert.waitFor();
    expect(await alert.textContent()).toContain('Grading is paused for maintenance.');
    expect(await tab('Activity').textContent()).toContain('1');
    await tab('Activity').click();
    expect(await text('.activity .log li')).toContain('forgot card');
    await page.getByRole('button', { name: 'Copy log' }).click();
    await page.getByRole('button', { name: 'Copied' }).waitFor();
    await snap('activity');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toMatch(/^\[\d{4}-\d\d-\d\dT[\d:.]+Z\] forgot card: Grading is paused for maintenance\.$/);
    await page.getByRole('button', { name: 'Copy log' }).waitFor({ timeout: 5_000 });
    await page.getByRole('button', { name: 'Dismiss error' }).click();
  });

  it('keeps plans, the diary, another day and an event in the planner', async () => {
    await page.getByRole('button', { name: /Plorimetvanta/ }).click();
    await page.getByRole('heading', { name: 'Today’s plan' }).waitFor();
    await page.getByRole('button', { name: 'Add a plan' }).click();
    await page.getByLabel('Plan 1').fill('Buy bread');
    await page.getByRole('button', { name: '＋ Add plan' }).click();
    await page.getByLabel('Plan 2').fill('Call <Ana>');
    await page.getByRole('button', { name: 'Save plans' }).click();
    await page.getByRole('button', { name: 'Save plans', disabled: false }).waitFor();
    await snap('planner-plans');

    const plannerTab = (name: string) => page.getByRole('tablist', { name: 'Plorimetvanta sections' }).getByRole('tab', { name });
    await plannerTab('Diary').click();
    await page.getByRole('button', { name: 'Choose mood' }).click();
    await page.getByRole('button', { name: '😎' }).click();
    await page.getByPlaceholder('What happened today?').fill('A good day');
    await page.getByRole('checkbox', { name: 'Done: Buy bread' }).check();
    await page.getByRole('button', { name: 'Save diary' }).click();
    await page.getByRole('button', { name: 'Save diary', disabled: false }).waitFor();
    await snap('planner-diary');

    // An unsaved edit of today survives a visit to another day.
    await plannerTab('Plans').click();
    await page.getByLabel('Plan 1').fill('Buy bread and milk');
    await plannerTab('Calendar').click();
    await page.locator('#plorimet-calendar-date').fill('2026-01-15');
    await expect.poll(() => text('.shown-date')).toBe('2026-01-15');
    await page.getByRole('button', { name: '＋ Add' }).click();
    await page.getByLabel('Plan 1').fill('Winter walk');
    await page.getByPlaceholder('A note for this day…').fill('Cold and clear');
    await page.getByRole('button', { name: 'Save day' }).click();
    await page.getByRole('button', { name: 'Save day', disabled: false }).waitFor();
    await snap('planner-calendar');
    await plannerTab('Plans').click();
    expect(await page.getByLabel('Plan 1').inputValue()).toBe('Buy bread and milk');
    await page.getByRole('button', { name: 'Save plans' }).click();
    await page.getByRole('button', { name: 'Save plans', disabled: false }).waitFor();

    await plannerTab('Events').click();
    await page.getByPlaceholder('Dentist, trip, call…').fill('Dentist');
    // The day from the planner's own grid, which closes on the pick, and the time typed.
    expect(await page.locator('.event-form input[type="date"], .event-form input[type="datetime-local"]').count()).toBe(0);
    const chooseDay = page.locator('.event-form').getByRole('button', { name: 'Choose day' });
    const grid = page.locator('.event-form').getByRole('dialog', { name: 'Choose a day' });
    await page.locator('#plorimet-event-date').fill('2030-05-03');
    await chooseDay.click();
    await grid.locator('button[data-date="2030-05-04"]').click();
    await grid.waitFor({ state: 'detached' });
    expect(await page.locator('#plorimet-event-date').inputValue()).toBe('2030-05-04');
    expect(await chooseDay.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.getByLabel('Event time').fill('09:3');
    expect(await page.getByRole('button', { name: 'Add event' }).isDisabled()).toBe(true);
    await page.getByLabel('Event time').fill('09:30');
    await page.getByLabel('Reminder').selectOption('60');
    await page.getByRole('button', { name: 'Add event' }).click();
    const card = page.locator('.event', { hasText: 'Dentist' });
    await card.waitFor();
    expect(await card.locator('small').textContent()).toBe('Reminder: 60 min before');
    await card.getByRole('button', { name: 'Edit' }).click();
    await page.getByPlaceholder('Dentist, trip, call…').fill('Dentist visit');
    await page.getByRole('button', { name: 'Save event' }).click();
    await page.locator('.event', { hasText: 'Dentist visit' }).waitFor();
    await page.getByPlaceholder('Dentist, trip, call…').fill('Trip');
    await page.locator('#plorimet-event-date').fill('2031-01-01');
    await page.getByLabel('Event time').fill('08:00');
    await page.getByRole('button', { name: 'Add event' }).click();
    await page.locator('.event', { hasText: 'Trip' }).waitFor();
    await snap('planner-events');
    page.once('dialog', (dialog) => {
      expect(dialog.message()).toBe('Delete this event?');
      void dialog.accept();
    });
    await page.locator('.event', { hasText: 'Trip' }).getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => page.locator('.event').count()).toBe(1);
  });

  it('finds the cards, the planner days and the game again after a reload', async () => {
    await page.reload();
    await page.locator('.app-shell').waitFor({ timeout: 20_000 });
    await openOxu();
    expect(await page.locator('.oxu-rail .due-badge').textContent()).toBe('1');
    await page.locator('[data-room-button="vault"]').click();
    expect(await text('[data-testid="vault-count"]')).toBe(discovered);
    await page.getByRole('button', { name: /Plorimetvanta/ }).click();
    await page.getByRole('heading', { name: 'Today’s plan' }).waitFor();
    expect(await page.getByLabel('Plan 1').inputValue()).toBe('Buy bread and milk');
    expect(await page.getByLabel('Plan 2').inputValue()).toBe('Call <Ana>');
    await page.getByRole('tablist', { name: 'Plorimetvanta sections' }).getByRole('tab', { name: 'Calendar' }).click();
    await page.locator('#plorimet-calendar-date').fill('2026-01-15');
    await expect.poll(() => page.getByLabel('Plan 1').inputValue()).toBe('Winter walk');
  });

  it('gives another user a fresh game, and the first finds theirs again', async () => {
    await signOut();
    await registerOnPage(page, second, password);
    await openOxu();
    await page.locator('[data-room-button="vault"]').click();
    expect(await text('[data-testid="vault-count"]')).toBe('0/120 forms awakened');
    await signOut();
    await signIn(first);
    await openOxu();
    await page.locator('[data-room-button="vault"]').click();
    expect(await text('[data-testid="vault-count"]')).toBe(discovered);
    expect(pageErrors).toEqual([]);
  });

  it('remembers one card up to stage 5 as the service clock moves on; the memory trail then takes one answer and waits', async () => {
    await signOut();
    await registerOnPage(page, third, password);
    await openOxu();
    await addCard('Brücke', 'bridge');
    const remember = async () => {
      await page.getByRole('button', { name: 'Reveal answer' }).click();
      await page.getByRole('button', { name: 'Remember' }).click();
      await page.getByText('Nothing is due right now').waitFor();
    };
    await remember();
    for (const seconds of [600, 3_600, 28_800, 86_400]) {
      await control('POST', '/clock', { advanceSeconds: seconds });
      await page.getByRole('button', { name: 'Check again' }).click();
      await page.getByRole('button', { name: 'Reveal answer' }).waitFor();
      await remember();
    }
    await tab('Dictionary').click();
    await expect.poll(() => text('.dictionary .row .review')).toMatch(/^Stage 5 In \d+d$/);

    await tab('Quesmaltorin').click();
    await page.locator('[data-room-button="journey"]').click();
    expect(await text('[data-testid="trail-status"]')).toBe('Memory gate open');
    expect(await text('[data-testid="trail-word"]')).toBe('Brücke');
    await page.getByRole('button', { name: 'Reveal meaning' }).click();
    await snap('room-journey-open');
    await page.getByRole('button', { name: 'I remembered. Move one step forward' }).click();
    expect(await text('[data-testid="trail-status"]')).toBe('Gate recharging');
    expect(await text('[data-testid="trail-wait"]')).toBe('1h 0m');
    expect(await page.getByRole('button', { name: 'Reveal meaning' }).count()).toBe(0);
    expect(pageErrors).toEqual([]);
  });

  it('saves into a picked day only once it has loaded, keeps each part unsaved across the other saves, and saves an emptied list', async () => {
    const stored = (date: string) =>
      page.evaluate(async (d) => (await fetch(`/api/oxu/plorimet/day?date=${d}`, { credentials: 'include' })).json(), date);
    const plannerTab = (name: string) => page.getByRole('tablist', { name: 'Plorimetvanta sections' }).getByRole('tab', { name });
    const settled = (name: string) => page.getByRole('button', { name, disabled: false }).waitFor();
    const diaryText = page.getByPlaceholder('What happened today?');
    await page.getByRole('button', { name: /Plorimetvanta/ }).click();
    await page.getByRole('heading', { name: 'Today’s plan' }).waitFor();
    const today = await text('.tab-head .oxu-eyebrow');

    await page.getByRole('button', { name: 'Add a plan' }).click();
    await page.getByLabel('Plan 1').fill('Saved plan');
    await page.getByRole('button', { name: 'Save plans' }).click();
    await settled('Save plans');
    await page.getByLabel('Plan 1').fill('Unsaved plan');
    await plannerTab('Diary').click();
    await diaryText.fill('Saved note');
    await page.getByRole('button', { name: 'Save diary' }).click();
    await settled('Save diary');
    await plannerTab('Plans').click();
    expect(await page.getByLabel('Plan 1').inputValue()).toBe('Unsaved plan');
    await plannerTab('Diary').click();
    await diaryText.fill('Unsaved note');
    await plannerTab('Plans').click();
    await page.getByRole('button', { name: 'Save plans' }).click();
    await settled('Save plans');
    await page.getByLabel('Plan 1').fill('Unsaved again');
    await page.getByRole('button', { name: 'Refresh' }).click();
    await settled('Refresh');
    expect(await page.getByLabel('Plan 1').inputValue()).toBe('Unsaved again');
    await plannerTab('Diary').click();
    expect(await diaryText.inputValue()).toBe('Unsaved note');
    let day = await stored(today);
    expect(day.plans.map((p: { text: string }) => p.text)).toEqual(['Unsaved plan']);
    expect(day.diary.text).toBe('Saved note');

    await plannerTab('Plans').click();
    await page.getByRole('button', { name: 'Delete plan' }).click();
    await page.getByRole('button', { name: 'Save plans' }).click();
    await settled('Save plans');
    day = await stored(today);
    expect(day.plans).toEqual([]);
    expect(day.diary.text).toBe('Saved note');

    // A picked day that is still loading, then one whose load fails: nothing is saved into either.
    await plannerTab('Calendar').click();
    await service.addFault({ method: 'GET', path: '/api/oxu/plorimet/day', stallBeforeStatusMs: 1_500 });
    await page.locator('#plorimet-calendar-date').fill('2026-02-01');
    expect(await text('.shown-date')).toBe('Loading…');
    expect(await page.getByRole('button', { name: 'Save day' }).isDisabled()).toBe(true);
    await expect.poll(() => text('.shown-date'), { timeout: 10_000 }).toBe('2026-02-01');
    await page.getByPlaceholder('A note for this day…').fill('February note');
    await page.getByRole('button', { name: 'Save day' }).click();
    await settled('Save day');
    await service.addFault({ method: 'GET', path: '/api/oxu/plorimet/day', status: 500, body: { error: 'The planner is resting.' } });
    await page.locator('#plorimet-calendar-date').fill('2026-02-02');
    await page.getByText('The planner is resting.').waitFor();
    expect(await page.getByRole('button', { name: 'Save day' }).isDisabled()).toBe(true);
    await service.clearFaults();
    expect((await stored('2026-02-01')).diary.text).toBe('February note');
    expect(await stored('2026-02-02')).toMatchObject({ diary: { text: '' }, plans: [] });
    day = await stored(today);
    expect(day.diary.text).toBe('Saved note');
    expect(pageErrors).toEqual([]);
  });

  it('puts the focus in a new plan row, shows edits as unsaved until a save, and confirms each save in a sentence', async () => {
    const plannerTab = (name: string) => page.getByRole('tablist', { name: 'Plorimetvanta sections' }).getByRole('tab', { name });
    const saveState = () => text('[data-testid="save-state"]');
    const savedNote = () => text('[data-testid="saved-note"]');
    const rows = () => page.locator('.planner .plan-row').count();
    await page.getByRole('button', { name: /Plorimetvanta/ }).click();
    await plannerTab('Plans').click();
    await page.getByRole('heading', { name: 'Today’s plan' }).waitFor();
    // The day the last test could not load is still reported; once dismissed, the diary note it
    // left unsaved shows, until the diary is saved.
    expect(await saveState()).toBe('Needs attention');
    await page.getByRole('button', { name: 'Dismiss error' }).click();
    expect(await saveState()).toBe('Unsaved changes');
    await plannerTab('Diary').click();
    expect(await page.getByPlaceholder('What happened today?').inputValue()).toBe('Unsaved note');
    await page.getByRole('button', { name: 'Save diary' }).click();
    await expect.poll(saveState).toBe('Synced');
    await plannerTab('Plans').click();

    // Each tab: how a change is made there, its save button and the sentence that confirms it.
    const cases: Array<[string, string | null, () => Promise<void>, string, string]> = [
      ['Plans', '＋ Add plan', () => page.keyboard.type('Walk the dog'), 'Save plans', 'Plans saved.'],
      ['Diary', null, () => page.getByPlaceholder('What happened today?').fill('Quiet evening'), 'Save diary', 'Diary saved.'],
      ['Calendar', '＋ Add', () => page.keyboard.type('Water the plants'), 'Save day', 'Day saved.'],
    ];
    for (const [name, add, change, save, sentence] of cases) {
      await plannerTab(name).click();
      if (name === 'Calendar') await expect.poll(() => text('.shown-date')).toMatch(/^\d{4}-\d\d-\d\d$/);
      if (add) {
        const before = await rows();
        await page.getByRole('button', { name: add, exact: true }).click();
        const focused = await page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.getAttribute('aria-label'));
        expect(focused, name).toBe(`Plan ${before + 1}`);
        await change();
        expect(await rows(), `${name}: typing with spaces adds no rows`).toBe(before + 1);
        expect(await page.getByLabel(`Plan ${before + 1}`).inputValue()).toMatch(/^(Walk the dog|Water the plants)$/);
      } else {
        await change();
      }
      expect(await saveState(), name).toBe('Unsaved changes');
      expect(await savedNote(), name).toBe('');
      await snap(`planner-unsaved-${name.toLowerCase()}`);
      await page.getByRole('button', { name: save }).click();
      await expect.poll(savedNote).toBe(sentence);
      expect(await saveState(), name).toBe('Synced');
      expect(await page.getByRole('status').filter({ hasText: sentence }).count()).toBe(1);
      await snap(`planner-saved-${name.toLowerCase()}`);
    }
    // A new edit after a save takes the confirmation back.
    await page.getByPlaceholder('A note for this day…').fill('Changed again');
    expect(await savedNote()).toBe('');
    expect(await saveState()).toBe('Unsaved changes');
    expect(pageErrors).toEqual([]);
  });

  it('picks a calendar day from its own grid by keys and by pointer, closing it each time and giving the focus back', async () => {
    await page.getByRole('tablist', { name: 'Plorimetvanta sections' }).getByRole('tab', { name: 'Calendar' }).click();
    const field = page.locator('#plorimet-calendar-date');
    await field.fill('2026-03-10');
    await expect.poll(() => text('.shown-date')).toBe('2026-03-10');
    const chooser = page.getByRole('button', { name: 'Choose day' });
    const grid = page.getByRole('dialog', { name: 'Choose a day' });
    const keys = (...names: string[]) => async () => {
      for (const name of names) await page.keyboard.press(name);
    };
    const cases: Array<[string, () => Promise<void>, string | null]> = [
      ['a day on and Enter', keys('ArrowRight', 'Enter'), '2026-03-11'],
      ['a week down, a month on and Space', keys('ArrowDown', 'PageDown', 'Space'), '2026-04-18'],
      ['a press on a day', () => grid.locator('button[data-date="2026-04-02"]').click(), '2026-04-02'],
      ['Escape after moving', keys('ArrowLeft', 'Escape'), null],
      ['a press outside', () => page.getByRole('heading', { name: 'Calendar' }).click(), null],
      ['Tab past the grid', keys('Tab'), null],
    ];
    const leaveFocusElsewhere = new Set(['a press outside', 'Tab past the grid']);
    for (const [how, act, picked] of cases) {
      const before = await field.inputValue();
      await chooser.click();
      await grid.waitFor();
      expect(await page.evaluate(() => document.activeElement?.getAttribute('data-date')), how).toBe(before);
      if (how === 'a press on a day') await snap('planner-day-picker');
      await act();
      await grid.waitFor({ state: 'detached' });
      if (!leaveFocusElsewhere.has(how)) expect(await chooser.evaluate((el) => el === document.activeElement), how).toBe(true);
      expect(await field.inputValue(), how).toBe(picked ?? before);
      await expect.poll(() => text('.shown-date')).toBe(picked ?? before);
    }
    expect(pageErrors).toEqual([]);
  });
});
