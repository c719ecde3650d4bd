// Letting go of an <audio> or <video> safely in WebKitGTK. Its GStreamer pipeline announces the
// streams it found from its streaming thread and waits there for the page's main thread to take
// them; a pipeline torn down at that moment (source removed, reloaded, collected) makes the main
// thread wait for that same streaming thread, and the page freezes for good. So an element that is
// still finding its streams is only paused, and is emptied once its metadata is in, it has failed,
// or it never started.

const SETTLE_EVENTS = ['loadedmetadata', 'error', 'abort', 'emptied'] as const;

/** True when emptying the element now cannot meet a pipeline still announcing its streams. */
export function mediaSettled(media: HTMLMediaElement): boolean {
  if (media.error) return true;
  if (media.readyState >= 1) return true;
  // NETWORK_EMPTY, NETWORK_NO_SOURCE: nothing was started; NETWORK_IDLE without data: held by
  // `preload="none"` before any play.
  if (media.networkState === 0 || media.networkState === 3) return true;
  return media.networkState === 1 && media.preload === 'none';
}

let parking: HTMLElement | null = null;

/**
 * Calls `release` once the element has settled: at once when it has, else after its metadata or
 * its failure arrives; meanwhile the element is paused, and `keep` (what holds the element, when
 * the page is about to drop it) waits in a hidden place of the document. Without an element, at once.
 */
export function whenMediaSettles(media: HTMLMediaElement | null | undefined, release: () => void, keep?: Element): void {
  if (!media || mediaSettled(media)) {
    release();
    return;
  }
  media.pause();
  if (keep) {
    if (!parking?.isConnected) {
      parking = document.createElement('div');
      parking.hidden = true;
      parking.setAttribute('aria-hidden', 'true');
      document.body.append(parking);
    }
    parking.append(keep);
  }
  const check = () => {
    if (!mediaSettled(media)) return;
    for (const name of SETTLE_EVENTS) media.removeEventListener(name, check, true);
    release();
  };
  // Capture: a failing <source> reports on itself and does not bubble.
  for (const name of SETTLE_EVENTS) media.addEventListener(name, check, true);
}

/** Stops the element's download and frees its decoder, once that is safe. */
export function releaseMedia(media: HTMLMediaElement | null | undefined): void {
  whenMediaSettles(media, () => {
    if (!media) return;
    media.pause();
    media.removeAttribute('src');
    media.load();
  });
}

/** An attachment for a page's own <audio> or <video>: released as above when it is removed. */
export function releasedOnRemoval(media: HTMLMediaElement): () => void {
  return () => releaseMedia(media);
}

const wantedSources = new WeakMap<object, string>();

/**
 * Takes a new source for a player once its old one has settled, the latest source winning.
 * `owner` is the player, `media` the element now playing its source, `key` names the source wanted
 * now and `shown()` the one the player has. Nothing happens when the wanted source is the shown
 * one; else `apply` runs once `media` has settled (at once when it has), unless by then another
 * call for the same owner has asked for another source or the wanted one is shown already.
 */
export function switchWhenSettled(
  owner: object,
  media: HTMLMediaElement | null | undefined,
  key: string,
  shown: () => string | null,
  apply: () => void,
): void {
  wantedSources.set(owner, key);
  if (shown() === key) return;
  whenMediaSettles(media, () => {
    if (wantedSources.get(owner) !== key || shown() === key) return;
    apply();
  });
}
