import { isDesktopShell, pickGateway } from '../../shell/gateways/platform';
import { OxuBrowserGateway } from './OxuBrowserGateway';
import { OxuDesktopGateway } from './OxuDesktopGateway';
import type { OxuGateway } from './OxuGateway';

/** The desktop form inside the shell, else the browser form; chosen once, when called. */
export function createOxuGateway(desktop: boolean = isDesktopShell()): OxuGateway {
  return pickGateway<OxuGateway, OxuGateway>(desktop, () => new OxuDesktopGateway(), () => new OxuBrowserGateway());
}
