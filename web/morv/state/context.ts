// What every part of the Morv state shares: the signed-in owner, the snapshot and its patch, the
// generation of the current user's session, and the messages deleted here.
import { Generation } from '../../shell/state/Generation';
import { errorMessage } from '../../shell/state/errorMessage';
import type { MorvClock } from '../clock';
import type { MorvGateway } from '../gateways/MorvGateway';
import type { MorvLocalStore } from '../store/records';
import type { MorvTransport } from '../transport/MorvTransport';
import type { MorvUser } from '../types';
import { MORV_FALLBACK, type MorvSnapshot } from './snapshot';

/** The state object the parts publish through: looked up at each call, so a wrapped publish is heard. */
export interface MorvSnapshotHost {
  readonly snapshot: MorvSnapshot;
  publish(next: MorvSnapshot): void;
}

export const shownError = (error: unknown) => errorMessage(error, MORV_FALLBACK);

export class MorvContext {
  owner: string | null = null;
  entered = false;
  /**
   * Whether the Morv page is on screen. A state built for the app starts false and the page says
   * when it is shown; one built without a page (tests, the browser harness) counts as shown.
   */
  pageShown = true;
  /** A new ticket at every reset: work begun for an earlier session publishes nothing. */
  readonly lifecycle = new Generation();
  /** Messages deleted here: a late copy from the service is neither stored nor shown again. */
  readonly removed = new Set<string>();

  constructor(
    readonly host: MorvSnapshotHost,
    readonly api: MorvGateway,
    readonly transport: MorvTransport,
    readonly local: MorvLocalStore,
    readonly clock: MorvClock,
  ) {}

  get snapshot(): MorvSnapshot {
    return this.host.snapshot;
  }

  patch(part: Partial<MorvSnapshot>): void {
    this.host.publish({ ...this.host.snapshot, ...part });
  }

  /** The open conversation is before the user's eyes: its page shown and the window visible. */
  get seenByUser(): boolean {
    return this.pageShown && (typeof document === 'undefined' || document.visibilityState !== 'hidden');
  }

  isOpen(owner: string, user: MorvUser | { id: string }): boolean {
    return this.owner === owner && this.snapshot.activeUser?.id === user.id;
  }

  peerById(peerId: string): MorvUser | null {
    if (this.snapshot.activeUser?.id === peerId) return this.snapshot.activeUser;
    return this.snapshot.conversations.find((c) => c.user.id === peerId)?.user ?? null;
  }
}
