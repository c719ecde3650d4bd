// The account service's records of the signed-in user, checked where they arrive: a sessions
// list keeps its good entries, and a user record of the wrong form is the invalid-answer sentence.
import { boolean, decodeOr, integer, list, map, nullable, object, optional, text, type Decoder } from '../decode/decode';
import { AUTH_FALLBACK, INVALID_ANSWER } from './messages';
import type { AuthSession, AuthUser } from './types';

// Unix seconds up to the year 2200.
const seconds = integer(0, Date.UTC(2200, 0, 1) / 1000);
// More devices than one account keeps; a longer list is no answer of the service.
export const MAX_SESSIONS = 1000;

export const authUser: Decoder<AuthUser> = object({
  createdAt: seconds,
  id: text({ pattern: /^[A-Za-z0-9_-]{22}$/ }),
  role: text({ max: 32 }),
  seedIssued: boolean,
  username: text({ max: 64, nonBlank: true }),
});

const session: Decoder<AuthSession> = object({
  id: text({ max: 128, nonBlank: true }),
  current: boolean,
  deviceName: optional(nullable(text({ max: 256 }))),
  clientKind: text({ max: 64 }),
  createdAt: seconds,
  lastActiveAt: seconds,
});

const sessions = object({ sessions: map(list(session, { max: MAX_SESSIONS, key: (s) => s.id }), (kept) => kept.items) });

/** The user of a sign-in, a rename or the session check. */
export const decodeUser = (answer: unknown): AuthUser => decodeOr(authUser, answer, INVALID_ANSWER);
/** The session check's answer: the user, or null when no one is signed in. */
export const decodeCurrentUser = (answer: unknown): AuthUser | null => decodeOr(nullable(authUser), answer, INVALID_ANSWER);
export const decodeSessions = (answer: unknown): AuthSession[] => decodeOr(sessions, answer, INVALID_ANSWER).sessions;
// A seed phrase is a few hundred characters; an empty one is the desktop command's own answer.
export const decodeSeedPhrase = (answer: unknown): string => decodeOr(text({ max: 4096 }), answer, INVALID_ANSWER);
/** The browser form's seed answer, whose empty phrase is no phrase. */
export const decodeSeedAnswer = (answer: unknown): string =>
  decodeOr(object({ seedPhrase: text({ min: 1, max: 4096 }) }), answer, AUTH_FALLBACK).seedPhrase;
