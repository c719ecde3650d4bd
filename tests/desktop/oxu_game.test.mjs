// The game layer inside the real app's web view: the first learning pulse of the fixture gives the
// same outcome and state there as under Node. Chance comes from Math.sin, whose last bits the two
// engines need not share, so the rules are checked where they run.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing());

const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
const fixture = JSON.parse(readFileSync(join(web, 'oxu/game/fixtures/first-pulse.json'), 'utf8'));
let app;
let gameScript;

before(async () => {
  // The game module and its fixture runner, bundled into one script for the page.
  const { build } = await import(pathToFileURL(createRequire(join(web, 'package.json')).resolve('vite')).href);
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    root: web,
    build: {
      write: false,
      minify: false,
      lib: { entry: 'oxu/game/fixtures/firstPulse.ts', formats: ['iife'], name: 'QuesmaltorinGame', fileName: 'game' },
    },
  });
  gameScript = out[0].output[0].code;
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete'`), 'the page');
});

after(async () => app?.stop());

test('the first pulse of the fixture in the web view', async () => {
  const played = await app.execute(`${gameScript}\nreturn QuesmaltorinGame.playFirstPulse(arguments[0]);`, [fixture]);
  assert.equal(played.earlyOutcomes, 0);
  assert.deepEqual(played.last.outcome, fixture.expectedOutcome);
  assert.deepEqual(played.last.game, fixture.expectedState);
});
