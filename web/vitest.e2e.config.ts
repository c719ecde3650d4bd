import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { SkippedExit } from './e2e/skippedExit';

// Browser tests: real Chromium driven by playwright-core. One file at a time, so browsers do not
// compete for the machine. The frame-time benchmark is in the run only when TRELVO_BENCH is set.
export default defineConfig({
  plugins: [svelte()],
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    exclude: process.env.TRELVO_BENCH ? [] : ['e2e/canvas-frames.e2e.ts'],
    reporters: ['default', new SkippedExit()],
    globalSetup: ['./e2e/globalSetup.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // A polled page state gets ten seconds, not one: a media element decoding or a list settling on a
    // machine busy with other builds may take longer than a second without anything being wrong.
    expect: { poll: { timeout: 10_000 } },
    fileParallelism: false,
  },
});
