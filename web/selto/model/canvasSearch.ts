// The editor's search box: panels first, then canvas elements, case-insensitive substrings.

import { canvasTextLabel, htmlToPlainText } from './sanitize';
import { withoutGhostContent } from './elementTree';
import type { CanvasElement, CanvasSearchResult, WorkspaceRecord } from './types';

export const CANVAS_SEARCH_LIMIT = 50;
const QUOTE_PREVIEW = 72;

function placeWord(element: { parentElementId?: string; parentObjectId?: string }, withCard: boolean): string {
  if (withCard && typeof element.parentElementId === 'string') return 'Card';
  return typeof element.parentObjectId === 'string' ? 'Panel' : 'Canvas';
}

function describe(element: CanvasElement, cardNumber: number): { label: string; subtitle: string; searchText: string } {
  switch (element.type) {
    case 'rectangle': {
      const label = `Card ${cardNumber}`;
      const subtitle = `Card · ${placeWord(element, false)}`;
      return { label, subtitle, searchText: `${label} ${subtitle}` };
    }
    case 'text': {
      const label = canvasTextLabel(element);
      const subtitle = `Text · ${placeWord(element, true)}`;
      return { label, subtitle, searchText: [label, htmlToPlainText(element.html), subtitle].join(' ') };
    }
    case 'media': {
      const label = element.name.trim() || 'Untitled media';
      const subtitle = `${element.kind} · ${placeWord(element, true)}`;
      return { label, subtitle, searchText: [label, subtitle, element.mimeType, element.mediaId].join(' ') };
    }
    case 'arrow': {
      const quote = element.startAttachment?.textRange?.quote.trim() ?? '';
      if (quote.length > 0) {
        const preview = quote.length > QUOTE_PREVIEW ? `${quote.slice(0, QUOTE_PREVIEW)}…` : quote;
        const subtitle = `Arrow · “${preview}”`;
        return { label: 'Arrow', subtitle, searchText: ['Arrow', subtitle, quote].join(' ') };
      }
      const subtitle = `Arrow · ${placeWord(element, false)}`;
      return { label: 'Arrow', subtitle, searchText: `Arrow ${subtitle}` };
    }
  }
}

export function searchCanvas(
  workspace: WorkspaceRecord | null | undefined,
  elements: readonly CanvasElement[],
  query: string,
  limit = CANVAS_SEARCH_LIMIT,
): CanvasSearchResult[] {
  const needle = (typeof query === 'string' ? query : '').trim().toLocaleLowerCase();
  if (!workspace || needle.length === 0 || !(limit > 0)) return [];
  elements = withoutGhostContent(elements, workspace.objects);
  const matches = (text: string) => text.toLocaleLowerCase().includes(needle);
  const results: CanvasSearchResult[] = [];

  for (const object of workspace.objects) {
    if (results.length >= limit) return results;
    const label = (object.title ?? '').trim() || 'Untitled panel';
    const searchText = [label, 'Panel', object.type].join(' ');
    if (!matches(searchText)) continue;
    results.push({ key: `panel:${object.id}`, kind: 'panel', id: object.id, label, subtitle: 'Panel', searchText, object });
  }

  let cards = 0;
  for (const element of elements) {
    if (results.length >= limit) break;
    if (element.type === 'rectangle') cards += 1;
    const { label, subtitle, searchText } = describe(element, cards);
    if (!matches(searchText)) continue;
    results.push({ key: `element:${element.id}`, kind: 'element', id: element.id, label, subtitle, searchText, element });
  }
  return results;
}
