// The Oxu section in the real app under WebKitGTK, against the real account service: ten cards
// trained to the first learning pulse, the rooms, a failed grade copied from the activity log
// through the web view's clipboard, and a planner event deleted through the web view's own
// confirmation. With TRELVO_SCREENSHOTS_DIR set, each screen is pictured there, light and dark.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { CanvasDriver, CONTROL } from './canvas_driver.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-oxu-home-'));
const USER = `oxu_${process.pid % 100000}`;
const PASSWORD = 'vocabulary secret';
const service = accountServiceForTests();
const shots = process.env.TRELVO_SCREENSHOTS_DIR;

const text = (app, selector) => app.execute(`return document.querySelector(arguments[0])?.textContent.replace(/\\s+/g, ' ').trim() ?? null;`, [selector]);

test('Oxu in the real app: training to a pulse, the rooms, the activity log and the planner', async () => {
  const app = await openAppIn(home, await service.appEnv());
  const ui = new CanvasDriver(app);
  const snap = async (name) => {
    // Let the web view finish painting what just changed.
    if (shots) await new Promise((r) => setTimeout(r, 700));
    if (shots) writeFileSync(join(shots, `desktop-${name}.png`), await app.screenshot());
  };
  const found = (selector, what = selector) => app.waitFor(() => ui.find(selector), what);
  const clickSelector = (selector) => ui.clickFound(() => ui.find(selector), selector);
  const trainerTab = (id) => clickSelector(`.oxu-tabs [data-tab="${id}"]`);
  const room = async (id) => {
    await clickSelector(`[data-room-button="${id}"]`);
    await app.waitFor(async () => (await app.execute(`return document.querySelector('.quesmaltorin-rooms')?.dataset.room`)) === id, `the ${id} room`);
  };
  const home_ = () => ui.clickButton(/^Return to Quesmaltorin home$/);
  try {
    await app.command('POST', '/window/rect', { width: 1440, height: 940 });
    const registered = await app.invoke('auth_register', { username: USER, password: PASSWORD });
    assert.equal(registered.ok, true, JSON.stringify(registered));
    const blank = { article: '', example: '', note: '', plural: '', theme: 'other' };
    for (let i = 1; i <= 9; i += 1) {
      const made = await app.invoke('oxu_create_card', { input: { ...blank, german: `Wort${i}`, translation: `word ${i}` } });
      assert.equal(made.ok, true, JSON.stringify(made));
    }
    await app.execute(`location.reload(); return true;`);
    await app.waitFor(() => app.execute(`return !!document.querySelector('.app-shell')`), 'the signed-in app');
    await clickSelector('label[for="trelvo-section-oxu"]');
    await found('.oxu-tabs', 'the trainer');

    // The tenth card through the quick template; markup in it stays text.
    await trainerTab('add');
    await ui.sendKeys(await found('input[placeholder^="word||translation"]'), '<b>x</b>||bold tag||other||yes||das||n/a||Ein <i>Satz</i> || zwei');
    await ui.clickButton(/^Apply$/);
    await snap('editor');
    await ui.clickButton(/^Add to training$/);
    await app.waitFor(async () => (await app.execute(`return document.querySelector('.oxu-tabs [data-tab="train"]').classList.contains('active')`)) === true, 'the Train tab');

    for (let i = 1; i <= 10; i += 1) {
      await ui.clickButton(/^Reveal answer$/);
      if (i === 1) await snap('training-revealed');
      await ui.clickButton(/^Remember$/);
      if (i < 10) await ui.button(/^Reveal answer$/);
    }
    await found('[role=dialog][aria-labelledby="oxu-reward-title"]', 'the reward dialog');
    assert.equal(await text(app, '#oxu-reward-title'), 'Ten words remembered');
    assert.match(await text(app, '.reward .xp'), /^\+\d+ XP$/);
    await new Promise((r) => setTimeout(r, 1_500));
    await snap('reward');
    await ui.clickButton(/^Return to Quesmaltorin$/);

    await trainerTab('search');
    const german = await app.waitFor(() => app.execute(`return [...document.querySelectorAll('.dictionary .german')].map((e) => e.innerHTML)`).then((l) => (l.length === 10 ? l : null)), 'ten cards');
    assert.ok(german.includes('&lt;b&gt;x&lt;/b&gt;'), 'the German word is shown as text');
    await clickSelector('.dictionary .row [aria-label="Select card"]');
    await snap('dictionary-selection');
    await trainerTab('progress');
    await snap('progress');

    await trainerTab('quesmaltorin');
    assert.match(await text(app, '[data-testid="level-card"]'), /^Level \d+ [\d,]+ XP/);
    await snap('home');
    for (const id of ['vault', 'world', 'companion', 'journey']) {
      await room(id);
      if (id === 'vault') assert.match(await text(app, '[data-testid="vault-count"]'), /^[1-9]\d*\/120 forms awakened$/);
      await snap(`room-${id}`);
      await home_();
    }

    // A refused grade reaches the alert and the log; the log copies through the web view's clipboard.
    const made = await app.invoke('oxu_create_card', { input: { ...blank, german: 'Fehler', translation: 'failure' } });
    assert.equal(made.ok, true);
    const fault = await fetch(`${service.service.controlOrigin}/faults`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ method: 'POST', path: '/api/oxu/train/grade', status: 503, body: { error: 'Grading is paused for maintenance.' } }),
    });
    assert.equal(fault.status, 200);
    await trainerTab('train');
    await ui.clickButton(/^Check again$/);
    await ui.clickButton(/^Reveal answer$/);
    await ui.clickButton(/^Forgot$/);
    await found('.oxu-alert', 'the error alert');
    // The backend reports a 503 of the service in its own sentence.
    const sentence = await text(app, '.oxu-alert p');
    assert.ok(sentence && sentence.length > 0, 'the alert names the failure');
    await trainerTab('activity');
    await ui.clickButton(/^Copy log$/);
    await ui.button(/^Copied$/, 'the Copied label');
    await snap('activity');
    // A page may not read the clipboard by script; a real paste into a field shows what was written.
    await trainerTab('add');
    const field = await found('input[placeholder^="word||translation"]');
    await ui.sendKeys(field, `${CONTROL}v${CONTROL}`);
    const copied = await app.execute(`return document.querySelector('input[placeholder^="word||translation"]').value;`);
    assert.match(copied, /^\[\d{4}-\d\d-\d\dT[\d:.]+Z\] forgot card: /);
    assert.ok(copied.endsWith(`forgot card: ${sentence}`), copied);

    // The planner: datetime-local is a working field here, and a delete asks through the web view.
    await clickSelector('.oxu-rail .tool:nth-of-type(2)');
    await ui.clickButton(/^Add a plan$/);
    await ui.sendKeys(await found('input[aria-label="Plan 1"]'), 'Buy bread');
    await ui.clickButton(/^Save plans$/);
    await ui.button(/^Save plans$/);
    await snap('planner-plans');
    for (const id of ['diary', 'calendar']) {
      await clickSelector(`.planner .oxu-tabs [data-tab="${id}"]`);
      await snap(`planner-${id}`);
    }
    // The Calendar's own day grid under a real pointer: a pick closes it, leaves nothing behind,
    // shows the day and gives the focus back to its button.
    await ui.clickButton(/^Choose day$/);
    await found('[role="dialog"][aria-label="Choose a day"]', 'the day grid');
    await snap('planner-day-grid');
    const target = await app.execute(`return document.querySelector('.day-picker button.day:not(.outside):not(.chosen)')?.dataset.date ?? null`);
    assert.match(target ?? '', /^\d{4}-\d\d-\d\d$/);
    await clickSelector(`.day-picker button[data-date="${target}"]`);
    await app.waitFor(async () => (await app.execute(`return document.querySelector('[aria-label="Choose a day"]') === null`)) === true, 'the day grid closed');
    await app.waitFor(async () => (await text(app, '.shown-date')) === target, 'the picked day shown');
    assert.equal(await app.execute(`return document.activeElement?.textContent.trim() ?? null`), 'Choose day');
    assert.equal(await app.execute(`return document.querySelector('#plorimet-calendar-date').value`), target);
    await snap('planner-day-picked');
    await clickSelector('.planner .oxu-tabs [data-tab="events"]');
    // The event's day comes from the same day grid, under a real pointer, and its time is typed.
    assert.equal(await app.execute(`return document.querySelectorAll('.event-form input[type="date"], .event-form input[type="datetime-local"]').length`), 0);
    await ui.sendKeys(await found('input[placeholder="Dentist, trip, call…"]'), 'Dentist');
    await ui.clickButton(/^Choose day$/);
    await found('.event-form [role="dialog"][aria-label="Choose a day"]', 'the event day grid');
    await snap('planner-event-day-grid');
    // A day of next month, so that the event is still to come.
    await ui.clickButton(/^Next month$/);
    const eventDay = await app.execute(`return document.querySelector('.event-form .day-picker button.day:not(.outside)')?.dataset.date ?? null`);
    await clickSelector(`.event-form .day-picker button[data-date="${eventDay}"]`);
    await app.waitFor(async () => (await app.execute(`return document.querySelector('[aria-label="Choose a day"]') === null`)) === true, 'the event day grid closed');
    assert.equal(await app.execute(`return document.querySelector('#plorimet-event-date').value`), eventDay);
    await ui.sendKeys(await found('input[aria-label="Event time"]'), '09:30');
    await ui.clickButton(/^Add event$/);
    await found('.event', 'the event');
    await snap('planner-events');
    await ui.clickButton(/^Delete$/);
    assert.equal(await app.command('GET', '/alert/text'), 'Delete this event?');
    await app.command('POST', '/alert/accept', {});
    await app.waitFor(async () => (await app.execute(`return document.querySelectorAll('.event').length`)) === 0, 'the event gone');

    if (shots) {
      await ui.clickButton(/^Femrila: Open application settings$/);
      await clickSelector('.theme-option--dark');
      await clickSelector('label[for="trelvo-section-oxu"]');
      await found('.oxu-page', 'the Oxu page');
      await clickSelector('.oxu-rail .tool:nth-of-type(2)');
      for (const id of ['plans', 'diary', 'calendar', 'events']) {
        await clickSelector(`.planner .oxu-tabs [data-tab="${id}"]`);
        await snap(`dark-planner-${id}`);
      }
      await clickSelector('.oxu-rail .tool:nth-of-type(1)');
      for (const id of ['train', 'search', 'progress', 'activity', 'add']) {
        await trainerTab(id);
        await snap(`dark-${id}`);
      }
      await trainerTab('quesmaltorin');
      await snap('dark-home');
      for (const id of ['vault', 'world', 'companion', 'journey']) {
        await room(id);
        await snap(`dark-room-${id}`);
        await home_();
      }
    }
  } finally {
    await app.stop();
  }
});
