// Lists the composited layers of a page in the real engine, largest first, with their size, the
// engine's reasons for compositing each and the element behind it. Without a GPU every layer is
// blended over its whole area on every frame that composites, so their summed area is most of a
// gesture frame's cost. Not part of `make bench`: a tool for finding which element adds a layer.
// Usage: start the app (or bench/bare_view) outside WebDriver, which owns the inspector otherwise,
// with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9339, bring it to the screen to look at, then
//   node --experimental-websocket bench/layer_tree.mjs [127.0.0.1:9339] [script run first]
import { connectInspector } from './inspector.mjs';

const [address = '127.0.0.1:9339', script = ''] = process.argv.slice(2);
let send = null;

async function describe(nodeId) {
  if (!nodeId) return '';
  const { object } = await send('DOM.resolveNode', { nodeId });
  const { result } = await send('Runtime.callFunctionOn', {
    objectId: object.objectId,
    functionDeclaration: `function () {
      const classes = typeof this.className === 'string' && this.className.trim() ? '.' + this.className.trim().split(/\\s+/).join('.') : '';
      return this.nodeName.toLowerCase() + (this.id ? '#' + this.id : '') + classes;
    }`,
    returnByValue: true,
  });
  return result.value ?? '';
}

async function main() {
  const page = await connectInspector(address);
  send = page.send;
  if (script) console.log(`script: ${JSON.stringify(await page.run(script))}`);
  const { root } = await send('DOM.getDocument');
  await send('LayerTree.enable');
  const { layers } = await send('LayerTree.layersForNode', { nodeId: root.nodeId });
  const rows = [];
  for (const layer of layers) {
    const { compositingReasons } = await send('LayerTree.reasonsForCompositingLayer', { layerId: layer.layerId });
    const { x, y, width, height } = layer.bounds;
    rows.push({ area: width * height, bounds: `${width}x${height} at ${x},${y}`, reasons: Object.keys(compositingReasons).join(', '), node: await describe(layer.nodeId) });
  }
  rows.sort((a, b) => b.area - a.area);
  const total = rows.reduce((sum, row) => sum + row.area, 0);
  console.log(`${rows.length} composited layers, ${Math.round(total / 1000)}k px in all (bounds, before clipping)`);
  for (const row of rows) console.log(`${String(Math.round(row.area / 1000)).padStart(9)}k  ${row.bounds.padEnd(30)} ${row.reasons.padEnd(24)} ${row.node.slice(0, 100)}`);
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(`layer tree: ${error.message}`);
    process.exit(1);
  },
);
