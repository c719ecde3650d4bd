import { describe, expect, it } from 'vitest';
import { SessionEndSignal } from '../sessionEnds';
import { AuthController } from './AuthController';
import { AUTH_REQUIRED, SESSION_ENDED } from './messages';
import { FakeAuthGateway, flush, makeUser } from './testing/FakeAuthGateway';

const refused = () => Promise.reject(AUTH_REQUIRED);

function signedInWith(signal: SessionEndSignal) {
  const gateway = new FakeAuthGateway();
  const controller = new AuthController(gateway, null, signal);
  controller.start();
  return { gateway, controller, state: controller.state };
}

async function restore(gateway: FakeAuthGateway) {
  gateway.take('currentUser').resolve(makeUser());
  await flush();
}

describe('the backend ending the session', () => {
  it.each([
    ['a refusal for want of a session', AUTH_REQUIRED, 'anonymous', 1],
    ['another refusal', 'The workspace could not be saved.', 'authenticated', 0],
    ['an error object with the same text', new Error(AUTH_REQUIRED), 'authenticated', 0],
  ])('%s of a call made while signed in gives %s', async (_name, error, phase, logouts) => {
    const signal = new SessionEndSignal();
    const { gateway, state } = signedInWith(signal);
    await restore(gateway);
    await expect(signal.watch(() => Promise.reject(error))).rejects.toBe(error);
    expect(state.snapshot.phase).toBe(phase);
    expect(gateway.calls.filter((c) => c.method === 'logout')).toHaveLength(logouts);
  });

  it('a refusal of a call started before the current sign-in leaves the new session alone', async () => {
    const signal = new SessionEndSignal();
    const { gateway, state } = signedInWith(signal);
    let refuse!: (e: unknown) => void;
    const stale = signal.watch(() => new Promise((_, reject) => (refuse = reject)));
    await restore(gateway);
    refuse(AUTH_REQUIRED);
    await expect(stale).rejects.toBe(AUTH_REQUIRED);
    expect(state.snapshot.phase).toBe('authenticated');
    // The next call made in the session does end it.
    await expect(signal.watch(refused)).rejects.toBe(AUTH_REQUIRED);
    expect(state.snapshot).toEqual({ phase: 'anonymous', user: null, error: SESSION_ENDED });
  });

  it('answers that arrive after the sign-out change nothing, and a shut-down controller no longer listens', async () => {
    const signal = new SessionEndSignal();
    const { gateway, controller, state } = signedInWith(signal);
    await restore(gateway);
    await expect(signal.watch(refused)).rejects.toBe(AUTH_REQUIRED);
    await expect(signal.watch(refused)).rejects.toBe(AUTH_REQUIRED);
    expect(gateway.calls.filter((c) => c.method === 'logout')).toHaveLength(1);
    controller.shutdown();
    const other = signedInWith(signal);
    await restore(other.gateway);
    expect(other.state.snapshot.phase).toBe('authenticated');
    await expect(signal.watch(refused)).rejects.toBe(AUTH_REQUIRED);
    expect(state.snapshot.phase).toBe('anonymous');
    expect(other.state.snapshot.phase).toBe('anonymous');
  });
});
