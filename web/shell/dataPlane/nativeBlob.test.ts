// @vitest-environment node
// The download the engine reads into its blob itself, against a real loopback node: the whole
// file, a node's refusal with its text, and the bounds a body read through a stream has (a body
// that stops sending, one that runs long), each after the head as a body failure, for a body that
// gives its length and for one that does not (read through the stream).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DovnHttpError } from './errors';
import { BODY_STALLED_TEXT, BODY_TOO_LONG_TEXT, readBlobNatively, type BodyFailure } from './request';
import { CHUNKS, WHOLE, startLoopbackNode, type LoopbackNode } from './testing/loopbackNode';

let node: LoopbackNode;

beforeAll(async () => {
  node = await startLoopbackNode({ ticket: 't' });
});

afterAll(() => node.close());

const bodyError = (outcome: Blob | BodyFailure) => (outcome instanceof Blob ? null : outcome.bodyError);
const FORMS = [
  ['a body of a given length', '?sized'],
  ['a chunked body', ''],
] as const;

describe.each(FORMS)('a download read by the engine, %s', (_form, query) => {
  it('holds the whole file', async () => {
    const outcome = await readBlobNatively(node.origin, 't', `/file${query}`, 5_000);
    expect(outcome).toBeInstanceOf(Blob);
    expect(await (outcome as Blob).text()).toBe(WHOLE.toString());
  });

  it('gives up a body that stops sending, as a failure after the head', async () => {
    const outcome = await readBlobNatively(node.origin, 't', `/stalled${query}`, 5_000, { idleMs: 300 });
    expect(bodyError(outcome)?.message).toBe(BODY_STALLED_TEXT);
  });

  it('gives up a body that runs past the expected size', async () => {
    const outcome = await readBlobNatively(node.origin, 't', `/file${query}`, 5_000, { maxBytes: CHUNKS[0].length });
    expect(bodyError(outcome)?.message).toBe(BODY_TOO_LONG_TEXT);
  });
});

describe('a download refused by the node', () => {
  it("rejects with the node's text and status", async () => {
    const refusal = await readBlobNatively(node.origin, 't', '/refused', 5_000).catch((e: unknown) => e);
    expect(refusal).toBeInstanceOf(DovnHttpError);
    expect((refusal as DovnHttpError).status).toBe(409);
    expect((refusal as DovnHttpError).message).toBe('Not here.');
    const unauthorised = await readBlobNatively(node.origin, 'wrong', '/file', 5_000).catch((e: unknown) => e);
    expect((unauthorised as DovnHttpError).status).toBe(401);
  });
});
