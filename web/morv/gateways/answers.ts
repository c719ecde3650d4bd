// What Morv reads of the account service's answers, decoded once at the gateway: lists keep their
// good entries (one broken delivery costs one row), a whole answer of the wrong shape is refused
// with the service's sentence, and nothing behind the gateway checks a field again.
import {
  DecodeError,
  boolean,
  decodeOr,
  epochMs,
  list,
  map,
  nullable,
  object,
  oneOf,
  orElse,
  size,
  text,
  type Decoder,
} from '../../shell/decode/decode';
import { PREVIEW_LIMIT, cutText } from '../limits';
import { canonicalUuid } from '../transport/envelope';
import type {
  MorvBootstrap,
  MorvConversation,
  MorvConversationDeletion,
  MorvDeletion,
  MorvDelivery,
  MorvEvicted,
  MorvHistoryPage,
  MorvInboxPage,
  MorvLiveTicket,
  MorvStorageChange,
  MorvStorageWindow,
  MorvUser,
} from '../types';

export const INVALID_ANSWER = 'The authentication service returned an invalid response.';

/** More entries than any page the service is asked for: a longer list is no page of ours. */
const MAX_LIST = 500;

const uuid: Decoder<string> = (value, path) => {
  const id = canonicalUuid(text({ max: 64 })(value, path));
  if (id === null) throw new DecodeError(path, 'not a message id');
  return id;
};
const userId = text({ min: 1, max: 64, pattern: /^[A-Za-z0-9_-]+$/ });
const username = text({ min: 1, max: 64, nonBlank: true });
const cursor = nullable(text({ max: 512 }));
const nodeId = text({ min: 1, max: 64, pattern: /^[A-Za-z0-9_-]+$/ });
const space = oneOf(['private', 'public'] as const);
const party = object({ id: userId, username });

export const decodeUser: Decoder<MorvUser> = object({ id: userId, username, online: orElse(boolean, false) });

export const decodeDelivery: Decoder<MorvDelivery> = object({
  id: uuid,
  nodeId,
  storage: space,
  sender: party,
  recipient: party,
  createdAt: epochMs,
  status: oneOf(['queued', 'delivered', 'read'] as const),
});

const decodeDeletion: Decoder<MorvDeletion> = object({ messageId: uuid, senderId: userId });
const decodeConversationDeletion: Decoder<MorvConversationDeletion> = object({ peerId: userId, peerUsername: username });
const decodeEvicted: Decoder<MorvEvicted> = object({ id: uuid, nodeId, storage: space });

// A missing list is an empty one; a list that is something else, or far too long, is no answer.
const items = <T>(decoder: Decoder<T>, key?: (item: T) => string): Decoder<T[]> => {
  const read = list(decoder, { max: MAX_LIST, key });
  return (value, path) => (value === undefined || value === null ? [] : read(value, path).items);
};

export const decodeStorageWindow: Decoder<MorvStorageWindow> = object({
  selectedNodeId: text({ min: 1, max: 64 }),
  stackLimitBytes: size(),
  stackUsedBytes: size(),
});

const decodeConversation: Decoder<MorvConversation> = object({
  user: decodeUser,
  lastMessage: object({
    id: text({ max: 64 }),
    mine: orElse(boolean, false),
    preview: map(text({ max: 4 * PREVIEW_LIMIT }), (t) => cutText(t, PREVIEW_LIMIT)),
    sentAt: epochMs,
  }),
});

const decodeInbox: Decoder<MorvInboxPage> = object({
  deliveries: items(decodeDelivery, (d) => d.id),
  deletions: items(decodeDeletion, (d) => d.messageId),
  conversationDeletions: items(decodeConversationDeletion, (d) => d.peerId),
  nextCursor: cursor,
});

const decodeHistory: Decoder<MorvHistoryPage> = object({ messages: items(decodeDelivery, (d) => d.id), nextCursor: cursor });

const decodeBootstrap: Decoder<MorvBootstrap> = object({
  conversations: items(decodeConversation, (c) => c.user.id),
  nextCursor: cursor,
  storage: decodeStorageWindow,
});

const decodeStorageChange: Decoder<MorvStorageChange> = object({ evicted: items(decodeEvicted, (e) => e.id), storage: decodeStorageWindow });

// The socket's scheme is checked where it is opened, which says so in its own words.
const decodeLiveTicket: Decoder<MorvLiveTicket> = object({ url: text({ min: 1, max: 2048 }) });

const decodeUsers: Decoder<MorvUser[]> = items(decodeUser, (u) => u.id);

export const answers = {
  bootstrap: (value: unknown) => decodeOr(decodeBootstrap, value, INVALID_ANSWER),
  inbox: (value: unknown) => decodeOr(decodeInbox, value, INVALID_ANSWER),
  history: (value: unknown) => decodeOr(decodeHistory, value, INVALID_ANSWER),
  storageChange: (value: unknown) => decodeOr(decodeStorageChange, value, INVALID_ANSWER),
  liveTicket: (value: unknown) => decodeOr(decodeLiveTicket, value, INVALID_ANSWER),
  users: (value: unknown) => decodeOr(decodeUsers, value, INVALID_ANSWER),
};
