// A node change whose answer was lost (the connection dropped, or the answer came too late) may
// still have been made. Before the failure is shown, the node list is read back: a list that shows
// the change settles it as done, so a retry does not repeat it and the screen does not say it
// failed. A refusal the service stated is final and is not read back.
import { DovnRefusal } from '../gateways/answers';
import type { NodePolicy, NodePolicyInput, NodeSpaces, NodeSpacesInput, NodeSummary } from '../types';

/** What the listed node shows of the change: its result when made, else undefined. */
export type ReadBack<T> = (node: NodeSummary | undefined) => T | undefined;

export const removedFromList: ReadBack<true> = (node) => (node ? undefined : true);

export const renamedTo =
  (name: string): ReadBack<string> =>
  (node) =>
    node?.deviceName === name ? name : undefined;

const SWITCHES = ['allowDownloads', 'allowUploads', 'chargingOnly', 'wifiOnly'] as const;

export const policyIs =
  (input: NodePolicyInput): ReadBack<NodePolicy> =>
  (node) =>
    node && SWITCHES.every((key) => node.policy?.[key] === input[key]) ? node.policy : undefined;

export const spacesAre =
  (input: NodeSpacesInput): ReadBack<NodeSpaces> =>
  (node) =>
    node?.spaces?.private?.quotaBytes === input.privateQuotaBytes && node.spaces.public?.quotaBytes === input.publicQuotaBytes
      ? node.spaces
      : undefined;

/** The change's result when the list shows it was made; undefined when it was not, or is unknown. */
export async function settledByList<T>(error: unknown, list: () => Promise<NodeSummary[]>, nodeId: string, readBack: ReadBack<T>): Promise<T | undefined> {
  if (error instanceof DovnRefusal) return undefined;
  try {
    const nodes = await list();
    return Array.isArray(nodes) ? readBack(nodes.find((node) => node.id === nodeId)) : undefined;
  } catch {
    return undefined;
  }
}
