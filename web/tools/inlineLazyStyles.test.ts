// @vitest-environment node
// The build step on a real Vite build of a small page: a lazily loaded part brings its styles as
// text, in the order the sheets would have been linked, and the page loads no sheet for it.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { afterEach, describe, expect, it } from 'vitest';
import { inlineLazyStyles } from './inlineLazyStyles';

const roots: string[] = [];
afterEach(() => {
  for (const root of roots.splice(0)) rmSync(root, { recursive: true, force: true });
});

function project(files: Record<string, string>): string {
  const root = mkdtempSync(join(tmpdir(), 'inline-lazy-styles-'));
  roots.push(root);
  for (const [name, text] of Object.entries(files)) writeFileSync(join(root, name), text);
  return root;
}

async function built(root: string) {
  await build({
    root,
    logLevel: 'silent',
    configFile: false,
    base: './',
    plugins: [inlineLazyStyles(/\/late\.js$/)],
    build: { outDir: join(root, 'dist'), modulePreload: false, minify: false },
  });
  const assets = join(root, 'dist', 'assets');
  const read = (prefix: string) => readFileSync(join(assets, readdirSync(assets).find((f) => f.startsWith(prefix))!), 'utf8');
  return { files: readdirSync(assets), read };
}

const page = {
  'index.html': '<!doctype html><html><head><script type="module" src="./main.js"></script></head><body></body></html>',
  'main.css': '.first { color: red; }',
  'main.js': "import './main.css'; document.body.onclick = () => import('./late.js').then((m) => console.log(m.late));",
  'shared.css': '.shared { color: blue; }',
  'shared.js': "import './shared.css'; export const shared = 1;",
  'late.css': '.late { color: green; }',
  'late.js': "import { shared } from './shared.js'; import './late.css'; export const late = shared + 1;",
};

describe('inlineLazyStyles', () => {
  it('moves a lazy part’s sheets into its code, its imports’ first, and keeps the page’s own sheet', async () => {
    const { files, read } = await built(project(page));
    const sheets = files.filter((f) => f.endsWith('.css'));
    expect(sheets).toHaveLength(1);
    const main = read('index-');
    expect(main).not.toMatch(/[\w-]+\.css/);
    const late = read('late-');
    const text = /s\.textContent=("(?:[^"\\]|\\.)*")/.exec(late)?.[1];
    expect(text).toBeDefined();
    const css = JSON.parse(text!) as string;
    expect(css.indexOf('.shared')).toBeGreaterThanOrEqual(0);
    expect(css.indexOf('.shared')).toBeLessThan(css.indexOf('.late'));
    expect(css).not.toContain('.first');
  });

  it('refuses to build when a part that gave its styles is also loaded another way', async () => {
    const root = project({ ...page, 'main.js': `${page['main.js']} document.body.onkeydown = () => import('./shared.js').then((m) => console.log(m.shared));` });
    await expect(built(root)).rejects.toThrow(/shared.*loaded both/);
  });
});
