import { describe, expect, it } from 'vitest';
import { rankRoutes, routeOrigin, type NodeRoute } from './routes';

const pub: NodeRoute = { kind: 'public', address: '2001:db8::1', port: 8420 };
const relay: NodeRoute = { kind: 'relay', address: 'relay', port: 443, origin: 'https://relay.test/n/' };
const lan: NodeRoute = { kind: 'lan', address: '192.168.1.20', port: 8420 };
const pub4: NodeRoute = { kind: 'public', address: '203.0.113.9', port: 8420 };

describe('rankRoutes', () => {
  it.each<[string, NodeRoute[], boolean, NodeRoute[]]>([
    ['lan first in the shell', [pub, relay, lan], true, [lan, pub, relay]],
    ['lan first in the browser', [pub, relay, lan], false, [lan, pub, relay]],
    ['relay before an IPv6 public address in the shell', [pub, relay], true, [relay, pub]],
    ['public before relay in the browser', [pub, relay], false, [pub, relay]],
    ['an IPv4 public address keeps its place in the shell', [relay, pub4], true, [pub4, relay]],
    ['duplicates count once, the first kept', [lan, { ...lan, kind: 'public' }, pub], false, [lan, pub]],
    ['a route of another kind is ignored', [{ kind: 'tunnel', address: 'x', port: 1 }, pub], false, [pub]],
    ['equal ranks keep their order', [{ ...lan, port: 1 }, { ...lan, port: 2 }], false, [{ ...lan, port: 1 }, { ...lan, port: 2 }]],
  ])('%s', (_, candidates, inShell, expected) => {
    expect(rankRoutes({ candidates }, inShell)).toEqual(expected);
  });
});

describe('routeOrigin', () => {
  it.each<[NodeRoute, string]>([
    [relay, 'https://relay.test/n'],
    [{ kind: 'relay', address: 'a', port: 1, origin: 'http://127.0.0.3:9/' }, 'http://127.0.0.3:9'],
    [{ kind: 'lan', address: 'fe80::1', port: 8420 }, 'http://[fe80::1]:8420'],
    [{ kind: 'lan', address: '10.0.0.2', port: 80, origin: '' }, 'http://10.0.0.2:80'],
  ])('%j gives %s', (route, origin) => {
    expect(routeOrigin(route)).toBe(origin);
  });
});
