import type { AccessProvider } from '../../shell/dataPlane/accessCache';
import type { MorvNodeSummary, MorvPublicStorage } from '../types';

/**
 * What Morv uses of the storage-node gateway: node access, the node list and the public pool.
 * The storage-node section's own gateway has this shape; Morv takes it as a parameter.
 */
export interface MorvDovnGateway extends AccessProvider {
  listNodes(): Promise<MorvNodeSummary[]>;
  publicStorage(): Promise<MorvPublicStorage>;
  pirnBootstrap?(): Promise<{ nodes: MorvNodeSummary[]; publicStorage: MorvPublicStorage; [member: string]: unknown }>;
  reservePublicStorage(nodeId: string, bytes: number): Promise<{ reservationId: string; [member: string]: unknown }>;
  commitPublicStorage(reservationId: string, postId: string): Promise<unknown>;
  cancelPublicStorage(reservationId: string): Promise<unknown>;
  releasePublicPost(nodeId: string, postId: string): Promise<unknown>;
}
