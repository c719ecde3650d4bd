// Real local storage node instances for browser test files, started through the launcher every
// test suite uses (free ports, a temporary data folder, the control interface as methods).
import { registerNodeInstance, startNodeService, type NodeService } from '../../services/node/testing/node_service.mjs';
import type { AccountService } from '../../services/account/testing/account_service.mjs';

export {
  accessFirstNode,
  newNodeSecret,
  nodeRoundTrip,
  nodeTicket,
  registerNodeInstance,
  requestLines,
  roundTripLines,
  soundRoundTrip,
  startNodeService,
  type FaultRule,
  type LoggedRequest,
  type NodeService,
  type RawRecord,
  type RoundTrip,
} from '../../services/node/testing/node_service.mjs';
// Browser tests of the storage nodes make their accounts through here too.
export { registerDesktopAccount } from '../../services/account/testing/account_service.mjs';

/** The node service binary the build passes in, or null when none was given. */
export const nodeServiceBinary = (): string | null => process.env.TRELVO_NODE_SERVICE_BIN || null;

/**
 * One instance per name, each registered with `account` (started with the same `nodeSecret`), so
 * that every account made afterwards gets a node on each.
 */
export async function startNodesFor(account: AccountService, names: string[]): Promise<NodeService[]> {
  if (!account.nodeSecret) throw new Error('the account service was started without a node secret');
  const nodes: NodeService[] = [];
  try {
    for (const name of names) {
      const node = await startNodeService({ binary: nodeServiceBinary()!, name, secret: account.nodeSecret });
      nodes.push(node);
      await registerNodeInstance(account, node);
    }
  } catch (error) {
    await Promise.all(nodes.map((n) => n.close()));
    throw error;
  }
  return nodes;
}

/** A node an instance hosts, as its control's `/hosting` lists it. */
export interface HostedNode {
  id: string;
  ownerId: string;
  ownerName: string;
}

/** The node `owner` has on `node`, once the account service's announcement has reached it. */
export async function hostedNodeOf(node: NodeService, owner: string): Promise<HostedNode> {
  for (let tries = 0; tries < 100; tries += 1) {
    const hosting = (await node.control('GET', '/hosting')) as { nodes: HostedNode[] };
    const hosted = hosting.nodes.find((n) => n.ownerName === owner);
    if (hosted) return hosted;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no node of ${owner} on ${node.name}`);
}
