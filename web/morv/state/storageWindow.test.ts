import { describe, expect, it } from 'vitest';
import { OWNER, deferred, harness, useFakeTime } from './testing';

useFakeTime();

describe('the storage window', () => {
  it('refuses a second storage save while one runs', async () => {
    const gate = deferred<unknown>();
    const t = harness({ updateStorage: () => gate.promise });
    t.state.configure(OWNER);
    const first = t.state.saveStorage('public', 5);
    expect(await t.state.saveStorage('public', 6)).toBe(false);
    gate.resolve({ evicted: [], storage: { selectedNodeId: 'public', stackLimitBytes: 5, stackUsedBytes: 0 } });
    expect(await first).toBe(true);
    expect(t.calls('updateStorage')).toHaveLength(1);
    expect(t.state.snapshot).toMatchObject({ selectedNodeId: 'public', stackLimitBytes: 5, storageSaving: false });
  });
});
