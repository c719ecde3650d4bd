// Which node a profile save writes to: an online node that takes uploads and has a public space,
// with room in the pool; the node that already holds the profile when it is still one of them.
// The root's save handler runs `saveProfileOnHost`.
import type { ProfileInput } from './ProfileService';

export const NO_PROFILE_NODE = 'An online Public Dovn with available space is required to save your profile.';

/** A node as the account service lists it, by the members the choice reads. */
export interface SaveHostNode {
  id: string;
  online?: boolean;
  policy?: { allowUploads?: boolean };
  spaces?: { public?: { quotaBytes?: number } };
}

export interface SaveHostStorage {
  nodeCandidates?: ReadonlyArray<{ nodeId: string; availableBytes: number }>;
}

export interface ProfileNodeDeps {
  /** Refreshes the public storage (reusing a fresh answer) and gives what it holds then. */
  publicStorage: () => Promise<SaveHostStorage | null>;
  /** The node state's copy of the list. */
  nodes: () => readonly SaveHostNode[];
  /** Asked only when that copy is empty; a failure counts as no nodes. */
  listNodes: () => Promise<readonly SaveHostNode[]>;
}

export type ProfileNodeChoice = { nodeId: string } | { error: string };

export async function chooseProfileNode(deps: ProfileNodeDeps, currentNodeId: string | null | undefined): Promise<ProfileNodeChoice> {
  const storage = await deps.publicStorage().catch(() => null);
  let nodes: readonly SaveHostNode[] = deps.nodes();
  if (nodes.length === 0) nodes = await deps.listNodes().catch(() => []);
  const eligible = new Set(
    nodes.filter((node) => node.online === true && node.policy?.allowUploads === true && (node.spaces?.public?.quotaBytes ?? 0) > 0).map((node) => node.id),
  );
  const candidates = (storage?.nodeCandidates ?? []).filter((candidate) => eligible.has(candidate.nodeId) && candidate.availableBytes > 0);
  const chosen = candidates.find((candidate) => candidate.nodeId === currentNodeId) ?? candidates[0];
  return chosen ? { nodeId: chosen.nodeId } : { error: NO_PROFILE_NODE };
}

export interface SaveProfileDeps extends ProfileNodeDeps {
  state: {
    readonly snapshot: { profile: { nodeId: string } | null };
    setError(text: string): void;
    save(input: ProfileInput, nodeId: string): Promise<boolean>;
  };
  /** The signed-in user's name, whose cached author profile the feed drops after a save. */
  username: () => string | null | undefined;
  clearAuthorProfileCache: (username: string) => void;
}

/** The root's save handler: choose the host, save there, and let the feed show the new profile. */
export async function saveProfileOnHost(deps: SaveProfileDeps, input: ProfileInput): Promise<boolean> {
  const choice = await chooseProfileNode(deps, deps.state.snapshot.profile?.nodeId);
  if ('error' in choice) {
    deps.state.setError(choice.error);
    return false;
  }
  const saved = await deps.state.save(input, choice.nodeId);
  const name = deps.username();
  if (saved && name) deps.clearAuthorProfileCache(name);
  return saved;
}
