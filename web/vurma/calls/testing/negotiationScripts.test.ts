// The negotiation scripts on the scripted fake peer connections; the browser test runs the same
// scripts on real ones and compares.
import { FakePlatform, type FakePeerConnection } from './fakeCall';
import { negotiationScripts } from './negotiationScripts';

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }));
afterEach(() => vi.useRealTimers());

const world = {
  platform: () => new FakePlatform(),
  heard: async (connection: unknown) => (connection as FakePeerConnection).heardAudio(),
  async wait(ms: number) {
    for (let t = 0; t < ms; t += 50) {
      await vi.advanceTimersByTimeAsync(50);
      for (let i = 0; i < 40; i += 1) await Promise.resolve();
    }
  },
};

/** The world with every platform it hands out kept, so a test can read their connections. */
function recordedWorld(): { platforms: FakePlatform[]; world: typeof world } {
  const platforms: FakePlatform[] = [];
  return {
    platforms,
    world: {
      ...world,
      platform: () => {
        const platform = new FakePlatform();
        platforms.push(platform);
        return platform;
      },
    },
  };
}

describe('negotiation scripts on fake peer connections', () => {
  it.each([
    ['glare', 0],
    ['candidatesFirst', 0],
    ['answerAfterNewerOffer', 1],
    ['camerasAtOnce', 1],
    ['offersCross', 1],
    ['replacedOnOneSide', 0],
  ])('%s ends with both connected and stable', async (name, video) => {
    const result = await negotiationScripts[name](world);
    expect(result).toEqual([0, 1].map(() => ({ signaling: 'stable', connection: 'connected', remoteAudio: 1, remoteVideo: video, heard: 1, error: null, errors: [] })));
  });

  it('replacedOnOneSide: the side that kept its connection closes it and answers with a new one', async () => {
    const { platforms, world: recorded } = recordedWorld();
    await negotiationScripts.replacedOnOneSide(recorded);
    expect(platforms.map((p) => p.connections.map((c) => c.connectionState))).toEqual([
      ['closed', 'closed'],
      ['closed', 'closed'],
    ]);
    expect(platforms.map((p) => p.connections[1].firstRole)).toEqual(['offerer', 'answerer']);
  });

  it.each(['camerasAtOnce', 'offersCross'])('%s: only the side that made the first offer withdraws one in a running call', async (name) => {
    const { platforms, world: recorded } = recordedWorld();
    const result = await negotiationScripts[name](recorded);
    expect(result.map((side) => side.heard)).toEqual([1, 1]);
    const connections = platforms.flatMap((p) => p.connections);
    expect(connections.map((c) => c.firstRole)).toEqual(['offerer', 'answerer']);
    expect(connections[1].laterRollbacks).toBe(0);
  });
});
