import { isDesktopShell, pickGateway } from '../../shell/gateways/platform';
import { MorvBrowserGateway } from './MorvBrowserGateway';
import { MorvCheckedGateway } from './MorvCheckedGateway';
import { MorvDesktopGateway } from './MorvDesktopGateway';
import type { MorvGateway } from './MorvGateway';

/** The desktop form inside the shell, else the browser form, its answers decoded; chosen once, when called. */
export function createMorvGateway(desktop: boolean = isDesktopShell()): MorvGateway {
  return new MorvCheckedGateway(pickGateway<MorvGateway, MorvGateway>(desktop, () => new MorvDesktopGateway(), () => new MorvBrowserGateway()));
}
