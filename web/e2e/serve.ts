// Serves the web project with Vite on a free loopback port for one browser test file.
import { createServer, type ViteDevServer } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';

export interface Served {
  server: ViteDevServer;
  url: (path: string) => string;
}

export async function serveWeb(): Promise<Served> {
  const root = fileURLToPath(new URL('..', import.meta.url));
  const server = await createServer({
    root,
    configFile: false,
    plugins: [svelte()],
    logLevel: 'error',
    // A missing file answers 404, not the index page.
    appType: 'mpa',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  await server.listen();
  const address = server.httpServer?.address();
  if (!address || typeof address === 'string') throw new Error('The test server has no port.');
  return { server, url: (path) => `http://127.0.0.1:${address.port}/${path.replace(/^\//, '')}` };
}
