/** One way to reach a node, as the account service offers it. */
export interface NodeRoute {
  kind: string;
  address: string;
  port: number;
  origin?: string | null;
}

/** The node as the account service lists it; the data plane reads only these members. */
export interface NodeSummaryRef {
  id: string;
  deviceName: string;
  [member: string]: unknown;
}

/** What `dovn_access` answers: the routes and a short-lived ticket for one node. */
export interface NodeAccess {
  node: NodeSummaryRef;
  candidates: NodeRoute[];
  ticket: string;
  /** UNIX seconds. */
  expiresAt: number;
}

const USABLE = new Set(['lan', 'public', 'relay']);

/** The origin a route is reached at, without a trailing "/". */
export function routeOrigin(route: NodeRoute): string {
  if (typeof route.origin === 'string' && route.origin !== '') {
    return route.origin.endsWith('/') ? route.origin.slice(0, -1) : route.origin;
  }
  const host = route.address.includes(':') ? `[${route.address}]` : route.address;
  return `http://${host}:${route.port}`;
}

/**
 * The usable routes, best first. In the shell, a relay beats an IPv6 public address when there is
 * no LAN route: such an address is rarely reachable from the desktop's own network.
 */
export function rankRoutes(access: Pick<NodeAccess, 'candidates'>, inShell: boolean): NodeRoute[] {
  const seen = new Set<string>();
  const kept: NodeRoute[] = [];
  for (const route of Array.isArray(access.candidates) ? access.candidates : []) {
    if (!route || !USABLE.has(route.kind)) continue;
    const key = `${route.address}:${route.port}:${route.origin ?? ''}`;
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(route);
  }
  const preferRelay =
    inShell &&
    !kept.some((r) => r.kind === 'lan') &&
    kept.some((r) => r.kind === 'relay') &&
    kept.some((r) => r.kind === 'public' && String(r.address).includes(':'));
  const rank = (r: NodeRoute) =>
    r.kind === 'lan' ? 3 : r.kind === 'relay' ? (preferRelay ? 2 : 1) : preferRelay ? 1 : 2;
  // Array.prototype.sort is stable, so equal ranks keep the candidates' order.
  return kept.map((r, i) => ({ r, i })).sort((a, b) => rank(b.r) - rank(a.r) || a.i - b.i).map((x) => x.r);
}
