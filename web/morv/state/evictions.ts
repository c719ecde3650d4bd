// The user's messages whose envelopes the service evicted from the transit window before the
// recipient fetched them: nothing waits for them anywhere any more, so they no longer say they are
// stored on a Dovn.
import type { MorvEvicted } from '../types';
import type { MorvContext } from './context';
import { replaceById } from './view';

export async function markEvicted(ctx: MorvContext, owner: string, evicted: readonly MorvEvicted[]): Promise<void> {
  for (const e of evicted) {
    const stored = await ctx.local.get(owner, e.id).catch(() => null);
    // Only a message still waiting: one the recipient already has keeps its status.
    if (!stored || stored.senderId !== owner || stored.status !== 'queued') continue;
    const lost = { ...stored, status: 'failed' as const };
    try {
      await ctx.local.put(owner, lost);
    } catch {
      continue;
    }
    if (ctx.owner === owner && ctx.snapshot.messages.some((m) => m.id === e.id && m.status === 'queued')) {
      ctx.patch({ messages: replaceById(ctx.snapshot.messages, lost) });
    }
  }
}
