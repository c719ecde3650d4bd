// The negotiation scripts on the scripted fake peer connections; the browser test runs the same
// scripts on real ones and compares.
import { FakePlatform } from './fakeCall';
import { negotiationScripts } from './negotiationScripts';

beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }));
afterEach(() => vi.useRealTimers());

const world = {
  platform: () => new FakePlatform(),
  async wait(ms: number) {
    for (let t = 0; t < ms; t += 50) {
      await vi.advanceTimersByTimeAsync(50);
      for (let i = 0; i < 40; i += 1) await Promise.resolve();
    }
  },
};

describe('negotiation scripts on fake peer connections', () => {
  it.each([
    ['glare', 0],
    ['candidatesFirst', 0],
    ['answerAfterNewerOffer', 1],
    ['camerasAtOnce', 1],
  ])('%s ends with both connected and stable', async (name, video) => {
    const result = await negotiationScripts[name](world);
    expect(result).toEqual([0, 1].map(() => ({ signaling: 'stable', connection: 'connected', remoteAudio: 1, remoteVideo: video, error: null, errors: [] })));
  });

  it('withdraws no offer when both add a camera at once in a running call', async () => {
    const platforms: FakePlatform[] = [];
    const recorded = {
      ...world,
      platform: () => {
        const platform = new FakePlatform();
        platforms.push(platform);
        return platform;
      },
    };
    const result = await negotiationScripts.camerasAtOnce(recorded);
    expect(result.every((side) => side.connection === 'connected' && side.remoteVideo === 1)).toBe(true);
    // The polite side holds its offer back, so the other one's is answered instead of colliding.
    expect(platforms.flatMap((p) => p.connections).map((c) => c.laterRollbacks)).toEqual([0, 0]);
  });
});
