import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// Browser tests: real Chromium driven by playwright-core. One file at a time, so browsers do not
// compete for the machine.
export default defineConfig({
  plugins: [svelte()],
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
