// A delivery the service lists, read from its node and kept in the local store. A complete local
// copy is never replaced by one whose files are still to be downloaded.
import { isUnavailable } from '../transport/envelope';
import { isComplete, raiseMessageStatus } from '../transport/messages';
import type { MorvDelivery } from '../types';
import type { MorvContext } from './context';
import type { MorvPreparedMessage } from './snapshot';

/**
 * The delivery as a local message, stored; an unreadable one keeps its local copy unverified, and
 * without a local copy it is left out (null), as is a message deleted here.
 */
export async function prepareCloudMessage(
  ctx: MorvContext,
  owner: string,
  delivery: MorvDelivery,
  failed: (error: unknown) => void = () => {},
): Promise<MorvPreparedMessage | null> {
  if (ctx.removed.has(delivery.id)) return null;
  const localCopy = await ctx.local.get(owner, delivery.id);
  try {
    const prepared = await ctx.transport.prepare(owner, delivery, localCopy);
    if (ctx.removed.has(delivery.id)) return null;
    // A copy stored meanwhile (another sync, the history) came first and stays.
    const reread = localCopy && !isUnavailable(localCopy) ? localCopy : prepared.replacePayload ? await ctx.local.get(owner, delivery.id) : null;
    const kept = reread && !isUnavailable(reread) ? reread : null;
    let message = prepared.message;
    let replacePayload = prepared.replacePayload;
    if (kept && (replacePayload || (isComplete(kept) && !isComplete(prepared.message)))) {
      message = { ...kept, status: raiseMessageStatus(kept.status, prepared.message.status) };
      replacePayload = false;
    }
    if (kept && !replacePayload) await ctx.local.updateStatus(owner, delivery.id, message.status);
    else await ctx.local.put(owner, message);
    return { delivery, message, pending: prepared.pending, replacePayload, verified: true };
  } catch (error) {
    failed(error);
    if (!localCopy) return null;
    await ctx.local.updateStatus(owner, delivery.id, delivery.status).catch(() => {});
    const message = { ...localCopy, status: raiseMessageStatus(localCopy.status, delivery.status) };
    return { delivery, message, pending: null, replacePayload: false, verified: false };
  }
}
