// What the app's processes did during each long frame: the app's own process (the UI and the
// bridge), its web process and its network process sampled every few milliseconds, thread by
// thread (CPU time and whether the thread was running), and read back over each frame's span.
// A web main thread that sleeps through most of a long frame waits on something: another thread,
// another process or the compositor.
import { readFileSync, readdirSync } from 'node:fs';
import { TICK_MS, children } from './web_process_cpu.mjs';

const comm = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

/** The app's process, its web process and its network process, by role. */
export function appProcesses(session) {
  const app = session.appPids?.[0];
  if (!app) return {};
  const out = { app };
  for (const pid of children(app)) {
    const name = comm(pid);
    if (name.startsWith('WebKitWebProces')) out.web = pid;
    if (name.startsWith('WebKitNetworkPr')) out.network = pid;
  }
  return out;
}

function threadsOf(pid) {
  const out = {};
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const name = `${stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/[-#]?\d+$/, '')}${Number(task) === pid ? ' (main)' : ''}`;
      const t = (out[name] ??= { ms: 0, running: 0 });
      t.ms += (Number(fields[11]) + Number(fields[12])) * TICK_MS;
      if (fields[0] === 'R') t.running += 1;
    } catch {
      // The thread ended between the listing and the read.
    }
  }
  return out;
}

/** Samples every `everyMs`; the answer stops and gives the samples. */
export function sampleThreads(processes, everyMs = 10) {
  const samples = [];
  const take = () => {
    const at = Date.now();
    const by = {};
    for (const [role, pid] of Object.entries(processes)) {
      try {
        by[role] = threadsOf(pid);
      } catch {
        // The process is gone.
      }
    }
    samples.push({ at, by });
  };
  take();
  const timer = setInterval(take, everyMs);
  return () => {
    clearInterval(timer);
    take();
    return samples;
  };
}

/**
 * Each role's threads over [from, to] (epoch milliseconds): the CPU they spent, and for the web
 * main thread the share of samples it was running in; threads under `atLeastMs` are left out.
 */
export function threadsDuring(samples, from, to, atLeastMs = 8) {
  const inside = samples.filter((s) => s.at >= from && s.at <= to);
  const first = samples.filter((s) => s.at <= from).at(-1) ?? inside[0];
  const last = samples.find((s) => s.at >= to) ?? inside.at(-1);
  if (!first || !last || first === last) return null;
  const out = { sampledMs: last.at - first.at };
  for (const role of Object.keys(last.by)) {
    const threads = {};
    for (const [name, t] of Object.entries(last.by[role])) {
      const ms = t.ms - (first.by[role]?.[name]?.ms ?? 0);
      if (ms >= atLeastMs) threads[name] = Math.round(ms);
    }
    out[role] = threads;
  }
  const main = inside.map((s) => Object.entries(s.by.web ?? {}).find(([n]) => n.endsWith('(main)'))?.[1]?.running ?? 0);
  out.webMainRunningShare = inside.length ? +(main.filter(Boolean).length / inside.length).toFixed(2) : null;
  // The gaps between samples: a sampler that itself could not run says the machine held everyone.
  out.longestSampleGapMs = Math.max(0, ...inside.slice(1).map((s, i) => s.at - inside[i].at));
  return out;
}
