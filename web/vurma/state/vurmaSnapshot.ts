// The Vurma section's snapshot and what its parts share: the store they publish through and the
// sentence every failure turns into.
import { errorMessage } from '../../shell/state';
import type { RoomMessage } from '../chat/roomMessages';
import { INITIAL_PUBLIC_OPTION, VURMA_FALLBACK, type VurmaPrivateNode, type VurmaPublicOption, type VurmaSpace, type VurmaSpaceDetail } from '../types';
import type { VoiceSnapshot } from './voiceEngine';

export type VurmaView = 'empty' | 'create' | 'join' | 'space';
export type VurmaOperation =
  | 'create'
  | 'join'
  | 'save-general'
  | 'create-invite'
  | 'revoke-invite'
  | 'create-room'
  | 'delete-room'
  | 'add-node'
  | 'reorder-nodes'
  | 'remove-node';
export type RoomMode = 'text' | 'voice';

export interface VurmaSnapshot {
  readonly view: VurmaView;
  readonly phase: 'idle' | 'loading' | 'ready';
  readonly spaces: readonly VurmaSpace[];
  readonly privateNodes: readonly VurmaPrivateNode[];
  readonly publicOption: VurmaPublicOption;
  readonly activeSpaceId: string | null;
  readonly detail: VurmaSpaceDetail | null;
  readonly detailPhase: 'idle' | 'loading' | 'ready';
  readonly activeRoomId: string | null;
  readonly settingsOpen: boolean;
  readonly operation: VurmaOperation | null;
  readonly error: string | null;
  readonly inviteCode: string | null;
  readonly roomMode: RoomMode;
  readonly voice: VoiceSnapshot;
  readonly chatAtLatest: boolean;
  readonly chatCursor: string | null;
  readonly chatError: string | null;
  readonly chatHasMore: boolean;
  readonly chatMessages: readonly RoomMessage[];
  readonly chatPhase: 'idle' | 'loading' | 'ready';
  readonly chatSending: boolean;
}

export function initialVurmaSnapshot(voice: VoiceSnapshot): VurmaSnapshot {
  return Object.freeze({
    view: 'empty',
    phase: 'idle',
    spaces: [],
    privateNodes: [],
    publicOption: INITIAL_PUBLIC_OPTION,
    activeSpaceId: null,
    detail: null,
    detailPhase: 'idle',
    activeRoomId: null,
    settingsOpen: false,
    operation: null,
    error: null,
    inviteCode: null,
    roomMode: 'text',
    voice,
    chatAtLatest: true,
    chatCursor: null,
    chatError: null,
    chatHasMore: false,
    chatMessages: [],
    chatPhase: 'idle',
    chatSending: false,
  });
}

/** The one snapshot the section's parts read and publish; the state is the only one. */
export interface VurmaStore {
  readonly snapshot: VurmaSnapshot;
  /** Whether the section is on screen: only then does it poll, open chats or ask for previews. */
  readonly entered: boolean;
  publish(next: VurmaSnapshot): void;
  update(fn: (current: VurmaSnapshot) => VurmaSnapshot): void;
}

export function patch(store: VurmaStore, fields: Partial<VurmaSnapshot>): void {
  store.update((s) => ({ ...s, ...fields }));
}

export const fail = (error: unknown) => errorMessage(error, VURMA_FALLBACK);
