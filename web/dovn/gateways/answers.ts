// What the account service (or the commands in front of it) answers to the node calls, checked
// once here so the node state and the screens only ever meet records of the right shape.
import { array, boolean, DecodeError, decodeOr, integer, isPlainObject, link, list, nullable, number, object, oneOf, optional, orElse, size, text, type Decoder } from '../../shell/decode/decode';
import type { NodeAccess, NodePolicy, NodeQuickTest, NodeSpaces, NodeSummary } from '../types';

/** A refusal the service stated in its answer: final, so it is neither retried nor read back. */
export class DovnRefusal extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'DovnRefusal';
  }
}

export const REMOVAL_REJECTED = 'Dovn removal was rejected.';
export const MOVE_NOT_COMPLETED = 'The storage move could not be completed.';
export const MOVE_NOT_CANCELLED = 'The storage move could not be cancelled.';

/**
 * An answer that reports its outcome in `ok`. A command that settled the answer itself gives null
 * (or a record without `ok`); a service answer must carry `ok` true. An `ok` of false is a refusal,
 * never a success.
 */
export function requireOk(answer: unknown, sentence: string, strict: boolean): void {
  if (isPlainObject(answer) && answer.ok === true) return;
  if (isPlainObject(answer) && answer.ok === false) throw new DovnRefusal(sentence);
  if (strict) throw new DovnRefusal(sentence);
}

const MAX_NODES = 1_000;
const nodeId = text({ max: 200, nonBlank: true });

const LATEST_MS = Date.UTC(2200, 0, 1);
const moment = number({ min: 0, max: LATEST_MS });
const space = object({ quotaBytes: size(), usedBytes: size() });
const plainObject: Decoder<Record<string, unknown>> = (value, path) =>
  isPlainObject(value) ? value : (() => { throw new DecodeError(path, 'not an object'); })();

const summary = object({
  id: nodeId,
  deviceName: text({ max: 200 }),
  online: boolean,
  lastSeenAt: moment,
  createdAt: moment,
  protocol: orElse(text({ max: 32 }), ''),
  localAddresses: orElse(array(text({ max: 255 }), 16), []),
  port: orElse(nullable(integer(0, 65_535)), null),
  observedAddress: orElse(nullable(text({ max: 255 })), null),
  quotaBytes: size(),
  usedBytes: size(),
  spaces: object({ private: space, public: space }),
  policy: object({ allowDownloads: boolean, allowUploads: boolean, chargingOnly: boolean, ownerOnly: orElse(boolean, false), wifiOnly: boolean }),
  metrics: orElse(plainObject, {}),
});

// The checked members over the record as it came (other sections read members of their own); a
// record that breaks a rule costs its own row and never the list.
const nodeEntry: Decoder<NodeSummary> = (value, path) => {
  const checked = summary(value, path);
  return { ...(value as Record<string, unknown>), ...checked } as NodeSummary;
};

const nodeList = list(nodeEntry, { max: MAX_NODES });

/** The node list; an answer without a list is refused with the section's sentence, not taken as no nodes. */
export function decodeNodeList(answer: unknown, sentence: string): NodeSummary[] {
  return decodeOr(nodeList, answer, sentence).items;
}

const name = text({ max: 200, nonBlank: true });

/** The name the service saved; an answer without one did not say what it stored. */
export function savedName(value: unknown): string {
  return decodeOr(name, value, 'Dovn service is unavailable.');
}

const route = object({
  kind: oneOf(['lan', 'public', 'relay']),
  address: text({ max: 255 }),
  port: integer(0, 65_535),
  origin: optional(nullable(link({ max: 2048 }))),
});

const accessAnswer = object({
  node: (value: unknown, path: string) => {
    const checked = object({ id: nodeId, deviceName: text({ max: 200 }) })(value, path);
    return { ...(value as Record<string, unknown>), ...checked };
  },
  // A route of a kind the data plane does not use, or with a broken address, costs that route.
  candidates: list(route, { max: 64 }),
  ticket: text({ max: 16 * 1024, nonBlank: true }),
  expiresAt: number({ min: 0 }),
});

/** An access answer: the node, its usable routes and the ticket; anything else is refused whole. */
export function decodeAccess(answer: unknown, sentence: string): NodeAccess {
  const decoded = decodeOr(accessAnswer, answer, sentence);
  return { ...decoded, candidates: decoded.candidates.items };
}

const count = (max: number) => orElse(nullable(integer(0, max)), null);
const flag = orElse(nullable(boolean), null);
const BPS_MAX = 1e12;
const BYTES_MAX = Number.MAX_SAFE_INTEGER;

// The stored test as the service answers it: each measure within its range or left out (null),
// so one broken value costs its tile, never the node's record.
const storedQuickTest = object({
  completedAt: number({ min: 0 }),
  batteryPercent: count(100),
  charging: flag,
  memoryAvailableBytes: count(BYTES_MAX),
  memoryTotalBytes: count(BYTES_MAX),
  storageAvailableBytes: count(BYTES_MAX),
  networkDownBps: count(BPS_MAX),
  networkMetered: flag,
  networkType: orElse(nullable(oneOf(['cellular', 'ethernet', 'offline', 'other', 'wifi'])), null),
  networkUpBps: count(BPS_MAX),
  coordinatorLatencyMs: count(3_600_000),
  diskReadBps: count(BPS_MAX),
  diskWriteBps: count(BPS_MAX),
});

/** The test the service stored; without a time it is no stored test. Missing measures stay missing. */
export function decodeStoredQuickTest(answer: unknown, sentence: string): NodeQuickTest {
  const decoded = decodeOr(storedQuickTest, answer, sentence) as Record<string, unknown>;
  const given = isPlainObject(answer) ? answer : {};
  // A measure the answer did not name is not reported as a null one.
  for (const key of Object.keys(decoded)) if (!(key in given)) delete decoded[key];
  return decoded as unknown as NodeQuickTest;
}

const policyAnswer = object({ allowDownloads: boolean, allowUploads: boolean, chargingOnly: boolean, ownerOnly: orElse(boolean, false), wifiOnly: boolean });
const spacesAnswer = object({ private: space, public: space });

/** The switches the service saved; an answer without them did not say what it stored. */
export const savedPolicy = (value: unknown, sentence: string): NodePolicy => decodeOr(policyAnswer, value, sentence);
/** The spaces the service saved. */
export const savedSpaces = (value: unknown, sentence: string): NodeSpaces => decodeOr(spacesAnswer, value, sentence);
