import { AreaController } from '../../shell/state/AreaController';
import { SingleFlight } from '../../shell/state/SingleFlight';
import { StateKey } from '../../shell/state/StateKey';
import { createMorvChatFileArchive } from '../files/createMorvChatFileArchive';
import type { MorvChatFileArchive } from '../files/archive';
import type { MorvGateway } from '../gateways/MorvGateway';
import { createMorvMessageStore } from '../store/MorvMessageStore';
import type { MorvLocalStore } from '../store/records';
import type { MorvDovnGateway } from '../transport/dovnPort';
import { MorvTransport } from '../transport/MorvTransport';
import type { MorvNodeSummary, MorvPublicStorage, MorvSpace } from '../types';
import { MorvState, type MorvSnapshot, type MorvStateOptions } from './MorvState';

export const MORV_KEY = new StateKey<MorvSnapshot>('morv');

/** The two node figures, from one shared feed bootstrap when the gateway offers it. */
export function nodeLoaders(dovn: MorvDovnGateway): { loadNodes: () => Promise<MorvNodeSummary[]>; loadPublicStorage: () => Promise<MorvPublicStorage> } {
  const bootstrap = dovn.pirnBootstrap;
  if (typeof bootstrap !== 'function') {
    return { loadNodes: () => dovn.listNodes(), loadPublicStorage: () => dovn.publicStorage() };
  }
  const flight = new SingleFlight<{ nodes: MorvNodeSummary[]; publicStorage: MorvPublicStorage }>();
  const load = () => flight.run(() => bootstrap.call(dovn));
  return {
    loadNodes: async () => (await load()).nodes,
    loadPublicStorage: async () => (await load()).publicStorage,
  };
}

export interface MorvControllerOptions extends Partial<Omit<MorvStateOptions, 'api' | 'transport' | 'loadNodes' | 'loadPublicStorage'>> {
  local?: MorvLocalStore;
  fileArchive?: MorvChatFileArchive;
}

export class MorvController extends AreaController<MorvSnapshot, MorvState> {
  constructor(
    morvGateway: MorvGateway,
    dovnGateway: MorvDovnGateway,
    onStorageChanged: ((nodeId: string, space: MorvSpace) => void) | null = null,
    onSessionRevoked: (() => void) | null = null,
    options: MorvControllerOptions = {},
  ) {
    super(
      MORV_KEY,
      new MorvState({
        ...options,
        api: morvGateway,
        transport: new MorvTransport(morvGateway, dovnGateway),
        local: options.local ?? createMorvMessageStore(),
        ...nodeLoaders(dovnGateway),
        fileArchive: options.fileArchive ?? createMorvChatFileArchive(),
        onStorageChanged,
        onSessionRevoked,
        readsOnPageOnly: options.readsOnPageOnly ?? true,
      }),
    );
  }
}
