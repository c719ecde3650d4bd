// The node records as the account service lists them; the backend passes them through unchanged,
// so every member is read as it is given.
import type { NodeQuickTest } from '../shell/dataPlane/quickTest';
import type { StorageSpace } from '../shell/dataPlane/hostStorage';

export type { NodeQuickTest } from '../shell/dataPlane/quickTest';
export type { HostUsage, StorageClearResult, StorageItem, StorageKind, StorageSpace } from '../shell/dataPlane/hostStorage';
export type { NodeAccess, NodeRoute } from '../shell/dataPlane/routes';
export type { MoveProgress } from '../shell/dataPlane/contentMove';

export interface SpaceUsage {
  quotaBytes: number;
  usedBytes: number;
}

export interface NodeSpaces {
  private: SpaceUsage;
  public: SpaceUsage;
}

export interface NodePolicy {
  allowDownloads: boolean;
  allowUploads: boolean;
  chargingOnly: boolean;
  ownerOnly: boolean;
  wifiOnly: boolean;
}

/** The four switches the user may change; `ownerOnly` belongs to the account service. */
export type NodePolicyInput = Omit<NodePolicy, 'ownerOnly'>;

export interface NodeSpacesInput {
  privateQuotaBytes: number;
  publicQuotaBytes: number;
}

export interface NodeMetrics {
  appVersion: string | null;
  androidSdk: number | null;
  batteryPercent: number | null;
  charging: boolean | null;
  memoryAvailableBytes: number | null;
  memoryTotalBytes: number | null;
  storageAvailableBytes: number | null;
  networkType: string | null;
  networkMetered: boolean | null;
  networkDownBps: number | null;
  networkUpBps: number | null;
  coordinatorLatencyMs: number | null;
  diskReadBps: number | null;
  diskWriteBps: number | null;
}

export interface NodeDiagnostics {
  completedAt: number;
  requestedAt: number;
  running: boolean;
}

export interface NodeSummary {
  id: string;
  deviceName: string;
  online: boolean;
  lastSeenAt: number;
  createdAt: number;
  protocol: string;
  localAddresses: string[];
  port: number | null;
  observedAddress: string | null;
  quotaBytes: number;
  usedBytes: number;
  spaces: NodeSpaces;
  policy: NodePolicy;
  metrics: Partial<NodeMetrics>;
  diagnostics?: NodeDiagnostics;
  [member: string]: unknown;
}

export interface PublicNodeCandidate {
  nodeId: string;
  availableBytes: number;
  [member: string]: unknown;
}

export interface PublicStorage {
  limitBytes: number;
  usedBytes: number;
  reservedBytes: number;
  nodeCandidates: PublicNodeCandidate[];
  [member: string]: unknown;
}

export interface PublicReservation {
  reservationId: string;
  expiresAt?: number;
  [member: string]: unknown;
}

export interface PirnBootstrap {
  nodes: NodeSummary[];
  nodeIds: string[];
  publicStorage: PublicStorage;
  [member: string]: unknown;
}

export type QuickTestField = 'battery' | 'memory' | 'connection' | 'latency' | 'download' | 'upload' | 'read' | 'write';
export const QUICK_TEST_FIELDS: readonly QuickTestField[] = ['battery', 'memory', 'connection', 'latency', 'download', 'upload', 'read', 'write'];

export type { StorageSpace as Space };
export type QuickTestRecord = NodeQuickTest;
