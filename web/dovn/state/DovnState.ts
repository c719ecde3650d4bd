// The Dovn section's state: the node list with usage, the phase of loading, the one node operation
// that runs, the progress of a quick test and the last error. Generation counters drop the answers
// that a newer refresh, leaving the section or a sign-out overtook.
import { State } from '../../shell/state/State';
import { Generation } from '../../shell/state/Generation';
import { errorMessage } from '../../shell/state/errorMessage';
import { trimWhiteSpace } from '../../shell/text';
import { mapWithConcurrency } from '../../shell/dataPlane/concurrency';
import type { QuickTestProgress } from '../../shell/dataPlane/quickTest';
import { DOVN_FALLBACK, type DovnGateway } from '../gateways/DovnGateway';
import { fitsInto } from '../rules/moveRules';
import { keepAllocation } from '../rules/nodeRules';
import { supportsContentMove } from '../rules/versions';
import { QUICK_TEST_FIELDS, type HostUsage, type MoveProgress, type NodePolicyInput, type NodeSummary, type QuickTestField } from '../types';
import type { DovnRegistry } from './DovnRegistry';
import { policyIs, removedFromList, renamedTo, spacesAre } from './readBack';
import { WriteSettlement, type Settle } from './WriteSettlement';

export const AUTO_REFRESH_MS = 60_000;
export const LIST_FRESH_MS = 15_000;
export const USAGE_FRESH_MS = 15_000;
export const REFRESH_DEADLINE_MS = 9_000;
export const LIST_TIMEOUT_MS = 5_000;
export const USAGE_TIMEOUT_MS = 3_500;
export const USAGE_READS_AT_ONCE = 4;

export const LIST_TIMED_OUT = 'Dovn list refresh timed out.';
export const USAGE_TIMED_OUT = 'Dovn usage refresh timed out.';
export const EMPTY_NAME = 'Dovn name cannot be empty.';
export const MOVE_MISSING = 'Choose two existing Dovn hosts.';
export const MOVE_VERSION = 'Install Dovn 0.2.6 or newer on both devices before moving content.';
export const MOVE_OFFLINE = 'Keep both Dovns online while moving their content.';
export const MOVE_POLICY = 'The source must allow downloads and the destination must allow uploads.';
export const MOVE_SPACE = 'The destination Dovn does not have enough space in both storage areas.';

export type OperationType = 'delete' | 'rename' | 'clear' | 'clear-private' | 'move' | 'test' | 'policy' | 'spaces';
export type FieldState = 'loading' | 'ready' | 'error';

export interface DovnOperation {
  readonly nodeId: string;
  readonly type: OperationType;
  readonly targetNodeId?: string;
  readonly progress?: MoveProgress;
}

export interface TelemetryTest {
  readonly nodeId: string;
  readonly fields: Readonly<Record<QuickTestField, FieldState>>;
}

export interface DovnSnapshot {
  readonly phase: 'idle' | 'loading' | 'ready';
  readonly nodes: readonly NodeSummary[];
  readonly operation: DovnOperation | null;
  readonly telemetryTest: TelemetryTest | null;
  readonly error: string | null;
}

export interface DovnStateOptions {
  now?: () => number;
  /** The page whose visibility gates the automatic refresh; none outside a browser. */
  document?: Document | null;
}

const fieldsOf = (state: FieldState) =>
  Object.fromEntries(QUICK_TEST_FIELDS.map((field) => [field, state])) as Record<QuickTestField, FieldState>;

/** The call, or `text` when `ms` passes first; the timer ends with the call. */
function within<T>(call: Promise<T>, ms: number, text: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(text)), Math.max(1, ms));
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

const withUsage = (node: NodeSummary, usage: HostUsage): NodeSummary => ({ ...node, spaces: usage.spaces, usedBytes: usage.usedBytes });

export class DovnState extends State<DovnSnapshot> {
  readonly #gateway: DovnGateway;
  readonly #registry: DovnRegistry;
  readonly #settlement: WriteSettlement;
  readonly #now: () => number;
  readonly #document: Document | null;
  readonly #refreshes = new Generation();
  readonly #session = new Generation();
  #inFlight: Promise<void> | null = null;
  #listedAt = 0;
  #usageAt = new Map<string, number>();
  #usageReads = new Map<string, Promise<HostUsage>>();
  #timer: ReturnType<typeof setInterval> | null = null;
  #unsubscribe: (() => void) | null = null;
  #operationTicket = 0;

  constructor(gateway: DovnGateway, registry: DovnRegistry, options: DovnStateOptions = {}) {
    super({ phase: 'idle', nodes: [...registry.nodes], operation: null, telemetryTest: null, error: null });
    this.#gateway = gateway;
    this.#registry = registry;
    this.#settlement = new WriteSettlement({
      listNodes: () => gateway.listNodes(),
      readUsage: (nodeId) => this.#readUsage(nodeId, USAGE_TIMEOUT_MS),
      forget: (nodeId) => registry.remove(nodeId),
    });
    this.#now = options.now ?? (() => Date.now());
    this.#document = options.document !== undefined ? options.document : typeof document === 'undefined' ? null : document;
  }

  get registry(): DovnRegistry {
    return this.#registry;
  }

  #visible(): boolean {
    return !this.#document || this.#document.visibilityState !== 'hidden';
  }

  readonly #onVisibility = () => {
    if (this.#visible()) void this.refresh(true);
  };

  enter(): void {
    this.#unsubscribe = this.#registry.subscribe((nodes) => this.update((s) => ({ ...s, nodes: [...nodes] })));
    void this.refresh(false, false);
    this.#timer = setInterval(() => {
      if (this.#visible()) void this.refresh(true);
    }, AUTO_REFRESH_MS);
    this.#document?.addEventListener('visibilitychange', this.#onVisibility);
  }

  exit(): void {
    this.#refreshes.invalidate();
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
    this.#inFlight = null;
    this.#usageReads.clear();
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    this.#document?.removeEventListener('visibilitychange', this.#onVisibility);
  }

  /** Sign-out: nothing of this user stays, and nothing still on its way lands. */
  reset(): void {
    this.#refreshes.invalidate();
    this.#session.invalidate();
    this.#inFlight = null;
    this.#listedAt = 0;
    this.#usageAt.clear();
    this.#usageReads.clear();
    this.#registry.reset();
    this.publish({ phase: 'idle', nodes: [], operation: null, telemetryTest: null, error: null });
  }

  refresh(background = false, forceUsage = true): Promise<void> {
    if (this.#inFlight) return this.#inFlight;
    const s = this.snapshot;
    if (!background && !forceUsage && s.phase === 'ready' && this.#now() - this.#listedAt < LIST_FRESH_MS) return Promise.resolve();
    const ticket = this.#refreshes.next();
    const run: Promise<void> = this.#refresh(ticket, background, forceUsage).finally(() => {
      if (this.#inFlight === run) this.#inFlight = null;
    });
    this.#inFlight = run;
    return run;
  }

  async #refresh(ticket: number, background: boolean, forceUsage: boolean): Promise<void> {
    if (!background) this.update((s) => ({ ...s, phase: 'loading', error: null }));
    const deadline = this.#now() + REFRESH_DEADLINE_MS;
    let nodes: NodeSummary[];
    try {
      nodes = await within(this.#gateway.listNodes(), Math.min(LIST_TIMEOUT_MS, deadline - this.#now()), LIST_TIMED_OUT);
    } catch (error) {
      if (this.#refreshes.isCurrent(ticket)) this.update((s) => ({ ...s, phase: 'ready', error: errorMessage(error, DOVN_FALLBACK) }));
      return;
    }
    if (!this.#refreshes.isCurrent(ticket)) return;
    this.#listedAt = this.#now();
    if (!background) {
      nodes = await mapWithConcurrency(Array.isArray(nodes) ? nodes : [], USAGE_READS_AT_ONCE, (node) => this.#withFreshUsage(node, forceUsage, deadline));
    }
    if (!this.#refreshes.isCurrent(ticket)) return;
    this.#registry.replace(Array.isArray(nodes) ? nodes : []);
    this.update((s) => ({ ...s, phase: 'ready', error: null, nodes: [...this.#registry.nodes] }));
  }

  async #withFreshUsage(node: NodeSummary, force: boolean, deadline: number): Promise<NodeSummary> {
    const loadedAt = this.#usageAt.get(node.id);
    if (!force && loadedAt !== undefined && this.#now() - loadedAt < USAGE_FRESH_MS) return node;
    try {
      const usage = await this.#readUsage(node.id, Math.max(1, Math.min(USAGE_TIMEOUT_MS, deadline - this.#now())));
      this.#usageAt.set(node.id, this.#now());
      return withUsage(node, usage);
    } catch {
      return node;
    }
  }

  /** At most one read per node; a wait that times out leaves the read to serve a later wait. */
  #readUsage(nodeId: string, timeoutMs: number): Promise<HostUsage> {
    let read = this.#usageReads.get(nodeId);
    if (!read) {
      const started: Promise<HostUsage> = Promise.resolve()
        .then(() => this.#gateway.refreshUsage(nodeId))
        .finally(() => {
          if (this.#usageReads.get(nodeId) === started) this.#usageReads.delete(nodeId);
        });
      started.catch(() => {});
      this.#usageReads.set(nodeId, started);
      read = started;
    }
    return within(read, timeoutMs, USAGE_TIMED_OUT);
  }

  async refreshNodeUsage(nodeId: string): Promise<void> {
    const session = this.#session.value;
    try {
      const usage = await this.#readUsage(nodeId, USAGE_TIMEOUT_MS);
      if (!this.#session.isCurrent(session)) return;
      this.#usageAt.set(nodeId, this.#now());
      this.#registry.update(nodeId, (node) => withUsage(node, usage));
    } catch {
      // The listed values stay.
    }
  }

  // ---- node operations: one at a time -------------------------------------------------------

  /** Starts an operation; null when another one runs. */
  #begin(operation: DovnOperation, extra: Partial<DovnSnapshot> = {}): { session: number; ticket: number } | null {
    if (this.snapshot.operation) return null;
    const session = this.#session.value;
    this.#operationTicket += 1;
    this.update((s) => ({ ...s, ...extra, operation, error: null }));
    return { session, ticket: this.#operationTicket };
  }

  #fail(session: number, error: unknown): false {
    if (this.#session.isCurrent(session)) this.update((s) => ({ ...s, operation: null, error: errorMessage(error, DOVN_FALLBACK) }));
    return false;
  }

  #finish(patch: Partial<DovnSnapshot> = {}): true {
    this.update((s) => ({ ...s, nodes: [...this.#registry.nodes], ...patch, operation: null, error: null }));
    return true;
  }

  /**
   * Runs one node operation. When its call fails, `settle` may read the change back: what it
   * answers (anything but undefined) is taken as the call's result, so a change that was made
   * while its answer was lost is shown as made and not sent again.
   */
  async #run(
    operation: DovnOperation,
    call: () => Promise<unknown>,
    onSuccess: (result: never) => true | Promise<true>,
    settle?: Settle,
  ): Promise<boolean> {
    const started = this.#begin(operation);
    if (!started) return false;
    let result: unknown;
    try {
      result = await call();
    } catch (error) {
      result = settle && (await settle(error));
      if (result === undefined) return this.#fail(started.session, error);
    }
    if (!this.#session.isCurrent(started.session)) return false;
    return onSuccess(result as never);
  }

  deleteNode(nodeId: string): Promise<boolean> {
    return this.#run({ nodeId, type: 'delete' }, () => this.#gateway.deleteNode(nodeId), () => {
      this.#registry.remove(nodeId);
      return this.#finish();
    }, this.#settlement.byList(nodeId, removedFromList));
  }

  async renameNode(nodeId: string, name: string): Promise<boolean> {
    const trimmed = trimWhiteSpace(name);
    if (trimmed === '') {
      if (!this.snapshot.operation) this.update((s) => ({ ...s, error: EMPTY_NAME }));
      return false;
    }
    return this.#run({ nodeId, type: 'rename' }, () => this.#gateway.renameNode(nodeId, trimmed), (deviceName: string) => {
      this.#registry.update(nodeId, (node) => ({ ...node, deviceName }));
      return this.#finish();
    }, this.#settlement.byList(nodeId, renamedTo(trimmed)));
  }

  clearStorage(nodeId: string): Promise<boolean> {
    return this.#run({ nodeId, type: 'clear' }, () => this.#gateway.clearStorage(nodeId), () => {
      this.#registry.update(nodeId, (node) => ({
        ...node,
        usedBytes: 0,
        spaces: { private: { ...node.spaces.private, usedBytes: 0 }, public: { ...node.spaces.public, usedBytes: 0 } },
      }));
      return this.#finish();
    }, this.#settlement.byUsage(nodeId, (usage) => usage.usedBytes === 0));
  }

  clearPrivateStorage(nodeId: string): Promise<boolean> {
    return this.#run({ nodeId, type: 'clear-private' }, () => this.#gateway.clearPrivateStorage(nodeId), () => {
      this.#registry.update(nodeId, (node) => ({
        ...node,
        usedBytes: node.spaces.public.usedBytes,
        spaces: { ...node.spaces, private: { ...node.spaces.private, usedBytes: 0 } },
      }));
      return this.#finish();
    }, this.#settlement.byUsage(nodeId, (usage) => usage.spaces.private.usedBytes === 0));
  }

  /** The first failing pre-check's sentence; null when the pair may move. */
  #moveRefusal(source: NodeSummary | undefined, target: NodeSummary | undefined): string | null {
    if (!source || !target) return MOVE_MISSING;
    if (!supportsContentMove(source.metrics?.appVersion) || !supportsContentMove(target.metrics?.appVersion)) return MOVE_VERSION;
    if (!source.online || !target.online) return MOVE_OFFLINE;
    if (!source.policy.allowDownloads || !target.policy.allowUploads) return MOVE_POLICY;
    if (!fitsInto(source, target)) return MOVE_SPACE;
    return null;
  }

  async moveStorage(sourceNodeId: string, targetNodeId: string): Promise<boolean> {
    if (this.snapshot.operation || sourceNodeId === targetNodeId) return false;
    const find = (id: string) => this.snapshot.nodes.find((node) => node.id === id);
    const refusal = this.#moveRefusal(find(sourceNodeId), find(targetNodeId));
    if (refusal) {
      this.update((s) => ({ ...s, error: refusal }));
      return false;
    }
    const operation: DovnOperation = { nodeId: sourceNodeId, type: 'move', targetNodeId };
    const started = this.#begin(operation);
    if (!started) return false;
    const onProgress = (progress: MoveProgress) => {
      const running = this.snapshot.operation;
      if (!this.#session.isCurrent(started.session) || started.ticket !== this.#operationTicket || running?.type !== 'move') return;
      this.update((s) => ({ ...s, operation: { ...operation, progress } }));
    };
    try {
      await this.#gateway.moveStorage(sourceNodeId, targetNodeId, onProgress);
    } catch (error) {
      // A failed move may still have changed what either node holds (copies kept, removals made,
      // or another tab's move of the same node), so both are read again before the failure shows.
      await Promise.all([this.refreshNodeUsage(sourceNodeId), this.refreshNodeUsage(targetNodeId)]);
      return this.#fail(started.session, error);
    }
    if (!this.#session.isCurrent(started.session)) return false;
    await Promise.all([this.refreshNodeUsage(sourceNodeId), this.refreshNodeUsage(targetNodeId)]);
    if (!this.#session.isCurrent(started.session)) return false;
    return this.#finish();
  }

  async requestQuickTest(nodeId: string): Promise<boolean> {
    const started = this.#begin({ nodeId, type: 'test' }, { telemetryTest: { nodeId, fields: fieldsOf('loading') } });
    if (!started) return false;
    const ours = () => this.snapshot.telemetryTest?.nodeId === nodeId && started.ticket === this.#operationTicket;
    const mark = (fields: readonly string[], state: FieldState) => {
      const test = this.snapshot.telemetryTest!;
      const next = { ...test.fields };
      for (const field of fields) if ((QUICK_TEST_FIELDS as readonly string[]).includes(field)) next[field as QuickTestField] = state;
      return { nodeId, fields: next };
    };
    const onProgress = (report: QuickTestProgress) => {
      if (!this.#session.isCurrent(started.session)) return;
      if ('metrics' in report) this.#registry.update(nodeId, (node) => ({ ...node, metrics: { ...node.metrics, ...report.metrics } }));
      if (!ours()) return;
      const telemetryTest = mark(report.fields, 'error' in report ? 'error' : 'ready');
      this.update((s) => ({ ...s, nodes: [...this.#registry.nodes], telemetryTest }));
    };
    let stored;
    try {
      stored = await this.#gateway.requestQuickTest(nodeId, onProgress);
    } catch (error) {
      if (!this.#session.isCurrent(started.session)) return false;
      if (ours()) {
        const fields = { ...this.snapshot.telemetryTest!.fields };
        for (const field of QUICK_TEST_FIELDS) if (fields[field] === 'loading' || fields[field] === undefined) fields[field] = 'error';
        this.update((s) => ({ ...s, telemetryTest: { nodeId, fields } }));
      }
      return this.#fail(started.session, error);
    }
    if (!this.#session.isCurrent(started.session)) return false;
    const { completedAt, ...metrics } = stored;
    this.#registry.update(nodeId, (node) => ({
      ...node,
      metrics: { ...node.metrics, ...metrics },
      diagnostics: { completedAt, requestedAt: completedAt, running: false },
    }));
    return this.#finish(ours() ? { telemetryTest: { nodeId, fields: fieldsOf('ready') } } : {});
  }

  updatePolicy(nodeId: string, policy: NodePolicyInput): Promise<boolean> {
    const input: NodePolicyInput = {
      allowDownloads: policy.allowDownloads,
      allowUploads: policy.allowUploads,
      chargingOnly: policy.chargingOnly,
      wifiOnly: policy.wifiOnly,
    };
    const shown = this.snapshot.nodes.find((node) => node.id === nodeId)?.policy;
    let sent = input;
    const send = async () => {
      sent = await this.#settlement.withCurrentSwitches(nodeId, input, shown);
      return this.#gateway.updatePolicy(nodeId, sent);
    };
    return this.#run({ nodeId, type: 'policy' }, send, (saved: NodeSummary['policy']) => {
      // Into the registry, so the next registry change does not show the old switches again.
      this.#registry.update(nodeId, (node) => ({ ...node, policy: saved }));
      return this.#finish();
    }, (error) => this.#settlement.byList(nodeId, policyIs(sent))(error));
  }

  updateSpaces(nodeId: string, publicBytes: number): Promise<boolean> {
    const node = this.snapshot.nodes.find((candidate) => candidate.id === nodeId);
    if (!node) return Promise.resolve(false);
    // The backend reads both quotas as unsigned whole numbers that add up to the node's limit.
    const publicQuotaBytes = keepAllocation(publicBytes, node.quotaBytes);
    const spaces = { privateQuotaBytes: Math.max(0, Math.floor(node.quotaBytes) - publicQuotaBytes), publicQuotaBytes };
    return this.#run({ nodeId, type: 'spaces' }, () => this.#gateway.updateSpaces(nodeId, spaces), (saved: NodeSummary['spaces']) => {
      this.#registry.update(nodeId, (current) => ({ ...current, spaces: saved }));
      return this.#finish();
    }, this.#settlement.byList(nodeId, spacesAre(spaces)));
  }
}
