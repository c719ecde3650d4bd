// The Contents tree: one row per panel and per canvas element, nested by what each lies in.
import { canvasTextLabel, withoutGhostContent } from '../model';
import type { CanvasElement, ObjectRecord, WorkspaceRecord } from '../model';
import { selectionView, isPanelSelected, type SelectionItem } from '../canvas/selection';

export type ContentsKind = 'panel' | 'card' | 'text' | 'media' | 'arrow';

export interface ContentsRow {
  key: string;
  parentKey: string | null;
  kind: ContentsKind;
  id: string;
  label: string;
  depth: number;
  children: ContentsRow[];
  object?: ObjectRecord;
  placed?: boolean;
  element?: CanvasElement;
  selected: boolean;
  subtitle: string;
}

const KIND_OF: Record<CanvasElement['type'], Exclude<ContentsKind, 'panel'>> = {
  rectangle: 'card',
  text: 'text',
  media: 'media',
  arrow: 'arrow',
};

const WORD_OF: Record<ContentsKind, string> = { panel: 'Panel', card: 'Card', text: 'Text', media: 'Media', arrow: 'Arrow' };

export function elementRowKey(element: CanvasElement): string {
  return `${KIND_OF[element.type]}:${element.id}`;
}

function parentKeyOf(element: CanvasElement, byId: Map<string, CanvasElement>, panels: Set<string>): string | null {
  if (element.type === 'arrow') {
    const start = element.startAttachment;
    const startElement = start?.elementId ? byId.get(start.elementId) : undefined;
    if (startElement && startElement.type !== 'arrow' && startElement.id !== element.id) return elementRowKey(startElement);
    if (start?.objectId && panels.has(start.objectId)) return `panel:${start.objectId}`;
    if (element.parentObjectId && panels.has(element.parentObjectId)) return `panel:${element.parentObjectId}`;
    return null;
  }
  const parentId = 'parentElementId' in element ? element.parentElementId : undefined;
  const parent = parentId ? byId.get(parentId) : undefined;
  if (parent && parent.type !== 'arrow' && parent.id !== element.id) return elementRowKey(parent);
  if (element.parentObjectId && panels.has(element.parentObjectId)) return `panel:${element.parentObjectId}`;
  return null;
}

/** The flat rows, panels first, then elements in document order; subtitles are filled by `buildContentsTree`. */
export function contentsRows(
  workspace: WorkspaceRecord,
  elements: readonly CanvasElement[],
  placedIds: ReadonlySet<string>,
  selectedItems: readonly SelectionItem[],
): ContentsRow[] {
  const panels = new Set(workspace.objects.map((object) => object.id));
  elements = withoutGhostContent(elements, workspace.objects);
  const byId = new Map<string, CanvasElement>();
  for (const element of elements) if (!byId.has(element.id)) byId.set(element.id, element);
  const view = selectionView(selectedItems, elements as CanvasElement[]);
  const rows: ContentsRow[] = workspace.objects.map((object) => ({
    key: `panel:${object.id}`,
    parentKey: null,
    kind: 'panel',
    id: object.id,
    label: object.title,
    depth: 0,
    children: [],
    object,
    placed: placedIds.has(object.id),
    selected: isPanelSelected(object.id, selectedItems),
    subtitle: 'Panel',
  }));
  let cards = 0;
  for (const element of elements) {
    const kind = KIND_OF[element.type];
    let label: string;
    if (element.type === 'rectangle') label = `Card ${++cards}`;
    else if (element.type === 'text') label = canvasTextLabel(element);
    else if (element.type === 'media') label = element.name;
    else label = 'Arrow';
    rows.push({
      key: `${kind}:${element.id}`,
      parentKey: parentKeyOf(element, byId, panels),
      kind,
      id: element.id,
      label,
      depth: 0,
      children: [],
      element,
      selected: view.isHighlighted(element),
      subtitle: '',
    });
  }
  return rows;
}

function elementSubtitle(row: ContentsRow, parent: ContentsRow | undefined): string {
  const element = row.element!;
  if (row.kind === 'arrow') {
    if (parent) return `Arrow · ${WORD_OF[parent.kind]}`;
    return element.parentObjectId ? 'Arrow · Panel' : 'Arrow · Canvas';
  }
  const place = parent?.kind === 'card' && row.kind !== 'card' ? 'Card' : element.parentObjectId ? 'Panel' : 'Canvas';
  const head = row.kind === 'media' && element.type === 'media' ? element.kind : WORD_OF[row.kind];
  return `${head} · ${place}`;
}

/** Nests rows under their parents; duplicate keys and rows caught in a cycle become top-level. */
export function buildContentsTree(flat: readonly ContentsRow[]): ContentsRow[] {
  const byKey = new Map<string, ContentsRow>();
  const rows: ContentsRow[] = [];
  for (const row of flat) {
    if (byKey.has(row.key)) continue;
    const copy = { ...row, children: [], depth: 0 };
    byKey.set(row.key, copy);
    rows.push(copy);
  }
  const nests = (row: ContentsRow): boolean => {
    const parentKey = row.parentKey;
    if (!parentKey || parentKey === row.key || !byKey.has(parentKey)) return false;
    const passed = new Set<string>();
    let current: string | null = parentKey;
    while (current) {
      if (current === row.key || passed.has(current)) return false;
      passed.add(current);
      current = byKey.get(current)?.parentKey ?? null;
      if (current && !byKey.has(current)) break;
    }
    return true;
  };
  const top: ContentsRow[] = [];
  for (const row of rows) {
    if (nests(row)) byKey.get(row.parentKey!)!.children.push(row);
    else top.push(row);
  }
  const settle = (row: ContentsRow, depth: number, parent: ContentsRow | undefined) => {
    row.depth = depth;
    if (row.kind !== 'panel') row.subtitle = elementSubtitle(row, parent);
    for (const child of row.children) settle(child, depth + 1, row);
  };
  for (const row of top) settle(row, 0, undefined);
  return top;
}

export function rowButtonName(row: ContentsRow): string {
  if (row.kind === 'panel') return row.placed ? `Focus ${row.label} on canvas` : `Place ${row.label} on canvas`;
  if (row.kind === 'text') return `Focus text: ${row.label}`;
  return `Focus ${row.label} on canvas`;
}

export function rowTooltip(row: ContentsRow): string {
  if (row.kind === 'panel') return row.placed ? 'Focus panel on canvas' : 'Place panel on canvas';
  return 'Focus on canvas';
}

/** The rows shown with some collapsed: a collapsed row keeps itself but hides its descendants. */
export function visibleRows(tree: readonly ContentsRow[], collapsed: ReadonlySet<string>): ContentsRow[] {
  const out: ContentsRow[] = [];
  const walk = (row: ContentsRow) => {
    out.push(row);
    if (!collapsed.has(row.key)) row.children.forEach(walk);
  };
  tree.forEach(walk);
  return out;
}

/** How many rows a top-level entry shows: itself and its open descendants. */
export function shownRowCount(row: ContentsRow, collapsed: ReadonlySet<string>): number {
  if (collapsed.has(row.key)) return 1;
  let count = 1;
  for (const child of row.children) count += shownRowCount(child, collapsed);
  return count;
}

/** Top-level entries drawn in full up to this many shown rows; a longer tree draws only a window. */
export const CONTENTS_FULL_ROWS = 400;
/** Rows drawn beyond each end of the visible part of a long tree. */
export const CONTENTS_OVERSCAN_ROWS = 24;

export interface ContentsWindow {
  /** The first top-level entry drawn and the one after the last. */
  start: number;
  end: number;
  /** Shown rows skipped before and after the drawn entries (their space is kept). */
  rowsBefore: number;
  rowsAfter: number;
}

/**
 * Which top-level entries of a long tree to draw so that the visible part of the scroll area,
 * grown by the overscan, is covered; every row is one pitch high (row and gap). A short tree is
 * drawn in full; a long one whose pitch or height is not known yet draws only its first rows, so
 * that a row can be measured.
 */
export function contentsWindow(
  rowCounts: readonly number[],
  view: { scrollTop: number; height: number; pitch: number },
  fullRows = CONTENTS_FULL_ROWS,
  overscan = CONTENTS_OVERSCAN_ROWS,
): ContentsWindow {
  let total = 0;
  for (const count of rowCounts) total += count;
  if (total <= fullRows) return { start: 0, end: rowCounts.length, rowsBefore: 0, rowsAfter: 0 };
  const known = view.pitch > 0 && view.height > 0;
  const first = known ? Math.max(0, Math.floor(view.scrollTop / view.pitch) - overscan) : 0;
  const last = known ? Math.ceil((view.scrollTop + view.height) / view.pitch) + overscan : 2 * overscan;
  let start = 0;
  let row = 0;
  while (start < rowCounts.length && row + rowCounts[start] <= first) row += rowCounts[start++];
  const rowsBefore = row;
  let end = start;
  while (end < rowCounts.length && row < last) row += rowCounts[end++];
  return { start, end, rowsBefore, rowsAfter: total - row };
}
