// What the call tests wait for and count: a check polled until it holds, and the UDP sockets a
// process holds, for the release checks.
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';

/** The process's socket descriptors matched against /proc/net/udp and /proc/net/udp6. */
export function udpSockets(pid) {
  const inodes = new Set();
  for (const table of ['/proc/net/udp', '/proc/net/udp6']) {
    for (const line of readFileSync(table, 'utf8').split('\n').slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields[9]) inodes.add(fields[9]);
    }
  }
  let count = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m && inodes.has(m[1])) count += 1;
    } catch {
      // closed meanwhile
    }
  }
  return count;
}

/** Polls `check` until it answers something truthy, which it returns; fails naming what it saw last. */
export async function until(check, what, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}; last seen ${JSON.stringify(last)}`);
}
