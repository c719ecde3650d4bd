// Every dialog of the app, in the browser form, in headless Chromium, against the real account
// service and two real nodes, used from the keyboard: opening one puts the focus inside it, Tab and
// Shift+Tab go round its shown controls and never leave it, and closing it (Escape, its close
// button, or a confirmation) gives the focus back to the control that opened it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { accountServiceBinary, registerDesktopAccount, registerOnPage, type AccountService } from './accountService';
import { sectionOpener, startAppRig, stopAppRig, type AppRig } from './appRig';
import { nodeServiceBinary } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const suffix = Date.now().toString(36).slice(-6);
const owner = `keys_${suffix}`;
const member = `member_${suffix}`;
const password = 'keyboard secret';

let rig: AppRig | undefined;
let account: AccountService;
let page: Page;
let pageErrors: string[] = [];

const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;

const section = sectionOpener(() => page);
const femrila = async () => {
  await page.getByRole('button', { name: 'Open application settings' }).click();
  await page.waitForFunction(() => document.title === 'Femrila · Trelvo');
};
const oxuTab = (name: string) => page.getByRole('tablist', { name: 'Quesmaltorin sections' }).getByRole('tab', { name });
const memberRow = () => page.locator('tr', { hasText: member });
/** Wostan with the member's row shown, where its three account dialogs open from. */
const wostanMembers = async () => {
  await section('wostan', 'Wostan')();
  await memberRow().waitFor();
};

// The stops Tab can reach in the dialog, worked out here the way a browser does and not by the
// app's own rule: enabled, shown, not taken out of the tab order, one radio button a group.
const stops = (dialog: Locator) =>
  dialog.evaluate((root) => {
    const seen = new Set<string>();
    return [...root.querySelectorAll<HTMLElement>('a[href], button, input, textarea, select, [tabindex]')]
      .filter((el) => {
        if ((el as HTMLButtonElement).disabled || el.tabIndex < 0 || !el.checkVisibility({ visibilityProperty: true })) return false;
        if (el.closest('[inert]')) return false;
        if (el instanceof HTMLInputElement && el.type === 'radio' && el.name) {
          const group = [...root.querySelectorAll<HTMLInputElement>(`input[type=radio][name="${CSS.escape(el.name)}"]`)];
          const stop = group.find((r) => r.checked) ?? group[0];
          if (stop !== el || seen.has(el.name)) return false;
          seen.add(el.name);
        }
        return true;
      })
      .map((el) => {
        el.dataset.keysStop ??= String(Math.random()).slice(2);
        return el.dataset.keysStop;
      });
  });
const focusIn = (dialog: Locator) => dialog.evaluate((root) => root.contains(document.activeElement));
const focusedStop = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.keysStop ?? null);
const focusDescription = () =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el ? `${el.tagName.toLowerCase()} ${el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 40) ?? ''}` : 'nothing';
  });
const isFocused = (locator: Locator) => locator.evaluate((el) => el === document.activeElement);

interface DialogCase {
  /** The dialog's accessible name. */
  name: string;
  role?: 'dialog' | 'alertdialog';
  /** Brings the screen the dialog opens from. */
  open: () => Promise<void>;
  /** The control that opens it, and that has the focus back after it closes. */
  trigger: () => Locator;
  /** The close control in the dialog's own frame (not Cancel). */
  close: (dialog: Locator) => Locator;
  /** How the trigger opens the dialog, when not by a click. */
  show?: (trigger: Locator) => Promise<void>;
  /** After the dialog has closed, to leave the page as the next case wants it. */
  after?: () => Promise<void>;
}

// Selto's panel dialogs need an open workspace, its create-workspace dialog one that is not.
const seltoWorkspace = async () => {
  await section('selto', 'Selto')();
  const newPanel = page.getByRole('button', { name: 'New Panel', exact: true });
  if (await newPanel.isVisible()) return;
  const file = page.getByRole('button', { name: /Keys\.qxw/ }).first();
  if ((await file.count()) > 0) await file.click();
  else {
    await page.getByRole('button', { name: /^Create Workspace$/ }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Create workspace' });
    await dialog.getByLabel('Workspace name').fill('Keys');
    await dialog.getByRole('button', { name: 'Create workspace' }).click();
    await dialog.waitFor({ state: 'detached' });
  }
  await newPanel.waitFor();
};
const seltoPanel = async () => {
  await seltoWorkspace();
  if ((await page.locator('.canvas-viewport .canvas-card').count()) > 0) return;
  await page.getByRole('button', { name: 'New Panel', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Create panel' });
  await dialog.getByLabel('Panel title').fill('Questions');
  await dialog.getByRole('button', { name: 'Create panel' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('.canvas-viewport .canvas-card').first().waitFor();
};
const seltoLibrary = async () => {
  await page.getByRole('button', { name: /^back/i }).first().click();
  await page.getByRole('button', { name: /^Create Workspace$/ }).first().waitFor();
};

const frameClose = (dialog: Locator) => dialog.locator('.dialog-close');

const CASES: DialogCase[] = [
  {
    name: 'Change username',
    open: femrila,
    trigger: () => page.getByRole('button', { name: 'Change username' }),
    close: frameClose,
  },
  {
    name: 'Change password',
    open: femrila,
    trigger: () => page.locator('.account-card, .settings-page').getByRole('button', { name: 'Change password' }).first(),
    close: frameClose,
  },
  {
    name: 'Edit profile',
    open: section('sefa', 'Sefa'),
    trigger: () => page.getByRole('button', { name: 'Edit profile' }),
    close: frameClose,
  },
  {
    name: 'Ban account',
    open: wostanMembers,
    trigger: () => memberRow().getByRole('button', { name: 'Ban', exact: true }),
    close: frameClose,
  },
  {
    name: 'Reset sign-in seed',
    open: wostanMembers,
    trigger: () => memberRow().getByRole('button', { name: 'Reset seed' }),
    close: frameClose,
  },
  {
    name: 'Erase account',
    open: wostanMembers,
    trigger: () => memberRow().getByRole('button', { name: 'Erase' }),
    close: frameClose,
  },
  {
    name: 'Create a post',
    open: section('pirn', 'Pirn'),
    trigger: () => page.getByRole('button', { name: 'Create a post' }),
    close: frameClose,
  },
  {
    name: 'Post storage',
    open: async () => {
      await section('pirn', 'Pirn')();
      await page.getByRole('button', { name: 'Create a post' }).click();
      await page.getByRole('dialog', { name: 'Create a post' }).waitFor();
    },
    trigger: () => page.getByRole('button', { name: /^Choose storage Dovn, currently/ }),
    close: frameClose,
    after: async () => {
      // The composer it opened from is still there and still holds the keys.
      const composer = page.getByRole('dialog', { name: 'Create a post' });
      expect(await focusIn(composer)).toBe(true);
      await page.keyboard.press('Escape');
      await composer.waitFor({ state: 'detached' });
    },
  },
  {
    name: 'Message cloud',
    open: section('morv', 'Morv'),
    trigger: () => page.getByTestId('morv-storage-button'),
    close: frameClose,
  },
  {
    name: 'Move all content',
    open: async () => {
      await section('dovn', 'Dovn')();
      await page.getByRole('button', { name: 'Move content…' }).and(page.locator(':enabled')).waitFor({ timeout: 30_000 });
    },
    trigger: () => page.getByRole('button', { name: 'Move content…' }),
    close: (dialog) => dialog.getByRole('button', { name: 'Close', exact: true }),
  },
  {
    name: 'Create workspace',
    open: section('selto', 'Selto'),
    trigger: () => page.getByRole('button', { name: /^Create Workspace$/ }).first(),
    close: frameClose,
  },
  {
    name: 'Create panel',
    open: seltoWorkspace,
    trigger: () => page.getByRole('button', { name: 'New Panel', exact: true }),
    close: frameClose,
    after: seltoLibrary,
  },
  {
    name: 'Rename panel',
    open: seltoPanel,
    trigger: () => page.getByRole('tree', { name: 'Contents in this workspace' }).getByRole('button', { name: 'Focus Questions on canvas' }),
    show: async (trigger) => {
      await trigger.click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Rename Panel' }).click();
    },
    close: frameClose,
    after: seltoLibrary,
  },
  {
    name: 'Delete Tisch?',
    role: 'alertdialog',
    open: async () => {
      await section('oxu', 'Oxu')();
      await oxuTab('Dictionary').click();
      await page.locator('.dictionary .row').first().waitFor();
    },
    trigger: () => page.locator('.dictionary .row').first().getByRole('button', { name: 'Delete card' }),
    close: (dialog) => dialog.getByRole('button', { name: 'Cancel' }),
  },
];

// Tab and Shift+Tab, each once round the dialog and a little more, never leave it and reach every stop.
async function keepsTabInside(dialog: Locator, name: string) {
  const reachable = await stops(dialog);
  expect(reachable.length, `${name}: stops`).toBeGreaterThan(0);
  for (const shift of [false, true]) {
    const visited = new Set<string>();
    for (let i = 0; i < reachable.length + 2; i += 1) {
      await page.keyboard.press(shift ? 'Shift+Tab' : 'Tab');
      expect(await focusIn(dialog), `${name}: ${shift ? 'Shift+Tab' : 'Tab'} ${i + 1} left the dialog for ${await focusDescription()}`).toBe(true);
      const at = await focusedStop();
      if (at) visited.add(at);
    }
    expect([...reachable].filter((s) => !visited.has(s)), `${name}: stops never reached`).toEqual([]);
  }
}

async function openDialog(c: DialogCase): Promise<Locator> {
  await c.open();
  const trigger = c.trigger();
  await trigger.and(page.locator(':enabled')).waitFor();
  await (c.show ?? ((t) => t.click()))(trigger);
  const dialog = page.getByRole(c.role ?? 'dialog', { name: c.name, exact: true });
  await dialog.waitFor();
  return dialog;
}

describe.skipIf(missing(serviceMissing(accountServiceBinary())) || missing(nodeServiceMissing(nodeServiceBinary())))(
  'every dialog from the keyboard',
  () => {
    beforeAll(async () => {
      rig = await startAppRig({ webPrefix: 'trelvo-dialog-keys-web-', nodeNames: ['Alpha Dovn', 'Beta Dovn'], viewport: { width: 1440, height: 960 }, timeoutMs: 15_000 });
      ({ account, page, pageErrors } = rig);
      await registerOnPage(page, owner, password);
      await account.control('POST', '/users/role', { username: owner, role: 'superadmin' });
      await registerDesktopAccount(account, member);
      await page.reload();
      await page.locator('.app-shell').waitFor({ timeout: 20_000 });
      // A card for the dictionary's delete dialog.
      await section('oxu', 'Oxu')();
      await oxuTab('Add').click();
      await page.getByPlaceholder('zum Beispiel').fill('Tisch');
      await page.getByPlaceholder('meaning in your language').fill('table');
      await page.getByRole('button', { name: 'Add to training' }).click();
      await page.getByRole('tab', { name: 'Train', selected: true }).waitFor();
    }, 240_000);

    afterAll(() => stopAppRig(rig));

    it.each(CASES)('$name: takes the focus, keeps Tab and Shift+Tab inside, and gives the focus back on Escape', async (c) => {
      const dialog = await openDialog(c);
      await expect.poll(() => focusIn(dialog), { message: `${c.name}: focus on open` }).toBe(true);
      if (shotsDir) await page.screenshot({ path: `${shotsDir}/dialog-${c.name.replace(/\W+/g, '-').toLowerCase()}.png` });
      await keepsTabInside(dialog, c.name);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await expect.poll(() => isFocused(c.trigger()), { message: `${c.name}: focus after Escape is on ${await focusDescription()}` }).toBe(true);
      await c.after?.();
    });

    it.each(CASES)('$name: gives the focus back after its close control', async (c) => {
      const dialog = await openDialog(c);
      await c.close(dialog).click();
      await dialog.waitFor({ state: 'detached' });
      await expect.poll(() => isFocused(c.trigger()), { message: `${c.name}: focus after close` }).toBe(true);
      await c.after?.();
    });

    it('the ban dialog gives the focus to the row it changed once the ban went through', async () => {
      const dialog = await openDialog(CASES.find((c) => c.name === 'Ban account')!);
      await dialog.getByRole('button', { name: 'Ban user' }).click();
      await dialog.waitFor({ state: 'detached' });
      await memberRow().getByText('Banned').waitFor();
      await expect.poll(() => isFocused(memberRow().getByRole('button', { name: 'Unban' }))).toBe(true);
      await memberRow().getByRole('button', { name: 'Unban' }).click();
      await memberRow().getByRole('button', { name: 'Ban', exact: true }).waitFor();
    });

    it('the first learning pulse reward, which opens by itself, keeps the keys and gives the focus to the open tab', async () => {
      await section('oxu', 'Oxu')();
      // Nine more cards beside the first, each remembered: the tenth answer is the first pulse.
      for (let i = 2; i <= 10; i += 1) {
        await oxuTab('Add').click();
        await page.getByPlaceholder('zum Beispiel').fill(`Wort${i}`);
        await page.getByPlaceholder('meaning in your language').fill(`word ${i}`);
        await page.getByRole('button', { name: 'Add to training' }).click();
        await page.getByRole('tab', { name: 'Train', selected: true }).waitFor();
      }
      const reward = page.getByRole('dialog', { name: 'Ten words remembered' });
      for (let i = 1; i <= 10; i += 1) {
        await page.getByRole('button', { name: 'Reveal answer' }).click();
        await page.getByRole('button', { name: 'Remember' }).click();
        if (i < 10) await expect.poll(() => page.getByRole('button', { name: 'Reveal answer' }).count()).toBe(1);
      }
      await reward.waitFor();
      await expect.poll(() => focusIn(reward)).toBe(true);
      await keepsTabInside(reward, 'reward');
      await page.keyboard.press('Escape');
      await reward.waitFor({ state: 'detached' });
      await expect.poll(() => isFocused(page.getByRole('tab', { name: 'Train', selected: true }))).toBe(true);
    });

    it('left no page error', () => {
      expect(pageErrors).toEqual([]);
    });
  },
);
