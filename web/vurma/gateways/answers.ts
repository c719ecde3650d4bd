// What Vurma reads of the account service's answers, decoded once at the gateway: the lists of a
// space keep their good entries (one broken member or invite costs one row), a whole answer of the
// wrong shape is refused with the section's sentence, and nothing behind the gateway checks a
// field again.
import {
  boolean,
  decodeOr,
  epochSeconds,
  integer,
  list,
  map,
  nullable,
  object,
  oneOf,
  optional,
  orElse,
  size,
  text,
  type Decoder,
} from '../../shell/decode/decode';
import {
  VURMA_FALLBACK,
  type VoiceIce,
  type VoiceIceServer,
  type VurmaBootstrap,
  type VurmaInvite,
  type VurmaMember,
  type VurmaPrivateNode,
  type VurmaPublicOption,
  type VurmaRoom,
  type VurmaRoomRoute,
  type VurmaSpace,
  type VurmaSpaceDetail,
  type VurmaTier,
} from '../types';

/** The space name and room name fields hold at most this many characters. */
export const MAX_NAME = 48;
export const MAX_DESCRIPTION = 180;
/** More entries than any space or account holds: a longer list is no answer of ours. */
const MAX_LIST = 1000;
const MAX_U32 = 0xffff_ffff;

const id = text({ min: 1, max: 64 });
const name = text({ min: 1, max: MAX_NAME, nonBlank: true });
const username = text({ max: 64 });
const role = text({ max: 32 });
const deviceName = text({ max: 128 });

/** Good entries of a list, one per id. */
const entries = <T extends { id: string }>(decoder: Decoder<T>) =>
  map(list(decoder, { max: MAX_LIST, key: (entry) => entry.id }), (kept) => kept.items);

export const decodeSpace: Decoder<VurmaSpace> = object({
  id,
  name,
  description: optional(text({ max: MAX_DESCRIPTION })),
  role: optional(role),
  storage: optional(
    object({
      kind: optional(oneOf(['private', 'public'] as const)),
      usedBytes: optional(size()),
      limitBytes: optional(size()),
      online: optional(boolean),
    }),
  ),
});

const privateNode: Decoder<VurmaPrivateNode> = object({ nodeId: id, deviceName, online: orElse(boolean, false), availableBytes: size() });
const publicOption: Decoder<VurmaPublicOption> = object({ alreadyCreated: boolean, available: boolean, limitBytes: size() });

export const decodeMember: Decoder<VurmaMember> = object({
  id,
  username,
  online: orElse(boolean, false),
  self: optional(boolean),
  role: optional(role),
});
export const decodeRoom: Decoder<VurmaRoom> = object({ id, name });
export const decodeInvite: Decoder<VurmaInvite> = object({
  id,
  code: optional(nullable(text({ min: 1, max: 64 }))),
  uses: integer(0, MAX_U32),
  maxUses: integer(0, MAX_U32),
  expiresAt: nullable(epochSeconds),
});
export const decodeTier: Decoder<VurmaTier> = object({
  id,
  nodeId: nullable(id),
  kind: oneOf(['private', 'public'] as const),
  deviceName: nullable(deviceName),
  online: orElse(boolean, false),
  usedBytes: size(),
  limitBytes: size(),
});

const decodeDetail: Decoder<VurmaSpaceDetail> = object({
  id,
  name,
  description: orElse(text({ max: MAX_DESCRIPTION }), ''),
  role: orElse(role, ''),
  owner: object({ username }),
  members: entries(decodeMember),
  rooms: entries(decodeRoom),
  invites: entries(decodeInvite),
  nodes: entries(decodeTier),
  storage: object({ online: orElse(boolean, false) }),
});

const iceUrl = text({ min: 1, max: 2048, pattern: /^(stun|stuns|turn|turns):/ });
const iceServer: Decoder<VoiceIceServer> = object({
  urls: (value, path) => (typeof value === 'string' ? iceUrl(value, path) : map(list(iceUrl, { max: 16 }), (kept) => kept.items)(value, path)),
  username: optional(text({ max: 512 })),
  credential: optional(text({ max: 512 })),
});

const decoders = {
  bootstrap: object({
    spaces: map(list(decodeSpace, { max: MAX_LIST, key: (s) => s.id }), (kept) => kept.items),
    privateNodes: map(list(privateNode, { max: MAX_LIST, key: (n) => n.nodeId }), (kept) => kept.items),
    publicOption,
  }) satisfies Decoder<VurmaBootstrap>,
  created: object({ space: decodeSpace, inviteCode: text({ min: 1, max: 64 }) }),
  space: object({ space: decodeSpace }),
  detail: object({ detail: decodeDetail }),
  route: object({ nodeId: id }) satisfies Decoder<VurmaRoomRoute>,
  invite: object({ invite: decodeInvite }),
  room: object({ room: decodeRoom }),
  node: object({ node: decodeTier }),
  nodes: object({ nodes: map(list(decodeTier, { max: MAX_LIST, key: (t) => t.id }), (kept) => kept.items) }),
  ice: object({
    iceServers: map(list(iceServer, { max: 16 }), (kept) => kept.items),
    expiresAt: orElse(epochSeconds, 0),
  }) satisfies Decoder<VoiceIce>,
};

type Answers = { [K in keyof typeof decoders]: (value: unknown) => ReturnType<(typeof decoders)[K]> };

/** Each answer decoded, or refused whole with "Vurma service is unavailable.". */
export const answers = Object.fromEntries(
  Object.entries(decoders).map(([key, decoder]) => [key, (value: unknown) => decodeOr(decoder as Decoder<unknown>, value, VURMA_FALLBACK)]),
) as Answers;
