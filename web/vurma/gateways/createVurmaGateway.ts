import { isDesktopShell, pickGateway } from '../../shell/gateways/platform';
import type { VurmaGateway } from '../types';
import { VurmaBrowserGateway } from './VurmaBrowserGateway';
import { VurmaDesktopGateway } from './VurmaDesktopGateway';

/** The desktop form inside the shell, else the browser form; chosen once, when called. */
export function createVurmaGateway(desktop: boolean = isDesktopShell()): VurmaGateway {
  return pickGateway<VurmaGateway, VurmaGateway>(desktop, () => new VurmaDesktopGateway(), () => new VurmaBrowserGateway());
}
