import { isDesktopShell, pickGateway } from '../gateways/platform';
import { AuthBrowserGateway } from './AuthBrowserGateway';
import { AuthDesktopGateway } from './AuthDesktopGateway';
import type { AuthGateway } from './types';

export function createAuthGateway(desktop: boolean = isDesktopShell()): AuthGateway {
  return pickGateway<AuthGateway, AuthGateway>(desktop, () => new AuthDesktopGateway(), () => new AuthBrowserGateway());
}
