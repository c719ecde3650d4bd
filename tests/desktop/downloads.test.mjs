// Files the page saves and pages it may not show, in the real app: a download goes into the
// Downloads folder under a cleaned name, never over an existing file, and the page hears whether
// it was written; the window shows app pages only, and a file the page made is saved, not shown.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { AppSession } from './webdriver.mjs';

fileNeeds(appMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-downloads-home-'));
const downloads = join(home, 'Downloads');
let app;

before(async () => {
  app = await AppSession.start({ binary: process.env.TRELVO_BINARY, home });
  await app.waitFor(async () => app.execute(`return document.readyState === 'complete' && !!document.getElementById('app')`), 'the page');
  // Records every end of a download the shell reports, beside the page's own hook.
  await app.execute(`
    window.__ends = [];
    const own = window.__trelvoDownloadEnded;
    window.__trelvoDownloadEnded = (uri, saved, name) => { window.__ends.push({ uri, saved, name }); own?.(uri, saved, name); };
    return true;`);
});

after(async () => app?.stop());

/** Saves `text` through a download link named `name`; answers the shell's report of its end. */
function save(name, text, type = 'text/plain') {
  return app.execute(
    `const address = URL.createObjectURL(new Blob([arguments[1]], { type: arguments[2] }));
     const link = document.createElement('a');
     link.href = address;
     link.download = arguments[0];
     document.body.append(link);
     link.click();
     link.remove();
     for (let i = 0; i < 100; i += 1) {
       const end = window.__ends.find((e) => e.uri === address);
       if (end) return end;
       await new Promise((r) => setTimeout(r, 50));
     }
     return null;`,
    [name, text, type],
  );
}

const files = () => readdirSync(downloads).sort();

test('a download lands in the Downloads folder, never over a file that is there', async () => {
  const first = await save('report.txt', 'first');
  assert.deepEqual(first && { saved: first.saved, name: first.name }, { saved: true, name: 'report.txt' });
  writeFileSync(join(downloads, 'notes.txt'), 'mine');
  const second = await save('notes.txt', 'second');
  const third = await save('notes.txt', 'third');
  assert.equal(second?.name, 'notes (2).txt');
  assert.equal(third?.name, 'notes (3).txt');
  assert.equal(readFileSync(join(downloads, 'notes.txt'), 'utf8'), 'mine');
  assert.equal(readFileSync(join(downloads, 'notes (2).txt'), 'utf8'), 'second');
  assert.equal(readFileSync(join(downloads, 'notes (3).txt'), 'utf8'), 'third');
  assert.equal(readFileSync(join(downloads, 'report.txt'), 'utf8'), 'first');
});

test('a suggested name cannot leave the folder, hide the file or carry control characters', async () => {
  const before = new Set(files());
  for (const name of ['../../escape.txt', '.hidden', 'bell\u0007\u001b.txt', `${'x'.repeat(300)}.txt`]) {
    const end = await save(name, name);
    assert.equal(end?.saved, true, name);
    assert.ok(!end.name.startsWith('.') && !/[\\/\u0000-\u001f\u007f]/.test(end.name), JSON.stringify(end.name));
    assert.ok(Buffer.byteLength(end.name) <= 255, end.name);
    assert.equal(readFileSync(join(downloads, end.name), 'utf8'), name);
  }
  assert.deepEqual(readdirSync(home).filter((f) => f.includes('escape')), []);
  assert.equal(files().filter((f) => !before.has(f)).length, 4);
});

test('the page hears of a download that could not be written', async () => {
  rmSync(downloads, { recursive: true, force: true });
  writeFileSync(downloads, 'a file where the folder should be');
  try {
    const end = await save('lost.txt', 'nowhere to go');
    assert.deepEqual(end && { saved: end.saved, name: end.name }, { saved: false, name: '' });
  } finally {
    rmSync(downloads, { force: true });
  }
});

test('the window shows the app pages only; a page the app made is saved instead', async () => {
  for (const target of ['data:text/html,<p>data</p>', 'asset://localhost/etc/hostname', 'file:///etc/hostname', 'about:blank']) {
    await app.execute(`location.href = arguments[0]; return true;`, [target]);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(await app.url(), 'trelvo://localhost/index.html', target);
  }
  const count = await app.execute(`return window.__ends.length`);
  await app.execute(
    `window.__page = URL.createObjectURL(new Blob(['<script>window.parent.ran = 1</script><p>peer</p>'], { type: 'text/html' }));
     location.href = window.__page;
     return true;`,
  );
  const end = await app.waitFor(
    async () => app.execute(`return window.__ends.length > arguments[0] ? window.__ends.at(-1) : null`, [count]),
    'the page the app made to be saved',
  );
  assert.equal(end.uri.startsWith('blob:trelvo://localhost/'), true);
  assert.equal(end.saved, true);
  assert.equal(await app.url(), 'trelvo://localhost/index.html');
  assert.match(readFileSync(join(downloads, end.name), 'utf8'), /<p>peer<\/p>/);
});
