// A row whose name is cut with an ellipsis shows it whole in its tooltip (the page's own, which
// every title gets). The row's title is its usual one while everything fits, and the full texts,
// with the usual title after them, while any text marked `data-cut-check` is cut.

export interface CutTitle {
  /** The full texts, one a line. */
  full: string;
  /** The title while nothing is cut; none when empty. */
  usual?: string;
}

function isCut(element: HTMLElement): boolean {
  return element.scrollWidth > element.clientWidth + 0.5;
}

export function cutTitleText(params: CutTitle, cut: boolean): string {
  if (!cut) return params.usual ?? '';
  return params.usual ? `${params.full}\n${params.usual}` : params.full;
}

export function cutTitle(node: HTMLElement, initial: CutTitle) {
  let params = initial;
  const texts = () => [...node.querySelectorAll<HTMLElement>('[data-cut-check]')];
  const apply = () => {
    const text = cutTitleText(params, texts().some(isCut));
    // Set only on a change: the page's tooltip takes a new title of the element it shows for.
    if (text && node.getAttribute('title') !== text) node.setAttribute('title', text);
    else if (!text && node.hasAttribute('title')) node.removeAttribute('title');
  };
  // The tooltip holds the title back while the element is hovered; a check then would put it back.
  const check = () => {
    if (node.matches(':hover') && !node.hasAttribute('title')) return;
    apply();
  };
  apply();
  const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(check);
  observer?.observe(node);
  for (const text of texts()) observer?.observe(text);
  return {
    update(next: CutTitle) {
      params = next;
      check();
    },
    destroy() {
      observer?.disconnect();
    },
  };
}
