// The Vurma section's model: the user's spaces, the open space with its rooms, invites and storage
// tiers, the chat of the open room and the hand-over to the call engine. The state is the snapshot
// and the screens' methods over its parts: the space list with the open detail, the owner's changes
// and the chat window. The session generation, which only sign-out advances, is shared by the
// creations, joins, changes and voice.
import { Generation, State } from '../../shell/state';
import type { RoomMessage, RoomMessages } from '../chat/roomMessages';
import type { VurmaCreateInput, VurmaGateway, VurmaNodeInput } from '../types';
import { ChatWindow } from './ChatWindow';
import { SpaceChanges } from './SpaceChanges';
import { SpaceList } from './SpaceList';
import { initialVurmaSnapshot, patch, type RoomMode, type VurmaSnapshot, type VurmaStore } from './vurmaSnapshot';
import type { VoiceEngine, VoiceSnapshot } from './voiceEngine';

/** How often the open space's members are read again while the section is on screen. */
export const MEMBERS_POLL_MS = 15_000;
/**
 * How long a close waits for the host to take the call's leave. The shell closes the window
 * after a few seconds whatever the page does; a host that does not answer drops the silent
 * participant on its own.
 */
export const LEAVE_ON_CLOSE_MS = 3_000;

export { CHAT_PAGE, CHAT_POLL_MS, CHAT_WINDOW, MESSAGE_MAX_LENGTH } from './ChatWindow';
export { MAX_INVITE_USES, normaliseMaxUses } from './SpaceChanges';
export { initialVurmaSnapshot, type RoomMode, type VurmaOperation, type VurmaSnapshot, type VurmaView } from './vurmaSnapshot';

export class VurmaState extends State<VurmaSnapshot> implements VurmaStore {
  readonly #engine: VoiceEngine;
  readonly #initial: VurmaSnapshot;
  readonly #session = new Generation();
  readonly #chat: ChatWindow;
  readonly #spaces: SpaceList;
  readonly #changes: SpaceChanges;
  #entered = false;
  #membersTimer: ReturnType<typeof setTimeout> | null = null;
  /** Authors of the open space already asked about: one who left is not asked for at every poll. */
  readonly #askedAuthors = new Set<string>();

  constructor(gateway: VurmaGateway, messages: RoomMessages, engine: VoiceEngine) {
    const initial = initialVurmaSnapshot(engine.snapshot);
    super(initial);
    this.#initial = initial;
    this.#engine = engine;
    this.#chat = new ChatWindow(
      this,
      messages,
      (spaceId, roomId) => engine.preview(spaceId, roomId),
      (shown) => this.#noticeAuthors(shown),
    );
    this.#spaces = new SpaceList(this, gateway, this.#session, this.#chat);
    this.#changes = new SpaceChanges(this, gateway, this.#session, this.#spaces, this.#chat);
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
    patch(this, fields);
  }

  #leaveVoiceCall(): void {
    void this.#engine.leave().catch(() => {});
  }

  // ---- life ----

  override enter(): void {
    this.#entered = true;
    void this.refresh();
    this.#watchMembers();
  }

  override exit(): void {
    this.#entered = false;
    this.#stopWatchingMembers();
    this.#spaces.close();
    this.#chat.close();
    this.#leaveVoiceCall();
  }

  /** Sign-out: nothing of the user stays, and nothing on its way is shown. */
  reset(): void {
    this.#stopWatchingMembers();
    this.#askedAuthors.clear();
    this.#session.invalidate();
    this.#spaces.close();
    this.#chat.reset();
    this.#leaveVoiceCall();
    this.publish({ ...this.#initial, voice: { ...this.#engine.snapshot } });
  }

  // ---- spaces ----

  refresh(): Promise<void> {
    return this.#spaces.refresh();
  }

  loadSpace(spaceId: string | null = this.snapshot.activeSpaceId): Promise<boolean> {
    return this.#spaces.loadSpace(spaceId);
  }

  /** The open space's detail read again in place: resolves false when there was none or a newer one won. */
  refreshMembers(): Promise<boolean> {
    return this.#spaces.refreshMembers();
  }

  // ---- members ----

  /** The open space's members are read again now and then, so joins and presence show without a restart. */
  #watchMembers(): void {
    this.#stopWatchingMembers();
    if (!this.#entered) return;
    this.#membersTimer = setTimeout(() => {
      this.#membersTimer = null;
      void this.refreshMembers().finally(() => this.#watchMembers());
    }, MEMBERS_POLL_MS);
  }

  #stopWatchingMembers(): void {
    if (this.#membersTimer !== null) clearTimeout(this.#membersTimer);
    this.#membersTimer = null;
  }

  /** A message from someone the member list does not name: a new member, read at once. */
  #noticeAuthors(shown: readonly RoomMessage[]): void {
    const detail = this.snapshot.detail;
    if (!detail) return;
    const known = new Set(detail.members.map((m) => m.username));
    const strangers = shown.map((m) => m.author).filter((a) => a !== '' && !known.has(a) && !this.#askedAuthors.has(`${detail.id}\n${a}`));
    if (strangers.length === 0) return;
    for (const a of strangers) this.#askedAuthors.add(`${detail.id}\n${a}`);
    void this.#spaces.refreshMembers();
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

  createSpace(input: VurmaCreateInput): Promise<boolean> {
    return this.#spaces.createSpace(input);
  }

  joinSpace(inviteCode: string): Promise<boolean> {
    return this.#spaces.joinSpace(inviteCode);
  }

  // ---- settings changes ----

  updateGeneral(name: string, description: string): Promise<boolean> {
    return this.#changes.updateGeneral(name, description);
  }
  createInvite(expiresInDays: number, maxUses: number): Promise<boolean> {
    return this.#changes.createInvite(expiresInDays, maxUses);
  }
  revokeInvite(inviteId: string): Promise<boolean> {
    return this.#changes.revokeInvite(inviteId);
  }
  createRoom(name: string): Promise<boolean> {
    return this.#changes.createRoom(name);
  }
  deleteRoom(roomId: string): Promise<boolean> {
    return this.#changes.deleteRoom(roomId);
  }
  addNode(input: VurmaNodeInput): Promise<boolean> {
    return this.#changes.addNode(input);
  }
  moveNode(tierId: string, delta: number): Promise<boolean> {
    return this.#changes.moveNode(tierId, delta);
  }
  removeNode(tierId: string): Promise<boolean> {
    return this.#changes.removeNode(tierId);
  }

  // ---- voice hand-over ----

  async joinVoice(): Promise<boolean> {
    const { activeSpaceId: spaceId, activeRoomId: roomId } = this.snapshot;
    if (!spaceId || !roomId) return false;
    const session = this.#session.value;
    this.#patch({ roomMode: 'voice' });
    const joined = await this.#engine.join(spaceId, roomId);
    const s = this.snapshot;
    if (!joined && this.#session.isCurrent(session) && s.activeSpaceId === spaceId && s.activeRoomId === roomId) this.#patch({ roomMode: 'text' });
    return joined;
  }

  async leaveVoice(): Promise<void> {
    const { activeSpaceId: spaceId, activeRoomId: roomId } = this.snapshot;
    const session = this.#session.value;
    this.#patch({ roomMode: 'text' });
    await this.#engine.leave();
    const s = this.snapshot;
    if (spaceId && roomId && this.#session.isCurrent(session) && s.activeSpaceId === spaceId && s.activeRoomId === roomId) {
      this.#engine.preview(spaceId, roomId);
    }
  }

  /**
   * The window is closing (or the user signing out): a call in progress is left as the Leave
   * button leaves it, so the others see it end now. Resolves once the host took the leave or after
   * `LEAVE_ON_CLOSE_MS`; never rejects.
   */
  async leaveBeforeClose(): Promise<void> {
    const { phase } = this.#engine.snapshot;
    if (phase !== 'connected' && phase !== 'joining') return;
    this.#patch({ roomMode: 'text' });
    let timer: ReturnType<typeof setTimeout> | undefined;
    const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, LEAVE_ON_CLOSE_MS)));
    await Promise.race([this.#engine.leave().catch(() => undefined), bound]);
    clearTimeout(timer);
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
    return this.#chat.isCurrent(generation, spaceId, roomId);
  }
  openChat(spaceId: string | null = this.snapshot.activeSpaceId, roomId: string | null = this.snapshot.activeRoomId): Promise<void> {
    return this.#chat.open(spaceId, roomId);
  }
  loadOlderMessages(): Promise<void> {
    return this.#chat.loadOlder();
  }
  sendMessage(text: string): Promise<boolean> {
    return this.#chat.send(text);
  }
  deleteMessage(messageId: string): Promise<boolean> {
    return this.#chat.delete(messageId);
  }
  refreshLatestMessages(): Promise<void> {
    return this.#chat.refreshLatest();
  }
  schedulePolling(): void {
    this.#chat.schedulePolling();
  }
  stopPolling(): void {
    this.#chat.stopPolling();
  }
}
