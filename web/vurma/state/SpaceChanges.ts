// The owner's changes to the open space: its name and description, invites, rooms and storage
// tiers. One change runs at a time; its answer is laid over the detail only while the session
// (which only sign-out advances) is the one it started in and that space is still shown.
import type { Generation } from '../../shell/state';
import type { VurmaGateway, VurmaNodeInput, VurmaSpaceDetail } from '../types';
import type { ChatWindow } from './ChatWindow';
import { replaceSpace, type SpaceList } from './SpaceList';
import { fail, patch, type VurmaOperation, type VurmaSnapshot, type VurmaStore } from './vurmaSnapshot';

export const MAX_INVITE_USES = 1_000;

/** A whole number of uses from 0 to 1000: the command takes nothing else. */
export function normaliseMaxUses(value: unknown): number {
  const number = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(number)) return 0;
  return Math.min(MAX_INVITE_USES, Math.max(0, Math.round(number)));
}

type Work = (spaceId: string, current: () => boolean) => Promise<void>;

export class SpaceChanges {
  readonly #store: VurmaStore;
  readonly #gateway: VurmaGateway;
  readonly #session: Generation;
  readonly #spaces: Pick<SpaceList, 'loadSpace' | 'refresh'>;
  readonly #chat: Pick<ChatWindow, 'open'>;

  constructor(store: VurmaStore, gateway: VurmaGateway, session: Generation, spaces: Pick<SpaceList, 'loadSpace' | 'refresh'>, chat: Pick<ChatWindow, 'open'>) {
    this.#store = store;
    this.#gateway = gateway;
    this.#session = session;
    this.#spaces = spaces;
    this.#chat = chat;
  }

  /** The open detail, unless a change runs: every change is refused while another one runs. */
  #target(): VurmaSpaceDetail | null {
    const s = this.#store.snapshot;
    return s.detail && !s.operation ? s.detail : null;
  }

  /** Runs `work` on the open space as `operation`, or refuses at once when there is no target. */
  #change(operation: VurmaOperation, work: Work, detail = this.#target()): Promise<boolean> {
    if (!detail) return Promise.resolve(false);
    const id = detail.id;
    return this.#run(operation, (current) => work(id, current));
  }

  async #run(operation: VurmaOperation, work: (current: () => boolean) => Promise<void>): Promise<boolean> {
    const session = this.#session.value;
    const current = () => this.#session.isCurrent(session);
    patch(this.#store, { error: null, operation });
    try {
      await work(current);
      if (current()) patch(this.#store, { error: null, operation: null });
      return true;
    } catch (error) {
      if (current()) patch(this.#store, { error: fail(error), operation: null });
      return false;
    }
  }

  /** Lays a change over the detail, but only while that space is still the one shown. */
  #changeDetail(spaceId: string, change: (detail: VurmaSpaceDetail, s: VurmaSnapshot) => Partial<VurmaSnapshot>): void {
    this.#store.update((s) => (s.detail && s.detail.id === spaceId ? { ...s, ...change(s.detail, s) } : s));
  }

  updateGeneral(name: string, description: string): Promise<boolean> {
    return this.#change('save-general', async (id, current) => {
      const { space } = await this.#gateway.updateSpace(id, { description, name });
      if (!current()) return;
      this.#store.update((s) => ({ ...s, spaces: replaceSpace(s.spaces, space) }));
      this.#changeDetail(id, (d) => ({ detail: { ...d, ...space } as VurmaSpaceDetail }));
    });
  }

  createInvite(expiresInDays: number, maxUses: number): Promise<boolean> {
    const input = { expiresInDays, maxUses: normaliseMaxUses(maxUses) };
    return this.#change('create-invite', async (id, current) => {
      const { invite } = await this.#gateway.createInvite(id, input);
      if (current()) this.#changeDetail(id, (d) => ({ detail: { ...d, invites: [invite, ...d.invites] } }));
    });
  }

  revokeInvite(inviteId: string): Promise<boolean> {
    return this.#change('revoke-invite', async (id, current) => {
      await this.#gateway.revokeInvite(id, inviteId);
      if (current()) this.#changeDetail(id, (d) => ({ detail: { ...d, invites: d.invites.filter((invite) => invite.id !== inviteId) } }));
    });
  }

  createRoom(name: string): Promise<boolean> {
    return this.#change('create-room', async (id, current) => {
      const { room } = await this.#gateway.createRoom(id, name);
      if (!current()) return;
      this.#changeDetail(id, (d, s) => ({ detail: { ...d, rooms: [...d.rooms, room] }, activeRoomId: s.activeRoomId ?? room.id }));
    });
  }

  deleteRoom(roomId: string): Promise<boolean> {
    return this.#change('delete-room', async (id, current) => {
      await this.#gateway.deleteRoom(id, roomId);
      if (!current()) return;
      let shown = false;
      this.#changeDetail(id, (d, s) => {
        shown = true;
        const rooms = d.rooms.filter((room) => room.id !== roomId);
        const activeRoomId = s.activeRoomId === roomId ? (rooms[0]?.id ?? null) : s.activeRoomId;
        return { detail: { ...d, rooms }, activeRoomId };
      });
      if (shown && this.#store.snapshot.activeRoomId && this.#store.entered) void this.#chat.open();
    });
  }

  addNode(input: VurmaNodeInput): Promise<boolean> {
    return this.#change('add-node', async (id, current) => {
      const { node } = await this.#gateway.addNode(id, input);
      if (!current()) return;
      if (input.storage === 'public') this.#store.update((s) => ({ ...s, publicOption: { ...s.publicOption, alreadyCreated: true, available: false } }));
      this.#changeDetail(id, (d) => ({ detail: { ...d, nodes: [...d.nodes, node] } }));
    });
  }

  moveNode(tierId: string, delta: number): Promise<boolean> {
    const detail = this.#target();
    if (!detail) return Promise.resolve(false);
    const ids = detail.nodes.map((tier) => tier.id);
    const from = ids.indexOf(tierId);
    const to = from + delta;
    if (from < 0 || to < 0 || to >= ids.length) return Promise.resolve(false);
    [ids[from], ids[to]] = [ids[to], ids[from]];
    return this.#change(
      'reorder-nodes',
      async (id, current) => {
        const { nodes } = await this.#gateway.reorderNodes(id, ids);
        if (current()) this.#changeDetail(id, (d) => ({ detail: { ...d, nodes } }));
      },
      detail,
    );
  }

  async removeNode(tierId: string): Promise<boolean> {
    const detail = this.#target();
    const tier = detail?.nodes.find((entry) => entry.id === tierId);
    if (!detail || !tier) return false;
    const session = this.#session.value;
    const done = await this.#change(
      'remove-node',
      async (id, current) => {
        await this.#gateway.removeNode(id, tierId);
        if (current()) await this.#spaces.loadSpace(id);
      },
      detail,
    );
    // The free public tier is offered again only by a new bootstrap.
    if (done && this.#session.isCurrent(session) && tier.kind === 'public') await this.#spaces.refresh();
    return done;
  }
}
