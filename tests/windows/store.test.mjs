// The Windows certificate store, under Wine: with neither SSL_CERT_FILE nor SSL_CERT_DIR set,
// utm-prune.exe trusts the CAs among the machine's trusted roots, where an administrator adds
// an appliance's own CA; either variable replaces the store, as it replaces the system roots
// on Linux. An https:// proxy is verified by the same roots. Run by ctest in the cross build
// (tests/windows/CMakeLists.txt), which sets UTM_PRUNE (the tool under Wine), UTM_PRUNE_WINE
// (the Wine runner) and UTM_PRUNE_TRUST (the program that adds a CA to the store or takes it
// out).
// Addresses: 127.0.9.x and 127.0.24.5x.

import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {promisify} from 'node:util';
import {after, before, test} from 'node:test';

import {makeCertificates, makeUser, startAppliance, startProxy} from '../mock/index.mjs';
import {assertTransportFailure, makeScratch, prune, usersUrl} from '../e2e/support.mjs';

const run = promisify(execFile);

// A CA of its own, trusted only through the store; `other` is one that the store never holds.
let storeCerts;
let other;
let scratch;
let keep;
before(async () => {
  storeCerts = await makeCertificates();
  other = await makeCertificates();
  scratch = await makeScratch();
  keep = await scratch.keepList('');
});
after(async () => {
  await trust('remove').catch(() => {});
  await storeCerts?.cleanup();
  await other?.cleanup();
  await scratch?.cleanup();
});

function trust(action) {
  return run(process.env.UTM_PRUNE_WINE, [process.env.UTM_PRUNE_TRUST, action, storeCerts.caFile]);
}

async function withAppliance(host, scenario) {
  const app = await startAppliance({host, tls: await storeCerts.issue(host),
    users: [makeUser({ref: 'REF_AaaUseAnna', name: 'anna'})]});
  try {
    return await scenario(app);
  } finally {
    await app.close();
  }
}

// With the store's CA, without, or with a variable that names other roots.
const runs = (host, env) => prune({host, keep, certs: storeCerts,
  env: {SSL_CERT_FILE: undefined, SSL_CERT_DIR: undefined, ...env}});

test('the store trusts nothing of the mock until its CA is added', async () => {
  const host = '127.0.9.1';
  await withAppliance(host, async (app) => {
    const result = await runs(host);
    assertTransportFailure(result, `Get "${usersUrl(host)}": `);
    assert.equal(app.requests.length, 0);
  });
});

test('a CA among the trusted roots of the store is trusted, unless a variable names others',
  async () => {
    await trust('add');
    const cases = [
      {host: '127.0.9.2', env: {}, trusted: true},
      {host: '127.0.9.3', env: {SSL_CERT_FILE: other.caFile}, trusted: false},
      {host: '127.0.9.4', env: {SSL_CERT_DIR: other.caDir}, trusted: false},
    ];
    for (const c of cases) {
      await withAppliance(c.host, async (app) => {
        const result = await runs(c.host, c.env);
        if (c.trusted) {
          assert.deepEqual([result.stdout, result.stderr, result.status],
            ['Deleting user: anna\nended !\n', '', 0], JSON.stringify(c.env));
          assert.deepEqual(app.users, []);
        } else {
          assertTransportFailure(result, `Get "${usersUrl(c.host)}": `);
          assert.equal(app.requests.length, 0, JSON.stringify(c.env));
        }
      });
    }
    // The proxy's certificate, from the same CA, is checked against the store as well.
    const proxyHost = '127.0.24.51';
    const proxy = await startProxy({host: proxyHost, tls: await storeCerts.issue(proxyHost)});
    try {
      await withAppliance('127.0.24.50', async (app) => {
        const result = await runs('127.0.24.50', {HTTPS_PROXY: proxy.url});
        assert.deepEqual([result.stdout, result.stderr, result.status],
          ['Deleting user: anna\nended !\n', '', 0], 'through an https:// proxy');
        assert.deepEqual(proxy.connects, ['127.0.24.50:4444']);
        assert.deepEqual(app.users, []);
      });
    } finally {
      await proxy.close();
    }
    await trust('remove');
    await withAppliance('127.0.9.5', async (app) => {
      assertTransportFailure(await runs('127.0.9.5'), `Get "${usersUrl('127.0.9.5')}": `);
      assert.equal(app.requests.length, 0, 'still trusted once taken out of the store');
    });
  });
