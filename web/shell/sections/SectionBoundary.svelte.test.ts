// A section whose screen throws shows its own sentence and a Retry, never a blank app or another
// section's screen; switching sections afterwards shows the other section's own screen.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import BoundaryHarness from './testing/BoundaryHarness.svelte';

let mounted: Record<string, unknown> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

describe('SectionBoundary', () => {
  it('shows the failing section its own error, retries it, and lets the next section draw', () => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fail = { now: true };
    const shown = $state({ id: 'pirn' });
    const target = document.createElement('div');
    document.body.append(target);
    mounted = mount(BoundaryHarness, { target, props: { fail, shown } });
    flushSync();

    const alert = target.querySelector('.screen-pirn [role="alert"]');
    expect(alert?.textContent).toContain('Pirn could not show its screen.');
    expect(target.querySelector('.drawn')).toBeNull();
    expect(quiet).toHaveBeenCalled();

    // Retry draws the screen afresh: once it no longer throws, it is there.
    fail.now = false;
    (target.querySelector('.screen-pirn button') as HTMLButtonElement).click();
    flushSync();
    expect(target.querySelector('.screen-pirn .drawn')?.textContent).toBe("Pirn's timeline");

    // Another section after a failure shows its own screen, not the failed one's leftovers.
    fail.now = true;
    shown.id = 'selto';
    flushSync();
    expect(target.querySelector('.screen-selto .drawn')?.textContent).toBe("Selto's canvas");
    expect(target.querySelector('.screen-pirn')).toBeNull();
    quiet.mockRestore();
  });
});
