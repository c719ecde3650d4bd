// The fixture pages as a Vite build, made once for a state of the web sources and kept under
// node_modules/.cache, so that every browser test file of a run serves the same build.
//
// The pages used to come from a Vite dev server per test file. Its first opening of a page had
// every module of the page's graph transformed one request at a time on the test's own thread
// (the desktop root's page is some 460 modules), again in each file; on a loaded machine that
// took half a minute and more, and the first wait of a test ran out while the page was still
// arriving. A build does that work once, off the tests' clock, and a page is a few files. The
// pages run as a production build, as the app's own pages do.
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = fileURLToPath(new URL('..', import.meta.url));
const FIXTURES = join(WEB, 'e2e', 'fixtures');
const CACHE = join(WEB, 'node_modules', '.cache', 'trelvo-e2e-pages');
// Nothing here is part of a page.
const SKIPPED_DIRECTORIES = new Set(['node_modules', 'dist', 'test-results', '.git']);
const SKIPPED_FILES = /\.(e2e|test)\.ts$/;
// A build that was left half made by a killed run no longer holds the lock after this.
const STALE_LOCK_MS = 5 * 60_000;
// Builds of other source states are removed once this old; a run still on one has long finished.
const OLD_BUILD_MS = 60 * 60_000;

/** The hash of every file a page can be built from, their paths included. */
function sourceHash(): string {
  const hash = createHash('sha256');
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        if (!SKIPPED_DIRECTORIES.has(entry.name)) walk(path);
      } else if (entry.isFile() && !SKIPPED_FILES.test(entry.name)) {
        hash.update(path.slice(WEB.length)).update('\0').update(readFileSync(path)).update('\0');
      }
    }
  };
  walk(WEB);
  return hash.digest('hex').slice(0, 16);
}

async function buildPages(outDir: string): Promise<void> {
  const pages = readdirSync(FIXTURES).filter((name) => name.endsWith('.html'));
  await build({
    root: WEB,
    configFile: false,
    base: '/',
    logLevel: 'error',
    plugins: [svelte()],
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      // Names in a failing test's stack stay readable.
      minify: false,
      reportCompressedSize: false,
      rollupOptions: { input: Object.fromEntries(pages.map((name) => [name.replace(/\.html$/, ''), join(FIXTURES, name)])) },
    },
  });
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The directory of the build for the sources as they are now, made if there is none. Test files
 * started at the same time build it once: the others wait for the first one's lock.
 */
export async function fixturePages(): Promise<string> {
  const hash = sourceHash();
  const done = join(CACHE, hash);
  const lock = join(CACHE, `${hash}.lock`);
  mkdirSync(CACHE, { recursive: true });
  for (;;) {
    if (existsSync(join(done, 'e2e', 'fixtures'))) return done;
    try {
      mkdirSync(lock);
    } catch {
      try {
        if (Date.now() - statSync(lock).mtimeMs > STALE_LOCK_MS) rmSync(lock, { recursive: true, force: true });
      } catch {
        // Released in the meantime.
      }
      await sleep(250);
      continue;
    }
    const partial = join(CACHE, `${hash}.partial-${process.pid}`);
    try {
      await buildPages(partial);
      rmSync(done, { recursive: true, force: true });
      renameSync(partial, done);
      for (const name of readdirSync(CACHE)) {
        const path = join(CACHE, name);
        if (name !== hash && !name.startsWith(`${hash}.`) && Date.now() - statSync(path).mtimeMs > OLD_BUILD_MS) rmSync(path, { recursive: true, force: true });
      }
      return done;
    } finally {
      rmSync(partial, { recursive: true, force: true });
      rmSync(lock, { recursive: true, force: true });
    }
  }
}
