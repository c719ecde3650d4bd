import { AreaController } from '../../shell/state/AreaController';
import { StateKey } from '../../shell/state/StateKey';
import type { DovnGateway } from '../gateways/DovnGateway';
import { DovnRegistry } from './DovnRegistry';
import { DovnState, type DovnSnapshot, type DovnStateOptions } from './DovnState';

export const DOVN_STATE_KEY = new StateKey<DovnSnapshot>('dovn');

/** The Dovn section's director and its one state; the root starts it while the section is open. */
export class DovnController extends AreaController<DovnSnapshot, DovnState> {
  constructor(gateway: DovnGateway, registry: DovnRegistry = new DovnRegistry(), options: DovnStateOptions = {}) {
    super(DOVN_STATE_KEY, new DovnState(gateway, registry, options));
  }
}
