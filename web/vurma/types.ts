// The Vurma records as the account service answers them; only the fields the web side reads are
// named, and every other field passes through untouched.

export const VURMA_FALLBACK = 'Vurma service is unavailable.';

export type VurmaStorageKind = 'private' | 'public';

export interface VurmaSpace {
  readonly id: string;
  readonly name: string;
  readonly description?: string;
  readonly role?: string;
  readonly storage?: { readonly kind?: string; readonly usedBytes?: number; readonly limitBytes?: number; readonly online?: boolean };
}

export interface VurmaPrivateNode {
  readonly nodeId: string;
  readonly deviceName: string;
  readonly online: boolean;
  readonly availableBytes: number;
}

export interface VurmaPublicOption {
  readonly alreadyCreated: boolean;
  readonly available: boolean;
  readonly limitBytes: number;
}

export interface VurmaBootstrap {
  readonly spaces: readonly VurmaSpace[];
  readonly privateNodes: readonly VurmaPrivateNode[];
  readonly publicOption: VurmaPublicOption;
}

export interface VurmaMember {
  readonly id: string;
  readonly username: string;
  readonly online: boolean;
  readonly self?: boolean;
  readonly role?: string;
}

export interface VurmaRoom {
  readonly id: string;
  readonly name: string;
}

export interface VurmaInvite {
  readonly id: string;
  readonly code?: string | null;
  readonly uses: number;
  readonly maxUses: number;
  readonly expiresAt: number | null;
}

export interface VurmaTier {
  readonly id: string;
  readonly nodeId: string | null;
  readonly kind: string;
  readonly deviceName: string | null;
  readonly online: boolean;
  readonly usedBytes: number;
  readonly limitBytes: number;
}

export interface VurmaSpaceDetail {
  readonly id: string;
  readonly name: string;
  readonly description: string;
  readonly role: string;
  readonly owner: { readonly username: string };
  readonly members: readonly VurmaMember[];
  readonly rooms: readonly VurmaRoom[];
  readonly invites: readonly VurmaInvite[];
  readonly nodes: readonly VurmaTier[];
  readonly storage: { readonly online: boolean };
}

export interface VurmaRoomRoute {
  readonly nodeId: string;
}

export interface VoiceIceServer {
  readonly urls: string | readonly string[];
  readonly username?: string;
  readonly credential?: string;
}

export interface VoiceIce {
  readonly iceServers: readonly VoiceIceServer[];
  readonly expiresAt: number;
}

export interface VurmaCreateInput {
  readonly description: string;
  readonly name: string;
  readonly nodeId?: string | null;
  readonly storage: VurmaStorageKind;
}

export interface VurmaUpdateInput {
  readonly description: string;
  readonly name: string;
}

export interface VurmaInviteInput {
  readonly expiresInDays: number;
  readonly maxUses: number;
}

export interface VurmaNodeInput {
  readonly nodeId?: string | null;
  readonly storage: VurmaStorageKind;
}

/** One method per `vurma_` command; both forms reject with the sentence the user should read. */
export interface VurmaGateway {
  bootstrap(): Promise<VurmaBootstrap>;
  createSpace(input: VurmaCreateInput): Promise<{ space: VurmaSpace; inviteCode: string }>;
  joinSpace(inviteCode: string): Promise<{ space: VurmaSpace }>;
  loadSpace(spaceId: string): Promise<{ detail: VurmaSpaceDetail }>;
  messageRoute(spaceId: string, roomId: string): Promise<VurmaRoomRoute>;
  updateSpace(spaceId: string, input: VurmaUpdateInput): Promise<{ space: VurmaSpace }>;
  createInvite(spaceId: string, input: VurmaInviteInput): Promise<{ invite: VurmaInvite }>;
  revokeInvite(spaceId: string, inviteId: string): Promise<void>;
  createRoom(spaceId: string, name: string): Promise<{ room: VurmaRoom }>;
  deleteRoom(spaceId: string, roomId: string): Promise<void>;
  addNode(spaceId: string, input: VurmaNodeInput): Promise<{ node: VurmaTier }>;
  reorderNodes(spaceId: string, tierIds: readonly string[]): Promise<{ nodes: VurmaTier[] }>;
  removeNode(spaceId: string, tierId: string): Promise<void>;
  voiceIce(): Promise<VoiceIce>;
}

export const INITIAL_PUBLIC_OPTION: VurmaPublicOption = Object.freeze({ alreadyCreated: false, available: false, limitBytes: 1073741824 });
