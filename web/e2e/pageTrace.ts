// What a page did since it was last opened: its errors, the console's errors, the requests that
// failed or answered an error status, and those still unanswered. A wait for a fixture that timed
// out says with it which module never arrived, instead of only that the page never got ready.
import type { Page, Request } from 'playwright-core';

export interface PageTrace {
  /** Forgets what the previous opening did; call it before each `goto`. */
  restart(): void;
  /** The trace since the last restart, one line per event, the unanswered requests last. */
  report(): string;
  /** Runs a wait and, when it fails, appends the trace to its error. */
  explain<T>(wait: () => Promise<T>): Promise<T>;
}

const traces = new WeakMap<Page, PageTrace>();

/** The page's trace, begun at the first call for the page: make it before the page's first `goto`. */
export function tracePage(page: Page): PageTrace {
  let trace = traces.get(page);
  if (!trace) traces.set(page, (trace = startTrace(page)));
  return trace;
}

function startTrace(page: Page): PageTrace {
  let since = Date.now();
  let events: string[] = [];
  let pending = new Map<Request, number>();
  let answered = 0;
  const seconds = (ms: number) => `${(ms / 1000).toFixed(1)} s`;
  const at = () => seconds(Date.now() - since);

  page.on('request', (request) => pending.set(request, Date.now()));
  page.on('requestfinished', (request) => {
    if (pending.delete(request)) answered++;
  });
  page.on('requestfailed', (request) => {
    if (pending.delete(request)) events.push(`${at()} request failed: ${request.url()} (${request.failure()?.errorText ?? 'no reason'})`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) events.push(`${at()} ${response.status()} ${response.url()}`);
  });
  page.on('pageerror', (error) => events.push(`${at()} page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') events.push(`${at()} console error: ${message.text()} (${message.location().url || 'no address'})`);
  });

  const report = () => {
    const now = Date.now();
    const waiting = [...pending].map(([request, start]) => `unanswered for ${seconds(now - start)}: ${request.url()}`);
    return [`${answered} requests answered in ${seconds(now - since)}`, ...events, ...waiting].join('\n');
  };

  return {
    restart() {
      since = Date.now();
      events = [];
      pending = new Map();
      answered = 0;
    },
    report,
    async explain(wait) {
      try {
        return await wait();
      } catch (error) {
        if (error instanceof Error) error.message += `\nWhat the page did:\n${report()}`;
        throw error;
      }
    },
  };
}
