import { isDesktopShell, pickGateway } from '../../shell/gateways/platform';
import { DecodedOxuGateway } from './DecodedOxuGateway';
import { OxuBrowserGateway } from './OxuBrowserGateway';
import { OxuDesktopGateway } from './OxuDesktopGateway';
import type { OxuGateway } from './OxuGateway';

/** The desktop form inside the shell, else the browser form, its answers decoded; chosen once, when called. */
export function createOxuGateway(desktop: boolean = isDesktopShell()): OxuGateway {
  return pickGateway<OxuGateway, OxuGateway>(
    desktop,
    () => new DecodedOxuGateway(new OxuDesktopGateway()),
    () => new DecodedOxuGateway(new OxuBrowserGateway()),
  );
}
