import type { AccessProvider } from '../../shell/dataPlane/accessCache';
import { isDesktop } from '../../shell/ipc';
import { normaliseMediaSettings } from '../../shell/preferences/MediaSettings';
import { AreaController, StateKey } from '../../shell/state';
import { VoiceEngine as CallEngine } from '../calls/VoiceEngine';
import { callPlatformForPage } from '../calls/desktop/callPlatformForPage';
import { VoiceSignalClient } from '../calls/VoiceSignalClient';
import { RoomMessageClient } from '../chat/roomMessages';
import { OFFLINE_STUN_URL } from '../gateways';
import { VurmaHostTransport } from '../transport/VurmaHostTransport';
import type { VurmaGateway } from '../types';
import type { VoiceEngine } from './voiceEngine';
import { VurmaState, type VurmaSnapshot } from './VurmaState';

export const vurmaKey = new StateKey<VurmaSnapshot>('vurma');

/** Builds the call engine over the room transport the chat also uses. */
export type VoiceEngineFactory = (transport: VurmaHostTransport, mediaSettings: unknown) => VoiceEngine;

/**
 * The page's calls: the web view's own WebRTC in a browser, the native call engine in the desktop
 * app. Where neither can call, `available()` is false and a join fails with its sentence; previews
 * still work, since they need no media.
 */
export const callEngine: VoiceEngineFactory = (transport, mediaSettings) =>
  new CallEngine(new VoiceSignalClient(transport), normaliseMediaSettings(mediaSettings), {
    platform: callPlatformForPage(),
    fallbackIceServers: [{ urls: [OFFLINE_STUN_URL] }],
    trace: traceDecision,
    // A browser tab closed or reloaded in a call leaves it as it goes; the desktop shell leaves the
    // call before it closes its window.
    page: typeof window !== 'undefined' && !isDesktop() ? window : undefined,
  });

// The call's last negotiation decisions (a bounded ring), which a failing call test prints beside
// the engine's own trace; each line starts with its epoch milliseconds.
const DECISIONS_KEPT = 300;
function traceDecision(line: string): void {
  const ring = ((globalThis as { __trelvoCallDecisions?: string[] }).__trelvoCallDecisions ??= []);
  ring.push(`${Date.now()} ${line}`);
  if (ring.length > DECISIONS_KEPT) ring.shift();
}

/**
 * The Vurma area: one room transport for the controller's whole life, so chat and call signalling
 * share its room routes and node connections.
 */
export class VurmaController extends AreaController<VurmaSnapshot, VurmaState> {
  readonly transport: VurmaHostTransport;

  constructor(gateway: VurmaGateway, nodes: AccessProvider, mediaSettings: unknown, makeEngine: VoiceEngineFactory = callEngine) {
    const transport = new VurmaHostTransport(gateway, nodes);
    super(vurmaKey, new VurmaState(gateway, new RoomMessageClient(transport), makeEngine(transport, mediaSettings)));
    this.transport = transport;
  }
}
