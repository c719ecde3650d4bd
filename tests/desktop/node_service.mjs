// Local storage node instances around one desktop test file, on free ports: started before its
// tests (after the account service, whose instance list they join) and stopped after them.
//   const secret = newNodeSecret();
//   const account = accountServiceForTests({ nodeSecret: secret });
//   const dovns = nodeServicesForTests({ account, secret, names: ['Test Dovn A', 'Test Dovn B'] });
import { after, before } from 'node:test';
import { newNodeSecret, registerNodeInstance, startNodeService } from '../../services/node/testing/node_service.mjs';
import { accountServiceForTests } from './account_service.mjs';
import { makeTestHost } from './test_host.mjs';

export {
  accessFirstNode,
  newNodeSecret,
  nodeRoundTrip,
  nodeTicket,
  requestLines,
  roundTripLines,
  soundRoundTrip,
} from '../../services/node/testing/node_service.mjs';

/** What a desktop test against node instances needs and lacks here, or null. */
export function nodeServiceMissing() {
  return process.env.TRELVO_NODE_SERVICE_BIN ? null : 'TRELVO_NODE_SERVICE_BIN does not name the node service';
}

/**
 * One instance per name. With `account` (from accountServiceForTests, started with the same
 * `secret`) each is registered there, so every account made afterwards gets a node on each.
 * `options` go to every instance (quotaBytes, listeners, address, commandPrefix, appVersion).
 */
export function nodeServicesForTests({ account, secret, names = ['Test Dovn'], ...options } = {}) {
  let nodes = [];
  let starting;
  const started = () =>
    (starting ??= (async () => {
      const service = account ? await account.ready() : null;
      for (const name of names) {
        const node = await startNodeService({ binary: process.env.TRELVO_NODE_SERVICE_BIN, name, secret, ...options });
        nodes.push(node);
        if (service) await registerNodeInstance(service, node);
      }
      return nodes;
    })());
  before(started);
  after(async () => {
    if (!starting) return;
    await starting.catch(() => null);
    await Promise.all(nodes.map((n) => n.close()));
  });
  return {
    /** The running instances (once started), in the order of `names`. */
    get nodes() {
      return nodes;
    },
    ready: started,
  };
}

/** The node the instance hosts for `owner` once the account service told it, as `/hosting` lists it. */
export async function hostedOf(node, owner) {
  // The service announces a new account's nodes to the instances on its own schedule.
  for (let tries = 0; tries < 100; tries += 1) {
    const hosted = (await node.control('GET', '/hosting')).nodes.find((n) => n.ownerName === owner);
    if (hosted) return hosted;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no node of ${owner} on ${node.name}`);
}

/**
 * One node instance on a test host (a network namespace of this process's own, so its lan route is
 * not loopback) with an account service that knows it. `testHost` and `dovns` are null where no
 * namespace can be made; the namespace goes after the file's tests.
 */
export function nodeOnTestHost(name) {
  const testHost = makeTestHost();
  const secret = newNodeSecret();
  const account = accountServiceForTests({ nodeSecret: secret });
  const dovns =
    testHost &&
    nodeServicesForTests({ account, secret, names: [name], address: testHost.address, commandPrefix: testHost.commandPrefix });
  after(() => testHost?.remove());
  return { testHost, account, dovns };
}
