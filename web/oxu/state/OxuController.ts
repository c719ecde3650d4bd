import { AreaController } from '../../shell/state/AreaController';
import { StateKey } from '../../shell/state/StateKey';
import type { OxuGateway } from './OxuGateway';
import { OxuState, type OxuStateOptions } from './OxuState';
import type { OxuSnapshot } from './types';

export const OXU_STATE_KEY = new StateKey<OxuSnapshot>('oxu');

/** Owns the section's director and its one store; the root starts it with the section. */
export class OxuController extends AreaController<OxuSnapshot, OxuState> {
  constructor(gateway: OxuGateway, options: OxuStateOptions = {}) {
    super(OXU_STATE_KEY, new OxuState(gateway, options));
  }

  configure(userId: string | null): void {
    this.state.configure(userId);
  }
}
