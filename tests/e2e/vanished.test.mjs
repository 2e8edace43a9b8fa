// An appliance that vanishes mid-run, without a reset: the appliance in one network namespace of
// the test's, the tool in another, joined by a veth pair, and from a point the mock chooses
// nftables drops everything that reaches the appliance. The system gives the connection up a
// minute after what the tool wrote went unacknowledged, long before the 5 minutes of silence it
// allows a slow answer. The real minute is waited (no seam lowers it: the tool under test is
// the one users run), so each case takes a minute or more; they run side by side, and beside
// the other files.
// Addresses: 198.18.0.1 (the appliance) and 198.18.0.2 (the tool), in each case's own
// namespaces.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {makeUser, startAppliance} from '../mock/index.mjs';
import {namespaceSkip, startNamespace} from '../mock/netns.mjs';
import {deletionPath, deletionPaths, useFixture, wineSkip} from './support.mjs';

const fixture = useFixture();

const [applianceAddress, toolAddress] = ['198.18.0.1', '198.18.0.2'];
const users = Array.from({length: 6}, (_, i) => makeUser({ref: `REF_AaaUse${i}`, name: `u${i}`}));

// From now on nothing reaches the appliance's namespace: neither the tool's requests nor its
// acknowledgements of what the appliance sends.
async function blackHole(ns) {
  await ns.run(['nft', 'add', 'table', 'inet', 'hole']);
  await ns.run(['nft', 'add', 'chain', 'inet', 'hole', 'input',
    '{ type filter hook input priority filter; policy drop; }']);
}

// The appliance listening in a namespace of its own, its `respond` also given that namespace,
// and `scenario(app, prune)`, where prune() runs the tool in another, joined to the first by a
// veth pair; all of it gone afterwards, whatever happened.
async function acrossVeth(respond, scenario) {
  const [near, far] = [await startNamespace(), await startNamespace()];
  let app;
  try {
    await near.run(['ip', 'link', 'add', 'appliance', 'type', 'veth', 'peer', 'name', 'tool',
      'netns', String(far.pid)]);
    for (const [ns, device, address] of [[near, 'appliance', applianceAddress],
      [far, 'tool', toolAddress]]) {
      await ns.run(['ip', 'address', 'add', `${address}/30`, 'dev', device]);
      await ns.run(['ip', 'link', 'set', device, 'up']);
    }
    app = await startAppliance({host: applianceAddress, users,
      acceptFrom: await near.listen(applianceAddress, 4444),
      tls: await fixture.certs.issue(applianceAddress), respond: (r) => respond(r, near)});
    return await scenario(app, () => fixture.prune({host: applianceAddress, timeoutMs: 150000,
      prefix: ['nsenter', '-t', String(far.pid), '-n', '--']}));
  } finally {
    await app?.close();
    await Promise.all([near.close(), far.close()]);
  }
}

describe('an appliance that vanishes mid-run is given up in about a minute', {
  concurrency: true,
  skip: wineSkip('Wine opens the tool\'s sockets in its server, outside the tool\'s namespace, ' +
    'and Wine 8 has no TCP_MAXRT') || namespaceSkip(['ip', 'nft']),
}, () => {
  const [third, fourth] = [deletionPath('REF_AaaUse2'), deletionPath('REF_AaaUse3')];
  const cases = [
    // The black hole is in place before the third deletion's answer leaves: the fourth deletion
    // is written, and never acknowledged.
    {name: 'the fourth deletion written and never acknowledged: given up 60 s on',
      respond: async (r, ns) => (r.path === third ? blackHole(ns) : undefined),
      received: 3, seconds: [59, 85]},
    // The fourth deletion arrives (acknowledged), and no answer ever comes: keep-alive's first
    // probe, after a minute without a byte, is never acknowledged, and the system gives the
    // connection up at the next.
    {name: 'the fourth deletion acknowledged, its answer never coming: given up at keep-alive\'s ' +
      'second probe, 75 s on',
    respond: async (r, ns) => {
      if (r.path !== fourth) return undefined;
      await blackHole(ns);
      return new Promise(() => {});
    },
    received: 4, seconds: [74, 100]},
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await acrossVeth(c.respond, async (app, prune) => {
        const result = await prune();
        assert.equal(result.stderr, '');
        assert.equal(result.status, 1, result.stdout);
        const [least, most] = c.seconds;
        assert.ok(result.ms >= least * 1000 && result.ms <= most * 1000,
          `ended after ${result.ms} ms`);
        assert.deepEqual(deletionPaths(app), users.slice(0, c.received)
          .map((u) => deletionPath(u._ref)), 'the deletions before it, each once; none after');
        const lines = result.stdout.split('\n');
        assert.deepEqual(lines.slice(0, 4), ['u0', 'u1', 'u2', 'u3']
          .map((name) => `Deleting user: ${name}`));
        assert.equal(lines.length, 6, result.stdout);
        assert.equal(lines[4], `Delete "https://${applianceAddress}:4444${fourth}": no ` +
          `acknowledgement from ${applianceAddress} port 4444 for 60 s: the connection is given ` +
          'up (the appliance may have carried the deletion out)');
      });
    });
  }
});
