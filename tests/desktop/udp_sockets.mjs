// The UDP sockets a process holds, for the release checks of the call tests.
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
