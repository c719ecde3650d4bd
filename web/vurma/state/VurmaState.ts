// The Vurma section's model: the user's spaces, the open space with its rooms, invites and storage
// tiers, the chat of the open room and the hand-over to the call engine. Four generations decide
// whether an answer may still be shown: the refresh one for bootstraps, the detail one (with the
// active space) for details, the chat one (with the active space and room) for the chat, and the
// session one, which only sign-out advances, for creations, joins, changes and voice.
import { Generation, State, errorMessage } from '../../shell/state';
import { mergeRoomMessages, type RoomMessage, type RoomMessages } from '../chat/roomMessages';
import {
  INITIAL_PUBLIC_OPTION,
  VURMA_FALLBACK,
  type VurmaCreateInput,
  type VurmaGateway,
  type VurmaNodeInput,
  type VurmaPrivateNode,
  type VurmaPublicOption,
  type VurmaSpace,
  type VurmaSpaceDetail,
} from '../types';
import type { VoiceEngine, VoiceSnapshot } from './voiceEngine';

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

export const CHAT_PAGE = 40;
export const CHAT_WINDOW = 200;
export const CHAT_POLL_MS = 5_000;
export const MESSAGE_MAX_LENGTH = 4_000;
export const MAX_INVITE_USES = 1_000;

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

/** A whole number of uses from 0 to 1000: the command takes nothing else. */
export function normaliseMaxUses(value: unknown): number {
  const number = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(number)) return 0;
  return Math.min(MAX_INVITE_USES, Math.max(0, Math.round(number)));
}

const fail = (error: unknown) => errorMessage(error, VURMA_FALLBACK);

function putFirst(spaces: readonly VurmaSpace[], space: VurmaSpace): VurmaSpace[] {
  return [space, ...spaces.filter((entry) => entry.id !== space.id)];
}

function replaceSpace(spaces: readonly VurmaSpace[], space: VurmaSpace): VurmaSpace[] {
  return spaces.map((entry) => (entry.id === space.id ? space : entry));
}

export class VurmaState extends State<VurmaSnapshot> {
  readonly #gateway: VurmaGateway;
  readonly #messages: RoomMessages;
  readonly #engine: VoiceEngine;
  readonly #initial: VurmaSnapshot;
  readonly #refreshGeneration = new Generation();
  readonly #detailGeneration = new Generation();
  readonly #chatGeneration = new Generation();
  readonly #sessionGeneration = new Generation();
  #entered = false;
  #refreshing: Promise<void> | null = null;
  #detailLoad: { spaceId: string; promise: Promise<boolean> } | null = null;
  #pollTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(gateway: VurmaGateway, messages: RoomMessages, engine: VoiceEngine) {
    const initial = initialVurmaSnapshot(engine.snapshot);
    super(initial);
    this.#initial = initial;
    this.#gateway = gateway;
    this.#messages = messages;
    this.#engine = engine;
    engine.subscribe((voice) => {
      this.update((s) => ({
        ...s,
        voice: { ...voice },
        roomMode: voice.phase === 'connected' || voice.phase === 'joining' ? s.roomMode : 'text',
      }));
    });
  }

  get entered(): boolean {
    return this.#entered;
  }

  #patch(fields: Partial<VurmaSnapshot>): void {
    this.update((s) => ({ ...s, ...fields }));
  }

  #leaveVoiceCall(): void {
    void this.#engine.leave().catch(() => {});
  }

  // ---- life ----

  override enter(): void {
    this.#entered = true;
    void this.refresh();
  }

  override exit(): void {
    this.#entered = false;
    this.#refreshGeneration.invalidate();
    this.#detailGeneration.invalidate();
    this.#chatGeneration.invalidate();
    this.#refreshing = null;
    this.#detailLoad = null;
    this.stopPolling();
    this.#leaveVoiceCall();
  }

  /** Sign-out: nothing of the user stays, and nothing on its way is shown. */
  reset(): void {
    this.#sessionGeneration.invalidate();
    this.#refreshGeneration.invalidate();
    this.#detailGeneration.invalidate();
    this.#chatGeneration.invalidate();
    this.#refreshing = null;
    this.#detailLoad = null;
    this.stopPolling();
    this.#messages.reset();
    this.#leaveVoiceCall();
    this.publish({ ...this.#initial, voice: { ...this.#engine.snapshot } });
  }

  // ---- spaces ----

  refresh(): Promise<void> {
    if (this.#refreshing) return this.#refreshing;
    const ticket = this.#refreshGeneration.next();
    this.#patch({ error: null, phase: 'loading' });
    const run = (async () => {
      let survivor: string | null = null;
      try {
        const answer = await this.#gateway.bootstrap();
        if (!this.#refreshGeneration.isCurrent(ticket)) return;
        const s = this.snapshot;
        const spaces = Array.isArray(answer?.spaces) ? answer.spaces : [];
        const survives = s.activeSpaceId !== null && spaces.some((space) => space.id === s.activeSpaceId);
        if (!survives && s.activeSpaceId !== null) this.stopPolling();
        survivor = survives ? s.activeSpaceId : null;
        this.publish({
          ...s,
          spaces,
          privateNodes: Array.isArray(answer?.privateNodes) ? answer.privateNodes : [],
          publicOption: answer?.publicOption ?? INITIAL_PUBLIC_OPTION,
          phase: 'ready',
          error: null,
          activeSpaceId: survivor,
          detail: survives ? s.detail : null,
          settingsOpen: survives ? s.settingsOpen : false,
          view: s.view === 'create' || s.view === 'join' ? s.view : survives && s.view === 'space' ? 'space' : 'empty',
        });
      } catch (error) {
        if (this.#refreshGeneration.isCurrent(ticket)) this.#patch({ error: fail(error), phase: 'ready' });
        return;
      }
      if (survivor) await this.loadSpace(survivor);
    })();
    const tracked: Promise<void> = run.finally(() => {
      if (this.#refreshing === tracked) this.#refreshing = null;
    });
    this.#refreshing = tracked;
    return tracked;
  }

  loadSpace(spaceId: string | null = this.snapshot.activeSpaceId): Promise<boolean> {
    if (!spaceId) return Promise.resolve(false);
    if (this.#detailLoad?.spaceId === spaceId) return this.#detailLoad.promise;
    const ticket = this.#detailGeneration.next();
    this.#patch({ detailPhase: 'loading', error: null });
    const run = (async () => {
      try {
        const answer = await this.#gateway.loadSpace(spaceId);
        if (!this.#detailGeneration.isCurrent(ticket) || this.snapshot.activeSpaceId !== spaceId) return false;
        const s = this.snapshot;
        let detail = answer.detail;
        const [first, ...rest] = detail.invites ?? [];
        // The service shows a code only once, in the creation's answer; its creator still sees it.
        if (s.inviteCode && first && !first.code) detail = { ...detail, invites: [{ ...first, code: s.inviteCode }, ...rest] };
        const rooms = detail.rooms ?? [];
        const roomId = s.activeRoomId && rooms.some((room) => room.id === s.activeRoomId) ? s.activeRoomId : (rooms[0]?.id ?? null);
        this.publish({ ...s, activeRoomId: roomId, detail, detailPhase: 'ready', error: null, spaces: replaceSpace(s.spaces, detail) });
        if (roomId && this.#entered) void this.openChat(spaceId, roomId);
        return true;
      } catch (error) {
        if (this.#detailGeneration.isCurrent(ticket)) this.#patch({ detailPhase: 'ready', error: fail(error) });
        return false;
      }
    })();
    const entry = { spaceId, promise: run };
    this.#detailLoad = entry;
    void run.finally(() => {
      if (this.#detailLoad === entry) this.#detailLoad = null;
    });
    return run;
  }

  // ---- navigation ----

  openCreate(): boolean {
    return this.#openForm('create');
  }

  openJoin(): boolean {
    return this.#openForm('join');
  }

  #openForm(view: 'create' | 'join'): boolean {
    if (this.snapshot.operation) return false;
    this.#leaveVoiceCall();
    this.#patch({ error: null, inviteCode: null, settingsOpen: false, view });
    return true;
  }

  closeForm(): boolean {
    if (this.snapshot.operation) return false;
    this.#patch({ error: null, view: this.snapshot.activeSpaceId ? 'space' : 'empty' });
    return true;
  }

  selectSpace(id: string): Promise<boolean> {
    const s = this.snapshot;
    if (!s.spaces.some((space) => space.id === id)) return Promise.resolve(false);
    const change: Partial<VurmaSnapshot> = {};
    if (id !== s.activeSpaceId) {
      this.#leaveVoiceCall();
      this.stopPolling();
      Object.assign(change, { activeRoomId: null, detail: null, detailPhase: 'loading' });
    }
    this.#patch({ ...change, activeSpaceId: id, error: null, inviteCode: null, settingsOpen: false, view: 'space' });
    return this.loadSpace(id);
  }

  selectRoom(id: string): Promise<void> {
    const s = this.snapshot;
    if (!s.detail?.rooms.some((room) => room.id === id)) return Promise.resolve();
    if (id === s.activeRoomId && s.chatPhase !== 'idle') return Promise.resolve();
    this.#leaveVoiceCall();
    this.#patch({ activeRoomId: id, roomMode: 'text', settingsOpen: false });
    return this.openChat(s.activeSpaceId, id);
  }

  openSettings(): void {
    if (this.snapshot.detail) this.#patch({ error: null, settingsOpen: true });
  }

  closeSettings(): void {
    this.#patch({ error: null, settingsOpen: false });
  }

  // ---- creating and joining ----

  async createSpace(input: VurmaCreateInput): Promise<boolean> {
    if (this.snapshot.operation) return false;
    const session = this.#sessionGeneration.value;
    this.#patch({ error: null, operation: 'create' });
    try {
      const answer = await this.#gateway.createSpace(input);
      if (session !== this.#sessionGeneration.value) return true;
      const s = this.snapshot;
      this.stopPolling();
      this.publish({
        ...s,
        activeSpaceId: answer.space.id,
        activeRoomId: null,
        detail: null,
        detailPhase: 'loading',
        error: null,
        inviteCode: typeof answer.inviteCode === 'string' ? answer.inviteCode : null,
        operation: null,
        settingsOpen: false,
        spaces: putFirst(s.spaces, answer.space),
        view: 'space',
        publicOption: input.storage === 'public' ? { ...s.publicOption, alreadyCreated: true, available: false } : s.publicOption,
      });
      await this.loadSpace(answer.space.id);
      return true;
    } catch (error) {
      if (session === this.#sessionGeneration.value) this.#patch({ error: fail(error), operation: null });
      return false;
    }
  }

  async joinSpace(inviteCode: string): Promise<boolean> {
    if (this.snapshot.operation) return false;
    const session = this.#sessionGeneration.value;
    this.#patch({ error: null, operation: 'join' });
    try {
      const answer = await this.#gateway.joinSpace(inviteCode);
      if (session !== this.#sessionGeneration.value) return true;
      const s = this.snapshot;
      this.stopPolling();
      this.publish({
        ...s,
        activeSpaceId: answer.space.id,
        activeRoomId: null,
        detail: null,
        detailPhase: 'loading',
        error: null,
        inviteCode: null,
        operation: null,
        settingsOpen: false,
        spaces: putFirst(s.spaces, answer.space),
        view: 'space',
      });
      await this.loadSpace(answer.space.id);
      return true;
    } catch (error) {
      if (session === this.#sessionGeneration.value) this.#patch({ error: fail(error), operation: null });
      return false;
    }
  }

  // ---- settings changes ----

  async #run(operation: VurmaOperation, work: (current: () => boolean) => Promise<void>): Promise<boolean> {
    const session = this.#sessionGeneration.value;
    const current = () => session === this.#sessionGeneration.value;
    this.#patch({ error: null, operation });
    try {
      await work(current);
      if (current()) this.#patch({ error: null, operation: null });
      return true;
    } catch (error) {
      if (current()) this.#patch({ error: fail(error), operation: null });
      return false;
    }
  }

  /** The open detail, unless a change runs: every change is refused while another one runs. */
  #changeTarget(): VurmaSpaceDetail | null {
    const s = this.snapshot;
    return s.detail && !s.operation ? s.detail : null;
  }

  /** Lays a change over the detail, but only while that space is still the one shown. */
  #changeDetail(spaceId: string, change: (detail: VurmaSpaceDetail, s: VurmaSnapshot) => Partial<VurmaSnapshot>): void {
    this.update((s) => (s.detail && s.detail.id === spaceId ? { ...s, ...change(s.detail, s) } : s));
  }

  updateGeneral(name: string, description: string): Promise<boolean> {
    const detail = this.#changeTarget();
    if (!detail) return Promise.resolve(false);
    const id = detail.id;
    return this.#run('save-general', async (current) => {
      const { space } = await this.#gateway.updateSpace(id, { description, name });
      if (!current()) return;
      this.update((s) => ({ ...s, spaces: replaceSpace(s.spaces, space) }));
      this.#changeDetail(id, (d) => ({ detail: { ...d, ...space } as VurmaSpaceDetail }));
    });
  }

  createInvite(expiresInDays: number, maxUses: number): Promise<boolean> {
    const detail = this.#changeTarget();
    if (!detail) return Promise.resolve(false);
    const id = detail.id;
    const input = { expiresInDays, maxUses: normaliseMaxUses(maxUses) };
    return this.#run('create-invite', async (current) => {
      const { invite } = await this.#gateway.createInvite(id, input);
      if (current()) this.#changeDetail(id, (d) => ({ detail: { ...d, invites: [invite, ...d.invites] } }));
    });
  }

  revokeInvite(inviteId: string): Promise<boolean> {
    const detail = this.#changeTarget();
    if (!detail) return Promise.resolve(false);
    const id = detail.id;
    return this.#run('revoke-invite', async (current) => {
      await this.#gateway.revokeInvite(id, inviteId);
      if (current()) this.#changeDetail(id, (d) => ({ detail: { ...d, invites: d.invites.filter((invite) => invite.id !== inviteId) } }));
    });
  }

  createRoom(name: string): Promise<boolean> {
    const detail = this.#changeTarget();
    if (!detail) return Promise.resolve(false);
    const id = detail.id;
    return this.#run('create-room', async (current) => {
      const { room } = await this.#gateway.createRoom(id, name);
      if (!current()) return;
      this.#changeDetail(id, (d, s) => ({ detail: { ...d, rooms: [...d.rooms, room] }, activeRoomId: s.activeRoomId ?? room.id }));
    });
  }

  deleteRoom(roomId: string): Promise<boolean> {
    const detail = this.#changeTarget();
    if (!detail) return Promise.resolve(false);
    const id = detail.id;
    return this.#run('delete-room', async (current) => {
      await this.#gateway.deleteRoom(id, roomId);
      if (!current()) return;
      let shown = false;
      this.#changeDetail(id, (d, s) => {
        shown = true;
        const rooms = d.rooms.filter((room) => room.id !== roomId);
        const activeRoomId = s.activeRoomId === roomId ? (rooms[0]?.id ?? null) : s.activeRoomId;
        return { detail: { ...d, rooms }, activeRoomId };
      });
      if (shown && this.snapshot.activeRoomId && this.#entered) void this.openChat();
    });
  }

  addNode(input: VurmaNodeInput): Promise<boolean> {
    const detail = this.#changeTarget();
    if (!detail) return Promise.resolve(false);
    const id = detail.id;
    return this.#run('add-node', async (current) => {
      const { node } = await this.#gateway.addNode(id, input);
      if (!current()) return;
      if (input.storage === 'public') this.update((s) => ({ ...s, publicOption: { ...s.publicOption, alreadyCreated: true, available: false } }));
      this.#changeDetail(id, (d) => ({ detail: { ...d, nodes: [...d.nodes, node] } }));
    });
  }

  moveNode(tierId: string, delta: number): Promise<boolean> {
    const detail = this.#changeTarget();
    if (!detail) return Promise.resolve(false);
    const ids = detail.nodes.map((tier) => tier.id);
    const from = ids.indexOf(tierId);
    const to = from + delta;
    if (from < 0 || to < 0 || to >= ids.length) return Promise.resolve(false);
    [ids[from], ids[to]] = [ids[to], ids[from]];
    const id = detail.id;
    return this.#run('reorder-nodes', async (current) => {
      const { nodes } = await this.#gateway.reorderNodes(id, ids);
      if (current()) this.#changeDetail(id, (d) => ({ detail: { ...d, nodes } }));
    });
  }

  async removeNode(tierId: string): Promise<boolean> {
    const detail = this.#changeTarget();
    if (!detail) return false;
    const tier = detail.nodes.find((entry) => entry.id === tierId);
    if (!tier) return false;
    const id = detail.id;
    const session = this.#sessionGeneration.value;
    const done = await this.#run('remove-node', async (current) => {
      await this.#gateway.removeNode(id, tierId);
      if (current()) await this.loadSpace(id);
    });
    // The free public tier is offered again only by a new bootstrap.
    if (done && session === this.#sessionGeneration.value && tier.kind === 'public') await this.refresh();
    return done;
  }

  // ---- voice hand-over ----

  async joinVoice(): Promise<boolean> {
    const { activeSpaceId: spaceId, activeRoomId: roomId } = this.snapshot;
    if (!spaceId || !roomId) return false;
    const session = this.#sessionGeneration.value;
    this.#patch({ roomMode: 'voice' });
    const joined = await this.#engine.join(spaceId, roomId);
    const s = this.snapshot;
    if (!joined && session === this.#sessionGeneration.value && s.activeSpaceId === spaceId && s.activeRoomId === roomId) this.#patch({ roomMode: 'text' });
    return joined;
  }

  async leaveVoice(): Promise<void> {
    const { activeSpaceId: spaceId, activeRoomId: roomId } = this.snapshot;
    const session = this.#sessionGeneration.value;
    this.#patch({ roomMode: 'text' });
    await this.#engine.leave();
    const s = this.snapshot;
    if (spaceId && roomId && session === this.#sessionGeneration.value && s.activeSpaceId === spaceId && s.activeRoomId === roomId) {
      this.#engine.preview(spaceId, roomId);
    }
  }

  setRoomMode(mode: RoomMode): void {
    if (mode === 'voice' && this.snapshot.voice.phase !== 'connected') return;
    this.#patch({ roomMode: mode });
  }

  toggleMute(): void {
    this.#engine.toggleMute();
  }
  toggleDeafen(): void {
    this.#engine.toggleDeafen();
  }
  toggleCamera(): void {
    this.#engine.toggleCamera();
  }
  toggleScreen(): void {
    this.#engine.toggleScreen();
  }
  configurePresentation(settings: VoiceSnapshot['presentation']): void {
    this.#engine.configurePresentation(settings);
  }
  configureMedia(mediaSettings: unknown): void {
    this.#engine.configure(mediaSettings);
  }

  // ---- room chat ----

  isCurrentChat(generation: number, spaceId: string, roomId: string): boolean {
    const s = this.snapshot;
    return this.#chatGeneration.isCurrent(generation) && s.activeSpaceId === spaceId && s.activeRoomId === roomId;
  }

  async openChat(spaceId: string | null = this.snapshot.activeSpaceId, roomId: string | null = this.snapshot.activeRoomId): Promise<void> {
    if (!spaceId || !roomId) return;
    this.stopPolling();
    const generation = this.#chatGeneration.next();
    this.#patch({
      chatAtLatest: true,
      chatCursor: null,
      chatError: null,
      chatHasMore: false,
      chatMessages: [],
      chatPhase: 'loading',
      chatSending: false,
    });
    try {
      const page = await this.#messages.listMessages(spaceId, roomId, null, CHAT_PAGE);
      if (!this.isCurrentChat(generation, spaceId, roomId)) return;
      this.#patch({
        chatCursor: page.nextCursor,
        chatHasMore: page.nextCursor !== null,
        chatMessages: [...page.messages].reverse(),
        chatPhase: 'ready',
      });
      this.schedulePolling();
      if (this.#entered) this.#engine.preview(spaceId, roomId);
    } catch (error) {
      if (this.isCurrentChat(generation, spaceId, roomId)) this.#patch({ chatError: fail(error), chatPhase: 'ready' });
    }
  }

  async loadOlderMessages(): Promise<void> {
    const s = this.snapshot;
    const { activeSpaceId: spaceId, activeRoomId: roomId, chatCursor: cursor } = s;
    if (!spaceId || !roomId || cursor === null || !s.chatHasMore || s.chatPhase === 'loading') return;
    const generation = this.#chatGeneration.value;
    this.#patch({ chatError: null, chatPhase: 'loading' });
    try {
      const page = await this.#messages.listMessages(spaceId, roomId, cursor, CHAT_PAGE);
      if (!this.isCurrentChat(generation, spaceId, roomId)) return;
      const now = this.snapshot;
      let messages = mergeRoomMessages([...[...page.messages].reverse(), ...now.chatMessages]);
      let atLatest = now.chatAtLatest;
      if (messages.length > CHAT_WINDOW) {
        // The window keeps the older end; polling stops, since it no longer ends at the newest.
        messages = messages.slice(0, CHAT_WINDOW);
        atLatest = false;
      }
      this.#patch({
        chatCursor: page.nextCursor,
        chatHasMore: page.nextCursor !== null,
        chatMessages: messages,
        chatAtLatest: atLatest,
        chatPhase: 'ready',
      });
    } catch (error) {
      if (this.isCurrentChat(generation, spaceId, roomId)) this.#patch({ chatError: fail(error), chatPhase: 'ready' });
    }
  }

  async sendMessage(text: string): Promise<boolean> {
    const body = text.trim();
    const s = this.snapshot;
    const { activeSpaceId: spaceId, activeRoomId: roomId } = s;
    if (!spaceId || !roomId || body.length === 0 || body.length > MESSAGE_MAX_LENGTH || s.chatSending) return false;
    this.#patch({ chatError: null, chatSending: true });
    const generation = this.#chatGeneration.value;
    try {
      const message = await this.#messages.createMessage(spaceId, roomId, body);
      if (!this.isCurrentChat(generation, spaceId, roomId)) return true;
      if (this.snapshot.chatAtLatest) {
        this.update((now) => ({ ...now, chatMessages: mergeRoomMessages([...now.chatMessages, message]).slice(-CHAT_WINDOW), chatSending: false }));
      } else {
        await this.openChat(spaceId, roomId);
      }
      return true;
    } catch (error) {
      if (this.isCurrentChat(generation, spaceId, roomId)) this.#patch({ chatError: fail(error), chatSending: false });
      return false;
    }
  }

  async deleteMessage(messageId: string): Promise<boolean> {
    const { activeSpaceId: spaceId, activeRoomId: roomId } = this.snapshot;
    if (!spaceId || !roomId) return false;
    const generation = this.#chatGeneration.value;
    try {
      await this.#messages.deleteMessage(spaceId, roomId, messageId);
      if (this.isCurrentChat(generation, spaceId, roomId)) {
        this.update((s) => ({ ...s, chatError: null, chatMessages: s.chatMessages.filter((message) => message.id !== messageId) }));
      }
      return true;
    } catch (error) {
      if (this.isCurrentChat(generation, spaceId, roomId)) this.#patch({ chatError: fail(error) });
      return false;
    }
  }

  async refreshLatestMessages(): Promise<void> {
    const s = this.snapshot;
    const { activeSpaceId: spaceId, activeRoomId: roomId } = s;
    if (!spaceId || !roomId || !s.chatAtLatest || s.chatSending) return;
    const generation = this.#chatGeneration.value;
    let page;
    try {
      page = await this.#messages.listMessages(spaceId, roomId, null, CHAT_PAGE);
    } catch {
      return; // the next poll comes anyway
    }
    if (!this.isCurrentChat(generation, spaceId, roomId) || !this.snapshot.chatAtLatest) return;
    const now = this.snapshot;
    const keepCursor = now.chatMessages.length > CHAT_PAGE;
    this.#patch({
      chatMessages: mergeRoomMessages([...now.chatMessages, ...[...page.messages].reverse()]).slice(-CHAT_WINDOW),
      chatCursor: keepCursor ? now.chatCursor : page.nextCursor,
      chatHasMore: keepCursor ? now.chatHasMore : page.nextCursor !== null,
    });
  }

  schedulePolling(): void {
    this.stopPolling();
    if (!this.#entered) return;
    const generation = this.#chatGeneration.value;
    this.#pollTimer = setTimeout(async () => {
      this.#pollTimer = null;
      await this.refreshLatestMessages();
      // A chat opened meanwhile schedules its own polls.
      if (this.#entered && this.snapshot.chatAtLatest && this.#chatGeneration.isCurrent(generation)) this.schedulePolling();
    }, CHAT_POLL_MS);
  }

  stopPolling(): void {
    if (this.#pollTimer !== null) clearTimeout(this.#pollTimer);
    this.#pollTimer = null;
  }
}
