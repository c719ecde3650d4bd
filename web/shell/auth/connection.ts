// What the sign-in screen may say about the line to the account service. It claims encryption
// only where it knows: the browser form is served by the service itself, so the page's own
// protocol is the service's; the desktop form reaches the service from the native side, which
// tells the page when it is https.
import { isDesktop } from '../ipc';

export type ServiceConnection = 'encrypted' | 'plain' | 'unknown';

export function serviceConnection(): ServiceConnection {
  if (typeof window === 'undefined') return 'unknown';
  if (isDesktop()) {
    const told = window.__TRELVO_SHELL__?.encryptedService;
    return told === true ? 'encrypted' : told === false ? 'plain' : 'unknown';
  }
  return window.location.protocol === 'https:' ? 'encrypted' : 'plain';
}
