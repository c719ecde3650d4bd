// Serves the fixture pages' build (see fixturePages.ts) on a free loopback port for one browser
// test file.
import { preview, type PreviewServer } from 'vite';
import { inject } from 'vitest';
import { fileURLToPath } from 'node:url';
import { fixturePages } from './fixturePages';

export interface Served {
  server: PreviewServer;
  url: (path: string) => string;
}

export async function serveWeb(): Promise<Served> {
  // The run's setup has made the build; a file run without that setup makes its own.
  const outDir = inject('fixturePages') ?? (await fixturePages());
  const server = await preview({
    root: fileURLToPath(new URL('..', import.meta.url)),
    configFile: false,
    logLevel: 'error',
    // A missing file answers 404, not the index page.
    appType: 'mpa',
    build: { outDir },
    preview: { host: '127.0.0.1', port: 0, strictPort: false, open: false },
  });
  const address = server.httpServer.address();
  if (!address || typeof address === 'string') throw new Error('The test server has no port.');
  return { server, url: (path) => `http://127.0.0.1:${address.port}/${path.replace(/^\//, '')}` };
}
