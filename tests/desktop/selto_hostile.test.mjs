// A workspace whose canvas file someone else wrote, opened in the real app: stored colours that
// carry style text of their own or name a remote image, and arrows whose identifiers hold
// characters that mean something inside `url(#…)`. They draw in the default colours with working
// heads, the page asks nothing of the named address, and the file stays byte for byte as it was.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { accountServiceForTests, serviceMissing } from './account_service.mjs';
import { CanvasDriver } from './canvas_driver.mjs';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing() ?? serviceMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-hostile-home-'));
const library = join(home, 'Documents', 'Trelvo');
const service = accountServiceForTests();

function hostileCanvas(remote) {
  const arrow = (id, stroke, y) => ({
    controlPoints: [],
    endX: 24_300,
    endY: y,
    headMode: 'both',
    height: 1,
    id,
    lineStyle: 'solid',
    startX: 24_000,
    startY: y,
    stroke,
    strokeWidth: 2,
    type: 'arrow',
    width: 300,
    x: 24_000,
    y,
  });
  return {
    elements: [
      {
        fill: `red; position:fixed; inset:0; z-index:99; background:url(${remote}/fill.png)`,
        height: 90,
        id: 'card',
        radius: 10,
        stroke: `url(${remote}/stroke.png)`,
        strokeWidth: 2,
        type: 'rectangle',
        width: 140,
        x: 24_000,
        y: 16_000,
      },
      {
        color: `black; position:fixed; inset:0; background-image:url(${remote}/text.png)`,
        fontSize: 16,
        height: 48,
        html: 'Shared note',
        id: 'text',
        textAlign: 'left',
        type: 'text',
        width: 200,
        x: 24_200,
        y: 16_000,
      },
      arrow('a) url(#x', `url(${remote}/arrow.svg#paint)`, 16_150),
      arrow('b" onload="x', '#ff0000', 16_200),
    ],
    placements: [],
    version: 1,
  };
}

test('hostile colours and identifiers in a stored canvas stay harmless', async () => {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    response.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const remote = `http://127.0.0.1:${server.address().port}`;
  const app = await openAppIn(home, await service.appEnv());
  const ui = new CanvasDriver(app);
  try {
    const user = await app.invoke('auth_register', { username: `hostile_${process.pid}`, password: 'canvas password' });
    assert.equal(user.ok, true, JSON.stringify(user));
    const created = await app.invoke('create_workspace', { name: 'Shared' });
    assert.equal(created.ok, true, JSON.stringify(created));
    const file = join(library, 'Shared.qxw', '.trelvo', 'canvas.json');
    const text = JSON.stringify(hostileCanvas(remote));
    writeFileSync(file, text);

    await app.execute(`location.reload(); return true;`);
    await app.waitFor(() => ui.find('#trelvo-section-selto'), 'the signed-in app');
    await ui.watchErrors();
    await ui.clickFound(() => ui.find('label[for="trelvo-section-selto"]'), 'the Selto section');
    await ui.clickFound(() => ui.find('#selto-workspace-panel .file-row'), 'the workspace row');
    await app.waitFor(
      () => app.execute(`return document.querySelectorAll('.canvas-surface [data-canvas-element-id]').length >= 4`),
      'the stored elements on screen',
    );
    // Pictures and paint servers load a moment after the first frame.
    await new Promise((resolve) => setTimeout(resolve, 1500));

    const drawn = await app.execute(`
      const style = (element) => getComputedStyle(element);
      const card = document.querySelector('.canvas-surface button[data-canvas-element-id="card"]');
      const text = document.querySelector('.canvas-surface .canvas-text-block[data-canvas-element-id="text"]');
      const fixed = [...document.querySelectorAll('.canvas-stage *')].filter((e) => style(e).position === 'fixed').length;
      const arrows = [...document.querySelectorAll('.canvas-surface .canvas-arrow-line')].map((line) => {
        const refs = ['marker-start', 'marker-end'].map((name) => /^url\\(#(.+)\\)$/.exec(line.getAttribute(name) ?? '')?.[1] ?? null);
        return {
          stroke: line.getAttribute('stroke'),
          heads: refs.map((id) => (id !== null && document.getElementById(id)?.tagName.toLowerCase()) || null),
        };
      });
      const markerIds = [...document.querySelectorAll('.canvas-surface marker')].map((m) => m.id);
      return {
        fixed,
        card: { position: style(card).position, background: style(card).backgroundColor, backgroundImage: style(card).backgroundImage, border: style(card).borderTopColor },
        text: { position: style(text).position, color: style(text).color, backgroundImage: style(text).backgroundImage },
        arrows,
        uniqueMarkers: new Set(markerIds).size === markerIds.length,
      };`);
    assert.equal(drawn.fixed, 0, 'no element of the canvas is fixed to the window');
    assert.deepEqual(drawn.card, { position: 'static', background: 'rgb(220, 236, 229)', backgroundImage: 'none', border: 'rgb(57, 117, 101)' });
    assert.equal(drawn.text.color, 'rgb(37, 51, 45)');
    assert.equal(drawn.text.backgroundImage, 'none');
    assert.notEqual(drawn.text.position, 'fixed');
    assert.deepEqual(drawn.arrows, [
      { stroke: '#397565', heads: ['marker', 'marker'] },
      { stroke: '#ff0000', heads: ['marker', 'marker'] },
    ]);
    assert.equal(drawn.uniqueMarkers, true);
    assert.deepEqual(requests, [], 'nothing was fetched from the address the file names');
    assert.deepEqual(await ui.errors(), []);
    assert.equal(readFileSync(file, 'utf8'), text, 'the stored values are kept unchanged');
  } finally {
    await app.stop();
    server.close();
  }
});
