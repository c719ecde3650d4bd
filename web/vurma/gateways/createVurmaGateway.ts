import { isDesktopShell, pickGateway } from '../../shell/gateways/platform';
import type { VurmaGateway } from '../types';
import { VurmaBrowserGateway } from './VurmaBrowserGateway';
import { VurmaCheckedGateway } from './VurmaCheckedGateway';
import { VurmaDesktopGateway } from './VurmaDesktopGateway';

/** The desktop form inside the shell, else the browser form, its answers decoded; chosen once, when called. */
export function createVurmaGateway(desktop: boolean = isDesktopShell()): VurmaGateway {
  return new VurmaCheckedGateway(pickGateway<VurmaGateway, VurmaGateway>(desktop, () => new VurmaDesktopGateway(), () => new VurmaBrowserGateway()));
}
