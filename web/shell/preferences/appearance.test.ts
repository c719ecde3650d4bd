import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../testing/MemoryStorage';
import { normaliseTextScale } from './AppearanceSettings';
import { APPEARANCE_ERROR, AppearanceController, type AppearanceGateway } from './AppearanceState';
import { APPEARANCE_KEY, AppearanceStore, FORMER_APPEARANCE_KEY, TEXT_LAYOUT_EVENT } from './AppearanceStore';
import { AppearanceDesktopGateway, createAppearanceGateway } from './appearanceGateway';

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  document.head.innerHTML = '<meta name="theme-color" content="#1d2825">';
});
afterEach(() => {
  const root = document.documentElement;
  root.removeAttribute('data-theme');
  root.removeAttribute('data-scale-mode');
  root.style.cssText = '';
});

describe('normaliseTextScale', () => {
  it.each([
    [2, 1.5],
    [0.5, 0.9],
    [1.12, 1.1],
    [1.13, 1.15],
    [1.125, 1.15],
    [1.1500000000000001, 1.15],
    [0.95, 0.95],
    ['1.2', 1],
    [undefined, 1],
    [Number.NaN, 1],
    [Infinity, 1],
  ])('%s → %s', (input, expected) => {
    const value = normaliseTextScale(input);
    expect(value).toBe(expected);
    expect(String(value).length).toBeLessThanOrEqual(4);
  });

  it('never produces artefacts anywhere on the grid', () => {
    for (let percent = 90; percent <= 150; percent += 5) {
      const value = normaliseTextScale(percent / 100 + 1e-12);
      expect(String(value)).toBe(String(percent / 100));
    }
  });
});

describe('AppearanceStore.load', () => {
  it.each([
    ['missing', null, { scale: 1, textScale: 1, theme: 'light' }],
    ['valid', '{"scale":1.3,"textScale":1.13,"theme":"dark"}', { scale: 1.3, textScale: 1.15, theme: 'dark' }],
    ['scale 1.25', '{"scale":1.25,"textScale":1,"theme":"dark"}', { scale: 1, textScale: 1, theme: 'light' }],
    ['unknown theme', '{"scale":1,"textScale":1,"theme":"blue"}', { scale: 1, textScale: 1, theme: 'light' }],
    ['text scale as text', '{"scale":1.1,"textScale":"big","theme":"light"}', { scale: 1.1, textScale: 1, theme: 'light' }],
    ['not JSON', '{', { scale: 1, textScale: 1, theme: 'light' }],
  ])('%s', (_label, text, expected) => {
    if (text !== null) storage.setItem(APPEARANCE_KEY, text);
    expect(new AppearanceStore(storage).load()).toEqual(expected);
  });

  it('migrates a valid former record as stored and removes it', () => {
    const former = '{"scale":1.2,"textScale":1.3,"theme":"dark"}';
    storage.setItem(FORMER_APPEARANCE_KEY, former);
    expect(new AppearanceStore(storage).load()).toEqual({ scale: 1.2, textScale: 1.3, theme: 'dark' });
    expect(storage.getItem(APPEARANCE_KEY)).toBe(former);
    expect(storage.getItem(FORMER_APPEARANCE_KEY)).toBeNull();
  });

  it('leaves an invalid former record, and never reads it when the current key is present', () => {
    storage.setItem(FORMER_APPEARANCE_KEY, '{"scale":9,"theme":"dark"}');
    expect(new AppearanceStore(storage).load().theme).toBe('light');
    expect(storage.getItem(FORMER_APPEARANCE_KEY)).not.toBeNull();
    storage.setItem(FORMER_APPEARANCE_KEY, '{"scale":1,"textScale":1,"theme":"dark"}');
    storage.setItem(APPEARANCE_KEY, 'broken');
    expect(new AppearanceStore(storage).load().theme).toBe('light');
    expect(storage.getItem(FORMER_APPEARANCE_KEY)).not.toBeNull();
  });
});

describe('AppearanceStore.save', () => {
  it('applies the hooks, announces the text layout change and writes in key order', async () => {
    const announced = vi.fn();
    window.addEventListener(TEXT_LAYOUT_EVENT, announced);
    await new AppearanceStore(storage).save({ scale: 1.4, textScale: 1.15, theme: 'dark' });
    const root = document.documentElement;
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.getAttribute('data-scale-mode')).toBe('css');
    expect(root.style.getPropertyValue('--app-scale')).toBe('1.4');
    expect(root.style.getPropertyValue('--text-scale')).toBe('1.15');
    expect(document.querySelector('meta[name="theme-color"]')!.getAttribute('content')).toBe('#111815');
    expect(storage.getItem(APPEARANCE_KEY)).toBe('{"scale":1.4,"textScale":1.15,"theme":"dark"}');
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    expect((announced.mock.calls[0][0] as CustomEvent).detail).toEqual({ elementId: '*' });
    window.removeEventListener(TEXT_LAYOUT_EVENT, announced);
    await new AppearanceStore(storage).save({ scale: 1, textScale: 1, theme: 'light' });
    expect(document.querySelector('meta[name="theme-color"]')!.getAttribute('content')).toBe('#1d2825');
  });

  it('applies even when the write fails, and then fails', async () => {
    storage.failWrites = true;
    await expect(new AppearanceStore(storage).save({ scale: 1.1, textScale: 1, theme: 'dark' })).rejects.toThrow();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });
});

describe('AppearanceState', () => {
  function fakeGateway(initial = { scale: 1, textScale: 1, theme: 'light' as const }) {
    const saves: unknown[] = [];
    const outcomes: (() => Promise<void>)[] = [];
    const gateway: AppearanceGateway = {
      load: () => ({ ...initial }),
      save: vi.fn((settings) => {
        saves.push(settings);
        const next = outcomes.shift();
        return next ? next() : Promise.resolve();
      }),
    };
    return { gateway, saves, outcomes };
  }

  it('writes the loaded record back in canonical form when it starts', async () => {
    storage.setItem(APPEARANCE_KEY, '{"scale":1.25,"textScale":1,"theme":"dark"}');
    const controller = new AppearanceController(new AppearanceStore(storage));
    controller.start();
    await Promise.resolve();
    expect(storage.getItem(APPEARANCE_KEY)).toBe('{"scale":1,"textScale":1,"theme":"light"}');
  });

  it('publishes and saves a change, never the error field, and nothing for no change', () => {
    const { gateway, saves } = fakeGateway();
    const controller = new AppearanceController(gateway);
    controller.start();
    const seen: unknown[] = [];
    controller.manager.subscribe((s) => seen.push(s));
    seen.length = 0;
    controller.state.setTheme('light');
    controller.state.reset();
    expect(seen).toEqual([]);
    controller.state.setTextScale(1.1500000000000001);
    expect(controller.manager.snapshot).toEqual({ scale: 1, textScale: 1.15, theme: 'light', error: null });
    expect(saves.at(-1)).toEqual({ scale: 1, textScale: 1.15, theme: 'light' });
    controller.state.setScale(1.2000000000000002);
    expect(controller.manager.snapshot!.scale).toBe(1.2);
    controller.state.setScale(1.25);
    expect(controller.manager.snapshot!.scale).toBe(1.2);
  });

  it('shows the error only for the newest failing save', async () => {
    const { gateway, outcomes } = fakeGateway();
    const controller = new AppearanceController(gateway);
    outcomes.push(() => Promise.resolve()); // enter
    controller.start();
    let failFirst!: () => void;
    outcomes.push(() => new Promise<void>((_, reject) => (failFirst = () => reject(new Error('full')))));
    outcomes.push(() => Promise.resolve());
    controller.state.setTheme('dark');
    controller.state.setScale(1.1);
    failFirst();
    await new Promise((r) => setTimeout(r, 0));
    expect(controller.manager.snapshot!.error).toBeNull();

    outcomes.push(() => Promise.reject(new Error('full')));
    controller.state.setScale(1.3);
    await new Promise((r) => setTimeout(r, 0));
    expect(controller.manager.snapshot!.error).toBe(APPEARANCE_ERROR);
    expect(controller.manager.snapshot!.scale).toBe(1.3);
  });
});

describe('createAppearanceGateway', () => {
  it('returns a forwarding desktop form or the store itself', () => {
    expect(createAppearanceGateway(true)).toBeInstanceOf(AppearanceDesktopGateway);
    expect(createAppearanceGateway(false)).toBeInstanceOf(AppearanceStore);
  });
});
