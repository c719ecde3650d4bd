// The one object through which the web user interface manages nodes, reaches them, runs host
// storage operations, uses the public pool and reads the feed's node list. Both forms share the
// data-plane half (`DovnGatewayBase`); they differ only in how they reach the account service.
import { KeyedSingleFlight } from '../../shell/state/SingleFlight';
import { DovnAccessCache, type AccessProvider } from '../../shell/dataPlane/accessCache';
import { moveHostContent } from '../../shell/dataPlane/contentMove';
import { UnsettledError } from '../../shell/dataPlane/errors';
import type { DataPlaneEnvironment } from '../../shell/dataPlane/environment';
import {
  clearHostPrivateStorage,
  clearHostStorage,
  deleteHostItem,
  listHostItemsKept,
  readHostUsage,
} from '../../shell/dataPlane/hostStorage';
import { runQuickTest, type QuickTestProgress } from '../../shell/dataPlane/quickTest';
import type {
  HostUsage,
  MoveProgress,
  NodeAccess,
  NodePolicy,
  NodePolicyInput,
  NodeQuickTest,
  NodeSpaces,
  NodeSpacesInput,
  NodeSummary,
  PirnBootstrap,
  PublicReservation,
  PublicStorage,
  StorageClearResult,
  StorageItem,
  StorageSpace,
} from '../types';
import { decodeAccess, decodeStoredQuickTest, DovnRefusal, MOVE_NOT_CANCELLED, MOVE_NOT_COMPLETED, REMOVAL_REJECTED, requireOk } from './answers';

export const DOVN_FALLBACK = 'Dovn service is unavailable.';
export const MOVE_UNSETTLED = 'The storage move could not be confirmed. Its content is kept on both Dovns; check the destination before you move again.';

export interface DovnGateway extends AccessProvider {
  resetSession(): void;
  listNodes(): Promise<NodeSummary[]>;
  listFeedNodeIds(): Promise<string[]>;
  pirnBootstrap(): Promise<PirnBootstrap>;
  publicStorage(): Promise<PublicStorage>;
  reservePublicStorage(nodeId: string, bytes: number): Promise<PublicReservation>;
  renewPublicStorage(reservationId: string): Promise<PublicReservation>;
  commitPublicStorage(reservationId: string, postId: string): Promise<void>;
  cancelPublicStorage(reservationId: string): Promise<void>;
  releasePublicPost(nodeId: string, postId: string): Promise<void>;
  accessNode(nodeId: string, options?: { forceRefresh?: boolean }): Promise<NodeAccess>;
  clearStorage(nodeId: string): Promise<StorageClearResult>;
  clearPrivateStorage(nodeId: string): Promise<StorageClearResult>;
  moveStorage(sourceNodeId: string, targetNodeId: string, onProgress: (progress: MoveProgress) => void): Promise<{ movedItems: number }>;
  listStorageItems(nodeId: string, space: StorageSpace): Promise<StorageItem[]>;
  deleteStorageItem(nodeId: string, space: StorageSpace, kind: string, storageKey: string): Promise<void>;
  refreshUsage(nodeId: string): Promise<HostUsage>;
  deleteNode(nodeId: string): Promise<void>;
  renameNode(nodeId: string, name: string): Promise<string>;
  requestQuickTest(nodeId: string, onProgress?: (report: QuickTestProgress) => void): Promise<NodeQuickTest>;
  updatePolicy(nodeId: string, policy: NodePolicyInput): Promise<NodePolicy>;
  updateSpaces(nodeId: string, spaces: NodeSpacesInput): Promise<NodeSpaces>;
  shared<T>(key: string, load: () => Promise<T>): Promise<T>;
}

/** What a form asks of the account service; everything else goes to the nodes directly. */
export interface DovnServiceCalls {
  list(): Promise<NodeSummary[]>;
  feedNodeIds(): Promise<string[]>;
  bootstrap(): Promise<PirnBootstrap>;
  publicStorage(): Promise<PublicStorage>;
  reserve(nodeId: string, bytes: number): Promise<PublicReservation>;
  renew(reservationId: string): Promise<PublicReservation>;
  commit(reservationId: string, postId: string): Promise<unknown>;
  cancel(reservationId: string): Promise<unknown>;
  release(nodeId: string, postId: string): Promise<unknown>;
  access(nodeId: string): Promise<NodeAccess>;
  deleteNode(nodeId: string): Promise<unknown>;
  rename(nodeId: string, name: string): Promise<string>;
  completeQuickTest(nodeId: string, result: NodeQuickTest): Promise<NodeQuickTest>;
  policy(nodeId: string, policy: NodePolicyInput): Promise<NodePolicy>;
  spaces(nodeId: string, spaces: NodeSpacesInput): Promise<NodeSpaces>;
  prepareMove(sourceNodeId: string, targetNodeId: string): Promise<{ moveId: string }>;
  completeMove(moveId: string, sourceNodeId: string, targetNodeId: string): Promise<unknown>;
  cancelMove(moveId: string, sourceNodeId: string): Promise<unknown>;
}

export abstract class DovnGatewayBase implements DovnGateway {
  readonly accessCache = new DovnAccessCache();
  readonly #flights = new KeyedSingleFlight<string, unknown>();

  protected constructor(
    protected readonly service: DovnServiceCalls,
    protected readonly env: DataPlaneEnvironment,
    /** Whether an answer must carry `ok` true itself (the service) or may be a settled null (the commands). */
    protected readonly strictOk: boolean = false,
  ) {}

  shared<T>(key: string, load: () => Promise<T>): Promise<T> {
    return this.#flights.run(key, load) as Promise<T>;
  }

  resetSession(): void {
    this.#flights.forget();
    this.accessCache.clear();
  }

  listNodes() {
    return this.shared('nodes', () => this.service.list());
  }
  listFeedNodeIds() {
    return this.shared('pirn-node-ids', () => this.service.feedNodeIds());
  }
  pirnBootstrap() {
    return this.shared('pirn-bootstrap', () => this.service.bootstrap());
  }
  publicStorage() {
    return this.shared('public-storage', () => this.service.publicStorage());
  }
  reservePublicStorage(nodeId: string, bytes: number) {
    return this.service.reserve(nodeId, bytes);
  }
  renewPublicStorage(reservationId: string) {
    return this.service.renew(reservationId);
  }
  async commitPublicStorage(reservationId: string, postId: string) {
    await this.service.commit(reservationId, postId);
  }
  async cancelPublicStorage(reservationId: string) {
    await this.service.cancel(reservationId);
  }
  async releasePublicPost(nodeId: string, postId: string) {
    await this.service.release(nodeId, postId);
  }

  accessNode(nodeId: string, options?: { forceRefresh?: boolean }) {
    return this.accessCache.get(nodeId, async () => decodeAccess(await this.service.access(nodeId), DOVN_FALLBACK), options?.forceRefresh === true);
  }

  async clearStorage(nodeId: string) {
    return clearHostStorage(await this.accessNode(nodeId), this.env);
  }
  async clearPrivateStorage(nodeId: string) {
    return clearHostPrivateStorage(await this.accessNode(nodeId), this.env);
  }
  async listStorageItems(nodeId: string, space: StorageSpace) {
    // The storage browser shows the good rows of a listing that has a broken one.
    return (await listHostItemsKept(await this.accessNode(nodeId), space, this.env)).items;
  }
  async deleteStorageItem(nodeId: string, space: StorageSpace, kind: string, storageKey: string) {
    await deleteHostItem(await this.accessNode(nodeId), space, kind, storageKey, this.env);
  }
  async refreshUsage(nodeId: string) {
    return readHostUsage(await this.accessNode(nodeId), this.env);
  }

  async moveStorage(sourceNodeId: string, targetNodeId: string, onProgress: (progress: MoveProgress) => void) {
    const prepared = await this.service.prepareMove(sourceNodeId, targetNodeId);
    const moveId = prepared?.moveId;
    try {
      if (typeof moveId !== 'string' || moveId === '') throw new Error('Dovn returned an invalid storage move.');
      return await moveHostContent(
        this,
        sourceNodeId,
        targetNodeId,
        moveId,
        onProgress,
        () => this.#completeMove(moveId, sourceNodeId, targetNodeId),
        async () => requireOk(await this.service.cancelMove(moveId, sourceNodeId), MOVE_NOT_CANCELLED, this.strictOk),
        this.env,
      );
    } finally {
      // Both nodes' tickets and routes may have changed with the move, whatever its outcome.
      this.accessCache.invalidate(sourceNodeId);
      this.accessCache.invalidate(targetNodeId);
    }
  }

  /**
   * Completing is idempotent on the service: when its answer is lost it is asked once more with the
   * same move id, so a completion the service made is never rolled back (that would leave the
   * pool's entries on the target while the posts stay on the source).
   */
  async #completeMove(moveId: string, sourceNodeId: string, targetNodeId: string) {
    const complete = async () => requireOk(await this.service.completeMove(moveId, sourceNodeId, targetNodeId), MOVE_NOT_COMPLETED, this.strictOk);
    try {
      await complete();
    } catch (error) {
      if (error instanceof DovnRefusal) throw error;
      try {
        await complete();
      } catch (again) {
        if (again instanceof DovnRefusal) throw again;
        // Asked twice and answered neither time: the service may have completed it.
        throw new UnsettledError(MOVE_UNSETTLED);
      }
    }
  }

  async deleteNode(nodeId: string) {
    requireOk(await this.service.deleteNode(nodeId), REMOVAL_REJECTED, this.strictOk);
    this.accessCache.invalidate(nodeId);
  }
  async renameNode(nodeId: string, name: string) {
    const renamed = await this.service.rename(nodeId, name);
    this.accessCache.invalidate(nodeId);
    return renamed;
  }
  async updatePolicy(nodeId: string, policy: NodePolicyInput) {
    const saved = await this.service.policy(nodeId, policy);
    this.accessCache.invalidate(nodeId);
    return saved;
  }
  async updateSpaces(nodeId: string, spaces: NodeSpacesInput) {
    const saved = await this.service.spaces(nodeId, spaces);
    this.accessCache.invalidate(nodeId);
    return saved;
  }

  async requestQuickTest(nodeId: string, onProgress?: (report: QuickTestProgress) => void) {
    const access = await this.accessNode(nodeId);
    const measured = await runQuickTest(access, onProgress, this.env);
    try {
      return decodeStoredQuickTest(await this.service.completeQuickTest(nodeId, measured), DOVN_FALLBACK);
    } catch (error) {
      // A result whose answer was lost, or came past its time, may have been stored: the node list
      // shows it then, and it is not measured or sent again.
      if (!(error instanceof DovnRefusal) && (await this.#listsQuickTest(nodeId, measured))) return measured;
      throw error;
    }
  }

  /** Whether the node list shows this very test as the node's stored one. */
  async #listsQuickTest(nodeId: string, measured: NodeQuickTest): Promise<boolean> {
    try {
      const node = (await this.listNodes()).find((candidate) => candidate.id === nodeId);
      if (!node || node.diagnostics?.completedAt !== measured.completedAt) return false;
      // Two tests may end within the same second; the measures tell them apart.
      const metrics = (node.metrics ?? {}) as Record<string, unknown>;
      return Object.entries(measured).every(([key, value]) => key === 'completedAt' || !(key in metrics) || metrics[key] === value);
    } catch {
      return false;
    }
  }
}
