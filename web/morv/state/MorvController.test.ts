import { describe, expect, it } from 'vitest';
import { MorvMemoryStore } from '../store/MorvMemoryStore';
import { fakeDovnGateway, fakeMorvGateway } from '../transport/testing';
import { MorvController, nodeLoaders } from './MorvController';

describe('MorvController', () => {
  it('loads nodes and pool figures through one shared feed bootstrap when the gateway has one', async () => {
    let calls = 0;
    const dovn = fakeDovnGateway({}, {
      pirnBootstrap: async () => {
        calls += 1;
        return { nodes: [{ id: 'n' }], nodeIds: [], publicStorage: { limitBytes: 7 } };
      },
    });
    const { loadNodes, loadPublicStorage } = nodeLoaders(dovn);
    const [nodes, pool] = await Promise.all([loadNodes(), loadPublicStorage()]);
    expect(nodes).toEqual([{ id: 'n' }]);
    expect(pool).toEqual({ limitBytes: 7 });
    expect(calls).toBe(1);
    expect(dovn.calls.map((c) => c.method)).toEqual(['pirnBootstrap']);
  });

  it('falls back to the node list and the pool record, and starts and stops the state', async () => {
    const dovn = fakeDovnGateway();
    const plain = { ...dovn, pirnBootstrap: undefined, listNodes: dovn.listNodes, publicStorage: dovn.publicStorage };
    const { loadNodes } = nodeLoaders(plain as never);
    await loadNodes();
    expect(dovn.calls.map((c) => c.method)).toEqual(['listNodes']);

    const controller = new MorvController(fakeMorvGateway(), plain as never, null, null, { local: new MorvMemoryStore() });
    controller.start();
    expect(controller.manager.current).toBe(controller.state);
    controller.stop();
    expect(controller.manager.current).toBeNull();
    controller.shutdown();
  });
});
