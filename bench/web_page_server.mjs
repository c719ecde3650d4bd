// What the headless-Chromium benchmarks share: the web project's own packages, a vite dev server
// on a free loopback port serving one generated page, and Chromium started without a GPU.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

/** A package of the web project (vite, the svelte plugin), by its own module entry. */
export async function webPackage(web, name) {
  const manifest = JSON.parse(readFileSync(join(web, 'node_modules', name, 'package.json'), 'utf8'));
  const entry = manifest.exports?.['.'];
  const file = typeof entry === 'string' ? entry : entry?.import ?? entry?.default ?? manifest.module ?? manifest.main;
  return import(pathToFileURL(join(web, 'node_modules', name, file)).href);
}

/** The dev server with the page's plugin, and Chromium; `close` ends both. */
export async function startBenchPage(web, pagePlugin) {
  const { createServer } = await webPackage(web, 'vite');
  const { svelte } = await webPackage(web, '@sveltejs/vite-plugin-svelte');
  const { chromium } = createRequire(join(web, 'package.json'))('playwright-core');
  const server = await createServer({
    root: web,
    configFile: false,
    plugins: [svelte(), pagePlugin],
    logLevel: 'error',
    appType: 'mpa',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  await server.listen();
  const { port } = server.httpServer.address();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    port,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

/** A `configureServer` hook that answers `path` with a page running the virtual module `entry`. */
export function servesGeneratedPage(path, entry, title, head = '', body = '') {
  return (server) => {
    server.middlewares.use(async (req, res, next) => {
      if (req.url?.split('?')[0] !== path) return next();
      const html = await server.transformIndexHtml(
        req.url,
        `<!doctype html><html lang="en"><head><meta charset="UTF-8" /><title>${title}</title>${head}
<script type="module" src="/@id/__x00__${entry}"></script></head><body>${body}</body></html>`,
      );
      res.setHeader('content-type', 'text/html');
      res.end(html);
    });
  };
}
