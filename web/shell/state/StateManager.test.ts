import { describe, expect, it, vi } from 'vitest';
import { State } from './State';
import { StateDirector } from './StateDirector';
import { StateKey } from './StateKey';

type Snap = { n: number };

class Probe extends State<Snap> {
  log: string[] = [];
  onEnter: (self: Probe) => void = () => {};
  onExit: (self: Probe) => void = () => {};
  constructor(n = 0) {
    super({ n });
  }
  override enter() {
    this.log.push('enter');
    this.onEnter(this);
  }
  override exit() {
    this.log.push('exit');
    this.onExit(this);
  }
}

function setup() {
  const director = new StateDirector();
  const key = new StateKey<Snap>('probe');
  const manager = director.register(key);
  const seen: (Snap | null)[] = [];
  manager.subscribe((s) => seen.push(s));
  seen.length = 0;
  return { director, key, manager, seen };
}

describe('StateManager', () => {
  it('calls a new listener at once with null, or with the current snapshot', () => {
    const { manager } = setup();
    const first = vi.fn();
    manager.subscribe(first);
    expect(first).toHaveBeenCalledWith(null);
    const state = new Probe(3);
    manager.change(state);
    const second = vi.fn();
    manager.subscribe(second);
    expect(second).toHaveBeenCalledWith(state.snapshot);
  });

  it('does nothing when the current state is changed to itself', () => {
    const { manager, seen } = setup();
    const state = new Probe();
    manager.change(state);
    seen.length = 0;
    state.log.length = 0;
    manager.change(state);
    expect(state.log).toEqual([]);
    expect(seen).toEqual([]);
  });

  it('folds the publishes of enter into one notification carrying the last one', () => {
    const { manager, seen } = setup();
    const state = new Probe();
    state.onEnter = (s) => {
      s.publish({ n: 1 });
      s.publish({ n: 2 });
    };
    manager.change(state);
    expect(seen).toEqual([{ n: 2 }]);
    expect(manager.snapshot).toEqual({ n: 2 });
  });

  it('compares snapshots by identity', () => {
    const { manager, seen } = setup();
    const state = new Probe();
    manager.change(state);
    seen.length = 0;
    const same = state.snapshot;
    state.publish(same);
    expect(seen).toEqual([]);
    state.publish({ ...same });
    expect(seen).toHaveLength(1);
    expect(seen[0]).not.toBe(same);
  });

  it('keeps a stopped state silent and announces its snapshot on the next start', () => {
    const { manager, seen } = setup();
    const state = new Probe();
    manager.change(state);
    manager.change(null);
    seen.length = 0;
    state.publish({ n: 9 });
    expect(seen).toEqual([]);
    expect(state.snapshot).toEqual({ n: 9 });
    manager.change(state);
    expect(seen).toEqual([{ n: 9 }]);
  });

  it('stores what exit publishes without announcing it separately', () => {
    const { manager, seen } = setup();
    const a = new Probe(1);
    const b = new Probe(2);
    a.onExit = (s) => s.publish({ n: 10 });
    manager.change(a);
    seen.length = 0;
    manager.change(b);
    expect(seen).toEqual([{ n: 2 }]);
    expect(a.snapshot).toEqual({ n: 10 });
    expect(() => a.requireHost()).toThrow('The state is not active in a state manager.');
  });

  it('notifies once and rethrows when enter throws', () => {
    const { manager, seen } = setup();
    const state = new Probe();
    state.onEnter = (s) => {
      s.publish({ n: 5 });
      throw new Error('boom');
    };
    expect(() => manager.change(state)).toThrow('boom');
    expect(seen).toEqual([{ n: 5 }]);
    expect(manager.current).toBe(state);
  });

  it('keeps the previous state current and attached when exit throws', () => {
    const { manager, seen } = setup();
    const a = new Probe(1);
    a.onExit = () => {
      throw new Error('exit failed');
    };
    manager.change(a);
    seen.length = 0;
    expect(() => manager.change(new Probe(2))).toThrow('exit failed');
    expect(manager.current).toBe(a);
    expect(a.requireHost()).toBe(manager);
    expect(seen).toEqual([{ n: 1 }]);
  });

  it('ignores publishes of a state that is not the current one', () => {
    const { manager, seen } = setup();
    const a = new Probe(1);
    manager.change(a);
    seen.length = 0;
    manager.publishFrom(new Probe(7), { n: 7 });
    expect(seen).toEqual([]);
  });

  it('lets a listener unsubscribe itself and add another during a notification', () => {
    const { manager } = setup();
    const state = new Probe();
    manager.change(state);
    const late = vi.fn();
    const calls: number[] = [];
    const off = manager.subscribe((s) => {
      if (!s || s.n === 0) return;
      calls.push(s.n);
      off();
      manager.subscribe(late);
    });
    late.mockClear();
    state.publish({ n: 1 });
    expect(calls).toEqual([1]);
    expect(late).toHaveBeenCalledTimes(1); // its own subscribe call only
    state.publish({ n: 2 });
    expect(calls).toEqual([1]);
    expect(late).toHaveBeenCalledTimes(2);
  });

  it('works as a Svelte store contract', () => {
    const { manager } = setup();
    const unsubscribe = manager.subscribe(() => {});
    expect(typeof unsubscribe).toBe('function');
  });
});

describe('State', () => {
  it('reaches other managers of its director only while attached', () => {
    const director = new StateDirector();
    const aKey = new StateKey<Snap>('a');
    const bKey = new StateKey<Snap>('b');
    const a = director.register(aKey);
    const b = director.register(bKey);
    const sa = new Probe();
    const sb = new Probe();
    expect(() => sa.manager(bKey)).toThrow('The state is not active in a state manager.');
    a.change(sa);
    b.change(sb);
    expect(sa.manager(bKey)).toBe(b);
    expect(sa.current(bKey)).toBe(sb);
    expect(() => sa.manager(new StateKey('b'))).toThrow('The state manager for "b" is not registered.');
  });

  it('update publishes the function of the current snapshot', () => {
    const { manager, seen } = setup();
    const state = new Probe(1);
    manager.change(state);
    seen.length = 0;
    state.update((s) => ({ n: s.n + 1 }));
    expect(seen).toEqual([{ n: 2 }]);
  });
});

describe('StateKey', () => {
  it.each(['', '   ', '\t\n'])('refuses the blank name %j', (name) => {
    expect(() => new StateKey(name)).toThrow('A state key must have a name.');
  });

  it('trims the name and is unique per construction', () => {
    const a = new StateKey('  canvas ');
    const b = new StateKey('canvas');
    expect(a.name).toBe('canvas');
    expect(a.token).not.toBe(b.token);
    expect(a.token.description).toBe('canvas');
  });
});

describe('StateDirector', () => {
  it('refuses a second registration of a key and keeps the first manager', () => {
    const director = new StateDirector();
    const key = new StateKey(' workspace ');
    const first = director.register(key);
    expect(() => director.register(key)).toThrow('A state manager for "workspace" is already registered.');
    expect(director.get(key)).toBe(first);
    // Same name, other key: a separate manager.
    expect(director.register(new StateKey('workspace'))).not.toBe(first);
  });

  it('shuts down from the last registered to the first and empties itself', () => {
    const director = new StateDirector();
    const order: string[] = [];
    const keys = ['workspace', 'canvas', 'pirn'].map((name) => new StateKey<Snap>(name));
    keys.forEach((key) => {
      const state = new Probe();
      state.onExit = () => order.push(key.name);
      director.register(key).change(state);
    });
    director.shutdown();
    expect(order).toEqual(['pirn', 'canvas', 'workspace']);
    for (const key of keys) {
      expect(() => director.get(key)).toThrow(`The state manager for "${key.name}" is not registered.`);
    }
    expect(() => director.shutdown()).not.toThrow();
    expect(() => director.register(keys[0])).not.toThrow();
  });

  it('shuts down every manager even when one exit throws', () => {
    const director = new StateDirector();
    const order: string[] = [];
    for (const name of ['a', 'b', 'c']) {
      const state = new Probe();
      state.onExit = () => {
        order.push(name);
        if (name === 'b') throw new Error('b failed');
      };
      director.register(new StateKey<Snap>(name)).change(state);
    }
    expect(() => director.shutdown()).toThrow('b failed');
    expect(order).toEqual(['c', 'b', 'a']);
    expect(() => director.current(new StateKey('a'))).toThrow();
  });
});
