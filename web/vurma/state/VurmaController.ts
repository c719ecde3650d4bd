import type { AccessProvider } from '../../shell/dataPlane/accessCache';
import { AreaController, StateKey } from '../../shell/state';
import { RoomMessageClient } from '../chat/roomMessages';
import { VurmaHostTransport } from '../transport/VurmaHostTransport';
import type { VurmaGateway } from '../types';
import { IdleVoiceEngine, type VoiceEngine } from './voiceEngine';
import { VurmaState, type VurmaSnapshot } from './VurmaState';

export const vurmaKey = new StateKey<VurmaSnapshot>('vurma');

/** Builds the call engine over the room transport the chat also uses. */
export type VoiceEngineFactory = (transport: VurmaHostTransport, mediaSettings: unknown) => VoiceEngine;

const idleEngine: VoiceEngineFactory = () => new IdleVoiceEngine();

/**
 * The Vurma area: one room transport for the controller's whole life, so chat and call signalling
 * share its room routes and node connections.
 */
export class VurmaController extends AreaController<VurmaSnapshot, VurmaState> {
  readonly transport: VurmaHostTransport;

  constructor(gateway: VurmaGateway, nodes: AccessProvider, mediaSettings: unknown, makeEngine: VoiceEngineFactory = idleEngine) {
    const transport = new VurmaHostTransport(gateway, nodes);
    super(vurmaKey, new VurmaState(gateway, new RoomMessageClient(transport), makeEngine(transport, mediaSettings)));
    this.transport = transport;
  }
}
