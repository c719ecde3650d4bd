import { describe, expect, it, vi } from 'vitest';
import { PublicStorageController } from './PublicStorageState';

const storage = { limitBytes: 10, usedBytes: 1, reservedBytes: 0, nodeCandidates: [] };

describe('the public-storage state', () => {
  it('makes one call for two refreshes within 15 s, and calls again when forced', async () => {
    let now = 1_000;
    const gateway = { publicStorage: vi.fn(async () => storage) };
    const controller = new PublicStorageController(gateway, () => now);
    controller.start();
    await controller.state.refresh();
    now += 14_000;
    await controller.state.refresh();
    expect(gateway.publicStorage).toHaveBeenCalledTimes(1);
    await controller.state.refresh(true);
    expect(gateway.publicStorage).toHaveBeenCalledTimes(2);
    now += 15_000;
    await controller.state.refresh();
    expect(gateway.publicStorage).toHaveBeenCalledTimes(3);
    expect(controller.state.snapshot).toEqual({ error: null, phase: 'ready', storage });
  });

  it('joins the refresh in flight, even a forced one', async () => {
    const gateway = { publicStorage: vi.fn(() => new Promise<never>(() => {})) };
    const controller = new PublicStorageController(gateway);
    const first = controller.state.refresh();
    expect(controller.state.refresh(true)).toBe(first);
    await Promise.resolve();
    expect(gateway.publicStorage).toHaveBeenCalledTimes(1);
  });

  it('drops the answer in flight after reset', async () => {
    let answer!: (v: typeof storage) => void;
    const gateway = { publicStorage: vi.fn(() => new Promise<typeof storage>((r) => (answer = r))) };
    const controller = new PublicStorageController(gateway);
    const pending = controller.state.refresh();
    await Promise.resolve();
    controller.reset();
    answer(storage);
    await pending;
    expect(controller.state.snapshot).toEqual({ error: null, phase: 'idle', storage: null });
  });

  it.each([
    ['a rejected command', 'Authentication is required.', 'Authentication is required.'],
    ['an error', new Error('Boom.'), 'Boom.'],
    ['nothing useful', { message: '  ' }, 'Public Dovn storage is unavailable.'],
  ])('keeps the storage and shows %s', async (_name, failure, text) => {
    const gateway = { publicStorage: vi.fn(async () => storage) };
    const controller = new PublicStorageController(gateway);
    await controller.state.refresh();
    gateway.publicStorage.mockRejectedValueOnce(failure);
    await controller.state.refresh(true);
    expect(controller.state.snapshot).toEqual({ error: text, phase: 'error', storage });
  });
});
