import { describe, expect, it } from 'vitest';
import { AreaController } from './AreaController';
import { errorMessage } from './errorMessage';
import { Generation } from './Generation';
import { KeyedSingleFlight, SingleFlight } from './SingleFlight';
import { State } from './State';
import { StateKey } from './StateKey';

const FALLBACK = 'The authentication service is unavailable.';

describe('errorMessage', () => {
  it.each([
    ['a rejected command sentence', 'Authentication is required.', 'Authentication is required.'],
    ['a sentence with blanks kept', '  Spaced.  ', '  Spaced.  '],
    ['a blank text', '   ', FALLBACK],
    ['an empty text', '', FALLBACK],
    ['an error with a message', new Error('Broken pipe.'), 'Broken pipe.'],
    ['an error with a blank message', new Error('  '), FALLBACK],
    ['an object with a message', { message: 'From object.' }, 'From object.'],
    ['an object with a non-text message', { message: 42 }, FALLBACK],
    ['null', null, FALLBACK],
    ['undefined', undefined, FALLBACK],
    ['a number', 404, FALLBACK],
  ])('%s', (_label, error, expected) => {
    expect(errorMessage(error, FALLBACK)).toBe(expected);
  });
});

describe('Generation', () => {
  it('drops the reply of an older request and after invalidation', () => {
    const generation = new Generation();
    const first = generation.next();
    const second = generation.next();
    expect(generation.isCurrent(first)).toBe(false);
    expect(generation.isCurrent(second)).toBe(true);
    generation.invalidate();
    expect(generation.isCurrent(second)).toBe(false);
  });
});

describe('SingleFlight', () => {
  it('returns the running promise and starts afresh once it settled', async () => {
    const flight = new SingleFlight<number>();
    let calls = 0;
    let release!: (n: number) => void;
    const load = () => {
      calls += 1;
      return new Promise<number>((resolve) => (release = resolve));
    };
    const a = flight.run(load);
    const b = flight.run(load);
    expect(a).toBe(b);
    expect(calls).toBe(1);
    release(1);
    expect(await a).toBe(1);
    flight.run(load);
    expect(calls).toBe(2);
  });

  it('clears after a failure, and a forgotten run does not clear its successor', async () => {
    const flight = new SingleFlight<number>();
    await expect(flight.run(() => Promise.reject(new Error('x')))).rejects.toThrow('x');
    expect(flight.running).toBe(false);
    await expect(flight.run(() => { throw new Error('sync'); })).rejects.toThrow('sync');

    let releaseOld!: (n: number) => void;
    const old = flight.run(() => new Promise<number>((r) => (releaseOld = r)));
    flight.forget();
    const fresh = flight.run(() => new Promise<number>(() => {}));
    releaseOld(1);
    await old;
    expect(flight.running).toBe(true);
    expect(flight.run(() => Promise.resolve(3))).toBe(fresh);
  });

  it('keys flights separately', async () => {
    const flight = new KeyedSingleFlight<string, string>();
    const a = flight.run('a', () => Promise.resolve('A'));
    const b = flight.run('b', () => Promise.resolve('B'));
    expect(flight.run('a', () => Promise.resolve('other'))).toBe(a);
    expect(await a).toBe('A');
    expect(await b).toBe('B');
    expect(flight.isRunning('a')).toBe(false);
  });
});

describe('AreaController', () => {
  class Counter extends State<{ resets: number }> {
    entered = 0;
    constructor() {
      super({ resets: 0 });
    }
    override enter() {
      this.entered += 1;
    }
    reset() {
      this.update((s) => ({ resets: s.resets + 1 }));
    }
  }

  it('starts once, keeps its state across stop and start, resets and shuts down once', () => {
    const controller = new AreaController(new StateKey<{ resets: number }>('oxu'), new Counter());
    controller.start();
    controller.start();
    expect(controller.state.entered).toBe(1);
    controller.stop();
    controller.reset();
    controller.start();
    expect(controller.manager.snapshot).toEqual({ resets: 1 });
    controller.shutdown();
    controller.shutdown();
    expect(controller.manager.current).toBeNull();
  });
});
