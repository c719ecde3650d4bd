// The author page's data: the author's profile and a feed of that author's posts over the nodes
// the main feed reads, widened when the main timeline shows a post of the author on another node.
import { errorMessage } from '../../shell/state';
import { postKey, type FeedPost } from '../state/feedPost';
import type { PirnFeedSnapshot, PirnFeedState } from '../state/PirnFeedState';
import type { PirnAuthorProfile } from '../types';
import { authorToOpen } from './postStack';

export const PROFILE_UNAVAILABLE = 'Public profile is unavailable.';

export interface AuthorViewSnapshot {
  username: string;
  profile: PirnAuthorProfile | null;
  loading: boolean;
  error: string | null;
  feed: PirnFeedState | null;
  feedSnapshot: PirnFeedSnapshot | null;
}

export class AuthorView {
  #main: PirnFeedState;
  #onChange: (view: AuthorViewSnapshot | null) => void;
  #view: AuthorViewSnapshot | null = null;
  #request = 0;
  #widenedBy = new Set<string>();

  constructor(main: PirnFeedState, onChange: (view: AuthorViewSnapshot | null) => void) {
    this.#main = main;
    this.#onChange = onChange;
  }

  get view(): AuthorViewSnapshot | null {
    return this.#view;
  }

  #set(view: AuthorViewSnapshot | null): void {
    this.#view = view;
    this.#onChange(view);
  }

  /** Opens a name as typed or claimed; answers false when it is no valid user name. */
  open(name: string, timeline: readonly FeedPost[]): boolean {
    const username = authorToOpen(name);
    if (username === null) return false;
    this.close();
    const request = ++this.#request;
    this.#widenedBy = new Set();
    this.#set({ username, profile: null, loading: true, error: null, feed: null, feedSnapshot: null });
    const nodeIds = [
      ...new Set([...this.#main.getFeedNodeIds(), ...timeline.filter((p) => p.author.trim().toLowerCase() === username).map((p) => p.nodeId)].filter((id) => id.trim() !== '')),
    ];
    void this.#main.loadAuthorProfile(username).then(
      (profile) => {
        if (request !== this.#request || !this.#view) return;
        this.#set({ ...this.#view, profile, loading: false });
      },
      (error) => {
        if (request !== this.#request || !this.#view) return;
        this.#set({ ...this.#view, loading: false, error: errorMessage(error, PROFILE_UNAVAILABLE) || PROFILE_UNAVAILABLE });
      },
    );
    const feed = this.#main.createAuthorFeedState(username, nodeIds, (feedSnapshot) => {
      if (request !== this.#request || !this.#view) return;
      this.#set({ ...this.#view, feedSnapshot });
    });
    this.#set({ ...this.#view!, feed, feedSnapshot: feed.snapshot });
    feed.enter();
    return true;
  }

  /** A post of the author in the main timeline that the author feed lacks adds its node, once. */
  widen(timeline: readonly FeedPost[]): void {
    const view = this.#view;
    if (!view?.feed || !view.feedSnapshot) return;
    const shown = new Set(view.feedSnapshot.posts.map(postKey));
    for (const post of timeline) {
      if (post.author.trim().toLowerCase() !== view.username) continue;
      const key = postKey(post);
      if (shown.has(key) || this.#widenedBy.has(key)) continue;
      this.#widenedBy.add(key);
      view.feed.addAuthorFeedNodeIds([post.nodeId]);
      void view.feed.refreshFeed();
    }
  }

  close(): void {
    this.#request += 1;
    const feed = this.#view?.feed;
    if (this.#view) this.#set(null);
    feed?.dispose();
  }
}
