/** Left offset and width of a segmented control's indicator: under the label after the checked input. */
export function indicatorGeometry(group: HTMLElement | null): { left: number; width: number } {
  const checked = group?.querySelector<HTMLInputElement>('input[type="radio"]:checked');
  const label = checked?.nextElementSibling as HTMLElement | null | undefined;
  if (!label) return { left: 0, width: 0 };
  return { left: label.offsetLeft, width: label.offsetWidth };
}

/** Defers measuring to the next frame; a newer request cancels a pending one. */
export class FrameScheduler {
  #frame: number | null = null;

  request(fn: () => void): void {
    this.cancel();
    this.#frame = requestAnimationFrame(() => {
      this.#frame = null;
      fn();
    });
  }

  cancel(): void {
    if (this.#frame !== null) cancelAnimationFrame(this.#frame);
    this.#frame = null;
  }
}
