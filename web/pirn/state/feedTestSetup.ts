// A feed store over the in-memory host with two nodes and ten posts, for the feed parts' tests.
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { PirnFeedCache } from './PirnFeedCache';
import { PirnFeedState } from './PirnFeedState';
import { FakeFeedHost, fakeDovn, feedPost, nodeState, nodeSummary } from './fakeFeedHost';

export const settle = async () => {
  for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));
};

export function setup(options: { nodes?: string[]; posts?: number; storage?: MemoryStorage } = {}) {
  const ids = options.nodes ?? ['a', 'b'];
  const host = new FakeFeedHost();
  for (const id of ids) host.states.set(id, nodeState(id, 1, `h-${id}`));
  for (let i = 0; i < (options.posts ?? 10); i += 1) host.posts.push(feedPost(ids[i % ids.length], `p${String(i).padStart(3, '0')}`, 1_000 - i));
  const dovn = fakeDovn(ids.map((id) => nodeSummary(id)), ids);
  const storage = options.storage ?? new MemoryStorage();
  let urls = 0;
  const revoked: string[] = [];
  const state = new PirnFeedState({
    host,
    dovn: dovn.gateway,
    storage,
    cache: new PirnFeedCache({ storage }),
    now: () => host.clock.now,
    objectUrl: { create: () => `blob:u${++urls}`, revoke: (url) => void revoked.push(url) },
  });
  state.configureCacheOwner('user-1');
  return { host, dovn, state, storage, revoked };
}

export async function entered(options?: Parameters<typeof setup>[0]) {
  const s = setup(options);
  s.state.enter();
  await settle();
  return s;
}
