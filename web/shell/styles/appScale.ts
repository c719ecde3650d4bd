/**
 * The application zoom in force, from the root's `--app-scale`: the inline value when it is a
 * positive finite number, else the computed one, else 1. Pointer positions in screen pixels are
 * divided by it before they are used as layout positions.
 */
export function currentAppScale(): number {
  if (typeof document === 'undefined' || !document.documentElement) return 1;
  const root = document.documentElement;
  const inline = parseScale(root.style.getPropertyValue('--app-scale'));
  if (inline !== null) return inline;
  try {
    const computed = parseScale(getComputedStyle(root).getPropertyValue('--app-scale'));
    if (computed !== null) return computed;
  } catch {
    // No computed style outside a rendering document.
  }
  return 1;
}

function parseScale(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed.length === 0) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) && value > 0 ? value : null;
}
