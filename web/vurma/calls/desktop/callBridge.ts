// The page's road to the native call engine: one operation per `call:<operation>` endpoint, each
// naming this page load, so a reload or a navigation releases what the previous load left.
import { invoke } from '../../../shell/ipc';

export interface CallBridge {
  call<T = unknown>(operation: string, args?: Record<string, unknown>): Promise<T>;
}

/** The engine's events, in order, each with its sequence number. */
export interface EngineEvent {
  seq: number;
  type: string;
  peer?: string;
  [key: string]: unknown;
}

/** Peer connection states as every engine answer carries them. */
export interface EngineStates {
  signalingState?: RTCSignalingState;
  connectionState?: RTCPeerConnectionState;
  localDescription?: { type: RTCSdpType; sdp: string } | null;
  remoteDescription?: { type: RTCSdpType; sdp: string } | null;
  /** Whether a sender of the connection is not yet negotiated as it stands. */
  negotiationNeeded?: boolean;
  /** Rises with each snapshot the engine takes of a connection. */
  version?: number;
}

function newLoadId(): string {
  return typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function'
    ? crypto.randomUUID()
    : `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

export function ipcCallBridge(load: string = newLoadId()): CallBridge {
  return {
    call: <T>(operation: string, args: Record<string, unknown> = {}) => invoke<T>(`call:${operation}`, { ...args, load }),
  };
}
