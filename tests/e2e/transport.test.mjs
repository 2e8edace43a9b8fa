// The HTTPS transport seen from the wire: certificate checks, protocols, connection reuse,
// redirects, time limits, proxies and the headers of every request.
// Addresses: 127.0.2.x, 127.0.7.x, 127.0.14.x and 127.0.24.x (proxies on port 3128).

import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {copyFile, mkdir} from 'node:fs/promises';
import {join} from 'node:path';
import {describe, test} from 'node:test';

import {
  headerValues, makeUser, startProxy, startStall, USERS_PATH,
} from '../mock/index.mjs';
import {
  assertToolHeaders, assertTransportFailure, deletionPath, deletionPaths, usersUrl,
  useFixture, wineSkip, withServers,
} from './support.mjs';

const fixture = useFixture();

// Remote users REF_AaaUse0, ... named "uuuuuuuu0", ... (the u's repeated nameLength times).
const numbered = (count, nameLength = 8) => Array.from({length: count}, (_, i) =>
  makeUser({ref: `REF_AaaUse${i}`, name: `${'u'.repeat(nameLength)}${i}`}));

const THREE_USERS = [
  makeUser({ref: 'REF_AaaUseAnna', name: 'anna'}),
  makeUser({ref: 'REF_AaaUseBert', name: 'bert'}),
  makeUser({ref: 'REF_AaaUseCleo', name: 'cleo'}),
];

// Each failure line says, in the tool's words, what failed and with whom: never libcurl's or
// OpenSSL's text.
describe('connecting: certificates, refusals and time limits', {concurrency: true}, () => {
  const untrusted = (host, why) => `the certificate of ${host} is not trusted (${why})`;
  const cases = [
    {name: 'a certificate from a CA the tool does not trust', host: '127.0.2.1',
      cert: {untrusted: true}, why: 'its issuer is not among the trusted roots'},
    {name: 'a certificate for another address', host: '127.0.2.2', certFor: '127.0.2.99',
      why: 'it names another host'},
    {name: 'an expired certificate', host: '127.0.2.3', cert: {expired: true},
      why: 'it has expired'},
    {name: 'no SSL_CERT_FILE: the system roots do not know the throwaway CA', host: '127.0.2.40',
      env: {SSL_CERT_FILE: undefined}, why: 'its issuer is not among the trusted roots'},
  ];
  for (const c of cases) {
    test(`refuses ${c.name}`, async () => {
      const tls = await fixture.certs.issue(c.certFor ?? c.host, c.cert);
      await withServers([fixture.appliance(c.host, {tls, users: THREE_USERS})], async (app) => {
        const result = await fixture.prune({host: c.host, env: c.env});
        assertTransportFailure(result, `Get "${usersUrl(c.host)}": `, untrusted(c.host, c.why));
        assert.equal(app.requests.length, 0);
      });
    });
  }

  test('trusts a CA given as a hashed directory in SSL_CERT_DIR', async () => {
    const host = '127.0.2.41';
    await withServers([fixture.appliance(host, {users: THREE_USERS.slice(0, 1)})], async (app) => {
      const result = await fixture.prune({host,
        env: {SSL_CERT_FILE: undefined, SSL_CERT_DIR: fixture.certs.caDir}});
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['Deleting user: anna\nended !\n', '', 0]);
      assert.equal(app.users.length, 0);
    });
  });

  // The system's store is made to trust the appliance's CA: a mount namespace puts a folder of
  // ours over /etc/ssl/certs, holding that CA as the bundle file and hashed.
  describe('SSL_CERT_FILE and SSL_CERT_DIR replace the system roots', () => {
    const unshare = process.getuid?.() === 0 ? ['unshare', '-m'] : ['unshare', '-rm'];
    const sandboxed = spawnSync(unshare[0], [...unshare.slice(1), 'true']).status === 0;
    const cases = [
      // Shows the sandbox at work: without the variables, the system store decides.
      // Wine's store is filled from the host's roots by its server, outside this sandbox; the
      // Windows store has its own test (windows_store).
      {name: 'no variable: the system store is used', host: '127.0.7.1', env: {}, trusted: true,
        wine: wineSkip('the store comes from outside the sandbox')},
      {name: 'SSL_CERT_FILE naming another CA', host: '127.0.7.2',
        env: (other) => ({SSL_CERT_FILE: other.file})},
      {name: 'SSL_CERT_DIR naming another CA: the system bundle file is not read either',
        host: '127.0.7.3', env: (other) => ({SSL_CERT_DIR: other.dir})},
    ];
    for (const c of cases) {
      const skip = c.wine || (!sandboxed && 'no mount namespace here (unshare -m)');
      test(c.name, {skip}, async () => {
        // The system's CA is the mock's "untrusted" one; the variables name the trusted one.
        const system = join(fixture.scratch.dir, `system-roots-${c.host}`);
        await mkdir(system);
        await copyFile(fixture.certs.untrustedCaFile, join(system, 'ca-certificates.crt'));
        await copyFile(fixture.certs.untrustedCaFile, join(system, 'system-ca.pem'));
        assert.equal(spawnSync('openssl', ['rehash', system]).status, 0);
        const other = {file: fixture.certs.caFile, dir: fixture.certs.caDir};
        const env = {SSL_CERT_FILE: undefined, SSL_CERT_DIR: undefined,
          ...(typeof c.env === 'function' ? c.env(other) : c.env)};
        const tls = await fixture.certs.issue(c.host, {untrusted: true});
        await withServers([fixture.appliance(c.host, {tls, users: THREE_USERS.slice(0, 1)})],
          async (app) => {
            const result = await fixture.prune({host: c.host, env,
              prefix: [...unshare, 'sh', '-c', 'mount --bind "$0" /etc/ssl/certs && exec "$@"',
                system]});
            if (c.trusted) {
              assert.deepEqual([result.stdout, result.stderr, result.status],
                ['Deleting user: anna\nended !\n', '', 0]);
            } else {
              assertTransportFailure(result, `Get "${usersUrl(c.host)}": `,
                untrusted(c.host, 'its issuer is not among the trusted roots'));
              assert.equal(app.requests.length, 0);
            }
          });
      });
    }
  });

  test('reports a refused connection', async () => {
    const host = '127.0.2.4'; // nothing listens here
    const result = await fixture.prune({host});
    assertTransportFailure(result, `Get "${usersUrl(host)}": `,
      'cannot connect to 127.0.2.4 port 4444: connection refused');
  });


  test('gives up on a TLS handshake that never completes after about 10 s', async () => {
    const host = '127.0.2.10';
    await withServers([() => startStall({host})], async (stall) => {
      const result = await fixture.prune({host, timeoutMs: 45000});
      assertTransportFailure(result, `Get "${usersUrl(host)}": `,
        '127.0.2.10 port 4444 did not answer the TLS handshake within 10 s');
      assert.equal(stall.connections, 1);
      assert.ok(result.ms >= 9000 && result.ms <= 20000, `gave up after ${result.ms} ms`);
    });
  });

  test('gives up after about 10 s on the handshake of a redirect\'s new connection', async () => {
    // The first connection's handshake went well: the limit holds for each connection anew.
    const [host, stalled] = ['127.0.7.10', '127.0.7.11'];
    const away = () => ({status: 307, headers: {Location: `https://${stalled}:4444${USERS_PATH}`}});
    await withServers([fixture.appliance(host, {respond: away}), () => startStall({host: stalled})],
      async (app, stall) => {
        const result = await fixture.prune({host, timeoutMs: 45000});
        assertTransportFailure(result, `Get "${usersUrl(host)}": `,
          '127.0.7.11 port 4444 did not answer the TLS handshake within 10 s');
        assert.equal(app.requests.length, 1);
        assert.equal(stall.connections, 1);
        assert.ok(result.ms >= 9000 && result.ms <= 20000, `gave up after ${result.ms} ms`);
      });
  });

  test('waits as long as it takes for an answer once connected', async () => {
    // Longer than the handshake limit: that limit must not cover the whole request.
    const host = '127.0.2.42';
    const respond = (r) => (r.method === 'GET'
      ? new Promise((resolve) => setTimeout(resolve, 11500)) : undefined);
    const users = THREE_USERS.slice(0, 1);
    await withServers([fixture.appliance(host, {users, respond})], async (app) => {
      const result = await fixture.prune({host, timeoutMs: 45000});
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['Deleting user: anna\nended !\n', '', 0]);
      assert.ok(result.ms >= 11500, `answered after ${result.ms} ms`);
      assert.deepEqual(app.users, []);
    });
  });

  // What `during(listed)` makes of the tool's connection to an appliance on `host`, called with
  // that connection as `ss -tnopH` lists it (timers, process, socket) while the appliance holds
  // the collection's answer back.
  async function whileAnswerAwaited(host, during) {
    let seen;
    const respond = async (r) => {
      if (r.method !== 'GET') return undefined;
      await new Promise((resolve) => setTimeout(resolve, 500));
      seen = during(spawnSync('ss', ['-tnopH', 'state', 'established', 'dst', `${host}:4444`],
        {encoding: 'utf8'}).stdout);
      return undefined;
    };
    await withServers([fixture.appliance(host, {users: [], respond})], async () => {
      const result = await fixture.prune({host});
      assert.deepEqual([result.stdout, result.stderr, result.status], ['ended !\n', '', 0]);
    });
    return seen;
  }
  const noSs = spawnSync('ss', ['-V']).status !== 0 && 'no ss here (iproute2)';

  // An appliance that vanishes without a reset is found by the system's probes: the socket the
  // tool waits on has TCP keep-alive on, its first probe due a minute after the last byte.
  test('TCP keep-alive on the connection of an answer that is slow to come', {skip: noSs},
    async () => {
      const listed = await whileAnswerAwaited('127.0.24.20', (ss) => ss);
      const seconds = [...listed.matchAll(/timer:\(keepalive,(\d+)sec/g)].map((m) => +m[1]);
      assert.equal(seconds.length, 1, `one connection with keep-alive:\n${listed}`);
      assert.ok(seconds[0] > 50 && seconds[0] <= 60, listed);
    });

  // And one that vanishes while the tool's bytes await their acknowledgement is given up by the
  // system a minute on (vanished.test.mjs): the option read back from the tool's own socket,
  // which pidfd_getfd lends the probe.
  test('the system gives up bytes unacknowledged for 60 s: TCP_USER_TIMEOUT on the connection', {
    skip: wineSkip('Wine 8 has no TCP_MAXRT') || noSs ||
      (spawnSync('python3', ['-V']).status !== 0 && 'no python3 here'),
  }, async () => {
    const probe = 'import ctypes, os, socket, sys\n' +
      'pid, fd = map(int, sys.argv[1:])\n' +
      'libc = ctypes.CDLL(None, use_errno=True)\n' +
      'own = libc.syscall(438, os.pidfd_open(pid), fd, 0)  # pidfd_getfd\n' +
      'if own < 0: raise OSError(ctypes.get_errno(), "pidfd_getfd")\n' +
      'print(socket.socket(fileno=own).getsockopt(socket.IPPROTO_TCP, socket.TCP_USER_TIMEOUT))\n';
    const {listed, read} = await whileAnswerAwaited('127.0.24.21', (ss) => {
      const [, pid, fd] = ss.match(/pid=(\d+),fd=(\d+)/) ?? [];
      return {listed: ss, read: pid && spawnSync('python3', ['-c', probe, pid, fd],
        {encoding: 'utf8'})};
    });
    assert.ok(read, `the tool's connection:\n${listed}`);
    assert.deepEqual([read.stderr, read.stdout], ['', '60000\n']);
  });

  for (const [http2, host] of [[true, '127.0.2.43'], [false, '127.0.2.44']]) {
    test(`waits for a slow answer on a reused connection (${http2 ? 'h2' : 'HTTP/1.1'})`,
      async () => {
        // A reused connection has no handshake left: a slow deletion is not a handshake timeout.
        const respond = (r) => (r.method === 'DELETE'
          ? new Promise((resolve) => setTimeout(resolve, 11500)) : undefined);
        const users = THREE_USERS.slice(0, 1);
        await withServers([fixture.appliance(host, {http2, users, respond})], async (app) => {
          const result = await fixture.prune({host, timeoutMs: 45000});
          assert.deepEqual([result.stdout, result.stderr, result.status],
            ['Deleting user: anna\nended !\n', '', 0]);
          assert.deepEqual(app.users, []);
          assert.equal(app.connections, 1);
        });
      });
  }
});

describe('protocols, connection reuse and headers', {concurrency: true}, () => {
  for (const [http2, host, protocol] of [[true, '127.0.2.11', 'h2'],
    [false, '127.0.2.12', 'http/1.1']]) {
    test(`${protocol} when the appliance offers ${http2 ? 'h2' : 'only HTTP/1.1'}: ` +
      'one connection for the retrieval and every deletion', async () => {
      await withServers([fixture.appliance(host, {http2, users: THREE_USERS})], async (app) => {
        const result = await fixture.prune({host});
        assert.deepEqual([result.stdout, result.stderr, result.status],
          ['Deleting user: anna\nDeleting user: bert\nDeleting user: cleo\nended !\n', '', 0]);
        assert.deepEqual(app.requests.map((r) => [r.method, r.path]), [
          ['GET', USERS_PATH],
          ['DELETE', deletionPath('REF_AaaUseAnna')],
          ['DELETE', deletionPath('REF_AaaUseBert')],
          ['DELETE', deletionPath('REF_AaaUseCleo')],
        ]);
        assert.deepEqual(app.requests.map((r) => r.protocol), Array(4).fill(protocol));
        assert.equal(app.connections, 1);
        assert.deepEqual(app.requests.map((r) => r.connection), [1, 1, 1, 1]);
        for (const request of app.requests) {
          assertToolHeaders(request);
          assert.equal(request.authority, `${host}:4444`);
          assert.equal(request.body, '');
        }
        assert.deepEqual(app.users, []);
      });
    });
  }

  test('an address given with https:// keeps its scheme', async () => {
    const host = '127.0.2.15';
    await withServers([fixture.appliance(host, {users: THREE_USERS.slice(0, 1)})], async (app) => {
      const result = await fixture.prune({host: `https://${host}`});
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['Deleting user: anna\nended !\n', '', 0]);
      assert.deepEqual(app.requests.map((r) => [r.method, r.path]),
        [['GET', USERS_PATH], ['DELETE', deletionPath('REF_AaaUseAnna')]]);
    });
  });

  test('a reference that may not stand in a path segment is percent-encoded', async () => {
    const host = '127.0.2.13';
    const ref = 'REF_odd ref/with?#%';
    const users = [makeUser({ref, name: 'odd'})];
    await withServers([fixture.appliance(host, {users})], async (app) => {
      const result = await fixture.prune({host});
      assert.deepEqual([result.stdout, result.status], ['Deleting user: odd\nended !\n', 0]);
      const [path] = deletionPaths(app);
      const segment = path.slice(USERS_PATH.length);
      assert.ok(!/[ /?#]/.test(segment), `not one path segment: ${path}`);
      assert.equal(decodeURIComponent(segment), ref);
      assert.deepEqual(app.users, []);
    });
  });
});

// Each group in its own part of the file: the mock's closes are timed, and a busy event loop in
// this process would delay them.
// Under Wine the tool's standard output, a socket pair here, becomes a Windows socket whose
// writes are queued rather than held, so a pause in reading cannot keep the tool idle; the
// closes after each answer below still show that Windows sees a closed idle connection.
describe('connections the appliance closes while idle', {concurrency: true,
  skip: wineSkip('a pause in reading the output does not hold the tool')}, () => {
  // Names of 64 KiB: a few lines fill the pipe (under Node, a socket pair of some 200 KiB),
  // and the tool waits to write the next while its idle connection waits past the limit. The
  // output is read again once the appliance has closed the connection, however slow the
  // machine, and its close has had time to arrive: a close that crosses the next request on
  // the wire stops the run, as any connection lost under a request does.
  const idleCloses = [
    {name: 'HTTP/1.1: close_notify and FIN', host: '127.0.7.20', options: {http2: false}},
    {name: 'h2: GOAWAY first', host: '127.0.7.21', options: {}},
    {name: 'h2: no GOAWAY, as a load balancer does', host: '127.0.7.22',
      options: {quietClose: true}},
    // libcurl 7.88 reads the close_notify, marks the connection as closing and keeps it in its
    // cache, where nothing evicts it: every request after opened a connection of its own.
    {name: 'h2: a TLS close_notify alone, the TCP connection left open', host: '127.0.14.1',
      options: {closeNotifyOnly: true}},
    {name: 'HTTP/1.1: a TLS close_notify alone, the TCP connection left open',
      host: '127.0.14.2', options: {http2: false, closeNotifyOnly: true}},
  ];
  for (const c of idleCloses) {
    test(`output read after a pause longer than the keep-alive limit (${c.name}): ` +
      'every user deleted, on a new connection', async () => {
      const users = numbered(16, 64 * 1024);
      await withServers([fixture.appliance(c.host, {users, idleTimeoutMs: 1000, ...c.options})],
        async (app) => {
        const closed = new Promise((resolve) => {
          const poll = setInterval(() => {
            if (app.closes === 0) return;
            clearInterval(poll);
            setTimeout(resolve, 250);
          }, 50);
        });
        const result = await fixture.prune({host: c.host, pauseOutputUntil: closed});
        assert.equal(result.stderr, '');
        assert.equal(result.status, 0, result.stdout.slice(-200));
        assert.ok(result.stdout.endsWith('\nended !\n'));
        assert.deepEqual(app.users, []);
        assert.equal(app.requests.length, 17, 'each request sent once');
        assert.ok(app.closes >= 1 && app.connections === app.closes + 1,
          `${app.closes} closes, ${app.connections} connections: one new for each close`);
      });
    });
  }
});

describe('connections the appliance ends after answers', {concurrency: true}, () => {
  const silentClosers = [
    {name: 'the appliance (HTTP/1.1)', host: '127.0.7.30', servers: (host) => [
      fixture.appliance(host, {http2: false, users: numbered(6), closeAfterAnswer: true})]},
    {name: 'a proxy before a plain-http appliance, as tinyproxy does', host: '127.0.7.31',
      address: (host) => `http://${host}`, env: (proxy) => ({HTTP_PROXY: proxy.url}),
      servers: (host) => [fixture.appliance(host, {tls: false, users: numbered(6)}),
        () => startProxy({host: '127.0.7.32', closeAfterAnswer: true})]},
  ];
  for (const c of silentClosers) {
    test(`${c.name} closing each connection after its answer, unannounced: ` +
      'every user deleted, each request once', async () => {
      await withServers(c.servers(c.host), async (app, proxy) => {
        const result = await fixture.prune({host: c.address?.(c.host) ?? c.host,
          env: c.env?.(proxy)});
        assert.equal(result.stderr, '');
        assert.equal(result.status, 0, result.stdout);
        assert.deepEqual(app.users, []);
        assert.equal(app.requests.length, 7);
        assert.equal((proxy ?? app).connections, 7);
      });
    });
  }

  // A peer that closes some milliseconds after its answer, not at once, is waited for as long:
  // a request the tool sent on the connection within 18 ms of its first answer, inside the
  // 20 ms it waits, would be lost. A busy machine can only make the tool send it later.
  test('an HTTP/1.1 appliance that says nothing: no request on its connection within 18 ms ' +
    'of the first answer', async () => {
    const host = '127.0.7.33';
    await withServers([fixture.appliance(host, {http2: false, users: numbered(3),
      loseWithinMs: 18})], async (app) => {
      const result = await fixture.prune({host});
      assert.deepEqual([result.stderr, result.status], ['', 0], result.stdout);
      assert.deepEqual(app.users, []);
      assert.deepEqual(app.requests.map((r) => r.connection), [1, 1, 1, 1]);
    });
  });

  // Reuse is given up for a peer seen closing two connections soon after their answers. The
  // appliance closes its first two right after their answers; the tool is held on its output
  // (the second user's line) from after the second answer until well past the time that counts
  // as soon, so it sees that close only then; the third connection is kept.
  test('a close seen only long after the answer does not count towards giving up reuse',
    {skip: wineSkip('a pause in reading the output does not hold the tool')}, async () => {
      const host = '127.0.7.34';
      const users = [makeUser({ref: 'REF_AaaUse0', name: 'u0'}),
        makeUser({ref: 'REF_AaaUse1', name: 'v'.repeat(1 << 20)}), ...numbered(4).slice(2)];
      await withServers([fixture.appliance(host, {http2: false, users,
        closeAfterAnswer: (connection) => connection <= 2})], async (app) => {
        const result = await fixture.prune({host, pauseOutputFrom: 'Deleting user: v',
          pauseOutputMs: 200});
        assert.deepEqual([result.stderr, result.status], ['', 0], result.stdout.slice(-200));
        assert.deepEqual(app.users, []);
        assert.deepEqual(app.requests.map((r) => r.connection), [1, 2, 3, 3, 3]);
      });
    });

  test('an h2 appliance that ends each connection after 4 requests: every user deleted',
    async () => {
      const host = '127.0.7.40';
      await withServers([fixture.appliance(host, {users: numbered(10), requestsPerConnection: 4})],
        async (app) => {
          const result = await fixture.prune({host});
          assert.deepEqual([result.stderr, result.status], ['', 0]);
          assert.deepEqual(app.users, []);
          assert.deepEqual(app.requests.map((r) => r.connection),
            [1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3]);
        });
    });
});

describe('many deletions', () => {
  // Servers end an h2 connection after about a thousand stream resets from its client: the
  // tool resets none, so one connection carries the whole run.
  test('3,000 deletions over one h2 connection, no stream reset', async () => {
    const host = '127.0.7.41';
    await withServers([fixture.appliance(host, {users: numbered(3000), countResets: true})],
      async (app) => {
        // A second or two; a sanitizer build takes a minute.
        const result = await fixture.prune({host, timeoutMs: 180000});
        assert.deepEqual([result.stderr, result.status], ['', 0], result.stdout.slice(-300));
        assert.deepEqual(app.users, []);
        assert.equal(app.requests.length, 3001);
        assert.deepEqual([app.connections, app.resets], [1, 0]);
      });
  });
});

describe('redirects', {concurrency: true}, () => {
  test('a redirect loop stops after 10 redirects', async () => {
    const host = '127.0.2.5';
    const respond = () => ({status: 302, headers: {Location: usersUrl(host)}});
    await withServers([fixture.appliance(host, {respond})], async (app) => {
      const result = await fixture.prune({host});
      assert.deepEqual([result.stdout, result.stderr, result.status],
        [`Get "${usersUrl(host)}": stopped after 10 redirects\n`, '', 1]);
      assert.equal(app.requests.length, 11, 'the first request and 10 redirects followed');
      for (const request of app.requests) assertToolHeaders(request);
    });
  });

  const crossHost = [
    {name: 'another address', from: '127.0.2.6', to: '127.0.2.7', port: 4444},
    {name: 'another port of the same address', from: '127.0.2.8', to: '127.0.2.8', port: 4445},
  ];
  for (const c of crossHost) {
    test(`a redirect to ${c.name} is followed without the token`, async () => {
      const target = `https://${c.to}:${c.port}${USERS_PATH}`;
      const redirect = (r) => r.method === 'GET'
        ? {status: 307, headers: {Location: target}} : undefined;
      await withServers([
        fixture.appliance(c.from, {respond: redirect}),
        fixture.appliance(c.to, {port: c.port, users: []}),
      ], async (first, second) => {
        const result = await fixture.prune({host: c.from});
        assert.deepEqual([result.stdout, result.stderr, result.status], ['ended !\n', '', 0]);
        assert.equal(first.requests.length, 1);
        assertToolHeaders(first.requests[0]);
        assert.equal(second.requests.length, 1);
        assert.deepEqual(headerValues(second.requests[0], 'Authorization'), []);
      });
    });
  }

  test('a redirect from https to plain http is not followed', async () => {
    const from = '127.0.2.9';
    const to = '127.0.2.14';
    const redirect = () => ({status: 302, headers: {Location: `http://${to}:4444${USERS_PATH}`}});
    await withServers([fixture.appliance(from, {respond: redirect}),
      fixture.appliance(to, {tls: false})],
      async (first, plain) => {
        const result = await fixture.prune({host: from});
        assert.deepEqual([result.stdout, result.stderr, result.status],
          [`Get "${usersUrl(from)}": redirect to another protocol than https refused\n`, '', 1]);
        assert.equal(first.requests.length, 1);
        assert.equal(plain.connections, 0);
        assert.equal(plain.requests.length, 0);
      });
  });
});

describe('proxies from the environment', {concurrency: true}, () => {
  const cases = [
    {name: 'HTTPS_PROXY', host: '127.0.2.20', proxy: '127.0.2.30',
      env: (p) => ({HTTPS_PROXY: p}), via: true},
    {name: 'https_proxy', host: '127.0.2.21', proxy: '127.0.2.31',
      env: (p) => ({https_proxy: p}), via: true},
    {name: 'NO_PROXY naming the appliance', host: '127.0.2.22', proxy: '127.0.2.32',
      env: (p) => ({HTTPS_PROXY: p, NO_PROXY: '127.0.2.22'}), via: false},
    {name: 'no_proxy naming the appliance', host: '127.0.2.23', proxy: '127.0.2.33',
      env: (p) => ({https_proxy: p, no_proxy: '127.0.2.23'}), via: false},
    {name: 'HTTP_PROXY only, for an https appliance', host: '127.0.2.24', proxy: '127.0.2.34',
      env: (p) => ({HTTP_PROXY: p}), via: false},
  ];
  for (const c of cases) {
    test(`${c.name}: ${c.via ? 'tunnels through the proxy' : 'goes direct'}`, async () => {
      await withServers([fixture.appliance(c.host, {users: THREE_USERS.slice(0, 2)}),
        () => startProxy({host: c.proxy})], async (app, proxy) => {
        const result = await fixture.prune({host: c.host, env: c.env(proxy.url)});
        assert.deepEqual([result.stdout, result.stderr, result.status],
          ['Deleting user: anna\nDeleting user: bert\nended !\n', '', 0]);
        assert.deepEqual(proxy.connects, c.via ? [`${c.host}:4444`] : []);
        assert.equal(proxy.requests.length, proxy.connects.length);
        assert.equal(app.requests.length, 3);
        assert.equal(app.connections, 1);
      });
    });
  }

  // An https:// proxy is verified as the appliance is: with the roots the variables name.
  const httpsProxies = [
    {name: 'SSL_CERT_FILE naming their CA', host: '127.0.24.30', proxy: '127.0.24.40',
      env: (certs) => ({SSL_CERT_FILE: certs.caFile}), via: true},
    {name: 'SSL_CERT_DIR naming their CA', host: '127.0.24.31', proxy: '127.0.24.41',
      env: (certs) => ({SSL_CERT_FILE: undefined, SSL_CERT_DIR: certs.caDir}), via: true},
    {name: 'the proxy\'s certificate from another CA', host: '127.0.24.32', proxy: '127.0.24.42',
      cert: {untrusted: true}, env: (certs) => ({SSL_CERT_FILE: certs.caFile}), via: false},
  ];
  for (const c of httpsProxies) {
    test(`an https:// proxy, ${c.name}: ${c.via ? 'tunnels through it' : 'refused'}`,
      async () => {
        const tls = await fixture.certs.issue(c.proxy, c.cert);
        await withServers([fixture.appliance(c.host, {users: THREE_USERS.slice(0, 1)}),
          () => startProxy({host: c.proxy, tls})], async (app, proxy) => {
          const result = await fixture.prune({host: c.host,
            env: {HTTPS_PROXY: proxy.url, ...c.env(fixture.certs)}});
          if (c.via) {
            assert.deepEqual([result.stdout, result.stderr, result.status],
              ['Deleting user: anna\nended !\n', '', 0]);
            assert.deepEqual(proxy.connects, [`${c.host}:4444`]);
            assert.deepEqual(app.users, []);
          } else {
            assertTransportFailure(result, `Get "${usersUrl(c.host)}": `,
              `the certificate of the proxy ${c.proxy} port 3128 is not trusted (its issuer is ` +
              'not among the trusted roots)');
            assert.deepEqual(proxy.connects, []);
            assert.equal(app.requests.length, 0);
          }
        });
      });
  }

  test('HTTP_PROXY carries a plain-http endpoint', async () => {
    const host = '127.0.2.25';
    await withServers([fixture.appliance(host, {tls: false, users: THREE_USERS.slice(0, 1)}),
      () => startProxy({host: '127.0.2.35'})], async (app, proxy) => {
      const result = await fixture.prune({host: `http://${host}`, env: {HTTP_PROXY: proxy.url}});
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['Deleting user: anna\nended !\n', '', 0]);
      assert.deepEqual(proxy.requests.map((r) => `${r.method} ${r.target}`), [
        `GET http://${host}:4444${USERS_PATH}`,
        `DELETE http://${host}:4444${deletionPath('REF_AaaUseAnna')}`,
      ]);
      assert.equal(app.requests.length, 2);
    });
  });

  test('a proxy that refuses the tunnel fails the retrieval', async () => {
    const host = '127.0.2.26';
    await withServers([fixture.appliance(host, {users: THREE_USERS}),
      () => startProxy({host: '127.0.2.36', refuse: true})], async (app, proxy) => {
      const result = await fixture.prune({host, env: {HTTPS_PROXY: proxy.url}});
      assertTransportFailure(result, `Get "${usersUrl(host)}": `,
        'the proxy 127.0.2.36 port 3128 refused the tunnel: 403 Forbidden');
      assert.deepEqual(proxy.connects, [`${host}:4444`]);
      assert.equal(app.requests.length, 0);
    });
  });
});
