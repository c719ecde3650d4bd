// The Pirn area as the root runs it: its own manager under the feed's key, the feed current only
// for a signed-in user while the section is shown, and its cache emptied at sign-out.
import { describe, expect, it } from 'vitest';
import { State, StateKey } from '../shell/state';
import { PirnArea } from './pirnParts';

class Feed extends State<{ posts: string[] }> {
  log: string[] = [];
  constructor() {
    super({ posts: ['kept'] });
  }
  configureCacheOwner(userId: string | null) {
    this.log.push(`owner ${userId}`);
  }
  clearCache() {
    this.log.push('clear cache');
  }
}

function setup() {
  const key = new StateKey<{ posts: string[] }>('pirn');
  const feed = new Feed();
  return { key, feed, area: new PirnArea(key, feed) };
}

describe('the Pirn area', () => {
  it('registers pirn, and makes the feed current on start and not on stop', () => {
    const { key, feed, area } = setup();
    expect(area.controller.director.get(key)).toBe(area.manager);
    area.configure('u1');
    area.start();
    expect(area.manager.current).toBe(feed);
    area.stop();
    expect(area.manager.current).toBeNull();
  });

  it('runs the feed store handed in while Pirn is shown, and empties its cache at sign-out', () => {
    const { feed, area } = setup();
    expect(area.feed).toBe(feed);
    area.start();
    expect(area.manager.current).toBeNull();
    area.configure('u1');
    area.start();
    expect(area.manager.current).toBe(feed);
    area.stop();
    area.configure(null);
    area.forget();
    expect(area.manager.current).toBeNull();
    expect(feed.log).toEqual(['owner u1', 'owner null', 'clear cache']);
  });

  it('copies the feed snapshot it announces, and leaves a destroyed signed-in feed as a sign-out would', () => {
    const { feed, area } = setup();
    expect(area.copy.value).toEqual({ posts: ['kept'] });
    area.configure('u1');
    area.start();
    feed.publish({ posts: ['new'] });
    expect(area.copy.value).toEqual({ posts: ['new'] });
    area.shutdown();
    expect(feed.log).toEqual(['owner u1', 'clear cache']);
    expect(() => area.controller.director.get(new StateKey('pirn'))).toThrow();
  });
});
