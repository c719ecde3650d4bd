import { environmentOf, type DataPlaneEnvironment } from './environment';
import { cleanError, parseOrNull } from './errors';
import { readBodyText } from './request';
import { rankRoutes, routeOrigin, type NodeAccess, type NodeRoute } from './routes';

export const QUICK_TEST_DEADLINE_MS = 4_900;
const FIRST_PROBE_MS = 850;
const LATER_PROBE_MS = 650;
const TIMED_OUT_TEXT = 'Timed out after five seconds.';
const INVALID = 'Dovn returned invalid telemetry.';

export interface NodeQuickTest {
  batteryPercent: number | null;
  charging: boolean | null;
  memoryAvailableBytes: number;
  memoryTotalBytes: number;
  storageAvailableBytes: number;
  networkDownBps: number | null;
  networkMetered: boolean | null;
  networkType: string;
  networkUpBps: number | null;
  coordinatorLatencyMs: number;
  diskReadBps: number;
  diskWriteBps: number;
  completedAt: number;
}

export type QuickTestProgress = { fields: string[] } & ({ metrics: Partial<NodeQuickTest> } | { error: string });

type Rule = (value: unknown) => boolean;
const whole = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v);
const atLeast = (min: number): Rule => (v) => whole(v) && v >= min;
const nullOr = (rule: Rule): Rule => (v) => v === null || rule(v);
const bool: Rule = (v) => typeof v === 'boolean';
const NETWORK_TYPES = ['cellular', 'ethernet', 'offline', 'other', 'wifi'];

const DIAGNOSTICS: Array<{ fields: string[]; path: string; read: Record<string, Rule> }> = [
  { fields: ['battery'], path: '/v1/diagnostics/battery', read: { batteryPercent: nullOr((v) => whole(v) && v >= 0 && v <= 100), charging: nullOr(bool) } },
  { fields: ['memory'], path: '/v1/diagnostics/memory', read: { memoryAvailableBytes: atLeast(0), memoryTotalBytes: atLeast(0), storageAvailableBytes: atLeast(0) } },
  {
    fields: ['connection', 'download', 'upload'],
    path: '/v1/diagnostics/network',
    read: { networkDownBps: nullOr(atLeast(0)), networkMetered: nullOr(bool), networkType: (v) => typeof v === 'string' && NETWORK_TYPES.includes(v), networkUpBps: nullOr(atLeast(0)) },
  },
  { fields: ['latency'], path: '/v1/diagnostics/latency', read: { coordinatorLatencyMs: atLeast(0) } },
  { fields: ['read', 'write'], path: '/v1/diagnostics/disk', read: { diskReadBps: atLeast(1), diskWriteBps: atLeast(1) } },
];
const ALL_FIELDS = DIAGNOSTICS.flatMap((d) => Object.keys(d.read));

/** The first route of each kind, in ranked order. */
function firstOfEachKind(routes: NodeRoute[]): NodeRoute[] {
  const seen = new Set<string>();
  return routes.filter((r) => (seen.has(r.kind) ? false : (seen.add(r.kind), true)));
}

/**
 * Measures a node afresh within five seconds. The ticket is used as it is: a refused ticket fails
 * the diagnostics like any error status.
 */
export async function runQuickTest(
  access: NodeAccess,
  onProgress?: (report: QuickTestProgress) => void,
  env?: Partial<DataPlaneEnvironment>,
): Promise<NodeQuickTest> {
  const deadlineController = new AbortController();
  const deadline = Date.now() + QUICK_TEST_DEADLINE_MS;
  const deadlineTimer = setTimeout(() => deadlineController.abort(), QUICK_TEST_DEADLINE_MS);
  try {
    const token = encodeURIComponent(`${Date.now()}-${crypto.randomUUID()}`);
    const headers = { authorization: `Bearer ${access.ticket}`, 'cache-control': 'no-cache, no-store' };
    const ranked = rankRoutes(access, environmentOf(env).inShell);
    if (ranked.length === 0) throw new Error('The Dovn has no reachable route.');

    let origin: string | null = null;
    for (const [index, route] of firstOfEachKind(ranked).entries()) {
      const left = deadline - Date.now();
      if (left <= 0) break;
      const probe = new AbortController();
      const stop = () => probe.abort();
      deadlineController.signal.addEventListener('abort', stop);
      const timer = setTimeout(stop, Math.min(index === 0 ? FIRST_PROBE_MS : LATER_PROBE_MS, left));
      try {
        const answer = await fetch(`${routeOrigin(route)}/v1/status?fresh=${token}`, {
          headers,
          cache: 'no-store',
          credentials: 'omit',
          signal: probe.signal,
        });
        answer.body?.cancel().catch(() => {});
        if (answer.status >= 200 && answer.status <= 299) {
          origin = routeOrigin(route);
          break;
        }
      } catch {
        // The next route is tried.
      } finally {
        clearTimeout(timer);
        deadlineController.signal.removeEventListener('abort', stop);
      }
    }
    if (origin === null) throw new Error('The Dovn did not respond before the telemetry deadline.');

    const result: Record<string, unknown> = {};
    const completed: number[] = [];
    const failures: string[] = [];
    await Promise.all(
      DIAGNOSTICS.map(async (diagnostic) => {
        try {
          const answer = await fetch(`${origin}${diagnostic.path}?fresh=${token}`, {
            method: 'POST',
            headers,
            cache: 'no-store',
            credentials: 'omit',
            signal: deadlineController.signal,
          });
          let text = '';
          try {
            // A diagnostic answer is a few fields: anything larger is not one.
            text = await readBodyText(answer, { deadline, maxBytes: 64 * 1024, tooLongText: INVALID });
          } catch (error) {
            if (deadlineController.signal.aborted) throw error;
          }
          const body = parseOrNull(text);
          const isObject = typeof body === 'object' && body !== null && !Array.isArray(body);
          if (answer.status < 200 || answer.status > 299) {
            const error = isObject ? (body as { error?: unknown }).error : undefined;
            throw new Error(typeof error === 'string' ? error : `Dovn request failed (${answer.status}).`);
          }
          if (!isObject) throw new Error(INVALID);
          const record = body as Record<string, unknown>;
          if (!atLeast(1)(record.completedAt)) throw new Error(INVALID);
          const metrics: Record<string, unknown> = {};
          for (const [field, rule] of Object.entries(diagnostic.read)) {
            if (!rule(record[field])) throw new Error(INVALID);
            metrics[field] = record[field];
          }
          completed.push(record.completedAt as number);
          Object.assign(result, metrics);
          onProgress?.({ fields: diagnostic.fields, metrics: metrics as Partial<NodeQuickTest> });
        } catch (error) {
          let text: string;
          if (deadlineController.signal.aborted || (error instanceof Error && error.name === 'AbortError')) text = TIMED_OUT_TEXT;
          else if (error instanceof Error && error.message.trim() !== '') text = cleanError(error).message.trim();
          else text = 'Network error.';
          failures.push(`${diagnostic.fields.join('/')}: ${text}`);
          onProgress?.({ fields: diagnostic.fields, error: text });
        }
      }),
    );
    if (failures.length > 0) throw new Error(`Some Dovn diagnostics could not be refreshed. ${failures.join(' · ')}`);
    if (ALL_FIELDS.some((field) => !(field in result))) throw new Error('Dovn returned an incomplete test result.');
    return { ...(result as Omit<NodeQuickTest, 'completedAt'>), completedAt: Math.max(...completed) };
  } finally {
    clearTimeout(deadlineTimer);
  }
}
