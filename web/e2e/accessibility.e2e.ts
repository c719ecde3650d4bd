// The accessibility check of the whole app in the browser form, in headless Chromium, against the
// real account service and two real node instances: every screen and dialog of every section, and
// the sign-in and register screens, audited by axe-core (WCAG 2.1 A and AA, and best practices) in
// the light and the dark theme, the same screen state under each. A serious or critical violation
// fails its screen, listed by theme, rule, element and what is wrong. The screens run in order,
// each opened from where the one before left the app, on data the earlier ones made (a post, a
// workspace with a panel, a card, a space, a conversation).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import type { AxeResults } from 'axe-core';
import { accountServiceBinary, registerDesktopAccount, type AccountService } from './accountService';
import { startAppRig, stopAppRig, type AppRig } from './appRig';
import { nodeServiceBinary, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';
import { openChatBySearch, openMorv, send } from './fixtures/morvSteps.mjs';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const AXE_SCRIPT = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];
const THEMES = ['light', 'dark'] as const;
type Theme = (typeof THEMES)[number];

const suffix = Date.now().toString(36).slice(-6);
const userName = `axe_${suffix}`;
const friendName = `axf_${suffix}`;
const password = 'audit secret';
// Long enough for the feed to cut it and offer the whole post.
const LONG_POST = ['An audited morning', ...Array.from({ length: 11 }, (_, i) => `Line ${i + 2} of a long story`)].join('\n');
const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;

interface Finding {
  rule: string;
  impact: string;
  target: string;
  summary: string;
}

// Motion is frozen for the audit: a colour read halfway through a fade would be neither theme's.
const STILL = '*, *::before, *::after { transition: none !important; animation: none !important; caret-color: auto !important; }';

async function audit(page: Page): Promise<Finding[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE_SCRIPT });
  const results = await page.evaluate(async (tags) => {
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<AxeResults> } }).axe;
    return axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
  }, TAGS);
  return results.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) =>
      v.nodes.map((n) => ({
        rule: v.id,
        impact: v.impact!,
        target: n.target.map(String).join(' '),
        summary: (n.failureSummary ?? v.help).replace(/\s+/g, ' ').replace(/^Fix (any|all) of the following: /, ''),
      })),
    );
}

async function inTheme(page: Page, theme: Theme) {
  await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
}

const readable = (findings: Array<Finding & { theme: Theme }>) =>
  findings.map((f) => `[${f.theme}] ${f.rule} (${f.impact}) at ${f.target}: ${f.summary}`).join('\n');

describe.skipIf(skip)('accessibility of every screen in both themes', () => {
  let account: AccountService;
  let rig: AppRig | undefined;
  let nodes: NodeService[] = [];
  let page: Page;
  let pageErrors: string[] = [];

  const section = async (id: string, title: string) => {
    await page.locator(`label[for="${id}"]`).click();
    await page.waitForFunction((t) => document.title === `${t} · Trelvo`, title);
  };
  const button = (name: string | RegExp) => page.getByRole('button', { name, exact: typeof name === 'string' }).first();
  const oxuTab = (name: string) => page.getByRole('tablist', { name: 'Quesmaltorin sections' }).getByRole('tab', { name });
  const dialog = (name: string | RegExp) => page.getByRole('dialog', { name });
  const cancel = async (name: string | RegExp) => {
    await dialog(name).getByRole('button', { name: 'Cancel', exact: true }).click();
    await dialog(name).waitFor({ state: 'detached' });
  };

  // Each screen opens from where the one before it left the app; `close` leaves it for the next.
  interface Screen {
    name: string;
    open: () => Promise<unknown>;
    close?: () => Promise<unknown>;
  }
  const screens: Screen[] = [
    // Signed out.
    { name: 'sign-in', open: () => page.locator('.auth-card form').waitFor() },
    {
      name: 'sign-in with a seed',
      open: () => button(/Sign in with a seed/).click(),
      close: () => button('Back to password').click(),
    },
    {
      name: 'register',
      open: () => page.getByRole('tab', { name: 'Register' }).click(),
    },
    {
      name: 'register with an error',
      open: async () => {
        await page.getByLabel('Username').fill('_x');
        await page.getByLabel('Password', { exact: true }).fill('secret1');
        await page.getByLabel('Confirm password').fill('secret1');
        await page.locator('button.submit').click();
        await page.getByRole('alert').first().waitFor();
      },
      close: async () => {
        await page.getByLabel('Username').fill(userName);
        await page.getByLabel('Password', { exact: true }).fill(password);
        await page.getByLabel('Confirm password').fill(password);
        await page.locator('button.submit').click();
        await page.locator('.app-shell').waitFor({ timeout: 20_000 });
        await fetch(`${account.controlOrigin}/users/role`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ username: userName, role: 'superadmin' }),
        });
        await page.reload();
        await page.locator('.app-shell').waitFor({ timeout: 20_000 });
      },
    },

    // Pirn.
    { name: 'Pirn feed', open: () => section('trelvo-section-pirn', 'Pirn') },
    { name: 'Pirn composer', open: () => button(/Create a post/).click().then(() => dialog('Create a post').waitFor()) },
    {
      name: 'Pirn storage picker',
      open: () => button(/^Choose storage Dovn, currently/).click().then(() => dialog('Post storage').waitFor()),
      close: () => cancel('Post storage'),
    },
    {
      name: 'Pirn composer with text',
      open: () => page.getByRole('textbox', { name: 'Post text' }).fill(LONG_POST),
      close: async () => {
        await button('Post').click();
        await dialog('Create a post').waitFor({ state: 'detached', timeout: 30_000 });
      },
    },
    { name: 'Pirn feed with a post', open: () => page.locator('.pirn-card', { hasText: 'An audited morning' }).first().waitFor() },
    {
      name: 'Pirn author page',
      open: () =>
        page.locator('.pirn-card', { hasText: 'An audited morning' }).first().getByRole('button', { name: /public profile$/ }).first().click()
          .then(() => page.getByRole('heading', { name: `Posts by @${userName}` }).waitFor()),
    },
    {
      name: 'Pirn post view',
      open: () => page.locator('.pirn-author').getByRole('button', { name: 'Show full post' }).first().click().then(() => button('Back to profile').waitFor()),
      close: async () => {
        await button('Back to profile').click();
        await button('← Back to timeline').click();
        await page.locator('.pirn-author').waitFor({ state: 'detached' });
      },
    },

    // Selto.
    { name: 'Selto library', open: () => section('trelvo-section-selto', 'Selto') },
    {
      name: 'Selto create workspace',
      open: () => button(/Create Workspace/i).click().then(() => dialog('Create workspace').waitFor()),
      close: async () => {
        await dialog('Create workspace').getByLabel('Workspace name').fill('Audit notes');
        await dialog('Create workspace').getByRole('button', { name: 'Create workspace' }).click();
        await dialog('Create workspace').waitFor({ state: 'detached' });
      },
    },
    { name: 'Selto workspace', open: () => page.locator('.canvas-viewport').waitFor() },
    {
      name: 'Selto create panel',
      open: () => button('New Panel').click().then(() => dialog('Create panel').waitFor()),
      close: async () => {
        await dialog('Create panel').getByLabel('Panel title').fill('Questions');
        await dialog('Create panel').getByRole('button', { name: 'Create panel' }).click();
        await dialog('Create panel').waitFor({ state: 'detached' });
      },
    },
    { name: 'Selto workspace with a panel', open: () => page.locator('.canvas-viewport').waitFor() },

    // Oxu.
    { name: 'Oxu home', open: () => section('trelvo-section-oxu', 'Oxu') },
    ...(['journey', 'world', 'companion', 'vault', 'insights'] as const).map((room) => ({
      name: `Oxu room ${room}`,
      open: () => page.locator(`[data-room-button="${room}"]`).click(),
      close: () => button('Return to Quesmaltorin home').click().then(() => page.locator(`[data-room-button="${room}"]`).waitFor()),
    })),
    ...(['Train', 'Dictionary', 'Add', 'Progress', 'Activity'] as const).map((tab) => ({
      name: `Oxu ${tab}`,
      open: () => oxuTab(tab).click(),
    })),
    {
      name: 'Oxu Add filled in',
      open: async () => {
        await oxuTab('Add').click();
        await page.getByPlaceholder('zum Beispiel').fill('Haus');
        await page.getByPlaceholder('meaning in your language').fill('house');
      },
      close: async () => {
        await button('Add to training').click();
        await page.getByRole('tab', { name: 'Train', selected: true }).waitFor();
      },
    },
    { name: 'Oxu Train with a card', open: () => page.locator('.oxu-main').getByText('Haus').first().waitFor() },
    {
      name: 'Oxu Dictionary with a card',
      open: () => oxuTab('Dictionary').click().then(() => button('Delete card').waitFor()),
    },
    {
      name: 'Oxu delete a card',
      open: () => button('Delete card').click().then(() => page.getByRole('heading', { name: /^Delete / }).waitFor()),
      close: () => button('Cancel').click(),
    },
    {
      // Nine more cards beside the first, each remembered: the tenth answer is the first pulse, whose
      // reward opens by itself.
      name: 'Oxu learning pulse reward',
      open: async () => {
        for (let i = 2; i <= 10; i += 1) {
          await oxuTab('Add').click();
          await page.getByPlaceholder('zum Beispiel').fill(`Wort${i}`);
          await page.getByPlaceholder('meaning in your language').fill(`word ${i}`);
          await button('Add to training').click();
          await page.getByRole('tab', { name: 'Train', selected: true }).waitFor();
        }
        for (let i = 1; i <= 10; i += 1) {
          await button('Reveal answer').click();
          await button('Remember').click();
          if (i < 10) await expect.poll(() => page.getByRole('button', { name: 'Reveal answer' }).count()).toBe(1);
        }
        await dialog('Ten words remembered').waitFor();
      },
      close: async () => {
        await page.keyboard.press('Escape');
        await dialog('Ten words remembered').waitFor({ state: 'detached' });
      },
    },
    {
      name: 'Oxu planner',
      open: () => button(/Plorimetvanta/).click(),
    },
    ...(['Diary', 'Calendar', 'Events'] as const).map((tab) => ({
      name: `Oxu planner ${tab}`,
      open: () => page.getByRole('tab', { name: tab }).click(),
    })),

    // Vurma.
    { name: 'Vurma welcome', open: () => section('trelvo-communication-vurma', 'Vurma') },
    {
      name: 'Vurma create a space',
      open: () => button('Create a Space').click(),
      close: async () => {
        await page.getByPlaceholder('Design circle').fill('Audit circle');
        await page.getByRole('radio', { name: /Audit Dovn/ }).first().check();
        await button('Create Space').click();
        await page.getByRole('navigation', { name: 'Audit circle rooms' }).waitFor();
      },
    },
    { name: 'Vurma space', open: () => page.getByRole('log', { name: /messages$/ }).waitFor() },
    {
      name: 'Vurma voice call',
      open: async () => {
        await page.getByRole('button', { name: /^Join( \d+ in)? voice$/ }).click();
        await page.getByRole('region', { name: '#general voice call' }).getByRole('button', { name: 'Leave voice' }).waitFor();
      },
      close: async () => {
        await page.getByRole('region', { name: '#general voice call' }).getByRole('button', { name: 'Leave voice' }).click();
        await page.getByRole('button', { name: /^Join( \d+ in)? voice$/ }).waitFor();
      },
    },
    { name: 'Vurma space settings', open: () => button('Space settings').click() },
    ...(['Invites', 'Rooms', 'Dovn hierarchy'] as const).map((tab, i, all) => ({
      name: `Vurma space settings ${tab}`,
      open: () => page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: tab, exact: true }).click(),
      close: i === all.length - 1 ? () => button('Close settings').click() : undefined,
    })),
    { name: 'Vurma join a space', open: () => button('Join a Space').click().then(() => page.getByRole('heading', { name: 'Join a Space' }).waitFor()) },

    // Morv.
    { name: 'Morv', open: () => openMorv(page) },
    {
      name: 'Morv conversation',
      open: async () => {
        await openChatBySearch(page, friendName);
        await send(page, 'hello');
      },
    },
    {
      name: 'Morv storage',
      open: () => page.getByTestId('morv-storage-button').click().then(() => page.getByTestId('morv-storage-dialog').waitFor()),
      close: async () => {
        await page.keyboard.press('Escape');
        await page.getByTestId('morv-storage-dialog').waitFor({ state: 'detached' });
      },
    },

    // Dovn.
    { name: 'Dovn', open: () => section('trelvo-section-dovn', 'Dovn') },
    {
      name: 'Dovn node',
      open: () => page.getByRole('navigation', { name: 'Your nodes' }).getByRole('button', { name: /Audit Dovn/ }).click(),
    },
    {
      name: 'Dovn storage browser',
      open: () => button(/^List Private data on Audit Dovn/).click().then(() => page.getByText('No stored data yet').waitFor()),
      close: () => button('Back to Dovn').click().then(() => page.locator('.dovn-detail').waitFor()),
    },
    {
      name: 'Dovn move content',
      open: () => button('Move content…').click().then(() => dialog('Move all content').waitFor()),
      close: () => cancel('Move all content'),
    },

    // Sefa.
    { name: 'Sefa', open: () => button('Sefa').click().then(() => page.waitForFunction(() => document.title === 'Sefa · Trelvo')) },
    {
      name: 'Sefa edit profile',
      open: () => button('Edit profile').click().then(() => dialog('Edit profile').waitFor()),
      close: () => cancel('Edit profile'),
    },

    // Wostan.
    { name: 'Wostan', open: () => button('Wostan').click().then(() => page.locator('tr', { hasText: friendName }).waitFor()) },
    {
      name: 'Wostan ban',
      open: () =>
        page.locator('tr', { hasText: friendName }).getByRole('button', { name: 'Ban', exact: true }).click().then(() => dialog('Ban account').waitFor()),
      close: () => cancel('Ban account'),
    },
    {
      name: 'Wostan reset seed',
      open: () =>
        page.locator('tr', { hasText: friendName }).getByRole('button', { name: 'Reset seed' }).click().then(() => dialog('Reset sign-in seed').waitFor()),
      close: () => cancel('Reset sign-in seed'),
    },

    // Femrila: appearance and the account.
    { name: 'Femrila', open: () => button(/Open application settings/).click().then(() => page.getByRole('heading', { name: 'Femrila' }).waitFor()) },
    {
      name: 'Femrila change username',
      open: () => button('Change username').click().then(() => dialog('Change username').waitFor()),
      close: () => cancel('Change username'),
    },
    {
      name: 'Femrila change password',
      open: () => button('Change password').click().then(() => dialog('Change password').waitFor()),
      close: () => cancel('Change password'),
    },
    {
      name: 'Femrila sign-in seed shown',
      open: () => button('Show sign-in seed').click().then(() => button('Hide seed').waitFor()),
      close: () => button('Hide seed').click(),
    },
  ];

  beforeAll(async () => {
    // The voice call needs a microphone: Chromium's own fake one, granted without asking.
    rig = await startAppRig({
      webPrefix: 'trelvo-a11y-web-',
      nodeNames: ['Audit Dovn', 'Spare Dovn'],
      viewport: { width: 1440, height: 900 },
      timeoutMs: 20_000,
      chromiumArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
    });
    ({ account, nodes, page, pageErrors } = rig);
    await registerDesktopAccount(account, friendName);
  }, 180_000);

  afterAll(() => stopAppRig(rig));

  it.each(screens.map((s) => [s.name, s] as const))('%s has no serious or critical violation', async (name, screen) => {
    await screen.open();
    const findings: Array<Finding & { theme: Theme }> = [];
    const still = await page.addStyleTag({ content: STILL });
    for (const theme of THEMES) {
      await inTheme(page, theme);
      if (shotsDir) await page.screenshot({ path: `${shotsDir}/a11y-${name.replace(/\W+/g, '-')}-${theme}.png` });
      findings.push(...(await audit(page)).map((f) => ({ ...f, theme })));
    }
    await still.evaluate((el) => (el as Element).remove());
    await inTheme(page, 'light');
    await screen.close?.();
    expect(readable(findings), name).toBe('');
  });

  it('raised no page error on the way', () => {
    expect(pageErrors).toEqual([]);
  });
});
