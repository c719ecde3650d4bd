// Pure rules of the lists the Morv state publishes.
import { UNAVAILABLE_MESSAGE_TEXT } from '../transport/envelope';
import { isComplete, messagePreview, raiseMessageStatus } from '../transport/messages';
import type { MorvConversation, MorvLocalMessage, MorvUser } from '../types';

export const VIEW_LIMIT = 120;

/** The new entry first, any other of the same user dropped, newest first (stable among equals). */
export function upsertConversation(list: readonly MorvConversation[], entry: MorvConversation): MorvConversation[] {
  const rest = list.filter((c) => c.user.id !== entry.user.id);
  return [entry, ...rest].sort((a, b) => b.lastMessage.sentAt - a.lastMessage.sentAt);
}

export function oldestFirst(a: MorvLocalMessage, b: MorvLocalMessage): number {
  if (a.createdAt !== b.createdAt) return a.createdAt - b.createdAt;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/** Sorted oldest first and cut to the newest 120. */
export function newestView(messages: MorvLocalMessage[]): MorvLocalMessage[] {
  const sorted = [...messages].sort(oldestFirst);
  return sorted.length > VIEW_LIMIT ? sorted.slice(sorted.length - VIEW_LIMIT) : sorted;
}

/** An incoming message into the view: a complete copy is never replaced by an incomplete one. */
export function mergeIntoView(view: readonly MorvLocalMessage[], incoming: MorvLocalMessage, replacePayload: boolean): MorvLocalMessage[] {
  const at = view.findIndex((m) => m.id === incoming.id);
  if (at < 0) return [...view, incoming];
  const entry = view[at];
  const raised = { ...entry, status: raiseMessageStatus(entry.status, incoming.status) };
  let chosen: MorvLocalMessage;
  if (!isComplete(entry) && isComplete(incoming)) chosen = incoming;
  else if (replacePayload) chosen = isComplete(entry) && !isComplete(incoming) ? raised : incoming;
  else chosen = raised;
  const next = [...view];
  next[at] = chosen;
  return next;
}

export function replaceById(view: readonly MorvLocalMessage[], message: MorvLocalMessage): MorvLocalMessage[] {
  return view.map((m) => (m.id === message.id ? message : m));
}

/** The list entry a message makes for its conversation. */
export function conversationEntry(user: MorvUser, message: MorvLocalMessage, owner: string): MorvConversation {
  return {
    user,
    lastMessage: {
      id: message.id,
      mine: message.senderId === owner,
      preview: message.unavailable ? UNAVAILABLE_MESSAGE_TEXT : messagePreview(message.body, message.attachments),
      sentAt: message.createdAt,
    },
  };
}
