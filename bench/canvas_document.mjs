// The canvas document both canvas benchmarks measure: the same grid of cards, text blocks and
// arrows (some from a phrase), and a few panels with nested content, for any element count.

const WORDS = ['quarterly', 'review', 'of', 'field', 'samples', 'with', 'notes', 'on', 'the', 'second', 'batch', 'and', 'open', 'questions'];
export const PANEL_IDS = Array.from({ length: 6 }, (_, i) => `0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4b${String(i).padStart(2, '0')}`);

function sentence(i) {
  const words = [];
  for (let w = 0; w < 9 + (i % 7); w++) words.push(WORDS[(i * 7 + w * 3) % WORDS.length]);
  return words.join(' ');
}

/**
 * A grid of groups (card, text block, card, text block, arrow) centred on the canvas origin, where
 * the camera opens. Arrows join a card to a text block or start at a phrase of a text block; a
 * few panels carry nested cards and texts of their own.
 */
export function benchDocument(count) {
  const elements = [];
  const placements = [];
  const panelCount = Math.min(PANEL_IDS.length, Math.max(1, Math.floor(count / 800)));
  const perPanel = 12;
  const free = count - panelCount * perPanel;
  const groups = Math.ceil(free / 5);
  const columns = Math.ceil(Math.sqrt(groups * 1.6));
  const cellW = 460;
  const cellH = 300;
  const left = 24_000 - (columns * cellW) / 2;
  const top = 16_000 - (Math.ceil(groups / columns) * cellH) / 2;
  for (let g = 0; g < groups && elements.length < free; g++) {
    const x = left + (g % columns) * cellW;
    const y = top + Math.floor(g / columns) * cellH;
    const id = (k) => `e${g}-${k}`;
    const text = sentence(g);
    const html = `<b>Note ${g}</b> ${text}`;
    const plain = `Note ${g} ${text}`;
    const quote = `${WORDS[(g * 7 + 3) % WORDS.length]} ${WORDS[(g * 7 + 6) % WORDS.length]}`;
    const at = Math.max(0, plain.indexOf(quote));
    const group = [
      { id: id('a'), type: 'rectangle', x, y, width: 150, height: 96, fill: '#dcece5', stroke: '#397565', strokeWidth: 2, radius: 10 },
      { id: id('b'), type: 'text', x: x + 180, y, width: 220, height: 90, html, color: '#25332d', fontSize: 16, textAlign: 'left' },
      { id: id('c'), type: 'rectangle', x: x + 220, y: y + 170, width: 150, height: 90, fill: '#f6e7cf', stroke: '#9a6a1f', strokeWidth: 2, radius: 10 },
      { id: id('d'), type: 'text', x, y: y + 150, width: 170, height: 70, html: `${text.slice(0, 40)}`, color: '#25332d', fontSize: 14, textAlign: 'left' },
    ];
    const phrase = g % 2 === 0;
    const start = phrase
      ? {
          elementId: id('b'),
          side: 'bottom',
          offset: 0.5,
          textRange: { startOffset: at, endOffset: at + quote.length, quote, x: 8, y: 30, width: 120, height: 22 },
        }
      : { elementId: id('a'), side: 'right', offset: 0.5 };
    group.push({
      id: id('e'),
      type: 'arrow',
      startX: phrase ? x + 250 : x + 150,
      startY: phrase ? y + 60 : y + 48,
      endX: x + 295,
      endY: y + 170,
      controlPoints: [{ x: x + 250, y: y + 120 }],
      headMode: 'end',
      lineStyle: g % 3 === 0 ? 'dashed' : 'solid',
      stroke: '#397565',
      strokeWidth: 2.5,
      x: x + 150,
      y: y + 48,
      width: 150,
      height: 122,
      startAttachment: start,
      endAttachment: { elementId: id('c'), side: 'top', offset: 0.5 },
    });
    for (const element of group) if (elements.length < free) elements.push(element);
  }
  for (let p = 0; p < panelCount; p++) {
    const objectId = PANEL_IDS[p];
    placements.push({ objectId, x: left - 900, y: top + p * 760, width: 720, height: 640 });
    for (let k = 0; k < perPanel; k++) {
      const x = 24 + (k % 3) * 230;
      const y = 24 + Math.floor(k / 3) * 140;
      elements.push(
        k % 2 === 0
          ? { id: `p${p}-${k}`, type: 'rectangle', x, y, width: 180, height: 100, fill: '#e4e1fb', stroke: '#5b54e0', strokeWidth: 2, radius: 10, parentObjectId: objectId }
          : { id: `p${p}-${k}`, type: 'text', x, y, width: 200, height: 80, html: sentence(p * 31 + k), color: '#25332d', fontSize: 14, textAlign: 'left', parentObjectId: objectId },
      );
    }
  }
  return { elements, placements, version: 1 };
}
