import { isDesktopShell, pickGateway } from '../../shell/gateways/platform';
import { DovnBrowserGateway } from './DovnBrowserGateway';
import { DovnDesktopGateway } from './DovnDesktopGateway';
import type { DovnGateway } from './DovnGateway';

/** The desktop form inside the shell, else the browser form; a new gateway on each call. */
export function createDovnGateway(desktop: boolean = isDesktopShell()): DovnGateway {
  return pickGateway<DovnGateway, DovnGateway>(desktop, () => new DovnDesktopGateway(), () => new DovnBrowserGateway());
}
