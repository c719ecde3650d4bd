import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { inlineLazyStyles } from './tools/inlineLazyStyles';

export default defineConfig({
  // The sections load behind the first screen and bring their styles with their code.
  plugins: [svelte(), inlineLazyStyles(/\/root\/sectionRoot\.ts$/)],
  // The offline Vurma gateway's STUN server is a setting of the build, never written in the code.
  define: { __TRELVO_OFFLINE_STUN_URL__: JSON.stringify(process.env.TRELVO_OFFLINE_STUN_URL || 'stun:127.0.0.1:3478') },
  // Component tests mount Svelte's browser build in the test DOM.
  ...(process.env.VITEST ? { resolve: { conditions: ['browser'] } } : {}),
  base: './',
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // The shell embeds every file; inline data URLs would need a looser script policy.
    assetsInlineLimit: 0,
    // No preload links: WebKit does not hand a module preloaded from the app's scheme to its import,
    // so the sections' chunk (nearly a megabyte) went through the scheme twice.
    modulePreload: false,
  },
  test: {
    environment: 'happy-dom',
    globals: true,
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
    // The suite runs beside the browser and desktop tests; a test that needs a second or two of
    // CPU on a busy machine must not fail for it. Speed is the benchmarks' business.
    testTimeout: 20_000,
  },
});
