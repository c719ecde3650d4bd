// The sign-in screen's checks and texts, apart from the component that draws them.
import { codePointLength, isValidUsername, normalizeSeedPhrase } from './checks';
import type { SignInMethod } from './types';
import type { ServiceConnection } from './connection';

export type SignInWay = 'credentials' | 'seed';

export interface SignInFields {
  way: SignInWay;
  mode: SignInMethod;
  username: string;
  password: string;
  confirmation: string;
  seed: string;
}

/** The field an error is about: marked invalid, described by the error and focused. */
export type SignInField = 'username' | 'password' | 'confirmation' | 'seed';

export type SignInSubmit =
  | { kind: 'invalid'; error: string; focus: SignInField }
  | { kind: 'seed'; phrase: string }
  | { kind: 'credentials'; mode: SignInMethod; username: string; password: string };

export const SEED_GROUPS_MESSAGE = 'Enter all 8 groups from your seed.';
export const USERNAME_MESSAGE = 'Use 3–32 letters, numbers, or inner underscores.';
export const MISMATCH_MESSAGE = 'Passwords do not match.';

/** What a submit of the form does; no byte limit here, the backend or the gateway applies it. */
export function submitSignIn(fields: SignInFields): SignInSubmit {
  if (fields.way === 'seed') {
    const phrase = normalizeSeedPhrase(fields.seed);
    if (phrase === null) return { kind: 'invalid', error: SEED_GROUPS_MESSAGE, focus: 'seed' };
    return { kind: 'seed', phrase };
  }
  const username = fields.username.trim();
  if (!isValidUsername(username)) return { kind: 'invalid', error: USERNAME_MESSAGE, focus: 'username' };
  const register = fields.mode === 'register';
  const max = register ? 32 : 128;
  const count = codePointLength(fields.password);
  if (count < 6 || count > max) return { kind: 'invalid', error: `Password must be 6–${max} characters.`, focus: 'password' };
  if (register && fields.password !== fields.confirmation) return { kind: 'invalid', error: MISMATCH_MESSAGE, focus: 'confirmation' };
  return { kind: 'credentials', mode: fields.mode, username, password: fields.password };
}

export interface SignInTexts {
  eyebrow: string;
  title: string;
  sentence: string;
  submit: string;
  busy: string;
  note: string | null;
}

export interface SignInContext {
  /** Someone has signed in on this device before: only then is it "Welcome back". */
  returning: boolean;
  connection: ServiceConnection;
}

/** The footer's word on the connection; none where the page cannot tell. */
export function connectionText(connection: ServiceConnection): { text: string; secure: boolean } | null {
  if (connection === 'encrypted') return { text: 'Encrypted connection', secure: true };
  if (connection === 'plain') return { text: 'Unencrypted connection', secure: false };
  return null;
}

export function signInTexts(way: SignInWay, mode: SignInMethod, context: SignInContext = { returning: true, connection: 'encrypted' }): SignInTexts {
  if (way === 'seed') {
    return {
      eyebrow: 'Alternative sign-in',
      title: 'Sign in with your seed',
      sentence: 'Use the seed saved in Femrila as a separate sign-in method.',
      submit: 'Sign in with seed',
      busy: 'Checking seed…',
      note:
        context.connection === 'encrypted'
          ? 'Your seed is checked over an encrypted connection and never saved on this device.'
          : 'Your seed is never saved on this device.',
    };
  }
  if (mode === 'register') {
    return {
      eyebrow: 'Private by default',
      title: 'Create your account',
      sentence: 'A single identity for every Trelvo space.',
      submit: 'Create account',
      busy: 'Creating account…',
      note: 'Use 6–32 characters. Your password never leaves this device.',
    };
  }
  return {
    eyebrow: 'Private by default',
    title: context.returning ? 'Welcome back' : 'Welcome to Trelvo',
    sentence: 'Sign in to unlock your Trelvo workspace.',
    submit: 'Continue',
    busy: 'Signing in…',
    note: null,
  };
}
