import type { MorvConversationDeletion, MorvDeletion } from '../types';

export type MorvLiveEvent =
  | { type: 'inbox'; messageId: string }
  | { type: 'presence'; userId: string; online: boolean }
  | { type: 'session-revoked' }
  | { type: 'deletions'; deletions: MorvDeletion[] }
  | { type: 'conversation-deletions'; deletions: MorvConversationDeletion[] }
  | { type: 'receipts'; messageIds: string[]; status: 'delivered' | 'read' };

const isText = (v: unknown): v is string => typeof v === 'string';
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const listOf = <T>(v: unknown, each: (e: unknown) => e is T): v is T[] => Array.isArray(v) && v.every(each);

/** One text frame of the live socket, every listed field of its type; anything else is nothing. */
export function parseLiveEvent(data: unknown): MorvLiveEvent | null {
  if (typeof data !== 'string') return null;
  let e: unknown;
  try {
    e = JSON.parse(data);
  } catch {
    return null;
  }
  if (!isRecord(e)) return null;
  switch (e.type) {
    case 'inbox':
      return isText(e.messageId) ? { type: 'inbox', messageId: e.messageId } : null;
    case 'presence':
      return isText(e.userId) && typeof e.online === 'boolean' ? { type: 'presence', userId: e.userId, online: e.online } : null;
    case 'session-revoked':
      return { type: 'session-revoked' };
    case 'deletions': {
      const list = e.deletions;
      const ok = listOf(list, (d): d is MorvDeletion => isRecord(d) && isText(d.messageId) && isText(d.senderId));
      return ok ? { type: 'deletions', deletions: list.map((d) => ({ messageId: d.messageId, senderId: d.senderId })) } : null;
    }
    case 'conversation-deletions': {
      const list = e.deletions;
      const ok = listOf(list, (d): d is MorvConversationDeletion => isRecord(d) && isText(d.peerId) && isText(d.peerUsername));
      return ok ? { type: 'conversation-deletions', deletions: list.map((d) => ({ peerId: d.peerId, peerUsername: d.peerUsername })) } : null;
    }
    case 'receipts':
      return listOf(e.messageIds, isText) && (e.status === 'delivered' || e.status === 'read')
        ? { type: 'receipts', messageIds: [...e.messageIds], status: e.status }
        : null;
    default:
      return null;
  }
}
