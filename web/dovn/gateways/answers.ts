// What the account service (or the commands in front of it) answers to the node calls, checked
// once here so the node state and the screens only ever meet records of the right shape.
import { DecodeError, decodeOr, isPlainObject, list, object, text, type Decoder } from '../../shell/decode/decode';
import type { NodeSummary } from '../types';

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

// The record is passed on whole (other sections read members of their own); only its key is
// required here, so one broken entry costs its row and never the list.
const nodeEntry: Decoder<NodeSummary> = (value, path) => {
  if (!isPlainObject(value)) throw new DecodeError(path, 'not an object');
  object({ id: nodeId })(value, path);
  return value as NodeSummary;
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
