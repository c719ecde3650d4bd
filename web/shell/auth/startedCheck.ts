import type { AuthGateway, AuthUser } from './types';

/**
 * The gateway with a session check already under way: its first `currentUser()` answers with
 * that check instead of asking again. Any other call first makes that answer stale (a sign-in or
 * sign-out may follow it), so from then on, and for later checks, the gateway is asked.
 */
export function withStartedCheck(gateway: AuthGateway, started: Promise<AuthUser | null>): AuthGateway {
  let pending: Promise<AuthUser | null> | null = started;
  // Until the page asks, a failed check is nobody's error; the one who asks still gets it.
  started.catch(() => {});
  return new Proxy(gateway, {
    get(target, key) {
      if (key === 'currentUser' && pending) {
        return () => {
          const answer = pending ?? target.currentUser();
          pending = null;
          return answer;
        };
      }
      const value: unknown = Reflect.get(target, key, target);
      if (typeof value !== 'function') return value;
      return (...args: unknown[]) => {
        if (key !== 'currentUser') pending = null;
        return (value as (...a: unknown[]) => unknown).apply(target, args);
      };
    },
  });
}

/**
 * The boot's gateway: its session check is started now, unless the shell has told the page that no
 * session key is stored, which is then the answer with nothing asked.
 */
export function bootCheck(gateway: AuthGateway, noSessionStored: boolean): AuthGateway {
  return withStartedCheck(gateway, noSessionStored ? Promise.resolve(null) : gateway.currentUser());
}
