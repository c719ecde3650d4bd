import { fetchJson, pathSegment } from '../gateways';
import { DovnAccessCache, type AccessProvider } from './accessCache';
import { environmentOf, type DataPlaneEnvironment } from './environment';
import type { NodeAccess } from './routes';

export const BROWSER_ACCESS_TIMEOUT_MS = 5_000;

export interface AccessProviderOptions extends Partial<DataPlaneEnvironment> {
  cache?: DovnAccessCache;
  /** Origin of the account service in the browser form; empty for the page's own. */
  serviceOrigin?: string;
}

/** The access provider of the data plane, on one access cache: `dovn_access`, or the service route. */
export function createAccessProvider(
  options: AccessProviderOptions = {},
): AccessProvider & { cache: DovnAccessCache } {
  const env = environmentOf(options);
  const cache = options.cache ?? new DovnAccessCache();
  const load = (nodeId: string): Promise<NodeAccess> =>
    env.inShell
      ? env.invoke<NodeAccess>('dovn_access', { nodeId })
      : fetchJson<NodeAccess>(
          `${options.serviceOrigin ?? ''}/api/nodes/${pathSegment(nodeId)}/access`,
          { method: 'POST' },
          'Dovn access could not be loaded.',
          BROWSER_ACCESS_TIMEOUT_MS,
        );
  return {
    cache,
    accessNode: (nodeId, opts) => cache.get(nodeId, () => load(nodeId), opts?.forceRefresh === true),
  };
}
