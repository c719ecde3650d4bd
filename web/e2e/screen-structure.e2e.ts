// What assistive technology meets on every screen of the app, in the browser form, in headless
// Chromium, against the real account service and two real nodes, in both themes: a level-1 heading
// and one main landmark, controls whose accessible name holds the text they show, and no control
// inside another. Then the page's own tooltip, which goes with its element.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { accountServiceBinary, registerDesktopAccount, registerOnPage, type AccountService } from './accountService';
import { sectionOpener, startAppRig, stopAppRig, type AppRig } from './appRig';
import { nodeServiceBinary } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const suffix = Date.now().toString(36).slice(-6);
const owner = `shape_${suffix}`;
const password = 'structure secret';

let rig: AppRig | undefined;
let account: AccountService;
let page: Page;
let pageErrors: string[] = [];
const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;

const section = sectionOpener(() => page);

interface Findings {
  h1: string[];
  mains: string[];
  /** Controls whose accessible name leaves out the text they show: "shown → name". */
  misnamed: string[];
  /** Controls inside another control: "inner in outer". */
  nested: string[];
}

// Read from the page as a screen reader would see it: only what is shown and not hidden from
// assistive technology counts.
const findings = () =>
  page.evaluate((): Findings => {
    const shown = (el: Element) =>
      el.checkVisibility({ visibilityProperty: true, opacityProperty: false }) && !el.closest('[aria-hidden="true"], [inert]');
    const squash = (text: string) => text.replace(/\s+/g, ' ').trim().toLowerCase();
    // Names are compared on their words: "Vault. 0/120 artifacts" holds the shown "Vault 0/120 artifacts".
    const words = (text: string) => squash(text.replace(/[^\p{L}\p{N}]+/gu, ' '));
    const describe = (el: Element) =>
      `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/)[0] : ''} "${squash(el.textContent ?? '').slice(0, 30)}"`;
    // The text a control draws, leaving out parts hidden from assistive technology.
    const drawnText = (el: Element): string => {
      let text = '';
      for (const node of el.childNodes) {
        if (node.nodeType === Node.TEXT_NODE) text += node.textContent;
        else if (node instanceof Element && node.getAttribute('aria-hidden') !== 'true' && node.checkVisibility()) text += ' ' + drawnText(node) + ' ';
      }
      return text;
    };
    const nameOf = (el: Element): string | null => {
      const labelledby = el.getAttribute('aria-labelledby');
      if (labelledby) return labelledby.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ');
      return el.getAttribute('aria-label');
    };
    const CONTROLS =
      'button, a[href], input:not([type=hidden]), select, textarea, summary, [role=button], [role=link], [role=tab], [role=menuitem], [role=checkbox], [role=radio], [role=switch], [role=option], [contenteditable="true"], [tabindex]:not([tabindex="-1"])';
    const controls = [...document.querySelectorAll(CONTROLS)].filter(shown);
    // Controls named from their content: what they show is their label. A field or a group shows
    // a value or parts of its own instead.
    const LABELLED_BY_CONTENT =
      'button, a[href], summary, [role=button], [role=link], [role=tab], [role=menuitem], [role=checkbox], [role=radio], [role=switch], [role=option]';
    const misnamed: string[] = [];
    for (const el of controls.filter((c) => c.matches(LABELLED_BY_CONTENT))) {
      const name = nameOf(el);
      if (name === null) continue;
      const text = squash(drawnText(el));
      // Words only: a drawn × or ↻ is an icon, and a label's own name already reads it.
      if (!/\p{L}{2,}/u.test(text)) continue;
      if (!words(name).includes(words(text))) misnamed.push(`${describe(el)} → "${name}"`);
    }
    // A control whose content is presentational to assistive technology holds no other control.
    const WHOLE =
      'button, a[href], summary, input, select, textarea, [role=button], [role=link], [role=tab], [role=menuitem], [role=menuitemcheckbox], [role=menuitemradio], [role=checkbox], [role=radio], [role=switch], [role=option], [role=img]';
    const nested: string[] = [];
    for (const el of controls) {
      const outer = el.parentElement?.closest(WHOLE);
      if (outer && shown(outer)) nested.push(`${describe(el)} in ${describe(outer)}`);
    }
    return {
      h1: [...document.querySelectorAll('h1, [role=heading][aria-level="1"]')].filter((el) => !el.closest('[aria-hidden="true"], [inert]') && el.checkVisibility() !== false).map((el) => squash(el.textContent ?? '')),
      mains: [...document.querySelectorAll('main, [role=main]')].filter(shown).map(describe),
      misnamed,
      nested,
    };
  });

// One look at everything a screen gets wrong.
const verdict = (seen: Findings) => ({ h1: seen.h1.length > 0, mains: seen.mains.length, misnamed: seen.misnamed, nested: seen.nested });
const SOUND = { h1: true, mains: 1, misnamed: [], nested: [] };

interface ScreenCase {
  name: string;
  open: () => Promise<void>;
}

const SCREENS: ScreenCase[] = [
  { name: 'Pirn', open: section('pirn', 'Pirn') },
  { name: 'Dovn', open: section('dovn', 'Dovn') },
  {
    name: 'Selto canvas',
    open: async () => {
      await section('selto', 'Selto')();
      await page.locator('.canvas-viewport .canvas-card').first().waitFor();
    },
  },
  {
    name: 'Selto text being written',
    open: async () => {
      await section('selto', 'Selto')();
      if ((await page.locator('.canvas-text-block').count()) === 0) {
        await page.getByRole('button', { name: 'Text tool' }).click();
        const box = (await page.locator('.canvas-viewport').boundingBox())!;
        await page.mouse.click(box.x + box.width / 2, box.y + box.height - 60);
        await page.locator('.canvas-text-block--editing').waitFor();
        await page.keyboard.type('A note');
      } else {
        await page.locator('.canvas-text-block').first().dblclick();
        await page.locator('.canvas-text-block--editing').waitFor();
      }
    },
  },
  {
    name: 'Selto text selected',
    open: async () => {
      await section('selto', 'Selto')();
      if ((await page.locator('.canvas-text-block--editing').count()) > 0) await page.keyboard.press('Escape');
      await page.locator('.canvas-text-block--editing').waitFor({ state: 'detached' });
      if (!(await page.locator('.canvas-text-block--selected').count())) await page.locator('.canvas-text-block').first().click();
      await page.locator('.canvas-text-resize').waitFor();
    },
  },
  { name: 'Oxu Quesmaltorin', open: async () => (await section('oxu', 'Oxu')(), await page.getByRole('tab', { name: 'Quesmaltorin' }).click()) },
  { name: 'Oxu training', open: async () => (await section('oxu', 'Oxu')(), await page.getByRole('tab', { name: 'Train' }).click()) },
  { name: 'Oxu dictionary', open: async () => (await section('oxu', 'Oxu')(), await page.getByRole('tab', { name: 'Dictionary' }).click()) },
  {
    name: 'Oxu planner',
    open: async () => {
      await section('oxu', 'Oxu')();
      await page.getByRole('button', { name: /Plorimetvanta/ }).click();
      await page.getByRole('tablist', { name: 'Plorimetvanta sections' }).waitFor();
    },
  },
  { name: 'Vurma', open: section('vurma', 'Vurma') },
  { name: 'Morv', open: section('morv', 'Morv') },
  { name: 'Wostan', open: async () => (await section('wostan', 'Wostan')(), await page.locator('.wostan-table').waitFor()) },
  { name: 'Sefa', open: section('sefa', 'Sefa') },
  { name: 'Femrila', open: section('femrila', 'Femrila') },
];

describe.skipIf(missing(serviceMissing(accountServiceBinary())) || missing(nodeServiceMissing(nodeServiceBinary())))('the structure of every screen', () => {
  beforeAll(async () => {
    rig = await startAppRig({ webPrefix: 'trelvo-structure-web-', nodeNames: ['Alpha Dovn', 'Beta Dovn'], viewport: { width: 1440, height: 960 }, timeoutMs: 15_000 });
    ({ account, page, pageErrors } = rig);
  }, 180_000);

  afterAll(() => stopAppRig(rig));

  it.each([
    { name: 'sign-in', tab: 'Log in' },
    { name: 'register', tab: 'Register' },
  ])('the $name screen has its level-1 heading, one main landmark and controls named by their text', async ({ tab }) => {
    await page.locator('.auth-card form').waitFor();
    await page.getByRole('tab', { name: tab }).click();
    const seen = await findings();
    if (shotsDir) await page.screenshot({ path: `${shotsDir}/structure-${tab.replace(/\W+/g, '-').toLowerCase()}.png` });
    expect(verdict(seen)).toEqual(SOUND);
  });

  describe('signed in', () => {
    beforeAll(async () => {
      await registerOnPage(page, owner, password);
      await account.control('POST', '/users/role', { username: owner, role: 'superadmin' });
      await page.reload();
      await page.locator('.app-shell').waitFor({ timeout: 20_000 });
      // A workspace with one panel on the canvas.
      await section('selto', 'Selto')();
      await page.getByRole('button', { name: /^Create Workspace$/ }).first().click();
      await page.getByRole('dialog', { name: 'Create workspace' }).getByLabel('Workspace name').fill('Structure');
      await page.getByRole('dialog', { name: 'Create workspace' }).getByRole('button', { name: 'Create workspace' }).click();
      await page.locator('.canvas-viewport').waitFor();
      await page.getByRole('button', { name: 'New Panel', exact: true }).click();
      await page.getByRole('dialog', { name: 'Create panel' }).getByLabel('Panel title').fill('Questions');
      await page.getByRole('dialog', { name: 'Create panel' }).getByRole('button', { name: 'Create panel' }).click();
      await page.locator('.canvas-viewport .canvas-card').first().waitFor();
    }, 120_000);

    for (const theme of ['light', 'dark'] as const) {
      it.each(SCREENS)(`$name (${theme}): an h1, one main landmark, names that hold the shown text, no control in a control`, async (screen) => {
        await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
        await screen.open();
        const seen = await findings();
        if (shotsDir) await page.screenshot({ path: `${shotsDir}/structure-${screen.name.replace(/\W+/g, '-').toLowerCase()}-${theme}.png` });
        expect(verdict(seen), screen.name).toEqual(SOUND);
      });
    }

    it("shows a title in the page's own tooltip, gone when the screen changes or a dialog covers its element", async () => {
      await registerDesktopAccount(account, `member_${suffix}`);
      await section('wostan', 'Wostan')();
      const refresh = page.locator('.wostan button[aria-label="Refresh users"]');
      const tooltip = page.locator('.app-tooltip');
      const memberRow = page.locator('tr', { hasText: `member_${suffix}` });
      const hoverRefresh = async () => {
        await refresh.click();
        await memberRow.waitFor();
        // The button is disabled while the list loads, and a disabled button gets no pointer events:
        // the hover waits until the reload is over.
        await expect.poll(() => refresh.isEnabled()).toBe(true);
        await page.mouse.move(0, 0);
        await refresh.hover();
        // A tooltip goes at any scroll or focus change of the window, and the next move over the
        // element brings it back, as a hand on the pointer would: nudge within the button until it shows.
        const at = (await refresh.boundingBox())!;
        for (let nudge = 0; !(await tooltip.isVisible()); nudge += 1) {
          if (nudge === 10) break;
          await page.mouse.move(at.x + at.width / 2 + (nudge % 2 ? 1 : -1), at.y + at.height / 2);
          await tooltip.waitFor({ timeout: 1_500 }).catch(() => {});
        }
        await tooltip.waitFor();
        expect(await tooltip.textContent()).toBe('Refresh users');
        if (shotsDir) await page.screenshot({ path: `${shotsDir}/structure-tooltip.png` });
        // The engine has no title to draw a tooltip of its own from.
        expect(await refresh.getAttribute('title')).toBeNull();
      };
      // How the element is covered or goes, whether it stays in the page, and how to come back.
      const cases: Array<[string, () => Promise<void>, boolean, () => Promise<void>]> = [
        [
          'the screen changes under a still pointer',
          () => page.evaluate(() => (document.querySelector('label[for="trelvo-section-pirn"]') as HTMLElement).click()),
          false,
          () => section('wostan', 'Wostan')(),
        ],
        [
          'a dialog opens over it',
          async () => {
            await memberRow.getByRole('button', { name: 'Reset seed' }).evaluate((el: HTMLElement) => el.click());
            await page.getByRole('dialog', { name: 'Reset sign-in seed' }).waitFor();
          },
          true,
          async () => {
            await page.keyboard.press('Escape');
            await page.getByRole('dialog').waitFor({ state: 'detached' });
          },
        ],
      ];
      for (const [how, act, kept, undo] of cases) {
        await hoverRefresh();
        await act();
        await tooltip.waitFor({ state: 'hidden' });
        // An element that stays has its title back.
        expect(await refresh.evaluateAll((els) => els.map((el) => el.getAttribute('title'))), how).toEqual(kept ? ['Refresh users'] : []);
        await undo();
      }
    });

    it('left no page error', () => {
      expect(pageErrors).toEqual([]);
    });
  });
});
