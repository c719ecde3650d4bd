// The CPU time a process spends, whole and by thread, and what an app's (or the bare window's) web
// process spends a frame: a figure the machine's load bends much less than frame intervals. Under
// the software compositor the threads split the frame's work: the page's main thread (scripts,
// style, layout), the painters (Skia's CPU workers) and the compositor (llvmpipe).
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

export const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim() || 100);

/** The processes a process started. */
export function children(pid) {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** The web process under a WebDriver session's program (its name is cut to 15 characters). */
export function webProcessOf(session) {
  const program = session.appPids?.[0];
  if (!program) return null;
  return children(program).find((pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) ?? null;
}

const cpuOfStat = (stat) => {
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
};

/** Milliseconds of CPU so far: the whole process, its main thread, and by thread name (numbers cut off). */
export function cpuSample(pid) {
  const byThread = {};
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/[-#]?\d+$/, '');
      byThread[name] = (byThread[name] ?? 0) + cpuOfStat(stat);
    } catch {
      // The thread ended between the listing and the read.
    }
  }
  return { total: cpuOfStat(readFileSync(`/proc/${pid}/stat`, 'utf8')), main: cpuOfStat(readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8')), byThread };
}

/**
 * Starts counting; the answer stops and gives the CPU milliseconds per frame over `frames`: the
 * whole web process, its main thread, painting (Skia's workers) and compositing (llvmpipe).
 * Null when the web process cannot be found.
 */
export function countWebCpu(session) {
  const web = webProcessOf(session);
  if (!web) return () => null;
  const from = cpuSample(web);
  return (frames) => {
    const to = cpuSample(web);
    const per = (value) => +(value / Math.max(1, frames)).toFixed(1);
    const thread = (prefix) =>
      per(Object.entries(to.byThread).reduce((sum, [name, ms]) => (name.startsWith(prefix) ? sum + ms - (from.byThread[name] ?? 0) : sum), 0));
    return { total: per(to.total - from.total), main: per(to.main - from.main), paint: thread('SkiaCPUWorker'), composite: thread('llvmpipe') };
  };
}
