// Dovn's write flows under every kind of fault, in the browser form against the real account
// service and three real node instances: the way to the service or a node is closed, the far side
// fails with 500, it acts and its answer is lost, it acts and answers past the page's limit, or a
// second tab of the same user acts on the same record at the same time. Each row states what the
// user sees and what the service, both nodes and the page hold afterwards: nothing lost, nothing
// doubled, nothing left behind. The cells that dovn-faults.e2e.ts and dovn-lost-answers.e2e.ts
// already hold are not repeated here. The page runs on the browser's test clock, so an answer past
// a limit costs a jump of the clock instead of the wait.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { accountServiceBinary } from './accountService';
import { openDovnSection, startDovnStand, type DovnStand } from './dovnPlane';
import { nodeServiceBinary, type NodeService } from './nodeService';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));

/**
 * A fault of the way to the far side, or of the far side itself; `other`: a second tab of the same
 * user did the same a moment before.
 */
type Fault = 'closed' | 'failed' | 'lost' | 'late' | 'other';
const FAILED_BODY = { error: 'The store is unavailable.' };
/**
 * The rule of a fault. A closed way or a lost answer stays so for every try (the browser itself
 * resends a request whose reused connection closed unanswered).
 */
const ruleOf = (fault: Fault): Record<string, unknown> =>
  ({
    closed: { close: true, times: 20 },
    failed: { status: 500, body: FAILED_BODY, times: 10 },
    lost: { loseAnswer: true, times: 50 },
    late: { stallAfterHandlerMs: 120_000 },
    other: {},
  })[fault];

/** Each fault in words, for the rows' titles. */
const FAULT_WORDS: Record<Fault, string> = {
  closed: 'the way to it is closed',
  failed: 'it fails with 500',
  lost: 'it acts and its answer is lost',
  late: 'it acts and answers past the limit',
  other: 'another tab did the same a moment before',
};
/** The rows with the fault's words in its place, for a title, and the fault itself last. */
const titled = <W, T extends unknown[]>(rows: Array<[W, Fault, ...T]>): Array<[W, string, ...T, Fault]> =>
  rows.map(([what, fault, ...rest]) => [what, FAULT_WORDS[fault], ...rest, fault]);

describe.skipIf(skip)('Dovn write flows under faults', () => {
  let stand: DovnStand;
  let page: Page;
  let other: Page;
  let alpha: NodeService;
  let beta: NodeService;
  let alphaId = '';
  let betaId = '';
  const nodeButton = (name: string | RegExp) => page.getByRole('navigation', { name: 'Your nodes' }).getByRole('button', { name });
  const alert = () => page.locator('.dovn-page > .sui-alert');
  const alertText = async () => ((await alert().count()) ? await alert().textContent() : null);
  const refreshButton = () => page.locator('.dovn-header').getByRole('button', { name: 'Refresh' });
  const refresh = async () => {
    await refreshButton().click();
    await expect.poll(() => refreshButton().isEnabled()).toBe(true);
  };
  const detail = () => page.locator('.dovn-detail');
  const serviceNode = async (id: string) => (await stand.serviceNodes()).find((n) => n.id === id) as Record<string, any> | undefined;
  const items = (nodeId: string, space: 'private' | 'public') => stand.nodeItems(nodeId, space);
  const keys = async (nodeId: string, space: 'private' | 'public') => (await items(nodeId, space)).map((i) => i.storageKey);
  /** The moves either node still takes: a move that ended, well or badly, is closed on both. */
  const openMoves = async () => {
    const open = [];
    for (const node of [alpha, beta]) {
      const hosting = (await node.control('GET', '/hosting')) as { moves: Array<{ moveId: string; closed: boolean }> };
      open.push(...hosting.moves.filter((m) => !m.closed).map((m) => m.moveId));
    }
    return open;
  };
  const serviceRequests = async (method: string, path: string) => {
    const { requests } = (await (await fetch(`${stand.account.controlOrigin}/requests`)).json()) as { requests: Array<{ method: string; path: string }> };
    return requests.filter((r) => r.method === method && r.path === path).length;
  };
  /** The other tab of the same user, calling the service as its page would. */
  const otherTabCalls = (method: string, path: string, body?: unknown) =>
    other.evaluate(
      async ({ method, path, body }) => {
        const answer = await fetch(path, {
          method,
          credentials: 'include',
          headers: body === undefined ? {} : { 'content-type': 'application/json' },
          body: body === undefined ? undefined : JSON.stringify(body),
        });
        return answer.status;
      },
      { method, path, body },
    );
  /** A request of the page that is now held on the far side; the clock then jumps past its limit. */
  const answerLate = async (sent: Promise<unknown>, limitMs: number) => {
    await sent;
    await page.clock.fastForward(limitMs + 1_000);
  };
  const sentTo = (method: string, path: string) =>
    page.waitForRequest((r) => r.method() === method && new URL(r.url()).pathname === path, { timeout: 15_000 });
  /** No node operation runs (every action button is disabled while one does). */
  const idle = () => expect.poll(() => page.getByRole('button', { name: 'Run test' }).isEnabled(), { timeout: 20_000 }).toBe(true);
  /** How many such requests the page sends from now on, read by the function it answers. */
  const pageSends = (method: string, path: string) => {
    let count = 0;
    page.on('request', (r) => {
      if (r.method() === method && new URL(r.url()).pathname === path) count += 1;
    });
    return () => count;
  };
  const settle = async () => {
    await stand.clearServiceFaults();
    await Promise.all([alpha.clearFaults(), beta.clearFaults(), alpha.setListener('lan', 'open'), beta.setListener('lan', 'open'), stand.gamma!.clearFaults()]);
    await beta.control('PUT', '/diagnostics/latency', { delayMs: 0 });
    // A row that failed before leaves no dialog open for the next one.
    const cancel = page.getByRole('dialog').getByRole('button', { name: 'Cancel' });
    if ((await cancel.count()) && (await cancel.isEnabled())) await cancel.click();
  };

  beforeAll(async () => {
    stand = await startDovnStand('dovn-matrix', { clock: true, gamma: true });
    ({ page, alpha, beta, alphaId, betaId } = stand);
    other = await page.context().newPage();
    await other.goto(`${stand.account.origin}/index.html`);
    // The tab under test is the one in front, as the user's would be.
    await page.bringToFront();
    await openDovnSection(page);
  }, 180_000);

  afterAll(async () => {
    await stand?.close();
  });

  // ---- changes the service makes: rename, policy switch, split ----------------------------------

  interface ServiceChange {
    name: string;
    path: () => string;
    /** Does the change on the page; answers the value it asks the service to hold. */
    act: (before: unknown) => Promise<unknown>;
    /** The value as the service holds it, and as the page shows it. */
    held: (node: Record<string, any>) => unknown;
    shown: () => Promise<unknown>;
    /** Leaves the page ready for the next row after a failed change (the draft kept for a retry goes). */
    dismiss?: (held: unknown) => Promise<void>;
  }
  let renames = 0;
  const changes: Record<'rename' | 'policy' | 'split', ServiceChange> = {
    rename: {
      name: 'a rename',
      path: () => `/api/nodes/${betaId}/name`,
      async act(before) {
        const name = `Beta Dovn ${++renames}`;
        await page.getByRole('button', { name: `Rename ${before}` }).click();
        await page.getByRole('textbox', { name: 'Dovn name' }).fill(name);
        await page.getByRole('button', { name: 'Save Dovn name' }).click();
        return name;
      },
      held: (node) => node.deviceName,
      shown: async () => detail().locator('h2').textContent(),
      async dismiss() {
        if (await page.getByRole('textbox', { name: 'Dovn name' }).count()) await page.getByRole('button', { name: 'Cancel' }).click();
      },
    },
    policy: {
      name: 'a policy switch',
      path: () => `/api/nodes/${betaId}`,
      async act(before) {
        await page.getByRole('switch', { name: 'Wi-Fi only' }).click();
        return !before;
      },
      held: (node) => node.policy.wifiOnly,
      shown: async () => (await page.getByRole('switch', { name: 'Wi-Fi only' }).getAttribute('aria-checked')) === 'true',
    },
    split: {
      name: 'a split',
      path: () => `/api/nodes/${betaId}/spaces`,
      async act(before) {
        // Both spaces are empty here, so either way is allowed.
        const toPrivate = (before as number) > 0;
        await page.getByRole('button', { name: toPrivate ? 'Private' : 'Public + Private', exact: true }).click();
        await page.getByRole('button', { name: 'Apply split' }).click();
        return toPrivate ? 0 : (await serviceNode(betaId))!.quotaBytes / 2;
      },
      held: (node) => node.spaces.public.quotaBytes,
      shown: async () => Number(await page.getByRole('slider', { name: 'Public storage allocation' }).inputValue()),
      async dismiss(held) {
        await page.getByRole('button', { name: (held as number) > 0 ? 'Public + Private' : 'Private', exact: true }).click();
        await expect.poll(() => page.getByRole('button', { name: 'Apply split' }).isDisabled()).toBe(true);
      },
    },
  };

  // [change, fault, what the user reads (null: no alert), whether the service holds the change]
  type ChangeRow = [keyof typeof changes, Fault, string | null, boolean];
  const changeRows: ChangeRow[] = [
    ['rename', 'closed', 'Failed to fetch', false],
    ['rename', 'late', null, true],
    ['policy', 'closed', 'Failed to fetch', false],
    ['policy', 'late', null, true],
    ['split', 'closed', 'Failed to fetch', false],
    ['split', 'lost', null, true],
    ['split', 'late', null, true],
  ];
  it.each(titled(changeRows))('%s when, on the service, %s: the page says %j and the service holds the change: %s', async (which, _words, sees, applied, fault) => {
    const change = changes[which];
    await nodeButton(/^Beta Dovn/).click();
    const before = change.held((await serviceNode(betaId))!);
    await stand.serviceFault({ method: 'PATCH', path: change.path(), ...ruleOf(fault) });
    const sent = sentTo('PATCH', change.path());
    const asked = await change.act(before);
    if (fault === 'late') await answerLate(sent, 30_000);
    await idle();
    await expect.poll(alertText, { timeout: 20_000 }).toBe(sees);
    await settle();
    const held = change.held((await serviceNode(betaId))!);
    expect(held).toEqual(applied ? asked : before);
    // The page shows what the service holds, now and after a refresh.
    await change.dismiss?.(held);
    await expect.poll(change.shown).toEqual(held);
    await refresh();
    expect(await change.shown()).toEqual(held);
    expect(await serviceRequests('PATCH', change.path())).toBeGreaterThan(0);
  });

  // The other tab changed the node a moment ago; this tab still shows the node as it was and
  // changes it too. What each tab asked for last holds, and nothing the other asked for is undone.
  interface StaleRow {
    theirs: () => Promise<number>;
    ours: () => Promise<void>;
    /** What the service holds afterwards, and what this tab shows, now and after a refresh. */
    held: (node: Record<string, any>) => unknown;
    shown: () => Promise<unknown>;
    expected: () => unknown;
    restore?: () => Promise<number>;
  }
  const switches = async () => (await serviceNode(betaId))!.policy as Record<string, boolean>;
  const setPolicy = async (change: Record<string, boolean>) => {
    const { ownerOnly: _ignored, ...policy } = await switches();
    return otherTabCalls('PATCH', `/api/nodes/${betaId}`, { ...policy, ...change });
  };
  const checked = async (name: string) => (await page.getByRole('switch', { name }).getAttribute('aria-checked')) === 'true';
  let wifiBefore = false;
  const staleRows: Array<[string, StaleRow]> = [
    [
      'renames it (this tab renames it too)',
      {
        theirs: () => otherTabCalls('PATCH', `/api/nodes/${betaId}/name`, { name: 'Beta Dovn of the other tab' }),
        async ours() {
          await page.getByRole('button', { name: /^Rename Beta Dovn/ }).click();
          await page.getByRole('textbox', { name: 'Dovn name' }).fill('Beta Dovn of this tab');
          await page.getByRole('button', { name: 'Save Dovn name' }).click();
        },
        held: (node) => node.deviceName,
        shown: () => detail().locator('h2').textContent(),
        expected: () => 'Beta Dovn of this tab',
      },
    ],
    [
      'turns its downloads off (this tab switches Wi-Fi only)',
      {
        async theirs() {
          wifiBefore = (await switches()).wifiOnly;
          return setPolicy({ allowDownloads: false });
        },
        ours: () => page.getByRole('switch', { name: 'Wi-Fi only' }).click(),
        held: (node) => ({ allowDownloads: node.policy.allowDownloads, wifiOnly: node.policy.wifiOnly }),
        shown: async () => ({ allowDownloads: await checked('Allow downloads'), wifiOnly: await checked('Wi-Fi only') }),
        expected: () => ({ allowDownloads: false, wifiOnly: !wifiBefore }),
        restore: () => setPolicy({ allowDownloads: true }),
      },
    ],
    [
      'makes it all Private (this tab makes it all Public)',
      {
        theirs: async () => {
          const quota = (await serviceNode(betaId))!.quotaBytes;
          return otherTabCalls('PATCH', `/api/nodes/${betaId}/spaces`, { privateQuotaBytes: quota, publicQuotaBytes: 0 });
        },
        async ours() {
          await page.getByRole('button', { name: 'Public', exact: true }).click();
          await page.getByRole('button', { name: 'Apply split' }).click();
        },
        held: (node) => node.spaces.public.quotaBytes,
        shown: async () => Number(await page.getByRole('slider', { name: 'Public storage allocation' }).inputValue()),
        expected: async () => (await serviceNode(betaId))!.quotaBytes,
        restore: async () => {
          const quota = (await serviceNode(betaId))!.quotaBytes;
          return otherTabCalls('PATCH', `/api/nodes/${betaId}/spaces`, { privateQuotaBytes: quota / 2, publicQuotaBytes: quota / 2 });
        },
      },
    ],
  ];
  it.each(staleRows)('another tab %s a moment before this tab acts: each holds what was asked last', async (_name, row) => {
    await settle();
    await nodeButton(/^Beta Dovn/).click();
    expect(await row.theirs()).toBe(200);
    await row.ours();
    await idle();
    expect(await alertText()).toBe(null);
    const expected = await row.expected();
    expect(row.held((await serviceNode(betaId))!)).toEqual(expected);
    expect(await row.shown()).toEqual(expected);
    await refresh();
    expect(await row.shown()).toEqual(expected);
    if (row.restore) expect(await row.restore()).toBe(200);
    await refresh();
  });

  // ---- deletions on a node: one stored item, the Private space, everything ---------------------

  let seeded = 0;
  /** A file in Beta's public space and a post in its private space, as the page lists them. */
  const seedBeta = async () => {
    seeded += 1;
    const file = { space: 'public', kind: 'file', storageKey: `file-${seeded}`, name: `file ${seeded}.txt`, owner: 'me', bodyText: 'file bytes', mimeType: 'text/plain' };
    const post = { space: 'private', kind: 'pirn-post', storageKey: `post-${seeded}`, name: `Post ${seeded}`, owner: 'me', bodyText: JSON.stringify({ name: `Post ${seeded}`, text: 'hi' }) };
    await stand.seed(beta, betaId, file);
    await stand.seed(beta, betaId, post);
    return { file: file.storageKey, post: post.storageKey };
  };
  const panel = () => page.getByRole('region', { name: 'Storage browser' });
  const nodeFault = async (fault: Fault, method: string, path: string) => {
    if (fault === 'closed') await beta.setListener('lan', 'refuse');
    else if (fault === 'other') {
      // The other tab's own ticket, and its own request to the node.
      const access = await other.evaluate(async (id) => (await fetch(`/api/nodes/${id}/access`, { method: 'POST', credentials: 'include' })).json(), betaId);
      const lan = access.candidates.find((c: { kind: string }) => c.kind === 'lan');
      const answer = await fetch(`http://${lan.address}:${lan.port}${path}`, { method, headers: { authorization: `Bearer ${access.ticket}` } });
      expect(answer.status).toBe(200);
    } else await beta.addFault({ method, path, ...ruleOf(fault) });
  };

  interface NodeDeletion {
    method: 'DELETE';
    path: (seed: { file: string; post: string }) => string;
    /** The page's time limit of the request, for an answer past it. */
    limitMs: number;
    open: (seed: { file: string; post: string }) => Promise<void>;
    confirm: (seed: { file: string; post: string }) => Promise<void>;
    alert: () => Promise<string | null>;
    /** What Beta holds afterwards when the deletion was made, and when it was not. */
    kept: (seed: { file: string; post: string }, done: boolean) => { public: string[]; private: string[] };
    /** Whether the page shows the deletion as made. */
    shownDone: (seed: { file: string; post: string }) => Promise<boolean>;
    close: () => Promise<void>;
  }
  const beforeSeed = { public: [] as string[], private: [] as string[] };
  const withSeed = (seed: { file: string; post: string }, keepFile: boolean, keepPost: boolean) => ({
    public: [...beforeSeed.public, ...(keepFile ? [seed.file] : [])].sort(),
    private: [...beforeSeed.private, ...(keepPost ? [seed.post] : [])].sort(),
  });
  const confirmClear = (group: string, button: string) => async () => {
    await page.getByRole('group', { name: `${group} Beta Dovn` }).waitFor();
    await page.getByRole('button', { name: button, exact: true }).click();
  };
  const privateHoldsNothing = async () => page.getByRole('button', { name: 'Delete Private…' }).isDisabled();
  const cancelConfirmation = async () => {
    const cancel = page.locator('.dovn-danger').getByRole('button', { name: 'Cancel' });
    if (await cancel.count()) await cancel.click();
  };
  const deletions: Record<'item' | 'private' | 'everything', NodeDeletion> = {
    item: {
      method: 'DELETE',
      path: (seed) => `/v1/storage/items/public/file/${seed.file}`,
      limitMs: 6_000,
      async open(seed) {
        await page.getByRole('button', { name: 'List Public data on Beta Dovn' }).click();
        await panel().locator('.dovn-row', { hasText: `file ${seed.file.slice(5)}.txt` }).waitFor();
      },
      async confirm(seed) {
        const row = panel().locator('.dovn-row', { hasText: `file ${seed.file.slice(5)}.txt` });
        await row.getByRole('button', { name: 'Delete' }).click();
        await row.getByRole('button', { name: 'Confirm' }).click();
      },
      alert: async () => ((await panel().locator('.sui-alert').count()) ? await panel().locator('.sui-alert').textContent() : null),
      kept: (seed, done) => withSeed(seed, !done, true),
      shownDone: async (seed) => (await panel().locator('.dovn-row', { hasText: `file ${seed.file.slice(5)}.txt` }).count()) === 0,
      async close() {
        await panel().getByRole('button', { name: 'Back to Dovn' }).click();
        await page.locator('.dovn-detail').waitFor();
      },
    },
    private: {
      method: 'DELETE',
      path: () => '/v1/spaces/private/storage',
      limitMs: 30_000,
      open: () => page.getByRole('button', { name: 'Delete Private…' }).click(),
      confirm: confirmClear('Delete the Private space of', 'Delete Private'),
      alert: alertText,
      kept: (seed, done) => ({ ...withSeed(seed, true, !done), private: done ? [] : withSeed(seed, true, true).private }),
      shownDone: async () => (await page.getByRole('group', { name: 'Delete the Private space of Beta Dovn' }).count()) === 0 && privateHoldsNothing(),
      close: cancelConfirmation,
    },
    everything: {
      method: 'DELETE',
      path: () => '/v1/storage',
      limitMs: 30_000,
      open: () => page.getByRole('button', { name: 'Delete content…' }).click(),
      confirm: confirmClear('Delete everything on', 'Delete everything'),
      alert: alertText,
      kept: (seed, done) => (done ? { public: [], private: [] } : withSeed(seed, true, true)),
      shownDone: async () => (await page.getByRole('group', { name: 'Delete everything on Beta Dovn' }).count()) === 0 && privateHoldsNothing(),
      close: cancelConfirmation,
    },
  };

  // [deletion, fault, what the user reads (null: no alert), whether Beta no longer holds it]
  type DeletionRow = [keyof typeof deletions, Fault, string | null, boolean];
  const deletionRows: DeletionRow[] = [
    ['item', 'closed', 'Dovn storage could not be reached. Failed to fetch', false],
    ['item', 'lost', null, true],
    ['item', 'late', null, true],
    ['private', 'closed', 'Dovn storage could not be cleared. Failed to fetch', false],
    ['private', 'failed', 'Dovn storage could not be cleared. The store is unavailable.', false],
    ['private', 'lost', null, true],
    ['private', 'late', null, true],
    ['private', 'other', null, true],
    ['everything', 'closed', 'Dovn storage could not be cleared. Failed to fetch', false],
    ['everything', 'failed', 'Dovn storage could not be cleared. The store is unavailable.', false],
    ['everything', 'lost', null, true],
    ['everything', 'late', null, true],
    ['everything', 'other', null, true],
  ];
  it.each(titled(deletionRows))('deleting %s on a node when %s: the page says %j and the node no longer holds it: %s', async (which, _words, sees, done, fault) => {
    const deletion = deletions[which];
    // A row that failed before leaves nothing open for this one.
    await settle();
    if (await panel().count()) await deletions.item.close();
    await cancelConfirmation();
    await nodeButton(/^Beta Dovn/).click();
    beforeSeed.public = await keys(betaId, 'public');
    beforeSeed.private = await keys(betaId, 'private');
    const seed = await seedBeta();
    await refresh();
    await deletion.open(seed);
    await nodeFault(fault, deletion.method, deletion.path(seed));
    const sent = sentTo(deletion.method, deletion.path(seed));
    await deletion.confirm(seed);
    if (fault === 'late') await answerLate(sent, deletion.limitMs);
    // The deletion has ended once the page says so either way.
    await expect.poll(async () => (await deletion.alert()) !== null || (await deletion.shownDone(seed)), { timeout: 20_000 }).toBe(true);
    if (which !== 'item') await idle();
    expect(await deletion.alert()).toBe(sees);
    await settle();
    const held = { public: await keys(betaId, 'public'), private: await keys(betaId, 'private') };
    expect(held).toEqual(deletion.kept(seed, done));
    expect(await deletion.shownDone(seed)).toBe(done);
    await deletion.close();
    // What the page shows after a refresh is what the node holds.
    await refresh();
    expect(await privateHoldsNothing()).toBe(held.private.length === 0);
  });

  // ---- the quick test: five diagnostics on the node, then the result stored on the service ------

  const failedTiles = () => page.locator('.dovn-tile.failed').evaluateAll((tiles) => tiles.map((t) => (t as HTMLElement).dataset.kind));
  /** The stored test as the service lists it: its time and two of its measures, which tell two tests of one second apart. */
  const storedTest = async () => {
    const node = await serviceNode(betaId);
    return JSON.stringify([node?.diagnostics?.completedAt ?? null, node?.metrics?.diskReadBps ?? null, node?.metrics?.diskWriteBps ?? null]);
  };
  // [case, how it is made, what the user reads (null: no alert), the tiles marked failed, whether the service stores a new result]
  type TestRow = [string, () => Promise<unknown>, string | null, string[], boolean];
  const testPath = () => `/api/nodes/${betaId}/test`;
  const testRows: TestRow[] = [
    [
      'a diagnostic the node fails with 500',
      () => beta.addFault({ method: 'POST', path: '/v1/diagnostics/latency', status: 500, body: FAILED_BODY }),
      'Some Dovn diagnostics could not be refreshed. latency: The store is unavailable.',
      ['latency'],
      false,
    ],
    [
      'a diagnostic that ends past the five seconds',
      async () => {
        await beta.control('PUT', '/diagnostics/latency', { delayMs: 120_000 });
        // Once the other four have answered, the clock jumps past the test's deadline.
        void expect
          .poll(() => page.locator('.dovn-tile[aria-busy="true"]').evaluateAll((tiles) => tiles.map((t) => (t as HTMLElement).dataset.kind)), { timeout: 15_000 })
          .toEqual(['latency'])
          .then(() => page.clock.fastForward(5_000));
      },
      'Some Dovn diagnostics could not be refreshed. latency: Timed out after five seconds.',
      ['latency'],
      false,
    ],
    ['a result the service fails to store with 500', () => stand.serviceFault({ method: 'PATCH', path: testPath(), ...ruleOf('failed') }), 'The store is unavailable.', [], false],
    ['a result the service stores and whose answer is lost', () => stand.serviceFault({ method: 'PATCH', path: testPath(), ...ruleOf('lost') }), null, [], true],
    [
      'a result the service stores and answers past its limit',
      async () => {
        await stand.serviceFault({ method: 'PATCH', path: testPath(), ...ruleOf('late') });
        void sentTo('PATCH', testPath()).then(() => page.clock.fastForward(31_000));
      },
      null,
      [],
      true,
    ],
  ];
  it.each(testRows)('a quick test with %s', async (_name, fault, sees, failed, stores) => {
    await settle();
    await nodeButton(/^Beta Dovn/).click();
    const before = await storedTest();
    const sends = pageSends('PATCH', testPath());
    await fault();
    await page.getByRole('button', { name: 'Run test' }).click();
    await expect.poll(() => page.getByRole('button', { name: /^(Run test|Testing…)$/ }).textContent(), { timeout: 20_000 }).toBe('Run test');
    expect(await alertText()).toBe(sees);
    expect(await failedTiles()).toEqual(failed);
    await settle();
    const after = await storedTest();
    if (stores) expect(after).not.toBe(before);
    else expect(after).toBe(before);
    // The page sends a result once, and none of a failed test: a stored result is not sent again.
    expect(sends()).toBe(failed.length ? 0 : 1);
  });

  // ---- a move of all of Alpha's content to Beta ----------------------------------------------

  let moved = 0;
  /** A file in Alpha's public space and a post in its private space. */
  const seedAlpha = async () => {
    moved += 1;
    const file = { space: 'public', kind: 'file', storageKey: `mfile-${moved}`, name: `moved ${moved}.txt`, owner: 'me', bodyText: 'moved bytes', mimeType: 'text/plain' };
    const post = { space: 'private', kind: 'pirn-post', storageKey: `mpost-${moved}`, name: `Moved post ${moved}`, owner: 'me', bodyText: JSON.stringify({ name: `Moved post ${moved}`, text: 'hi' }) };
    await stand.seed(alpha, alphaId, file);
    await stand.seed(alpha, alphaId, post);
    return { file, post };
  };
  type Seeded = Awaited<ReturnType<typeof seedAlpha>>;
  const held = async () => ({
    alpha: { public: await keys(alphaId, 'public'), private: await keys(alphaId, 'private') },
    beta: { public: await keys(betaId, 'public'), private: await keys(betaId, 'private') },
  });
  /** Beta's content with all of Alpha's moved into it, each space to the same space. */
  const joined = (before: Awaited<ReturnType<typeof held>>) => ({
    public: [...new Set([...before.beta.public, ...before.alpha.public])].sort(),
    private: [...new Set([...before.beta.private, ...before.alpha.private])].sort(),
  });
  /** On `tab`: Alpha's move dialog, Beta chosen, then `beforeConfirm`, then "Move content". */
  const startMove = async (tab: Page, beforeConfirm: () => Promise<unknown> = async () => undefined) => {
    const button = (name: string | RegExp) => tab.getByRole('navigation', { name: 'Your nodes' }).getByRole('button', { name });
    await button(/^Alpha Dovn/).click();
    await tab.locator('.dovn-header').getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(() => tab.locator('.dovn-header').getByRole('button', { name: 'Refresh' }).isEnabled()).toBe(true);
    await tab.getByRole('button', { name: 'Move content…' }).click();
    await tab.getByRole('dialog', { name: 'Move all content' }).getByRole('button', { name: /Beta Dovn/ }).click();
    await beforeConfirm();
    await tab.getByRole('button', { name: 'Move content', exact: true }).click();
  };
  /** The move's end as the dialog tells it: null when it closed after a move, else its sentence. */
  const moveOutcome = async (tab: Page) => {
    const dialog = tab.getByRole('dialog');
    await expect
      .poll(async () => (await dialog.count()) === 0 || ((await dialog.locator('.sui-alert').count()) > 0 && (await dialog.getByRole('button', { name: 'Cancel' }).count()) > 0), { timeout: 30_000 })
      .toBe(true);
    if ((await dialog.count()) === 0) return null;
    const text = await dialog.locator('.sui-alert').textContent();
    const shots = process.env.TRELVO_SCREENSHOTS_DIR;
    if (shots) await tab.screenshot({ path: `${shots}/dovn-move-failed-${moved}.png` });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    return text;
  };
  const movePath = (item: { space: string; kind: string; storageKey: string }) => `/v1/storage/move/${item.space}/${item.kind}/${item.storageKey}`;
  const prepared = () => `/api/nodes/${alphaId}/storage-moves`;

  // [case, the fault, what the dialog says (null: it closed after the move), whether the content
  // moved (both: it is kept on both nodes, as nobody can tell whether the service completed it)]
  type MoveRow = [string, (seed: Seeded) => Promise<unknown>, (seed: Seeded) => string | null, boolean | 'both'];
  const moveRows: MoveRow[] = [
    ['the service refuses to prepare it with 500', () => stand.serviceFault({ method: 'POST', path: prepared(), ...ruleOf('failed') }), () => 'The store is unavailable.', false],
    ['the way to the service is closed when it is prepared', () => stand.serviceFault({ method: 'POST', path: prepared(), ...ruleOf('closed') }), () => 'Failed to fetch', false],
    ['the destination cannot be reached', () => beta.setListener('lan', 'refuse'), () => 'Opening the Dovns failed. Failed to fetch', false],
    [
      'the destination fails a file copy with 500',
      (seed) => beta.addFault({ method: 'PUT', path: movePath(seed.file), ...ruleOf('failed') }),
      (seed) => `Copying file “${seed.file.name}” to the destination Dovn failed. The store is unavailable.`,
      false,
    ],
    [
      'the destination stores a file copy and its answer is lost',
      (seed) => beta.addFault({ method: 'PUT', path: movePath(seed.file), ...ruleOf('lost') }),
      (seed) => `Copying file “${seed.file.name}” to the destination Dovn failed. Failed to fetch`,
      false,
    ],
    [
      'the destination stores a record copy and answers past its limit',
      async (seed) => {
        await beta.addFault({ method: 'POST', path: movePath(seed.post), ...ruleOf('late') });
        void sentTo('POST', movePath(seed.post)).then(() => page.clock.fastForward(61_000));
      },
      (seed) => `Copying pirn-post “${seed.post.name}” to the destination Dovn failed. Dovn did not answer in time.`,
      false,
    ],
    // Asked again with the same move id, the completion is answered.
    ['the service completes it and its first answer is lost', () => stand.serviceFault({ method: 'POST', pathPrefix: `${prepared()}/`, loseAnswer: true }), () => null, true],
    [
      'the service may have completed it, as every answer is lost',
      () => stand.serviceFault({ method: 'POST', pathPrefix: `${prepared()}/`, ...ruleOf('lost') }),
      () => 'The storage move could not be confirmed. Its content is kept on both Dovns; check the destination before you move again.',
      'both',
    ],
    ['the source removes a moved file and its answer is lost', (seed) => alpha.addFault({ method: 'DELETE', path: movePath(seed.file), ...ruleOf('lost') }), () => null, true],
  ];
  it.each(moveRows)('a move when %s', async (_name, fault, sees, done) => {
    await settle();
    const seed = await seedAlpha();
    const before = await held();
    await startMove(page, () => fault(seed));
    expect(await moveOutcome(page)).toBe(sees(seed));
    await settle();
    const after = await held();
    // A move takes all of Alpha's content, or none of it.
    if (done === 'both') expect(after).toEqual({ alpha: before.alpha, beta: joined(before) });
    else if (done) expect(after).toEqual({ alpha: { public: [], private: [] }, beta: joined(before) });
    else expect(after).toEqual(before);
    expect(await openMoves()).toEqual([]);
    // The page keeps the dialog's sentence once the dialog is closed.
    expect(await alertText()).toBe(sees(seed));
  });

  it('a move that another tab of the same user runs at the same time: each item ends on the destination once', async () => {
    await settle();
    const seed = await seedAlpha();
    const before = await held();
    // This tab's read of the file is held on Alpha until the other tab's move has ended.
    await alpha.addFault({ method: 'GET', path: `/v1/spaces/public/content/${seed.file.storageKey}`, stallBeforeStatusMs: 120_000 });
    await startMove(page);
    await other.bringToFront();
    await other.locator('label[for="trelvo-section-dovn"]').click();
    await startMove(other);
    expect(await moveOutcome(other)).toBe(null);
    await page.bringToFront();
    await alpha.clearFaults();
    expect(await moveOutcome(page)).toBe(`Copying file “${seed.file.name}” to the destination Dovn failed. The file was not found.`);
    // This tab shows Alpha as the other tab's move left it: empty.
    await page.getByRole('button', { name: 'Move content…' }).click();
    await page.getByRole('dialog', { name: 'Move all content' }).getByRole('button', { name: /Beta Dovn/ }).click();
    expect(await page.getByRole('dialog', { name: 'Confirm content move' }).getByText(/Private · .* Public$/).first().textContent()).toBe('0 B Private · 0 B Public');
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    await settle();
    expect(await held()).toEqual({ alpha: { public: [], private: [] }, beta: joined(before) });
    expect(await openMoves()).toEqual([]);
  });

  // ---- removing a node: last, as each removal that holds leaves one node fewer ------------------

  // [case, the node, what happens first, what this tab does, what it reads (null: no alert), whether the node is gone]
  type RemovalRow = [string, () => [string, string], (id: string) => Promise<unknown>, 'remove' | 'rename', string | null, boolean];
  const gammaNode = (): [string, string] => ['Gamma Dovn', stand.gammaId];
  const removalRows: RemovalRow[] = [
    ['the way to the service is closed', gammaNode, (id) => stand.serviceFault({ method: 'DELETE', path: `/api/nodes/${id}`, ...ruleOf('closed') }), 'remove', 'Failed to fetch', false],
    ['the service fails it with 500', gammaNode, (id) => stand.serviceFault({ method: 'DELETE', path: `/api/nodes/${id}`, ...ruleOf('failed') }), 'remove', 'The store is unavailable.', false],
    [
      'the service removes it and answers past its limit',
      gammaNode,
      async (id) => {
        await stand.serviceFault({ method: 'DELETE', path: `/api/nodes/${id}`, ...ruleOf('late') });
        void sentTo('DELETE', `/api/nodes/${id}`).then(() => page.clock.fastForward(31_000));
      },
      'remove',
      null,
      true,
    ],
    ['another tab removed it first', () => ['Alpha Dovn', alphaId], (id) => otherTabCalls('DELETE', `/api/nodes/${id}`), 'remove', null, true],
    ['another tab removed it while this tab renames it', () => [/^Beta Dovn/.source, betaId], (id) => otherTabCalls('DELETE', `/api/nodes/${id}`), 'rename', 'The Dovn was not found.', true],
  ];
  it.each(removalRows)('a node when %s', async (_name, which, first, act, sees, gone) => {
    await settle();
    const [name, id] = which();
    const button = nodeButton(new RegExp(`^${name}`));
    await button.click();
    const shownName = (await detail().locator('h2').textContent())!;
    if (act === 'remove') {
      await page.getByRole('button', { name: 'Remove…' }).click();
      await page.getByRole('group', { name: `Remove ${shownName}` }).waitFor();
    } else {
      await page.getByRole('button', { name: `Rename ${shownName}` }).click();
      await page.getByRole('textbox', { name: 'Dovn name' }).fill('A name too late');
    }
    await first(id);
    await page.getByRole('button', { name: act === 'remove' ? 'Remove node' : 'Save Dovn name' }).click();
    await expect.poll(async () => (await alertText()) !== null || (await nodeButton(new RegExp(`^${name}`)).count()) === 0, { timeout: 20_000 }).toBe(true);
    expect(await alertText()).toBe(sees);
    await settle();
    expect((await stand.serviceNodes()).some((n) => n.id === id)).toBe(!gone);
    // This tab shows the node exactly while the service lists it, and nothing asks more of a gone one.
    expect(await nodeButton(new RegExp(`^${name}`)).count()).toBe(gone ? 0 : 1);
    if (!gone) await page.locator('.dovn-danger').getByRole('button', { name: 'Cancel' }).click();
    else expect(await page.getByRole('button', { name: /^(Remove node|Save Dovn name)$/ }).count()).toBe(0);
    await refresh();
    expect(await nodeButton(new RegExp(`^${name}`)).count()).toBe(gone ? 0 : 1);
    expect(stand.pageErrors).toEqual([]);
  });
});
