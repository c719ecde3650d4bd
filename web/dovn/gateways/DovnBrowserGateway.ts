import { fetchJson, jsonRequest, pathSegment } from '../../shell/gateways/fetch';
import { shellInvoke } from '../../shell/gateways/invoke';
import type { PublicStorage } from '../types';
import { decodeNodeList, savedName, savedPolicy, savedSpaces } from './answers';
import { DOVN_FALLBACK, DovnGatewayBase } from './DovnGateway';

/** The node list, access tickets and content moves: the calls a screen waits on. */
export const DOVN_SHORT_TIMEOUT_MS = 5_000;
/**
 * Every other service call gets the desktop commands' own time-out, so that a request that never
 * answers cannot hold a node operation (and with it every other one) for ever.
 */
export const DOVN_REQUEST_TIMEOUT_MS = 30_000;

const NO_STORE: RequestInit = { cache: 'no-store' };

/** The same account-service paths as the commands, on the page's own origin with its cookie session. */
export class DovnBrowserGateway extends DovnGatewayBase {
  constructor(origin = '') {
    const call = <T>(path: string, init: RequestInit = {}, timeoutMs = DOVN_REQUEST_TIMEOUT_MS) =>
      fetchJson<T>(`${origin}${path}`, init, DOVN_FALLBACK, timeoutMs);
    const node = (id: string) => `/api/nodes/${pathSegment(id)}`;
    const reservation = (id: string) => `/api/pirn/public-storage/reservations/${pathSegment(id)}`;
    super(
      {
        list: async () => decodeNodeList((await call<{ nodes?: unknown } | null>('/api/nodes', NO_STORE, DOVN_SHORT_TIMEOUT_MS))?.nodes, DOVN_FALLBACK),
        feedNodeIds: async () => (await call<{ nodeIds: string[] }>('/api/pirn/nodes', NO_STORE)).nodeIds,
        bootstrap: () => call('/api/pirn/bootstrap', NO_STORE),
        publicStorage: () => call<PublicStorage>('/api/pirn/public-storage', NO_STORE),
        reserve: (nodeId, bytes) => call('/api/pirn/public-storage/reservations', jsonRequest('POST', { bytes, nodeId })),
        renew: (id) => call(reservation(id), jsonRequest('PATCH', { renew: true })),
        commit: (id, postId) => call(reservation(id), jsonRequest('PATCH', { postId })),
        cancel: (id) => call(reservation(id), jsonRequest('DELETE')),
        release: (nodeId, postId) => call(`/api/pirn/public-storage/posts/${pathSegment(nodeId)}/${pathSegment(postId)}`, jsonRequest('DELETE')),
        access: (id) => call(`${node(id)}/access`, jsonRequest('POST'), DOVN_SHORT_TIMEOUT_MS),
        deleteNode: (id) => call(node(id), jsonRequest('DELETE')),
        rename: async (id, name) => savedName((await call<{ deviceName?: unknown } | null>(`${node(id)}/name`, jsonRequest('PATCH', { name })))?.deviceName),
        completeQuickTest: (id, result) => call(`${node(id)}/test`, jsonRequest('PATCH', result)),
        policy: async (id, policy) => savedPolicy((await call<{ policy?: unknown } | null>(node(id), jsonRequest('PATCH', policy)))?.policy, DOVN_FALLBACK),
        spaces: async (id, spaces) => savedSpaces((await call<{ spaces?: unknown } | null>(`${node(id)}/spaces`, jsonRequest('PATCH', spaces)))?.spaces, DOVN_FALLBACK),
        prepareMove: (source, targetNodeId) =>
          call(`${node(source)}/storage-moves`, jsonRequest('POST', { targetNodeId }), DOVN_SHORT_TIMEOUT_MS),
        completeMove: (moveId, source) =>
          call(`${node(source)}/storage-moves/${pathSegment(moveId)}/complete`, jsonRequest('POST'), DOVN_SHORT_TIMEOUT_MS),
        cancelMove: (moveId, source) => call(`${node(source)}/storage-moves/${pathSegment(moveId)}`, jsonRequest('DELETE'), DOVN_SHORT_TIMEOUT_MS),
      },
      { inShell: false, invoke: shellInvoke },
      true,
    );
  }
}
