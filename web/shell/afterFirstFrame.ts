/**
 * Runs `run` once, after the next frame: at that animation frame a task is queued, so the frame's
 * own work and paint come first. `fallbackMs` after the call it runs anyway, for a window that
 * draws no frames (hidden, or the engine holding frames back). Answers a cancel.
 */
export function afterFirstFrame(run: () => void, fallbackMs: number): () => void {
  let done = false;
  let task: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(fallback);
    if (task !== undefined) clearTimeout(task);
  };
  const once = () => {
    if (done) return;
    stop();
    run();
  };
  const frame = requestAnimationFrame(() => {
    task = setTimeout(once, 0);
  });
  const fallback = setTimeout(once, fallbackMs);
  return stop;
}
