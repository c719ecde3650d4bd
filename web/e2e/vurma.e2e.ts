// Vurma in the browser form, in headless Chromium, against the real account service and two real
// node instances, with two users in two browser contexts: a space on a private node and its invite
// code, joining with it, chat both ways within one poll, deletions by the owner, every settings
// change with the member's read-only view, the storage line of a public space, node faults in the
// chat with a fresh route lookup after them, a reload, and sign-out.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { accountServiceBinary, buildWebRoot, registerOnPage, startAccountService, type AccountService } from './accountService';
import { newNodeSecret, nodeServiceBinary, registerNodeInstance, startNodeService, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));
const suffix = Date.now().toString(36).slice(-6);
const password = 'vurma e2e secret';
const HOSTILE = '<img src=x onerror="window.__hostile=1">';
const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;

describe.skipIf(skip)('Vurma in the browser with two users', () => {
  let account: AccountService;
  let alpha: NodeService;
  let beta: NodeService;
  let browser: Browser;
  let ownerContext: BrowserContext;
  let owner: Page;
  let member: Page;
  const pageErrors: string[] = [];
  const ownerName = `vo_${suffix}`;
  const memberName = `vm_${suffix}`;
  let inviteCode = '';
  let spaceId = '';

  const snap = async (page: Page, name: string) => {
    if (shotsDir) await page.screenshot({ path: `${shotsDir}/vurma-web-${name}.png` });
  };
  const serviceLog = async (): Promise<string[]> => {
    const answer = await fetch(`${account.controlOrigin}/requests`);
    const { requests } = (await answer.json()) as { requests: Array<{ method: string; path: string }> };
    return requests.map((r) => `${r.method} ${r.path}`);
  };
  const openVurma = async (page: Page) => {
    await page.locator('label[for="trelvo-communication-vurma"]').click();
    await page.getByRole('main', { name: 'Vurma' }).waitFor();
  };
  const chat = (page: Page) => page.getByRole('log', { name: /messages$/ });
  const send = async (page: Page, text: string) => {
    const composer = page.getByRole('textbox', { name: /^Message #/ });
    await composer.fill(text);
    await composer.press('Enter');
    await chat(page).getByText(text, { exact: true }).waitFor();
  };
  const settingsTab = (page: Page, name: string) => page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name, exact: true });

  beforeAll(async () => {
    const webRoot = await buildWebRoot('index.html', 'trelvo-vurma-web-');
    account = await startAccountService({ binary: accountServiceBinary()!, webRoot, nodeSecret: newNodeSecret() });
    alpha = await startNodeService({ binary: nodeServiceBinary()!, name: 'Alpha Dovn', secret: account.nodeSecret! });
    beta = await startNodeService({ binary: nodeServiceBinary()!, name: 'Beta Dovn', secret: account.nodeSecret! });
    await registerNodeInstance(account, alpha);
    await registerNodeInstance(account, beta);
    browser = await launchChromium();
    ownerContext = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await ownerContext.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: account.origin });
    const memberContext = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    owner = await ownerContext.newPage();
    member = await memberContext.newPage();
    for (const page of [owner, member]) {
      page.setDefaultTimeout(15_000);
      page.on('pageerror', (error) => pageErrors.push(error.message));
      await page.goto(`${account.origin}/index.html`);
    }
    await registerOnPage(owner, ownerName, password);
    await registerOnPage(member, memberName, password);
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await Promise.all([alpha?.close(), beta?.close()]);
    await account?.close();
  });

  it('shows a new user the empty page, creates a space on a private node and copies its invite code', async () => {
    await openVurma(owner);
    await owner.getByRole('heading', { name: 'Your circles, in one place' }).waitFor();
    await snap(owner, 'empty');
    await owner.getByRole('button', { name: 'Create a Space' }).first().click();
    await owner.getByPlaceholder('Design circle').fill(`  Design circle  `);
    await owner.getByPlaceholder('What brings everyone together?').fill(HOSTILE);
    await owner.getByRole('radio', { name: /Alpha Dovn/ }).check();
    await snap(owner, 'create');
    await owner.getByRole('button', { name: 'Create Space' }).click();
    await owner.getByRole('navigation', { name: 'Design circle rooms' }).waitFor();
    await chat(owner).getByText('Start #general').waitFor();
    spaceId = (await serviceLog()).map((line) => /^GET \/api\/vurma\/spaces\/([0-9a-f-]{36})$/.exec(line)?.[1]).find(Boolean)!;
    expect(spaceId).toBeTruthy();

    await owner.getByRole('button', { name: 'Space settings' }).click();
    await settingsTab(owner, 'Invites').click();
    const code = owner.locator('.vurma-invite-code').first();
    inviteCode = (await code.textContent())!.trim();
    expect(inviteCode).toMatch(/^VRM-[A-Z0-9]{5}-[A-Z0-9]{5}$/);
    await owner.getByRole('button', { name: 'Copy' }).first().click();
    await owner.getByRole('button', { name: 'Copied' }).waitFor();
    expect(await owner.evaluate(() => navigator.clipboard.readText())).toBe(inviteCode);
    await owner.getByRole('button', { name: 'Close settings' }).click();
  });

  it('lets a second user join with the code', async () => {
    await openVurma(member);
    await member.getByRole('button', { name: 'Join with code' }).click();
    await snap(member, 'join');
    await member.getByPlaceholder('VRM-XXXXX-XXXXX').fill(` ${inviteCode} `);
    await member.getByRole('button', { name: 'Join Space' }).click();
    await member.getByRole('navigation', { name: 'Design circle rooms' }).waitFor();
    await member.getByRole('button', { name: 'Space info' }).waitFor();
    const identity = (await member.locator('.vurma-identity').textContent()) ?? '';
    expect(identity).toContain(memberName);
    expect(identity).not.toContain(ownerName);
    expect(identity).toContain('Member');
  });

  it('carries messages both ways within one poll; the owner deletes a member’s message, the member gets no menu on the owner’s', async () => {
    await send(owner, 'hello from the owner');
    await chat(member).getByText('hello from the owner').waitFor({ timeout: 8_000 });
    await send(member, `member says ${HOSTILE}`);
    await chat(owner).getByText(`member says ${HOSTILE}`).waitFor({ timeout: 8_000 });
    // Each message's time reads as the other sections' clocks do: the locale's hour and minute.
    const times = await chat(owner).locator('time').evaluateAll((list) =>
      list.map((t) => [t.textContent, new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' }).format(new Date((t as HTMLTimeElement).dateTime))]),
    );
    expect(times.length).toBeGreaterThan(0);
    for (const [shown, clock] of times) expect(shown).toBe(clock);
    expect(await owner.evaluate(() => (window as unknown as { __hostile?: number }).__hostile)).toBeUndefined();
    // The owner's member list names the new member without a reload.
    const members = owner.getByRole('complementary', { name: 'Space members' });
    await members.getByText(memberName, { exact: true }).waitFor({ timeout: 8_000 });
    expect(await members.locator('.vurma-count').textContent()).toBe('2');
    await snap(owner, 'chat-owner');
    await snap(member, 'chat-member');

    await chat(member).getByText('hello from the owner').click({ button: 'right' });
    expect(await member.getByRole('menuitem', { name: 'Delete message' }).count()).toBe(0);

    await chat(owner).getByText(`member says ${HOSTILE}`).click({ button: 'right' });
    await owner.getByRole('menuitem', { name: 'Delete message' }).click();
    await expect.poll(() => chat(owner).getByText(`member says ${HOSTILE}`).count()).toBe(0);
    expect((await serviceLog()).length).toBeGreaterThan(0);
  });

  it('says at once why voice cannot start without a microphone, and the device check names what is missing', async () => {
    // This Chromium has no capture device at all.
    await member.getByRole('button', { name: 'Join voice' }).click();
    const alert = member.locator('.vurma-voice-error');
    await alert.waitFor({ timeout: 5_000 });
    expect(await alert.textContent()).toBe('No microphone was found. Connect one to join voice.');
    expect(await member.getByRole('button', { name: 'Join voice' }).isEnabled()).toBe(true);
    await snap(member, 'voice-no-microphone');

    await member.getByRole('button', { name: 'Open application settings' }).click();
    const row = member.getByTestId('media-access-row');
    await expect.poll(() => row.textContent(), { timeout: 10_000 }).toContain('No microphone was found. Connect one, then check again.');
    await row.getByRole('button', { name: 'Check again' }).waitFor();
    const first = (name: string) => member.getByRole('combobox', { name, exact: true }).locator('option').first().textContent();
    expect(await first('Microphone')).toBe('No microphone found');
    expect(await first('Speakers')).toBe('System default');
    expect(await member.getByRole('button', { name: 'Test microphone' }).isDisabled()).toBe(true);
    expect(await member.getByTestId('microphone-test-reason').textContent()).toBe('Connect a microphone to test it.');
    expect((await member.getByRole('meter', { name: 'Microphone level' }).textContent())?.trim()).toBe('Not available');
    expect(await member.getByText('Invalid constraint').count()).toBe(0);
    await member.locator('.media-settings-card').scrollIntoViewIfNeeded();
    await snap(member, 'devices-no-microphone');
    await openVurma(member);
  });

  it('lets the owner change every setting while the member sees them read-only', async () => {
    await owner.getByRole('button', { name: 'Space settings' }).click();
    await snap(owner, 'settings-general');
    const name = owner.getByRole('textbox', { name: 'Space name' });
    await name.fill('Design guild');
    await owner.getByRole('button', { name: 'Save changes' }).click();
    await owner.locator('.vurma-settings-space', { hasText: 'Design guild' }).waitFor();

    await settingsTab(owner, 'Invites').click();
    await owner.getByRole('combobox', { name: 'Expires' }).selectOption({ label: 'Never' });
    await owner.getByRole('spinbutton', { name: 'Maximum uses' }).fill('2.5');
    await owner.getByRole('button', { name: 'Create invite' }).click();
    await owner.getByText('Never expires · 0/3 uses').waitFor();
    await snap(owner, 'settings-invites');
    // The expiry choice, the number and the button sit on one line.
    const boxes = await Promise.all(
      [owner.getByRole('combobox', { name: 'Expires' }), owner.getByRole('spinbutton', { name: 'Maximum uses' }), owner.getByRole('button', { name: 'Create invite' })].map(
        (l) => l.boundingBox(),
      ),
    );
    const bottoms = boxes.map((b) => Math.round(b!.y + b!.height));
    expect(Math.max(...bottoms) - Math.min(...bottoms)).toBeLessThanOrEqual(1);
    expect(Math.round(boxes[0]!.y)).toBe(Math.round(boxes[1]!.y));
    const rows = owner.locator('.vurma-settings .vurma-row');
    const before = await rows.count();
    await rows.first().getByRole('button', { name: 'Revoke' }).click();
    await expect.poll(() => rows.count()).toBe(before - 1);

    await settingsTab(owner, 'Rooms').click();
    await owner.getByPlaceholder('product-ideas').fill('critique');
    await owner.getByRole('button', { name: 'Add room' }).click();
    await owner.getByText('#critique').waitFor();
    await owner.getByPlaceholder('product-ideas').fill('scratch');
    await owner.getByRole('button', { name: 'Add room' }).click();
    await owner.getByText('#scratch').waitFor();
    await snap(owner, 'settings-rooms');
    await owner.locator('.vurma-row', { hasText: '#scratch' }).getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => owner.getByText('#scratch').count()).toBe(0);

    await settingsTab(owner, 'Dovn hierarchy').click();
    await owner.getByRole('combobox', { name: 'Add storage tier' }).selectOption({ label: 'Public Node · up to 1 GB' });
    await owner.getByRole('button', { name: 'Add Dovn' }).click();
    const tiers = owner.locator('.vurma-settings .vurma-row');
    await expect.poll(() => tiers.count()).toBe(2);
    await tiers.nth(1).getByRole('button', { name: 'Move Dovn up' }).click();
    await expect.poll(() => tiers.first().textContent()).toContain('Public tier');
    await snap(owner, 'settings-nodes');
    await tiers.first().getByRole('button', { name: 'Remove' }).click();
    await expect.poll(() => tiers.count()).toBe(1);
    expect(await tiers.first().textContent()).toContain('Private tier');
    const log = await serviceLog();
    for (const line of [
      `PATCH /api/vurma/spaces/${spaceId}`,
      `POST /api/vurma/spaces/${spaceId}/invites`,
      `POST /api/vurma/spaces/${spaceId}/rooms`,
      `POST /api/vurma/spaces/${spaceId}/nodes`,
      `PATCH /api/vurma/spaces/${spaceId}/nodes`,
    ])
      expect(log).toContain(line);
    await owner.getByRole('button', { name: 'Close settings' }).click();

    await member.reload();
    await openVurma(member);
    await member.getByRole('button', { name: /^Open Design guild$/ }).click();
    await member.getByRole('navigation', { name: 'Design guild rooms' }).waitFor();
    await member.getByRole('button', { name: 'Space info' }).click();
    expect(await member.getByRole('textbox', { name: 'Space name' }).isDisabled()).toBe(true);
    await member.getByText('Only the Space owner can change these settings.').waitFor();
    await settingsTab(member, 'Invites').click();
    expect(await member.getByRole('button', { name: 'Create invite' }).count()).toBe(0);
    expect(await member.getByRole('button', { name: 'Revoke' }).count()).toBe(0);
    await settingsTab(member, 'Rooms').click();
    expect(await member.getByRole('button', { name: 'Add room' }).count()).toBe(0);
    await settingsTab(member, 'Dovn hierarchy').click();
    expect(await member.getByRole('button', { name: 'Remove' }).count()).toBe(0);
    await snap(member, 'settings-member');
    await member.getByRole('button', { name: 'Close settings' }).click();
  });

  it('shows the public space’s allocation on the storage line of the settings page', async () => {
    await member.getByRole('button', { name: 'Create a Space' }).click();
    await member.getByPlaceholder('Design circle').fill('Open readers');
    await member.getByRole('radio', { name: /Public Node/ }).check();
    await member.getByRole('button', { name: 'Create Space' }).click();
    await member.getByRole('navigation', { name: 'Open readers rooms' }).waitFor();
    await member.getByRole('button', { name: 'Open application settings' }).click();
    const line = member.locator('.vurma-storage-subitem');
    await expect.poll(async () => (await line.getAttribute('aria-busy')) === 'false' && (await line.textContent())?.includes('limit')).toBe(true);
    expect(await line.textContent()).not.toContain('Not allocated');
    await openVurma(member);
  });

  it('shows a node failure in the chat, and Retry asks the service for the room again', async () => {
    await owner.getByRole('button', { name: /general/ }).click();
    const routeLookups = async () => (await serviceLog()).filter((line) => /^GET \/api\/vurma\/spaces\/.*\/rooms\/.*\/route$/.test(line)).length;
    const critique = owner.getByRole('navigation', { name: 'Design guild rooms' }).getByRole('button', { name: /critique/ });
    // Only the room's message list fails: the call previews of the same room go to other paths.
    const detail = await owner.evaluate((id) => fetch(`/api/vurma/spaces/${id}`).then((r) => r.json()), spaceId);
    const roomId = (detail.detail.rooms as Array<{ id: string; name: string }>).find((room) => room.name === 'critique')!.id;
    for (const fault of [{ status: 503, body: { error: 'Dovn request failed (503).' } }, { cutBodyAfter: 5 }]) {
      await alpha.addFault({ method: 'GET', path: `/v1/vurma/spaces/${spaceId}/rooms/${roomId}/messages`, times: 1, ...fault });
      await critique.click();
      const banner = owner.locator('.vurma-chat-error');
      await banner.waitFor();
      expect(await banner.textContent()).toMatch(/^Room messages could not reach their Dovn\. \S/);
      await snap(owner, `chat-fault-${'status' in fault ? 'status' : 'cut'}`);
      await fetch(`${account.controlOrigin}/requests`, { method: 'DELETE' });
      await banner.getByRole('button', { name: 'Retry' }).click();
      await banner.waitFor({ state: 'detached' });
      await chat(owner).getByText('Start #critique').waitFor();
      // The failure evicted the room's route: the retry asked the service again.
      expect(await routeLookups()).toBe(1);
      await owner.getByRole('button', { name: /general/ }).click();
      await alpha.clearFaults();
    }
  });

  it('shows the same spaces after a reload, and nothing of the user after sign-out', async () => {
    await owner.reload();
    await openVurma(owner);
    // The space in the rail opens by itself; the empty page is for users without one.
    await owner.getByRole('navigation', { name: 'Design guild rooms' }).waitFor();
    expect(await owner.getByRole('heading', { name: 'Your circles, in one place' }).count()).toBe(0);
    expect(await owner.getByRole('button', { name: 'Open Design guild' }).getAttribute('aria-pressed')).toBe('true');
    await owner.getByRole('button', { name: 'Open Design guild' }).click();
    await chat(owner).getByText('hello from the owner').waitFor();
    await owner.setViewportSize({ width: 1100, height: 800 });
    expect(await owner.getByRole('complementary', { name: 'Space members' }).isVisible()).toBe(false);
    await snap(owner, 'width-1100');
    await owner.setViewportSize({ width: 700, height: 800 });
    await snap(owner, 'width-700');
    await owner.setViewportSize({ width: 1440, height: 900 });
    await owner.getByRole('button', { name: 'Open application settings' }).click();
    await owner.getByRole('button', { name: 'Log out' }).click();
    await owner.locator('.auth-card form').waitFor({ timeout: 20_000 });
    const text = (await owner.locator('body').textContent()) ?? '';
    for (const gone of ['Design guild', 'hello from the owner', ownerName, inviteCode]) expect(text).not.toContain(gone);
    expect(pageErrors).toEqual([]);
  });
});
