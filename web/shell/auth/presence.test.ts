import { describe, expect, it } from 'vitest';
import { AuthController } from './AuthController';
import { PRESENCE_INTERVAL_MS, PRESENCE_MIN_GAP_MS, PresenceReporter, documentWindowUse, type PresenceClock, type WindowUse } from './presence';
import { FakeAuthGateway, flush, makeUser } from './testing/FakeAuthGateway';
import { SessionEndSignal } from '../sessionEnds';

class ManualClock implements PresenceClock {
  time = 0;
  #timers = new Set<{ ms: number; next: number; run: () => void }>();
  now = () => this.time;
  every(ms: number, run: () => void): () => void {
    const timer = { ms, next: this.time + ms, run };
    this.#timers.add(timer);
    return () => this.#timers.delete(timer);
  }
  get running(): number {
    return this.#timers.size;
  }
  /** Runs the timers due within `ms`, letting each report's answer arrive before the next. */
  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    for (;;) {
      const due = [...this.#timers].filter((t) => t.next <= end).sort((a, b) => a.next - b.next)[0];
      if (!due) break;
      this.time = due.next;
      due.next += due.ms;
      due.run();
      await flush();
    }
    this.time = end;
  }
}

class FakeWindow implements WindowUse {
  shown = true;
  #listeners = new Set<(focused: boolean) => void>();
  inUse = () => this.shown;
  watch(changed: (focused: boolean) => void): () => void {
    this.#listeners.add(changed);
    return () => this.#listeners.delete(changed);
  }
  get watchers(): number {
    return this.#listeners.size;
  }
  show(shown: boolean): void {
    this.shown = shown;
    for (const l of this.#listeners) l(false);
  }
  focus(): void {
    for (const l of this.#listeners) l(true);
  }
}

function setup(answer: () => Promise<void> = () => Promise.resolve()) {
  const clock = new ManualClock();
  const win = new FakeWindow();
  let reports = 0;
  const reporter = new PresenceReporter(
    () => {
      reports += 1;
      return answer();
    },
    win,
    clock,
  );
  return { clock, win, reporter, reports: () => reports };
}

type Step = ['signIn' | 'signOut' | 'hide' | 'show' | 'focus'] | ['wait', number];

describe('the presence schedule', () => {
  const minute = PRESENCE_INTERVAL_MS;
  it.each<[string, Step[], number]>([
    ['reports nothing while signed out, shown or focused', [['show'], ['focus'], ['wait', 5 * minute]], 0],
    ['reports at sign-in, then once a minute', [['signIn'], ['wait', 3 * minute + 1]], 4],
    ['stops at sign-out', [['signIn'], ['wait', minute], ['signOut'], ['wait', 5 * minute], ['focus']], 2],
    ['waits for a hidden window to be shown', [['hide'], ['signIn'], ['wait', 5 * minute], ['show']], 1],
    ['stops while the window is hidden and reports when it is shown again', [['signIn'], ['hide'], ['wait', 5 * minute], ['show'], ['wait', minute]], 3],
    ['does not report again at a focus moments after a report', [['signIn'], ['wait', PRESENCE_MIN_GAP_MS - 1], ['focus'], ['focus']], 1],
    ['reports at a focus once the gap has passed', [['signIn'], ['wait', PRESENCE_MIN_GAP_MS], ['focus'], ['focus']], 2],
    ['reports at once when a second session begins', [['signIn'], ['signOut'], ['signIn']], 2],
  ])('%s', async (_name, steps, expected) => {
    const { clock, win, reporter, reports } = setup();
    for (const step of steps) {
      if (step[0] === 'wait') await clock.advance(step[1]);
      else if (step[0] === 'signIn') reporter.setSignedIn(true);
      else if (step[0] === 'signOut') reporter.setSignedIn(false);
      else if (step[0] === 'hide') win.show(false);
      else if (step[0] === 'show') win.show(true);
      else win.focus();
      await flush();
    }
    expect(reports()).toBe(expected);
  });

  it('leaves no timer and no window listener behind after sign-out', () => {
    const { clock, win, reporter } = setup();
    reporter.setSignedIn(true);
    expect([clock.running, win.watchers]).toEqual([1, 1]);
    reporter.stop();
    expect([clock.running, win.watchers]).toEqual([0, 0]);
  });

  it('keeps reporting after a failed report, and never overlaps one still waiting', async () => {
    let pending: (() => void) | null = null;
    const { clock, reporter, reports } = setup(() => new Promise<void>((_resolve, reject) => (pending = () => reject(new Error('The authentication service could not be reached.')))));
    reporter.setSignedIn(true);
    await clock.advance(PRESENCE_INTERVAL_MS);
    expect(reports()).toBe(1);
    pending!();
    await flush();
    await clock.advance(PRESENCE_INTERVAL_MS);
    expect(reports()).toBe(2);
  });

  it('follows the document: shown is in use, hidden is not', () => {
    const doc = { visibilityState: 'hidden', addEventListener() {}, removeEventListener() {} } as unknown as Document;
    expect(documentWindowUse(doc, window).inUse()).toBe(false);
    (doc as { visibilityState: string }).visibilityState = 'visible';
    expect(documentWindowUse(doc, window).inUse()).toBe(true);
  });
});

describe('presence from the authentication controller', () => {
  it('reports once signed in, and not after sign-out', async () => {
    const gateway = new FakeAuthGateway();
    const win = new FakeWindow();
    const controller = new AuthController(gateway, null, new SessionEndSignal(), { windowUse: win });
    controller.start();
    gateway.take('currentUser').resolve(makeUser());
    await flush();
    gateway.take('presence').resolve(undefined);
    void controller.state.logout();
    gateway.take('logout').resolve(undefined);
    await flush();
    expect(controller.state.snapshot.phase).toBe('anonymous');
    win.focus();
    win.show(true);
    expect(gateway.calls.map((c) => c.method)).toEqual([]);
    controller.shutdown();
  });

  it('reports nothing without a window to watch', async () => {
    const gateway = new FakeAuthGateway();
    const controller = new AuthController(gateway, makeUser(), new SessionEndSignal());
    controller.start();
    await flush();
    expect(gateway.calls.map((c) => c.method)).toEqual([]);
    controller.shutdown();
  });
});
