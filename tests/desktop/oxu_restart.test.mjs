// Oxu's records survive a closed app and a stopped service: cards, their schedule and points, a
// planner day and an event are all found again after both start anew on the same data, and the
// game record in the web view's storage still matches the points the service counted.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { CanvasDriver } from './canvas_driver.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-oxu-restart-home-'));
const USER = `oxur_${process.pid % 100000}`;
const PASSWORD = 'vocabulary secret';
const account = accountServiceForTests();
const DAY = '2027-03-04';

async function call(app, name, args) {
  const answer = await app.invoke(name, args);
  assert.equal(answer.ok, true, `${name}: ${JSON.stringify(answer)}`);
  return answer.value;
}

const gameRecord = (app) =>
  app.execute(`const key = Object.keys(localStorage).find((k) => k.startsWith('trelvo.quesmaltorin.game.v3.'));
               return key ? JSON.parse(localStorage.getItem(key)) : null;`);

async function openTrainer(app, ui) {
  await app.waitFor(() => app.execute(`return !!document.querySelector('.app-shell')`), 'the signed-in app');
  await ui.clickFound(() => ui.find('label[for="trelvo-section-oxu"]'), 'the Oxu tab');
  await app.waitFor(() => ui.find('.oxu-tabs'), 'the trainer');
}

test('cards, training, a planner day and an event survive a restart of the app and the service', async () => {
  let app = await openAppIn(home, await account.appEnv());
  let before;
  try {
    assert.equal((await app.invoke('auth_register', { username: USER, password: PASSWORD })).ok, true);
    const blank = { article: '', example: '', note: '', plural: '', theme: 'other' };
    for (const german of ['Haus', 'Baum', 'Tisch']) await call(app, 'oxu_create_card', { input: { ...blank, german, translation: `a ${german}` } });
    await app.execute(`location.reload(); return true;`);
    const ui = new CanvasDriver(app);
    await openTrainer(app, ui);
    await ui.clickFound(() => ui.find('.oxu-tabs [data-tab="train"]'), 'the Train tab');
    await ui.clickButton(/^Reveal answer$/);
    await ui.clickButton(/^Remember$/);
    await app.waitFor(async () => (await gameRecord(app))?.learning?.rememberedAnswers === 1, 'the game record after one grade');
    const plans = [{ accent: true, createdDate: DAY, id: 'aaaaaaaaaaaa', text: 'Read' }];
    await call(app, 'oxu_plorimet_save_day', { input: { date: DAY, diary: { mood: '🙂', planState: {}, text: 'A calm day' }, plans } });
    await call(app, 'oxu_plorimet_create_event', {
      input: { description: '', eventAt: '2040-01-01T08:00:00.000Z', notifyAtEventTime: false, remindOffsetMin: 30, reminderEnabled: true, title: 'Exam' },
    });
    before = {
      cards: await call(app, 'oxu_cards', { limit: 50, offset: 0, q: '', theme: '' }),
      progress: await call(app, 'oxu_progress'),
      day: await call(app, 'oxu_plorimet_day', { date: DAY }),
      events: (await call(app, 'oxu_plorimet_events', { includePast: true })).events.map(({ remainingSeconds, ...e }) => e),
    };
    assert.equal(before.cards.cards.length, 3);
    assert.equal(before.progress.todayPoints, 10);
  } finally {
    await app.stop();
  }

  await account.service.stop();
  await account.service.start();
  app = await openAppIn(home, await account.appEnv());
  try {
    const ui = new CanvasDriver(app);
    await openTrainer(app, ui);
    assert.deepEqual(await call(app, 'oxu_cards', { limit: 50, offset: 0, q: '', theme: '' }), before.cards);
    assert.deepEqual(await call(app, 'oxu_progress'), before.progress);
    assert.deepEqual(await call(app, 'oxu_plorimet_day', { date: DAY }), before.day);
    const events = (await call(app, 'oxu_plorimet_events', { includePast: true })).events.map(({ remainingSeconds, ...e }) => e);
    assert.deepEqual(events, before.events);
    // The game record kept in the web view still matches what the service counted.
    const game = await gameRecord(app);
    assert.equal(game.learning.rememberedAnswers, 1);
  } finally {
    await app.stop();
  }
});
