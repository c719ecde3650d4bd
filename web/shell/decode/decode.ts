// Decoders for what a node, a call peer or the account service sends. Each one checks a value's
// type, bounds and shape once, at the gateway, and gives a typed value that code behind it can
// trust; a value that does not fit throws `DecodeError` naming where it failed. Lists keep their
// good entries and drop the bad ones, so one broken record costs one row, never a screen.

/** Where a value failed and why, e.g. `posts[3].media[0].size: out of range`. */
export class DecodeError extends Error {
  readonly path: string;
  readonly reason: string;
  constructor(path: string, reason: string) {
    super(`${path || 'value'}: ${reason}`);
    this.name = 'DecodeError';
    this.path = path;
    this.reason = reason;
  }
}

export type Decoder<T> = (value: unknown, path: string) => T;
export type Decoded<D> = D extends Decoder<infer T> ? T : never;

const fail = (path: string, reason: string): never => {
  throw new DecodeError(path, reason);
};

const at = (path: string, key: string | number) =>
  typeof key === 'number' ? `${path}[${key}]` : path ? `${path}.${key}` : key;

/** Strings longer than this are refused unless a decoder says otherwise: no field needs more. */
export const DEFAULT_MAX_TEXT = 64 * 1024;

// A lone surrogate cannot be shown or stored as UTF-8; it marks text that was cut or forged.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

export interface TextRules {
  /** Most UTF-16 units (default 64 KiB). */
  max?: number;
  /** Fewest UTF-16 units (default 0). */
  min?: number;
  /** Refuse text that is empty after trimming. */
  nonBlank?: boolean;
  pattern?: RegExp;
}

export function text(rules: TextRules = {}): Decoder<string> {
  const max = rules.max ?? DEFAULT_MAX_TEXT;
  return (value, path) => {
    if (typeof value !== 'string') return fail(path, 'not text');
    if (value.length > max) return fail(path, 'too long');
    if (value.length < (rules.min ?? 0)) return fail(path, 'too short');
    if (rules.nonBlank && value.trim() === '') return fail(path, 'empty');
    if (LONE_SURROGATE.test(value)) return fail(path, 'not valid text');
    if (rules.pattern && !rules.pattern.test(value)) return fail(path, 'malformed');
    return value;
  };
}

export interface NumberRules {
  min?: number;
  max?: number;
  /** Whole numbers only. */
  integer?: boolean;
}

export function number(rules: NumberRules = {}): Decoder<number> {
  return (value, path) => {
    if (typeof value !== 'number' || !Number.isFinite(value)) return fail(path, 'not a number');
    if (rules.integer && !Number.isSafeInteger(value)) return fail(path, 'not a whole number');
    if (value < (rules.min ?? -Number.MAX_VALUE) || value > (rules.max ?? Number.MAX_VALUE)) {
      return fail(path, 'out of range');
    }
    return value;
  };
}

/** A whole number from `min` to `max`, both included. */
export const integer = (min: number, max: number) => number({ integer: true, min, max });

/** A byte count from 0 to `max`. */
export const size = (max: number = Number.MAX_SAFE_INTEGER) => integer(0, max);

// Times from the service and the nodes fall within these years; anything outside is a broken or
// forged record (1e16 ms is the year 318,857).
const EARLIEST_MS = Date.UTC(2000, 0, 1);
const LATEST_MS = Date.UTC(2200, 0, 1);

/** Epoch milliseconds between the years 2000 and 2200. */
export const epochMs: Decoder<number> = number({ integer: true, min: EARLIEST_MS, max: LATEST_MS });
/** Epoch seconds between the years 2000 and 2200. */
export const epochSeconds: Decoder<number> = number({ integer: true, min: EARLIEST_MS / 1000, max: LATEST_MS / 1000 });

/** An ISO 8601 time within the same years, kept as the text the sender wrote. */
export const isoTime: Decoder<string> = (value, path) => {
  const t = text({ max: 64 })(value, path);
  const ms = Date.parse(t);
  if (!Number.isFinite(ms) || ms < EARLIEST_MS || ms > LATEST_MS) return fail(path, 'not a time');
  return t;
};

export const boolean: Decoder<boolean> = (value, path) =>
  typeof value === 'boolean' ? value : fail(path, 'not true or false');

export function oneOf<const T extends readonly (string | number | boolean)[]>(values: T): Decoder<T[number]> {
  return (value, path) =>
    (values as readonly unknown[]).includes(value) ? (value as T[number]) : fail(path, 'not one of the known values');
}

export interface LinkRules {
  max?: number;
  /** Schemes allowed, without the colon (default http and https). */
  schemes?: readonly string[];
}

/** An absolute link whose scheme is allowed; other links (javascript:, data:, file:) are refused. */
export function link(rules: LinkRules = {}): Decoder<string> {
  const schemes = rules.schemes ?? ['http', 'https'];
  const read = text({ max: rules.max ?? 2048 });
  return (value, path) => {
    const t = read(value, path);
    let url: URL;
    try {
      url = new URL(t);
    } catch {
      return fail(path, 'not a link');
    }
    if (!schemes.includes(url.protocol.replace(/:$/, ''))) return fail(path, 'link scheme not allowed');
    return t;
  };
}

/** A value that may be missing (absent or undefined); null is not missing. */
export function optional<T>(decoder: Decoder<T>): Decoder<T | undefined> {
  return (value, path) => (value === undefined ? undefined : decoder(value, path));
}

/** A value that may be null; missing counts as null. */
export function nullable<T>(decoder: Decoder<T>): Decoder<T | null> {
  return (value, path) => (value === null || value === undefined ? null : decoder(value, path));
}

/** A value that falls back when it is missing, null or does not decode. */
export function orElse<T>(decoder: Decoder<T>, fallback: T): Decoder<T> {
  return (value, path) => {
    if (value === null || value === undefined) return fallback;
    try {
      return decoder(value, path);
    } catch (error) {
      if (error instanceof DecodeError) return fallback;
      throw error;
    }
  };
}

type Shape = Record<string, Decoder<unknown>>;
type ObjectOf<S extends Shape> = {
  [K in keyof S as undefined extends Decoded<S[K]> ? never : K]: Decoded<S[K]>;
} & {
  [K in keyof S as undefined extends Decoded<S[K]> ? K : never]?: Decoded<S[K]>;
};

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * An object with the given fields. Fields not named are left out of the result; only the object's
 * own fields are read, so `__proto__` or an inherited name never becomes a value.
 */
export function object<S extends Shape>(shape: S): Decoder<ObjectOf<S>> {
  const keys = Object.keys(shape);
  return (value, path) => {
    if (!isPlainObject(value)) return fail(path, 'not an object');
    const out: Record<string, unknown> = {};
    for (const key of keys) {
      const field = Object.prototype.hasOwnProperty.call(value, key) ? value[key] : undefined;
      const decoded = shape[key](field, at(path, key));
      if (decoded !== undefined) out[key] = decoded;
    }
    return out as ObjectOf<S>;
  };
}

/** An array all of whose entries decode, at most `max` of them. */
export function array<T>(decoder: Decoder<T>, max: number): Decoder<T[]> {
  return (value, path) => {
    if (!Array.isArray(value)) return fail(path, 'not a list');
    if (value.length > max) return fail(path, 'too many entries');
    return value.map((entry, i) => decoder(entry, at(path, i)));
  };
}

export interface Kept<T> {
  items: T[];
  /** Entries left out: undecodable, or a repeat of an earlier entry's key. */
  dropped: number;
}

export interface ListRules<T> {
  /** Most entries read; a longer list is refused whole. */
  max: number;
  /** Entries with a key already seen are dropped, the first one kept. */
  key?: (item: T) => string;
}

/** A list that keeps its good entries and drops the bad ones, counting them. */
export function list<T>(decoder: Decoder<T>, rules: ListRules<T>): Decoder<Kept<T>> {
  return (value, path) => {
    if (!Array.isArray(value)) return fail(path, 'not a list');
    if (value.length > rules.max) return fail(path, 'too many entries');
    const items: T[] = [];
    const seen = new Set<string>();
    let dropped = 0;
    value.forEach((entry, i) => {
      let item: T;
      try {
        item = decoder(entry, at(path, i));
      } catch (error) {
        if (!(error instanceof DecodeError)) throw error;
        dropped++;
        noteDropped(error);
        return;
      }
      if (rules.key) {
        const k = rules.key(item);
        if (seen.has(k)) {
          dropped++;
          noteDropped(new DecodeError(at(path, i), 'repeats an earlier entry'));
          return;
        }
        seen.add(k);
      }
      items.push(item);
    });
    return { items, dropped };
  };
}

export interface RecordRules {
  /** Most keys; a larger object is refused whole. */
  max: number;
  /** What every key must look like. */
  key?: RegExp;
}

/**
 * An object used as a map from keys to values of one kind, all of which must decode. Only own
 * keys are read, and each is defined as an own field, so `__proto__` never becomes a prototype.
 */
export function record<T>(decoder: Decoder<T>, rules: RecordRules): Decoder<Record<string, T>> {
  return (value, path) => {
    if (!isPlainObject(value)) return fail(path, 'not an object');
    const keys = Object.keys(value);
    if (keys.length > rules.max) return fail(path, 'too many entries');
    const out: Record<string, T> = {};
    for (const key of keys) {
      if (rules.key && !rules.key.test(key)) return fail(at(path, key), 'malformed key');
      const entry = decoder(value[key], at(path, key));
      Object.defineProperty(out, key, { value: entry, enumerable: true, writable: true, configurable: true });
    }
    return out;
  };
}

/** A decoder that also checks a rule across its fields. */
export function refine<T>(decoder: Decoder<T>, rule: (value: T) => string | null): Decoder<T> {
  return (value, path) => {
    const decoded = decoder(value, path);
    const reason = rule(decoded);
    return reason ? fail(path, reason) : decoded;
  };
}

export function map<T, U>(decoder: Decoder<T>, change: (value: T) => U): Decoder<U> {
  return (value, path) => change(decoder(value, path));
}

// Test builds and the development server log each dropped entry, so a test can tell why a row
// went missing; product builds only count them.
// Typed here, so the browser tests' compile, which has no bundler types, reads this file too.
const loud = (import.meta as ImportMeta & { env?: { MODE?: string } }).env?.MODE !== 'production';

function noteDropped(error: DecodeError) {
  if (loud) console.warn(`dropped a record from outside: ${error.message}`);
}

/**
 * Decodes a whole answer. One that does not fit is refused with the caller's own sentence (the
 * section's words for an answer it cannot use), never with the decoder's detail.
 */
export function decodeOr<T>(decoder: Decoder<T>, value: unknown, sentence: string): T {
  try {
    return decoder(value, '');
  } catch (error) {
    if (error instanceof DecodeError) {
      if (loud) console.warn(`refused an answer from outside: ${error.message}`);
      throw new Error(sentence);
    }
    throw error;
  }
}

/** The same as `decodeOr`, with undefined in place of the refusal. */
export function tryDecode<T>(decoder: Decoder<T>, value: unknown): T | undefined {
  try {
    return decoder(value, '');
  } catch (error) {
    if (error instanceof DecodeError) return undefined;
    throw error;
  }
}

/** Parses JSON text of at most `maxChars` and decodes it; bad JSON is refused like a bad shape. */
export function decodeJsonText<T>(decoder: Decoder<T>, textValue: string, sentence: string, maxChars: number): T {
  if (textValue.length > maxChars) throw new Error(sentence);
  let parsed: unknown;
  try {
    parsed = JSON.parse(textValue);
  } catch {
    // Malformed JSON, or nesting deep enough to exhaust the parser.
    throw new Error(sentence);
  }
  return decodeOr(decoder, parsed, sentence);
}
