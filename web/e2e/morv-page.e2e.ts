// The Morv page in headless Chromium over a Morv state with no service behind it (see
// fixtures/morvPage.ts): what the page draws of a snapshot, what it calls, and where it keeps the
// reader's place in the message list.
import { beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { MessageSpec } from './fixtures/morvPage';
import { servePage } from './servedPage';

const MIB = 1_048_576;
const HOSTILE_BODY = '<img src=x onerror=alert(1)>';
const HOSTILE_NAME = '<b>x</b>';
const shotsDir = process.env.TRELVO_SCREENSHOTS_DIR;

let page: Page;
const errors: string[] = [];
const web = servePage({ width: 1024, height: 720 }, async (opened) => {
  page = opened;
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('dialog', (dialog) => {
    errors.push(`dialog: ${dialog.message()}`);
    void dialog.dismiss();
  });
});

// The harness comes from the test's dev server, module by module; on a loaded machine a load has
// been seen to stall for good once, so a load that is not ready in 15 s is made once more.
beforeEach(async () => {
  errors.length = 0;
  const ready = () => page.waitForFunction(() => document.title === 'ready', undefined, { timeout: 15_000 });
  await page.goto(web.url('e2e/fixtures/morvPage.html'));
  await ready().catch(async () => {
    console.warn(`the harness page was not ready in 15 s; loading it again (page errors: ${JSON.stringify(errors)})`);
    await page.goto(web.url('e2e/fixtures/morvPage.html'));
    await ready();
  });
  await page.evaluate(() => window.__morvPage.patch({ phase: 'ready' }));
});

const frames = (count = 3) =>
  page.evaluate(
    (n) =>
      new Promise<void>((resolve) => {
        let left = n;
        const step = () => (--left <= 0 ? resolve() : requestAnimationFrame(step));
        requestAnimationFrame(step);
      }),
    count,
  );

async function settle() {
  await page.waitForTimeout(60);
  await frames(4);
}

const snap = async (name: string) => {
  if (shotsDir) await page.screenshot({ path: `${shotsDir}/morv-page-${name}.png` });
};

/** Opens a conversation with `peer` holding the given messages, as a click on its row would. */
async function openWith(peer: string, specs: MessageSpec[], username = peer) {
  await page.evaluate(
    async ({ peer, specs, username }) => {
      const h = window.__morvPage;
      h.histories.set(peer, await Promise.all(specs.map((s) => h.message(s))));
      await h.state.openConversation(h.user(peer, username, true));
    },
    { peer, specs, username },
  );
  await settle();
}

async function openThread(peer: string, count: number, prefix: string) {
  await page.evaluate(
    async ({ peer, count, prefix }) => {
      const h = window.__morvPage;
      h.histories.set(peer, h.thread(peer, count, prefix));
      const users = [...new Set([peer, ...h.state.snapshot.conversations.map((c) => c.user.id)])];
      h.patch({
        conversations: users.map((id, i) => ({ user: h.user(id), lastMessage: { id: `l-${id}`, mine: false, preview: 'hi', sentAt: Date.now() - i } })),
      });
    },
    { peer, count, prefix },
  );
  await page.locator(`[data-testid="morv-conversation"][data-user-id="${peer}"]`).click();
  await settle();
}

/** Where the reader is: the first message whose end is below the top of the view, and its offset. */
const view = () =>
  page.evaluate(() => {
    const list = document.querySelector<HTMLElement>('[data-testid="morv-message-list"]')!;
    const top = list.getBoundingClientRect().top;
    const items = [...list.querySelectorAll<HTMLElement>('[data-index]')].sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index));
    const first = items.find((el) => el.getBoundingClientRect().bottom > top);
    return {
      scrollTop: list.scrollTop,
      fromBottom: list.scrollHeight - list.scrollTop - list.clientHeight,
      first: first?.dataset.messageId ?? null,
      offset: first ? first.getBoundingClientRect().top - top : 0,
      rendered: items.length,
      last: items.at(-1)?.dataset.messageId ?? null,
    };
  });

const scrollListTo = async (top: number) => {
  await page.evaluate((t) => {
    document.querySelector<HTMLElement>('[data-testid="morv-message-list"]')!.scrollTop = t;
  }, top);
  await settle();
};

const callsOf = (name: string) => page.evaluate((n) => window.__morvPage.callsOf(n), name);
const text = () => page.evaluate(() => document.body.innerText);

describe('message items', () => {
  const noon = () => new Date(new Date().setHours(12, 0, 0, 0)).getTime();
  const cases: [string, (base: number) => [number, number], boolean][] = [
    ['4 minutes apart on one day', (b) => [b, b + 4 * 60_000], true],
    ['6 minutes apart', (b) => [b, b + 6 * 60_000], false],
    ['3 minutes apart across midnight', (b) => [b - 12 * 3_600_000 - 2 * 60_000, b - 12 * 3_600_000 + 60_000], false],
  ];
  it.each(cases)('two own messages %s: grouped %s', async (_, times, joined) => {
    const [a, b] = times(noon());
    await openWith('bea', [
      { id: 'a', peer: 'bea', own: true, at: a, body: 'first' },
      { id: 'b', peer: 'bea', own: true, at: b, body: 'second' },
    ]);
    const classes = await page.evaluate(() =>
      ['a', 'b'].map((id) => document.querySelector(`[data-message-id="${id}"] .morv-message`)!.className),
    );
    expect(classes[0].includes('joined-below')).toBe(joined);
    expect(classes[1].includes('joined-above')).toBe(joined);
  });

  it('shows each status glyph with its tooltip on own messages only, and offers a menu only where it may', async () => {
    const at = Date.now() - 3_600_000;
    const statuses = ['read', 'delivered', 'queued', 'failed', 'sending'] as const;
    await openWith('bea', [
      ...statuses.map((status, i) => ({ id: status, peer: 'bea', own: true, at: at + i * 600_000, body: status, status })),
      { id: 'peer', peer: 'bea', own: false, at: at + 4_000_000, body: 'from Bea', status: 'read' as const },
    ]);
    const marks = await page.evaluate(() =>
      ['read', 'delivered', 'queued', 'failed', 'sending', 'peer'].map((id) => {
        const mark = document.querySelector<HTMLElement>(`[data-message-id="${id}"] [data-testid="morv-status"]`);
        return mark ? [mark.textContent, mark.title] : null;
      }),
    );
    expect(marks).toEqual([
      ['✓✓', 'Read'],
      ['✓', 'Delivered to the recipient device'],
      ['○', 'Stored on your Dovn'],
      ['!', 'Could not send'],
      ['…', 'Sending'],
      null,
    ]);
    const menuAfterRightClick = async (id: string) => {
      await page.locator(`[data-message-id="${id}"] .morv-bubble`).click({ button: 'right' });
      const menu = page.getByRole('menu');
      const shown = (await menu.count()) > 0 ? await menu.getAttribute('aria-label') : null;
      await page.keyboard.press('Escape');
      return shown;
    };
    expect(await menuAfterRightClick('peer')).toBeNull();
    expect(await menuAfterRightClick('sending')).toBeNull();
    expect(await menuAfterRightClick('queued')).toBe('Message actions');

    await page.locator('[data-message-id="failed"] .morv-bubble').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete for everyone' }).click();
    const question = (await page.getByRole('menu').getByRole('alert').textContent()) ?? '';
    expect(question).toContain('Delete this message for everyone?');
    expect(question.split('This cannot be undone.')).toHaveLength(2);
    expect(await callsOf('deleteMessage')).toEqual([]);
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    expect(await callsOf('deleteMessage')).toEqual([['failed']]);
  });

  it('draws each attachment by the first rule that applies, and cleans a download name', async () => {
    await openWith('bea', [
      {
        id: 'files',
        peer: 'bea',
        own: false,
        at: Date.now() - 60_000,
        body: 'all of them',
        attachments: [
          { name: 'picked.png', mimeType: 'image/png', bytes: 'picked' },
          { name: 'short.pdf', mimeType: 'application/pdf', size: 100, bytes: 'short' },
          { name: 'pic.png', mimeType: 'image/png', bytes: { width: 40, height: 30 } },
          { name: 'clip.webm', mimeType: 'video/webm', size: 2048 },
          { name: 'tune.ogg', mimeType: 'audio/ogg', size: 4096 },
          { name: '../../.bashrc con.pdf', mimeType: 'application/pdf', size: 1536 },
          { name: 'page.html', mimeType: 'text/html', size: 10 },
        ],
      },
    ]);
    const tiles = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('[data-testid="morv-attachment"]')].map((el) => ({
        kind: el.dataset.kind,
        text: el.textContent?.replace(/\s+/g, ' ').trim(),
        framed: el.classList.contains('framed'),
        label: el.getAttribute('aria-label'),
        img: el.querySelector('img') ? [el.querySelector('img')!.alt, el.querySelector('img')!.src.startsWith('blob:')] : null,
        audio: el.querySelector('audio')?.src.startsWith('blob:') ?? null,
        download: el.getAttribute('download'),
        href: el.getAttribute('href')?.startsWith('blob:') ?? null,
      })),
    );
    expect(tiles).toEqual([
      expect.objectContaining({ kind: 'restoring', text: 'picked.png Restoring local file…', framed: true }),
      expect.objectContaining({ kind: 'restoring', text: 'short.pdf Restoring local file…', framed: false }),
      expect.objectContaining({ kind: 'image', label: 'Open pic.png', img: ['pic.png', true] }),
      expect.objectContaining({ kind: 'video' }),
      expect.objectContaining({ kind: 'audio', text: 'tune.ogg', audio: true }),
      expect.objectContaining({ kind: 'file', text: '../../.bashrc con.pdf 1.5 KB', download: 'bashrc con.pdf', href: true }),
      expect.objectContaining({ kind: 'file', text: 'page.html 10 B', download: 'page.html', href: true }),
    ]);
    expect(await page.locator('[data-kind="restoring"]').first().getAttribute('aria-live')).toBe('polite');

    await page.getByRole('button', { name: 'Open pic.png' }).click();
    await page.locator('.pswp').waitFor();
    expect(await page.locator('.pswp img').first().getAttribute('src')).toMatch(/^blob:/);
    expect(errors).toEqual([]);
  });
});

describe('composer', () => {
  const node = (id: string, online: boolean, allowUploads: boolean) => ({
    id,
    deviceName: `Desk ${id}`,
    online,
    lastSeenAt: 0,
    policy: { allowUploads },
    spaces: { private: { quotaBytes: 100 * MIB, usedBytes: 0 } },
  });
  const pool = (candidates: number) => ({
    limitBytes: 1024 * MIB,
    usedBytes: 0,
    reservedBytes: 0,
    nodeCandidates: Array.from({ length: candidates }, (_, i) => ({ nodeId: `c${i}`, availableBytes: MIB })),
  });
  const cases: [string, Record<string, unknown>, string, number, string, boolean][] = [
    ['the pool without candidates', { selectedNodeId: 'public', publicStorage: pool(0) }, 'hello', 0, 'Dovn unavailable', false],
    ['the pool with a candidate', { selectedNodeId: 'public', publicStorage: pool(1) }, 'hello', 0, 'Dovn ready', true],
    ['an offline node', { selectedNodeId: 'n1', nodes: [node('n1', false, true)] }, 'hello', 0, 'Dovn unavailable', false],
    ['a node refusing uploads', { selectedNodeId: 'n1', nodes: [node('n1', true, false)] }, 'hello', 0, 'Dovn unavailable', false],
    ['a node that is gone', { selectedNodeId: 'n9', nodes: [node('n1', true, true)] }, 'hello', 0, 'Dovn unavailable', false],
    ['a ready node and spaces only', { selectedNodeId: 'n1', nodes: [node('n1', true, true)] }, '   ', 0, 'Dovn ready', false],
    ['a ready node, spaces and a file', { selectedNodeId: 'n1', nodes: [node('n1', true, true)] }, '   ', 1, 'Dovn ready', true],
  ];
  it.each(cases)('with %s the send button is enabled: %5$s', async (_, route, draft, files, routeText, enabled) => {
    await openWith('bea', []);
    await page.evaluate(
      ({ route, draft, files }) => {
        const h = window.__morvPage;
        h.patch({ ...route, draft });
        if (files > 0) h.state.addFiles([new File(['abc'], 'a.txt', { type: 'text/plain' })]);
      },
      { route, draft, files },
    );
    expect(await page.getByTestId('morv-route').textContent()).toBe(routeText);
    expect(await page.getByTestId('morv-send').isEnabled()).toBe(enabled);
  });

  it('sends on Enter and breaks the line on Shift + Enter', async () => {
    await openWith('bea', []);
    await page.evaluate(() => window.__morvPage.patch({ publicStorage: { limitBytes: 1, usedBytes: 0, reservedBytes: 0, nodeCandidates: [{ nodeId: 'c', availableBytes: 1 }] } }));
    const field = page.getByTestId('morv-composer');
    await field.click();
    await page.keyboard.type('hello');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('world');
    expect(await field.inputValue()).toBe('hello\nworld');
    expect(await callsOf('send')).toEqual([]);
    expect((await callsOf('setDraft')).at(-1)).toEqual(['hello\nworld']);
    const grown = await field.evaluate((el) => el.getBoundingClientRect().height);
    await page.keyboard.press('Enter');
    await settle();
    expect(await callsOf('send')).toHaveLength(1);
    expect(await field.inputValue()).toBe('');
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await field.evaluate((el) => el.getBoundingClientRect().height)).toBeLessThan(grown);
  });

  it('takes a 20,000-character paste whole, counts it, refuses to send it and sends it once it fits', async () => {
    await openWith('bea', []);
    await page.evaluate(() => window.__morvPage.patch({ publicStorage: { limitBytes: 1, usedBytes: 0, reservedBytes: 0, nodeCandidates: [{ nodeId: 'c', availableBytes: 1 }] } }));
    const field = page.getByTestId('morv-composer');
    await field.click();
    // As a paste arrives: the whole text in one input.
    await page.keyboard.insertText('p'.repeat(20_000));
    await settle();
    expect(await field.inputValue()).toHaveLength(20_000);
    expect(await page.getByTestId('morv-count').textContent()).toBe('20,000 / 16,000');
    expect(await page.getByTestId('morv-too-long').textContent()).toContain('This message is 4,000 characters too long. A message can hold up to 16,000 characters.');
    expect(await page.getByTestId('morv-send').isDisabled()).toBe(true);
    await page.keyboard.press('Enter');
    await settle();
    expect(await callsOf('send')).toEqual([]);
    await snap('composer-too-long');
    await field.fill('p'.repeat(16_001));
    expect(await page.getByTestId('morv-too-long').textContent()).toContain('This message is 1 character too long.');

    await field.fill('q'.repeat(16_000));
    await settle();
    expect(await page.getByTestId('morv-count').textContent()).toBe('16,000 / 16,000');
    expect(await page.getByTestId('morv-too-long').count()).toBe(0);
    await page.keyboard.press('Enter');
    await settle();
    expect(await callsOf('send')).toHaveLength(1);
    expect(await page.getByTestId('morv-count').count()).toBe(0);
  });

  it.each(['light', 'dark'])('draws the page and its dialog in the app’s shared colours in the %s theme', async (theme) => {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await page.evaluate(() => window.__morvPage.patch({ stackUsedBytes: 0, stackLimitBytes: 1000 }));
    // An empty window draws no arc at all, not a dot.
    expect(await page.locator('.morv-ring-fill').count()).toBe(0);
    await page.evaluate(() => window.__morvPage.patch({ stackUsedBytes: 400, stackLimitBytes: 1000 }));
    await openWith('bea', [{ id: 'mine', peer: 'bea', own: true, at: Date.now(), body: 'in the shared look' }]);
    const colours = await page.evaluate(() => {
      const root = document.querySelector('[data-testid="morv-page"]')!;
      const token = (name: string) => {
        const probe = document.createElement('span');
        probe.style.color = `var(${name})`;
        root.append(probe);
        const value = getComputedStyle(probe).color;
        probe.remove();
        return value;
      };
      return {
        primary: token('--sui-primary'),
        bg: token('--sui-bg'),
        bubble: getComputedStyle(document.querySelector('[data-message-id="mine"] .morv-bubble')!).backgroundColor,
        panel: getComputedStyle(document.querySelector('.morv-panel')!).backgroundColor,
        ring: getComputedStyle(document.querySelector('.morv-ring-fill')!).stroke,
      };
    });
    expect(colours.bubble).toBe(colours.primary);
    expect(colours.ring).toBe(colours.primary);
    expect(colours.panel).toBe(colours.bg);
    await page.getByTestId('morv-storage-button').click();
    const dialog = page.getByRole('dialog', { name: 'Message cloud' });
    await dialog.waitFor();
    const save = await dialog.getByRole('button', { name: 'Save' }).evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(save).toBe(colours.primary);
    await snap(`shared-look-${theme}`);
    await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  });

  it('grows the text field up to 148 px', async () => {
    await openWith('bea', []);
    const field = page.getByTestId('morv-composer');
    await field.fill('line\n'.repeat(40));
    expect(await field.evaluate((el) => el.getBoundingClientRect().height)).toBe(148);
  });

  it('of 15 files chosen keeps 12 and says why; the same files may be chosen again', async () => {
    await openWith('bea', []);
    const files = Array.from({ length: 15 }, (_, i) => ({ name: `f${i}.txt`, mimeType: 'text/plain', buffer: Buffer.from(`file ${i}`) }));
    await page.getByTestId('morv-file-input').setInputFiles(files);
    await settle();
    const added = await page.evaluate(() => window.__morvPage.callsOf('addFiles').map(([list]) => (list as File[]).length));
    expect(added).toEqual([15]);
    expect(await page.getByTestId('morv-draft-file').count()).toBe(12);
    expect(await page.getByRole('alert').allTextContents()).toContain('A message can contain up to 12 files.');
    expect(await page.getByTestId('morv-file-input').evaluate((el) => (el as HTMLInputElement).value)).toBe('');
    await page.getByRole('button', { name: 'Remove f3.txt' }).click();
    expect(await page.getByTestId('morv-draft-file').count()).toBe(11);
    expect(await page.getByRole('alert').count()).toBe(0);
  });

  it('cuts a long draft name with its full name on hover, keeping the size whole on one line', async () => {
    await openWith('bea', []);
    const name = 'notes with a rather long file name for the walk through the composer.txt';
    await page.getByTestId('morv-file-input').setInputFiles([{ name, mimeType: 'text/plain', buffer: Buffer.alloc(550, 'x') }]);
    await settle();
    const draft = page.getByTestId('morv-draft-file');
    expect(await draft.locator('.morv-file-name').getAttribute('title')).toBe(name);
    const size = draft.locator('.morv-muted');
    expect(await size.textContent()).toBe('550 B');
    const lines = await size.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
    expect(lines).toBe(1);
  });

  it('shows the upload line with its percentage', async () => {
    await openWith('bea', []);
    await page.evaluate(() => window.__morvPage.patch({ uploadProgress: { file: 'big.bin', uploadedBytes: 1, totalBytes: 3 } }));
    expect(await page.getByTestId('morv-upload').innerText()).toMatch(/Uploading big\.bin\s+33%/);
    expect(await page.locator('[data-testid="morv-upload"] .morv-bar span').evaluate((el) => (el as HTMLElement).style.width)).toBe('33%');
  });
});

describe('conversation panel', () => {
  it('a search of spaces shows the conversations; "No matching users" only once the search answered', async () => {
    await page.evaluate(() => window.__morvPage.patch({ conversations: window.__morvPage.conversations(3) }));
    const search = page.getByTestId('morv-search');
    await search.fill('   ');
    expect(await page.getByTestId('morv-conversation').count()).toBe(3);
    expect(await text()).not.toContain('People');
    await search.fill('zz');
    expect(await page.getByTestId('morv-conversation').count()).toBe(0);
    expect(await text()).toContain('People');
    expect(await text()).not.toContain('No matching users');
    await page.evaluate(() => window.__morvPage.patch({ searchPhase: 'ready' }));
    expect(await text()).toContain('No matching users');
    await page.evaluate(() => window.__morvPage.patch({ searchResults: [window.__morvPage.user('zed', 'zed', true)] }));
    expect(await page.getByTestId('morv-search-result').innerText()).toMatch(/zed\s+Online/);
    await page.getByTestId('morv-search-result').click();
    expect(await callsOf('openConversation')).toEqual([[{ id: 'zed', username: 'zed', online: true }]]);
  });

  it('renders only the rows in view plus 5 above and 6 below, and asks for more near the end', async () => {
    await page.evaluate(() => window.__morvPage.patch({ conversations: window.__morvPage.conversations(200) }));
    const rows = () =>
      page.evaluate(() => {
        const list = document.querySelector<HTMLElement>('[data-testid="morv-conversation-list"]')!;
        const ids = [...list.querySelectorAll<HTMLElement>('[data-testid="morv-conversation"]')].map((r) => Number(r.dataset.userId!.slice(4)));
        return { first: ids[0], count: ids.length, height: list.clientHeight, scrollHeight: list.scrollHeight };
      });
    const before = await rows();
    expect(before).toMatchObject({ first: 0, count: 24 });
    // The spacers keep the full height of all rows (the list's own padding aside).
    expect(before.scrollHeight - 200 * 62).toBeLessThan(20);
    await page.evaluate(() => {
      document.querySelector<HTMLElement>('[data-testid="morv-conversation-list"]')!.scrollTop = 62 * 50;
    });
    await settle();
    const after = await rows();
    const end = Math.min(200, Math.ceil((62 * 50 + after.height) / 62) + 6);
    expect(after).toMatchObject({ first: 45, count: end - 45, scrollHeight: before.scrollHeight });
    const rowTop = await page.evaluate(() => {
      const list = document.querySelector<HTMLElement>('[data-testid="morv-conversation-list"]')!;
      const row = list.querySelector<HTMLElement>('[data-user-id="user50"]')!;
      return row.getBoundingClientRect().top - list.getBoundingClientRect().top;
    });
    expect(Math.abs(rowTop)).toBeLessThan(1);
    expect(await callsOf('loadMoreConversations')).toEqual([]);
    await page.evaluate(() => {
      const list = document.querySelector<HTMLElement>('[data-testid="morv-conversation-list"]')!;
      list.scrollTop = list.scrollHeight - list.clientHeight - 100;
    });
    await settle();
    expect((await callsOf('loadMoreConversations')).length).toBeGreaterThan(0);
  });

  it('after a search ends the list starts again at its first row, with no blank space above it', async () => {
    await page.evaluate(() => window.__morvPage.patch({ conversations: window.__morvPage.conversations(200) }));
    await page.evaluate(() => {
      document.querySelector<HTMLElement>('[data-testid="morv-conversation-list"]')!.scrollTop = 62 * 50;
    });
    await settle();
    await page.evaluate(() => window.__morvPage.patch({ searchQuery: 'zz', searchPhase: 'ready' }));
    await settle();
    await page.evaluate(() => window.__morvPage.patch({ searchQuery: '', searchPhase: 'idle' }));
    await settle();
    const top = await page.evaluate(() => {
      const list = document.querySelector<HTMLElement>('[data-testid="morv-conversation-list"]')!;
      const rows = [...list.querySelectorAll<HTMLElement>('[data-testid="morv-conversation"]')];
      return { scrollTop: list.scrollTop, first: rows[0].dataset.userId, offset: rows[0].getBoundingClientRect().top - list.getBoundingClientRect().top };
    });
    expect(top.scrollTop).toBe(0);
    expect(top.first).toBe('user0');
    expect(top.offset).toBeLessThan(20);
  });

  it('offers "Delete for both" on a conversation row after a confirmation', async () => {
    await page.evaluate(() => window.__morvPage.patch({ conversations: window.__morvPage.conversations(2) }));
    await page.locator('[data-user-id="user1"]').click({ button: 'right' });
    expect(await page.getByRole('menu').getAttribute('aria-label')).toBe('user1 actions');
    await page.getByRole('menuitem', { name: 'Delete for both' }).click();
    expect(await text()).toContain('Delete the entire conversation with user1 for both people? All local and Dovn copies will be removed.');
    await snap('delete-for-both');
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    expect(await callsOf('deleteConversation')).toEqual([[{ id: 'user1', username: 'user1', online: false }]]);
  });

  it('shows the empty and loading texts', async () => {
    await page.evaluate(() => window.__morvPage.patch({ phase: 'loading' }));
    expect(await text()).toContain('Loading conversations…');
    expect(await page.getByTestId('morv-storage-button').isDisabled()).toBe(true);
    await page.evaluate(() => window.__morvPage.patch({ phase: 'ready' }));
    expect(await text()).toContain('Search for someone to start a private conversation.');
    expect(await text()).toContain('Your private conversations');
    await snap('empty');
    await openWith('bea', []);
    expect(await text()).toContain('Start a conversation with bea');
    await page.evaluate(() => window.__morvPage.patch({ loadingHistory: true }));
    expect(await text()).toContain('Checking message clouds');
  });

  it('offers the local-files button where the chat folder can be opened', async () => {
    await openWith('bea', []);
    await page.getByTestId('morv-local-files').click();
    expect(await callsOf('openLocalFiles')).toHaveLength(1);
    await page.evaluate(() => window.__morvPage.offerLocalFiles(false));
    expect(await page.getByTestId('morv-local-files').count()).toBe(0);
  });
});

describe('hostile text', () => {
  it('a body and a name written as markup stay text', async () => {
    await page.evaluate(
      ({ body, name }) => {
        const h = window.__morvPage;
        h.patch({
          conversations: [{ user: h.user('evil', name), lastMessage: { id: 'x', mine: false, preview: body, sentAt: Date.now() } }],
          searchResults: [],
        });
      },
      { body: HOSTILE_BODY, name: HOSTILE_NAME },
    );
    await openWith('evil', [{ id: 'h', peer: 'evil', own: false, at: Date.now(), body: HOSTILE_BODY, attachments: [{ name: HOSTILE_NAME, mimeType: 'text/html', size: 5 }] }], HOSTILE_NAME);
    const shown = await text();
    expect(shown).toContain(HOSTILE_BODY);
    expect(shown).toContain(HOSTILE_NAME);
    const planted = await page.evaluate(() => ({
      images: document.querySelectorAll('[data-testid="morv-page"] img').length,
      bold: document.querySelectorAll('[data-testid="morv-page"] b').length,
    }));
    expect(planted).toEqual({ images: 0, bold: 0 });
    expect(errors).toEqual([]);
  });
});

describe('scroll bookkeeping', () => {
  it('a conversation left in the middle comes back at the same first message and offset; one left at the bottom at the bottom', async () => {
    await openThread('ann', 100, 'a');
    expect((await view()).fromBottom).toBeLessThan(4);
    await openThread('bob', 80, 'b');
    expect((await view()).fromBottom).toBeLessThan(4);
    await scrollListTo(1500);
    const middle = await view();
    expect(middle.first).toMatch(/^b/);

    await openThread('ann', 100, 'a');
    expect((await view()).fromBottom).toBeLessThan(4);
    await openThread('bob', 80, 'b');
    const back = await view();
    expect(back.first).toBe(middle.first);
    expect(Math.abs(back.offset - middle.offset)).toBeLessThan(1.5);

    // Leaving the section and coming back does the same.
    await page.evaluate(() => window.__morvPage.show(false));
    await page.evaluate(() => window.__morvPage.show(true));
    await settle();
    const again = await view();
    expect(again.first).toBe(middle.first);
    expect(Math.abs(again.offset - middle.offset)).toBeLessThan(1.5);
  });

  it('once measured, reopening lays the list out without moving the view', async () => {
    await openThread('ann', 100, 'a');
    await scrollListTo(2500);
    await scrollListTo(1200);
    const left = await view();
    await openThread('bob', 10, 'b');
    await page.locator('[data-testid="morv-conversation"][data-user-id="ann"]').click();
    // Sampled frame by frame from the first frame the list shows.
    const samples = await page.evaluate(
      () =>
        new Promise<{ first: string | null; offset: number }[]>((resolve) => {
          const seen: { first: string | null; offset: number }[] = [];
          const sample = () => {
            const list = document.querySelector<HTMLElement>('[data-testid="morv-message-list"]');
            const first = list?.querySelector<HTMLElement>('[data-message-id^="a"]') ? list : null;
            if (first && list) {
              const top = list.getBoundingClientRect().top;
              const items = [...list.querySelectorAll<HTMLElement>('[data-index]')].sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index));
              const anchor = items.find((el) => el.getBoundingClientRect().bottom > top);
              seen.push({ first: anchor?.dataset.messageId ?? null, offset: anchor ? anchor.getBoundingClientRect().top - top : 0 });
            }
            if (seen.length >= 12) resolve(seen);
            else requestAnimationFrame(sample);
          };
          requestAnimationFrame(sample);
        }),
    );
    // After the restore (its own frame or two), nothing moves.
    const settled = samples.slice(3);
    for (const s of settled) {
      expect(s.first).toBe(left.first);
      expect(Math.abs(s.offset - left.offset)).toBeLessThan(1.5);
    }
  });

  it('a new message while reading older ones leaves the view; within 96 px of the bottom it follows', async () => {
    await openThread('ann', 100, 'a');
    await scrollListTo(1500);
    const reading = await view();
    const arrive = (id: string) =>
      page.evaluate(async (messageId) => {
        const h = window.__morvPage;
        const m = await h.message({ id: messageId, peer: 'ann', own: false, at: Date.now(), body: 'new one' });
        h.patch({ messages: [...h.state.snapshot.messages, m] });
      }, id);
    await arrive('n1');
    await settle();
    const still = await view();
    expect(still.first).toBe(reading.first);
    expect(still.scrollTop).toBe(reading.scrollTop);

    await page.evaluate(() => {
      const list = document.querySelector<HTMLElement>('[data-testid="morv-message-list"]')!;
      list.scrollTop = list.scrollHeight - list.clientHeight - 80;
    });
    await settle();
    await arrive('n2');
    await settle();
    const followed = await view();
    expect(followed.fromBottom).toBeLessThan(4);
    expect(followed.last).toBe('n2');
  });

  it('loading older messages keeps the first visible message in place', async () => {
    await page.evaluate(() => {
      const h = window.__morvPage;
      h.older.push(h.thread('ann', 40, 'o', Date.now() - 200 * 60_000));
    });
    await openThread('ann', 60, 'a');
    await scrollListTo(400);
    expect(await callsOf('loadOlder')).toEqual([]);
    await scrollListTo(60);
    const before = await view();
    await page.waitForFunction(() => window.__morvPage.state.snapshot.messages.length === 100 && !window.__morvPage.state.snapshot.loadingOlder);
    await settle();
    const after = await view();
    expect(await callsOf('loadOlder')).toHaveLength(1);
    expect(after.first).toBe(before.first);
    expect(Math.abs(after.offset - before.offset)).toBeLessThan(1.5);
    expect(after.scrollTop).toBeGreaterThan(1000);
  });

  it('after a send the list shows the newest message, wherever the reader was', async () => {
    await page.evaluate(() => window.__morvPage.patch({ publicStorage: { limitBytes: 1, usedBytes: 0, reservedBytes: 0, nodeCandidates: [{ nodeId: 'c', availableBytes: 1 }] } }));
    await openThread('ann', 80, 'a');
    await scrollListTo(1000);
    await page.getByTestId('morv-composer').fill('on its way');
    await page.getByTestId('morv-send').click();
    await settle();
    const after = await view();
    expect(after.last).toBe('sent-1');
    expect(after.fromBottom).toBeLessThan(4);
  });

  it('measures again for a new width, and remembers heights under the new layout key', async () => {
    await openThread('ann', 40, 'a');
    const keyOf = () =>
      page.evaluate(() => {
        const list = document.querySelector<HTMLElement>('[data-testid="morv-message-list"]')!;
        const item = [...list.querySelectorAll<HTMLElement>('[data-index]')].at(-1)!;
        const key = `${list.clientWidth}:1:${window.devicePixelRatio}`;
        return { key, height: item.offsetHeight, remembered: window.__morvPage.state.rememberedMessageHeight(item.dataset.messageId!, key) };
      });
    const wide = await keyOf();
    expect(wide.remembered).toBe(wide.height);
    await page.setViewportSize({ width: 1300, height: 720 });
    await settle();
    const narrow = await keyOf();
    expect(narrow.key).not.toBe(wide.key);
    expect(narrow.remembered).toBe(narrow.height);
    expect((await view()).fromBottom).toBeLessThan(4);
    await page.setViewportSize({ width: 1024, height: 720 });
  });

  it('renders only the messages near the view, each with its index and id', async () => {
    await openThread('ann', 120, 'a');
    const shown = await view();
    expect(shown.rendered).toBeLessThan(120);
    expect(shown.rendered).toBeGreaterThan(50);
    const attributes = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('[data-testid="morv-message"]')].slice(-1).map((el) => [el.dataset.index, el.dataset.messageId]),
    );
    expect(attributes).toEqual([['119', 'a0119']]);
  });
});

describe('Message cloud dialog', () => {
  const node = (id: string, quotaBytes: number, usedBytes = 0, online = true) => ({
    id,
    deviceName: `Desk ${id}`,
    online,
    lastSeenAt: 0,
    policy: { allowUploads: true },
    spaces: { private: { quotaBytes, usedBytes } },
  });
  const pool = { limitBytes: 1024 * MIB, usedBytes: 10 * MIB, reservedBytes: 2 * MIB, nodeCandidates: [{ nodeId: 'c', availableBytes: MIB }] };

  async function openDialog(snapshot: Record<string, unknown>) {
    await page.evaluate((part) => window.__morvPage.patch(part), { publicStorage: pool, ...snapshot });
    await page.getByTestId('morv-storage-button').click();
    await page.getByRole('dialog', { name: 'Message cloud' }).waitFor();
  }
  const slider = () => page.getByTestId('morv-window-slider');
  const sliderState = () => slider().evaluate((el) => [(el as HTMLInputElement).max, (el as HTMLInputElement).value]);

  it('opens a window of 150,000,000 bytes at 143 MiB, takes the focus and refreshes the figures', async () => {
    await openDialog({ stackLimitBytes: 150_000_000 });
    expect(await sliderState()).toEqual(['1024', '143']);
    expect(await callsOf('refreshStorage')).toHaveLength(1);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('dialog');
    expect(await page.getByTestId('morv-destination-meter').innerText()).toMatch(/12 MB of 1 GB\s*1%/);
  });

  it('a 50 MiB node lowers a 100 MiB window to 50; a quota under 1 MiB still gives a maximum of 1', async () => {
    await openDialog({ stackLimitBytes: 100 * MIB, nodes: [node('n1', 50 * MIB), node('n2', 512 * 1024)] });
    await page.locator('[data-destination="n1"]').click();
    expect(await sliderState()).toEqual(['50', '50']);
    expect(await page.getByTestId('morv-window-size').textContent()).toBe('50 MB');
    await page.locator('[data-destination="n2"]').click();
    expect(await sliderState()).toEqual(['1', '1']);
  });

  it('an unknown destination gives a 1 MiB capacity and a disabled save until another is chosen', async () => {
    await openDialog({ selectedNodeId: 'gone', nodes: [node('n1', 50 * MIB)] });
    expect(await page.getByTestId('morv-destination-meter').innerText()).toContain('0 B of 1 MB');
    expect(await sliderState()).toEqual(['1', '1']);
    const save = page.getByRole('button', { name: 'Save' });
    expect(await save.isDisabled()).toBe(true);
    await page.locator('[data-destination="public"]').click();
    expect(await save.isDisabled()).toBe(false);
  });

  it('120 MiB stored in a 100 MiB window warns of 20 MB and shows 100 % in red', async () => {
    await openDialog({ stackLimitBytes: 100 * MIB, stackUsedBytes: 120 * MIB });
    expect(await page.getByTestId('morv-eviction-warning').textContent()).toBe('Saving will remove approximately 20 MB of the oldest cloud messages.');
    expect(await page.getByTestId('morv-window-status').innerText()).toContain('100% of the message window filled');
    const bar = await page.locator('[data-testid="morv-window-bar"] span').evaluate((el) => [(el as HTMLElement).style.width, getComputedStyle(el).backgroundColor]);
    // hsl(0 58% 42%)
    expect(bar).toEqual(['100%', 'rgb(169, 45, 45)']);
    await snap('cloud-warning');
  });

  it('refuses Escape and every close while saving, and closes only after a save that succeeded', async () => {
    await openDialog({ stackLimitBytes: 10 * MIB, nodes: [node('n1', 50 * MIB)] });
    await page.locator('[data-destination="n1"]').click();
    await slider().fill('30');
    await page.getByRole('button', { name: 'Save' }).click();
    expect(await callsOf('saveStorage')).toEqual([['n1', 30 * MIB]]);
    const dialog = page.getByRole('dialog', { name: 'Message cloud' });
    expect(await dialog.innerText()).toContain('Saving…');
    await dialog.press('Escape');
    await page.getByRole('button', { name: 'Close storage settings' }).dispatchEvent('click');
    await page.getByRole('button', { name: 'Close', exact: true }).dispatchEvent('click');
    await page.getByRole('button', { name: 'Cancel' }).dispatchEvent('click');
    expect(await dialog.count()).toBe(1);
    await page.evaluate(() => window.__morvPage.finishSave(false));
    expect(await dialog.count()).toBe(1);
    expect(await sliderState()).toEqual(['50', '30']);
    await page.getByRole('button', { name: 'Save' }).click();
    await page.evaluate(() => window.__morvPage.finishSave(true));
    await dialog.waitFor({ state: 'detached' });
    const storageButtonFocused = () => page.getByTestId('morv-storage-button').evaluate((el) => el === document.activeElement);
    await expect.poll(storageButtonFocused).toBe(true);
    await page.getByTestId('morv-storage-button').click();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    // Closing gives the focus back to the button that opened the dialog, not to the page.
    await expect.poll(storageButtonFocused).toBe(true);
  });

  it("later property changes do not reset the user's choice, while the figures follow", async () => {
    await openDialog({ stackLimitBytes: 10 * MIB, nodes: [node('n1', 50 * MIB), node('n2', 80 * MIB)] });
    await page.locator('[data-destination="n2"]').click();
    await slider().fill('40');
    await page.evaluate((bytes) => window.__morvPage.patch({ selectedNodeId: 'public', stackLimitBytes: bytes }), 5 * MIB);
    expect(await page.locator('[data-destination="n2"]').getAttribute('aria-pressed')).toBe('true');
    expect(await sliderState()).toEqual(['80', '40']);
    await page.evaluate(() => {
      const h = window.__morvPage;
      h.patch({ nodes: h.state.snapshot.nodes.map((n) => (n.id === 'n2' ? { ...n, spaces: { private: { quotaBytes: 20 * 1_048_576, usedBytes: 0 } } } : n)) });
    });
    expect(await sliderState()).toEqual(['20', '20']);
  });
});
