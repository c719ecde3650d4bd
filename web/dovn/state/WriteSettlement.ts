// How a node write whose answer was lost or came too late is settled before it is shown as failed:
// a change the service makes is read back from the node list, a clear from the node's own usage.
// The policy switches are also laid over the list before they are sent, since the whole policy
// goes with every switch.
import type { HostUsage, NodePolicyInput, NodeSummary } from '../types';
import { settledByList, type ReadBack } from './readBack';

export interface WriteSettlementParts {
  listNodes(): Promise<NodeSummary[]>;
  readUsage(nodeId: string): Promise<HostUsage>;
  /** Takes a node off the page once the list shows it was removed elsewhere. */
  forget(nodeId: string): void;
}

/** A settle step: the failed call's result when the read-back shows the change made, else undefined. */
export type Settle = (error: unknown) => Promise<unknown>;

export class WriteSettlement {
  readonly #parts: WriteSettlementParts;

  constructor(parts: WriteSettlementParts) {
    this.#parts = parts;
  }

  /** A change the service makes, read back from the node list. */
  byList<T>(nodeId: string, readBack: ReadBack<T>): Settle {
    return async (error) => {
      let listed: unknown = null;
      const result = await settledByList(error, async () => (listed = await this.#parts.listNodes()) as NodeSummary[], nodeId, readBack);
      // A node the list no longer holds was removed elsewhere (another tab or device): it is not
      // shown any longer, so nothing more is asked of it.
      if (result === undefined && Array.isArray(listed) && !listed.some((node: NodeSummary) => node?.id === nodeId)) this.#parts.forget(nodeId);
      return result;
    };
  }

  /**
   * A clear whose answer was lost or came too late may have been made: the node's usage is read
   * back, and a space that holds nothing now is cleared whatever the failed answer said.
   */
  byUsage(nodeId: string, cleared: (usage: HostUsage) => boolean): Settle {
    return async (): Promise<HostUsage | undefined> => {
      try {
        const usage = await this.#parts.readUsage(nodeId);
        return cleared(usage) ? usage : undefined;
      } catch {
        return undefined;
      }
    };
  }

  /**
   * The whole policy is sent with every switch, so a switch another tab or device changed since
   * this page's list would be set back. The switches the user changed here are laid over the
   * node's policy as the service lists it now; without that list, the page's own view is sent.
   */
  async withCurrentSwitches(nodeId: string, input: NodePolicyInput, shown: NodeSummary['policy'] | undefined): Promise<NodePolicyInput> {
    if (!shown) return input;
    let listed: NodeSummary['policy'] | undefined;
    try {
      const nodes = await this.#parts.listNodes();
      listed = Array.isArray(nodes) ? nodes.find((node) => node.id === nodeId)?.policy : undefined;
    } catch {
      return input;
    }
    if (!listed) return input;
    const current = listed;
    const pick = (key: keyof NodePolicyInput) => (input[key] !== shown[key] ? input[key] : current[key] === true);
    return { allowDownloads: pick('allowDownloads'), allowUploads: pick('allowUploads'), chargingOnly: pick('chargingOnly'), wifiOnly: pick('wifiOnly') };
  }
}
