import { afterEach, describe, expect, it } from 'vitest';
import { isDesktopShell, pickGateway } from './platform';

afterEach(() => {
  delete window.__TRELVO_SHELL__;
});

describe('isDesktopShell', () => {
  it('is false without the flag and true with it', () => {
    expect(isDesktopShell()).toBe(false);
    window.__TRELVO_SHELL__ = { desktop: true };
    expect(isDesktopShell()).toBe(true);
  });
});

describe('pickGateway', () => {
  it('answers the browser form for an explicit false inside the shell, and a new object each time', () => {
    window.__TRELVO_SHELL__ = { desktop: true };
    const make = (desktop = isDesktopShell()) =>
      pickGateway(desktop, () => ({ kind: 'desktop' }), () => ({ kind: 'browser' }));
    expect(make().kind).toBe('desktop');
    expect(make(false).kind).toBe('browser');
    expect(make()).not.toBe(make());
  });
});
