// The user's spaces and the open one: the bootstrap (list, storage nodes, public option), the open
// space's detail, and creating or joining a space, which opens it. The refresh generation decides
// whether a bootstrap may still be shown, the detail one (with the active space) a detail, and the
// session one, which only sign-out advances, a creation or a join.
import { Generation, SingleFlight } from '../../shell/state';
import { INITIAL_PUBLIC_OPTION, type VurmaCreateInput, type VurmaGateway, type VurmaSpace, type VurmaSpaceDetail } from '../types';
import type { ChatWindow } from './ChatWindow';
import { fail, patch, type VurmaOperation, type VurmaSnapshot, type VurmaStore } from './vurmaSnapshot';

function putFirst(spaces: readonly VurmaSpace[], space: VurmaSpace): VurmaSpace[] {
  return [space, ...spaces.filter((entry) => entry.id !== space.id)];
}

export function replaceSpace(spaces: readonly VurmaSpace[], space: VurmaSpace): VurmaSpace[] {
  return spaces.map((entry) => (entry.id === space.id ? space : entry));
}

export class SpaceList {
  readonly #store: VurmaStore;
  readonly #gateway: VurmaGateway;
  readonly #session: Generation;
  readonly #chat: Pick<ChatWindow, 'open' | 'stopPolling'>;
  readonly #refreshGeneration = new Generation();
  readonly #detailGeneration = new Generation();
  readonly #refreshing = new SingleFlight<void>();
  readonly #detailLoad = new SingleFlight<boolean>();
  /** The space whose detail `#detailLoad` runs for. */
  #detailSpaceId: string | null = null;

  constructor(store: VurmaStore, gateway: VurmaGateway, session: Generation, chat: Pick<ChatWindow, 'open' | 'stopPolling'>) {
    this.#store = store;
    this.#gateway = gateway;
    this.#session = session;
    this.#chat = chat;
  }

  /** Leaving the section or signing out: no bootstrap or detail on its way is shown. */
  close(): void {
    this.#refreshGeneration.invalidate();
    this.#detailGeneration.invalidate();
    this.#refreshing.forget();
    this.#detailLoad.forget();
  }

  refresh(): Promise<void> {
    return this.#refreshing.run(() => this.#bootstrap());
  }

  async #bootstrap(): Promise<void> {
    const ticket = this.#refreshGeneration.next();
    patch(this.#store, { error: null, phase: 'loading' });
    let survivor: string | null = null;
    try {
      const answer = await this.#gateway.bootstrap();
      if (!this.#refreshGeneration.isCurrent(ticket)) return;
      const s = this.#store.snapshot;
      const spaces = Array.isArray(answer?.spaces) ? answer.spaces : [];
      const survives = s.activeSpaceId !== null && spaces.some((space) => space.id === s.activeSpaceId);
      if (!survives && s.activeSpaceId !== null) this.#chat.stopPolling();
      survivor = survives ? s.activeSpaceId : null;
      const form = s.view === 'create' || s.view === 'join';
      const view = form ? s.view : survives && s.view === 'space' ? 'space' : 'empty';
      // The empty page invites a user with no space to make one; one whose rail lists spaces (a
      // restart, or the open space gone) sees the first of them instead.
      const opening = view === 'empty' && spaces.length > 0 ? spaces[0].id : null;
      this.#store.publish({
        ...s,
        spaces,
        privateNodes: Array.isArray(answer?.privateNodes) ? answer.privateNodes : [],
        publicOption: answer?.publicOption ?? INITIAL_PUBLIC_OPTION,
        phase: 'ready',
        error: null,
        activeSpaceId: survivor ?? opening,
        activeRoomId: survives ? s.activeRoomId : null,
        detail: survives ? s.detail : null,
        detailPhase: opening ? 'loading' : s.detailPhase,
        settingsOpen: survives ? s.settingsOpen : false,
        view: opening ? 'space' : view,
      });
      survivor ??= opening;
    } catch (error) {
      if (this.#refreshGeneration.isCurrent(ticket)) patch(this.#store, { error: fail(error), phase: 'ready' });
      return;
    }
    if (survivor) await this.loadSpace(survivor);
  }

  /** One detail load at a time: asking for the space already loading shares it, another starts anew. */
  loadSpace(spaceId: string | null = this.#store.snapshot.activeSpaceId): Promise<boolean> {
    if (!spaceId) return Promise.resolve(false);
    if (this.#detailSpaceId !== spaceId) this.#detailLoad.forget();
    this.#detailSpaceId = spaceId;
    return this.#detailLoad.run(() => this.#loadDetail(spaceId));
  }

  async #loadDetail(spaceId: string): Promise<boolean> {
    const ticket = this.#detailGeneration.next();
    patch(this.#store, { detailPhase: 'loading', error: null });
    try {
      const answer = await this.#gateway.loadSpace(spaceId);
      if (!this.#detailGeneration.isCurrent(ticket) || this.#store.snapshot.activeSpaceId !== spaceId) return false;
      const s = this.#store.snapshot;
      let detail = answer.detail;
      const [first, ...rest] = detail.invites ?? [];
      // The service shows a code only once, in the creation's answer; its creator still sees it.
      if (s.inviteCode && first && !first.code) detail = { ...detail, invites: [{ ...first, code: s.inviteCode }, ...rest] };
      const rooms = detail.rooms ?? [];
      const roomId = s.activeRoomId && rooms.some((room) => room.id === s.activeRoomId) ? s.activeRoomId : (rooms[0]?.id ?? null);
      this.#store.publish({ ...s, activeRoomId: roomId, detail, detailPhase: 'ready', error: null, spaces: replaceSpace(s.spaces, detail) });
      if (roomId && this.#store.entered) void this.#chat.open(spaceId, roomId);
      return true;
    } catch (error) {
      if (this.#detailGeneration.isCurrent(ticket)) patch(this.#store, { detailPhase: 'ready', error: fail(error) });
      return false;
    }
  }

  /**
   * Reads the open space's detail again without a loading phase and without reopening the chat,
   * so members who joined or came online show while the space stays on screen. A detail that
   * changed meanwhile (a load, a change of the owner's) wins over this answer.
   */
  async refreshMembers(): Promise<boolean> {
    const before = this.#store.snapshot;
    const spaceId = before.activeSpaceId;
    if (!spaceId || before.detail?.id !== spaceId || before.detailPhase !== 'ready' || before.operation) return false;
    const ticket = this.#detailGeneration.value;
    let detail: VurmaSpaceDetail;
    try {
      detail = (await this.#gateway.loadSpace(spaceId)).detail;
    } catch {
      return false; // the next reading comes anyway
    }
    const s = this.#store.snapshot;
    if (!this.#detailGeneration.isCurrent(ticket) || s.activeSpaceId !== spaceId || s.detail !== before.detail || s.operation || detail?.id !== spaceId) return false;
    // Codes the service shows only once stay with the invites that carried them here.
    const codes = new Map((before.detail.invites ?? []).filter((i) => i.code).map((i) => [i.id, i.code]));
    detail = { ...detail, invites: (detail.invites ?? []).map((i) => (!i.code && codes.has(i.id) ? { ...i, code: codes.get(i.id) } : i)) };
    const rooms = detail.rooms ?? [];
    const kept = s.activeRoomId !== null && rooms.some((room) => room.id === s.activeRoomId);
    const roomId = kept ? s.activeRoomId : (rooms[0]?.id ?? null);
    this.#store.publish({ ...s, activeRoomId: roomId, detail, spaces: replaceSpace(s.spaces, detail) });
    if (!kept && roomId && this.#store.entered) void this.#chat.open(spaceId, roomId);
    return true;
  }

  createSpace(input: VurmaCreateInput): Promise<boolean> {
    return this.#openNew('create', () => this.#gateway.createSpace(input), (answer, s) => ({
      inviteCode: typeof answer.inviteCode === 'string' ? answer.inviteCode : null,
      publicOption: input.storage === 'public' ? { ...s.publicOption, alreadyCreated: true, available: false } : s.publicOption,
    }));
  }

  joinSpace(inviteCode: string): Promise<boolean> {
    return this.#openNew('join', () => this.#gateway.joinSpace(inviteCode), () => ({}));
  }

  /** Puts the space of the answer first and opens it; refused while another change runs. */
  async #openNew<A extends { space: VurmaSpace }>(
    operation: VurmaOperation,
    request: () => Promise<A>,
    fields: (answer: A, s: VurmaSnapshot) => Partial<VurmaSnapshot>,
  ): Promise<boolean> {
    if (this.#store.snapshot.operation) return false;
    const session = this.#session.value;
    patch(this.#store, { error: null, operation });
    try {
      const answer = await request();
      if (!this.#session.isCurrent(session)) return true;
      const s = this.#store.snapshot;
      this.#chat.stopPolling();
      this.#store.publish({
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
        ...fields(answer, s),
      });
      await this.loadSpace(answer.space.id);
      return true;
    } catch (error) {
      if (this.#session.isCurrent(session)) patch(this.#store, { error: fail(error), operation: null });
      return false;
    }
  }
}
