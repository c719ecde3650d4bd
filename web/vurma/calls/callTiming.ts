// Every delay of a call in one place: the host's polls, the preview, the ICE refresh and the
// measured waits of the mesh.
import { SIGNAL_TIMEOUT_MS } from './VoiceSignalClient';

export const FIRST_POLL_MS = 150;
export const POLL_MS = 800;
export const RECONNECT_POLL_MS = 2000;
export const PREVIEW_MS = 5000;
export const ICE_REFRESH_MS = 43_200_000;
/**
 * How long a connection may sit with both descriptions but no ICE begun. A browser can take a
 * pooled gathering that never yields a candidate; such a connection stays `new`, never `failed`,
 * so only a restart with fresh credentials brings it up.
 */
export const ICE_START_MS = 10_000;
/**
 * How long a connection may go without one local candidate (or the end of its candidates) after
 * its first local description before it is closed and made anew. Chromium now and then gives a
 * connection a gathering that never yields anything, and a restart of its ICE takes another of
 * the same pool; only a new connection gathers afresh. Longer than `ICE_START_MS`, so the restart
 * has had its chance.
 */
export const GATHER_MS = 15_000;
/**
 * How long a connection may stay `disconnected` or `failed` before it is closed and made anew with
 * a new session. A restart of its ICE brings a browser pair back well within it; towards a peer
 * whose side cannot restart (the desktop engine), only a new connection does. A connection that
 * cannot restart ICE itself is made anew at the first sync after it fails.
 */
export const STUCK_MS = 15_000;
/**
 * How long after a rejoin a connected peer that the host has not listed since is kept. A host that
 * restarted has forgotten everyone, and each participant comes back at its own next poll; until
 * then the first to rejoin sees a list of one. The connections are between the peers, so they
 * carry the call through that and only a peer that stays away is dropped. Long enough for a
 * participant whose sync and first rejoin both ran into the request time-out to come back.
 */
export const REJOIN_GRACE_MS = 2 * (SIGNAL_TIMEOUT_MS + RECONNECT_POLL_MS);
