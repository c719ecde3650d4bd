// Which node a profile save writes to: an online node that takes uploads and has a public space,
// with room in the pool; the node that already holds the profile when it is still one of them.
import type { NodeSummary, PublicStorage } from './types';

export const NO_PROFILE_NODE = 'An online Public Dovn with available space is required to save your profile.';

export interface ProfileNodeDeps {
  /** Refreshes the public storage (reusing a fresh answer) and gives what it holds then. */
  publicStorage: () => Promise<PublicStorage | null>;
  /** The node state's copy of the list. */
  nodes: () => readonly NodeSummary[];
  /** Asked only when that copy is empty; a failure counts as no nodes. */
  listNodes: () => Promise<NodeSummary[]>;
}

export type ProfileNodeChoice = { nodeId: string } | { error: string };

export async function chooseProfileNode(deps: ProfileNodeDeps, currentNodeId: string | null | undefined): Promise<ProfileNodeChoice> {
  const storage = await deps.publicStorage().catch(() => null);
  let nodes: readonly NodeSummary[] = deps.nodes();
  if (nodes.length === 0) nodes = await deps.listNodes().catch(() => []);
  const eligible = new Set(
    nodes.filter((node) => node.online && node.policy?.allowUploads === true && (node.spaces?.public?.quotaBytes ?? 0) > 0).map((node) => node.id),
  );
  const candidates = (storage?.nodeCandidates ?? []).filter((candidate) => eligible.has(candidate.nodeId) && candidate.availableBytes > 0);
  const chosen = candidates.find((candidate) => candidate.nodeId === currentNodeId) ?? candidates[0];
  return chosen ? { nodeId: chosen.nodeId } : { error: NO_PROFILE_NODE };
}
