// A test host: a network namespace of this test process's own, joined to the machine's namespace by
// a veth pair, so that a server inside it has a non-loopback address the app and the services reach
// (loopback hides what only other hosts meet, such as mixed-content rules and route choice). Each
// process claims a /24 of its own, so test files on other checkouts run beside it.
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function ip(...args) {
  return execFileSync('ip', args, { stdio: 'pipe', encoding: 'utf8' });
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
};

// A subnet no interface of the machine uses and no live test process has claimed: the claim is a
// file made exclusively, naming its process, so a claim left by a process that died is taken over.
function claimSubnet() {
  const used = ip('-o', '-4', 'addr', 'show');
  for (let i = 0; i < 254; i += 1) {
    const third = ((process.pid + i) % 254) + 1;
    const prefix = `10.232.${third}.`;
    if (used.includes(` ${prefix}`)) continue;
    const claim = join(tmpdir(), `trelvo-test-host-10.232.${third}.claim`);
    for (let attempt = 0; attempt < 2; attempt += 1) {
      try {
        const fd = openSync(claim, 'wx');
        writeSync(fd, String(process.pid));
        closeSync(fd);
        return { prefix, claim };
      } catch (error) {
        if (error.code !== 'EEXIST') throw error;
        const owner = Number(readFileSync(claim, 'utf8'));
        if (owner && alive(owner)) break;
        rmSync(claim, { force: true });
      }
    }
  }
  throw new Error('every test host subnet is taken');
}

/**
 * Makes the test host, or answers null when network namespaces cannot be made here. The host has
 * `address` inside the namespace and `hostAddress` on this side; `commandPrefix` runs a command
 * inside (`[...commandPrefix, binary, ...args]`); `remove()` takes it all away again (also done when
 * the process exits).
 */
export function makeTestHost() {
  const suffix = String(process.pid % 100000);
  const ns = `trelvo-t${suffix}`;
  const hostIf = `trh${suffix}`;
  const nsIf = `trn${suffix}`;
  try {
    ip('netns', 'add', ns);
  } catch {
    return null;
  }
  let subnet;
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    try {
      ip('link', 'del', hostIf);
    } catch {}
    try {
      ip('netns', 'del', ns);
    } catch {}
    if (subnet) rmSync(subnet.claim, { force: true });
  };
  process.once('exit', remove);
  try {
    subnet = claimSubnet();
    const hostAddress = `${subnet.prefix}1`;
    const address = `${subnet.prefix}2`;
    ip('link', 'add', hostIf, 'type', 'veth', 'peer', 'name', nsIf);
    ip('link', 'set', nsIf, 'netns', ns);
    ip('addr', 'add', `${hostAddress}/24`, 'dev', hostIf);
    ip('link', 'set', hostIf, 'up');
    ip('netns', 'exec', ns, 'ip', 'addr', 'add', `${address}/24`, 'dev', nsIf);
    ip('netns', 'exec', ns, 'ip', 'link', 'set', nsIf, 'up');
    ip('netns', 'exec', ns, 'ip', 'link', 'set', 'lo', 'up');
    return { ns, address, hostAddress, commandPrefix: ['ip', 'netns', 'exec', ns], remove };
  } catch (error) {
    remove();
    throw error;
  }
}
