// Faults and hostile peers: answers cut off on the wire, huge collections, names and refusals,
// redirected deletions, names that try to forge lines. In every case nothing is deleted that
// should not be, and the administrator reads a clear line for what went wrong.
// Addresses: 127.0.6.x and 127.0.7.6x.
//
// Covered elsewhere with the same checks, so not repeated here (transport.test.mjs): an expired
// certificate, a certificate for another address, a TLS handshake that stalls, a proxy that
// refuses the CONNECT, and the user-collection request redirected to another host or from
// https to http.
//
// With UTM_PRUNE_VALGRIND set (to the valgrind command, or 1), one run goes under valgrind's
// memcheck; scripts/test-asan.sh does that with a build free of sanitizers.

import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import http2 from 'node:http2';
import {readFile} from 'node:fs/promises';
import {join} from 'node:path';
import tls from 'node:tls';
import {after, before, describe, test} from 'node:test';
import {closeCutting, listen} from '../mock/listen.mjs';

import {
  headerValues, makeCertificates, makeUser, runTool, serverMessage, startAppliance, toolPath,
  USERS_PATH,
} from '../mock/index.mjs';
import {
  assertNoTokenLeak, assertTransportFailure, deletionPath, deletionPaths, makeScratch, prune,
  TOKEN, usersUrl,
} from './support.mjs';

let certs;
let scratch;
let emptyKeep; // keeps only "Administrateur" and the empty name
before(async () => {
  certs = await makeCertificates();
  scratch = await makeScratch();
  emptyKeep = await scratch.keepList('');
});
after(async () => {
  await certs?.cleanup();
  await scratch?.cleanup();
});

const remote = (ref, name) => makeUser({ref, name, authentication: 'remote'});
const json = {'Content-Type': 'application/json'};

// Remote users outside every keep list here: whatever reads as success deletes them.
const DOOMED = [remote('REF_AaaUseDora', 'dora'), remote('REF_AaaUseEmil', 'emil'),
  remote('REF_AaaUseFred', 'fred')];

async function withAppliances(hosts, options, scenario) {
  const apps = [];
  try {
    for (const [i, host] of hosts.entries()) {
      apps.push(await startAppliance({host, tls: await certs.issue(host), ...options[i]}));
    }
    return await scenario(...apps);
  } finally {
    await Promise.all(apps.map((app) => app.close()));
  }
}

// A server that writes its answers itself and cuts the connection part-way, which the mock's
// whole answers cannot do. `cut` is {headers, body}: the header lines of an HTTP/1.1 answer
// (h2: a header object), and the part of the body sent before the connection closes. It
// answers every request so, or with `only` (a method) only those, the others getting `users`
// whole; and records them.
async function startCutter({host, http2: useH2, cut, only, users = []}) {
  const {key, cert} = await certs.issue(host);
  const requests = [];
  let server;
  if (useH2) {
    server = http2.createSecureServer({key, cert});
    server.on('stream', (stream, headers) => {
      requests.push({method: headers[':method'], path: headers[':path']});
      stream.on('error', () => {});
      if (only && headers[':method'] !== only) {
        stream.respond({':status': 200, 'content-type': 'application/json'});
        stream.end(JSON.stringify(users));
        return;
      }
      stream.respond({':status': 200, ...cut.headers});
      if (cut.body) stream.write(cut.body);
      // Long enough for the frames to leave; the session then dies with the stream open.
      setTimeout(() => stream.session.destroy(), 200);
    });
    server.on('sessionError', () => {});
  } else {
    server = tls.createServer({key, cert, ALPNProtocols: ['http/1.1']}, (socket) => {
      socket.on('error', () => {});
      let received = '';
      socket.on('data', (chunk) => {
        received += chunk.toString('latin1');
        const end = received.indexOf('\r\n\r\n');
        if (end < 0) return;
        const [method, path] = received.slice(0, received.indexOf('\r\n')).split(' ');
        requests.push({method, path});
        received = received.slice(end + 4);
        if (only && method !== only) {
          const body = Buffer.from(JSON.stringify(users));
          socket.write('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n' +
            `Content-Length: ${body.length}\r\n\r\n`);
          socket.write(body);
          return;
        }
        socket.end(`HTTP/1.1 200 OK\r\n${cut.headers.map((h) => `${h}\r\n`).join('')}\r\n` +
          (cut.body ?? ''));
      });
    });
  }
  server.on('tlsClientError', () => {});
  await listen(server, host, 4444);
  const sockets = new Set();
  server.on('secureConnection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return {
    requests,
    close() {
      return closeCutting(server, sockets);
    },
  };
}

describe('a collection cut off on the wire: one line, exit 1, no deletion', {concurrency: true},
  () => {
    const body = JSON.stringify(DOOMED);
    const midRecord = body.slice(0, body.indexOf('"name":"emil"') + 5); // inside the second
    const length = `Content-Length: ${Buffer.byteLength(body)}`;
    const cases = [
      {name: 'closed right after the headers (HTTP/1.1)',
        cut: {headers: ['Content-Type: application/json', length]}},
      {name: 'closed right after the headers (h2)', http2: true,
        cut: {headers: {'content-type': 'application/json', 'content-length': body.length}}},
      {name: 'stopping mid-record, short of its Content-Length (HTTP/1.1)',
        cut: {headers: ['Content-Type: application/json', length], body: midRecord}},
      {name: 'stopping mid-record, short of its Content-Length (h2)', http2: true,
        cut: {headers: {'content-type': 'application/json', 'content-length': body.length},
          body: midRecord}},
      {name: 'stopping mid-chunk (HTTP/1.1, chunked)',
        cut: {headers: ['Content-Type: application/json', 'Transfer-Encoding: chunked'],
          body: `${Buffer.byteLength(body).toString(16)}\r\n${midRecord}`}},
      // Without a length the close is the end of the body as far as HTTP goes: the JSON
      // reader has to notice.
      {name: 'stopping mid-record with no length at all (HTTP/1.1)', line: 'unexpected EOF',
        cut: {headers: ['Content-Type: application/json', 'Connection: close'],
          body: midRecord}},
    ];
    cases.forEach((c, i) => {
      test(c.name, async () => {
        const host = `127.0.6.${10 + i}`;
        const cutter = await startCutter({host, http2: c.http2, cut: c.cut});
        try {
          const result = await prune({host, keep: emptyKeep, certs});
          if (c.line) {
            assert.deepEqual([result.stdout, result.stderr, result.status],
              [`${c.line}\n`, '', 1]);
          } else {
            assertTransportFailure(result, `Get "${usersUrl(host)}": `);
          }
          assert.deepEqual(cutter.requests, [{method: 'GET', path: USERS_PATH}]);
        } finally {
          await cutter.close();
        }
      });
    });
  });

describe('a deletion answer that cannot be read: its failure line, exit 1',
  {concurrency: true}, () => {
    // 2^62 bytes announced; memory is never sized from what the appliance announces.
    const huge = '4611686018427387904';
    const cases = [
      {name: 'announcing 2^62 bytes and sending three (HTTP/1.1)',
        cut: {headers: ['Content-Type: application/json', `Content-Length: ${huge}`],
          body: 'abc'}},
      {name: 'announcing 2^62 bytes and sending three (h2)', http2: true,
        cut: {headers: {'content-type': 'application/json', 'content-length': huge},
          body: 'abc'}},
      // A folded line has nothing of its own answer to continue; libcurl 7.88 would append it
      // to the previous answer's last header, freed by then.
      {name: 'a first header line folded (HTTP/1.1)',
        cut: {headers: [' folded: onto the previous answer', 'Content-Length: 0']}},
    ];
    cases.forEach((c, i) => {
      test(c.name, async () => {
        const host = `127.0.7.${60 + i}`;
        const cutter = await startCutter({host, http2: c.http2, cut: c.cut, only: 'DELETE',
          users: DOOMED});
        try {
          const result = await prune({host, keep: emptyKeep, certs});
          const prefix = 'Deleting user: dora\n' +
            `Delete "https://${host}:4444${deletionPath('REF_AaaUseDora')}": `;
          assert.equal(result.stderr, '');
          assert.equal(result.status, 1, result.stdout);
          assert.ok(result.stdout.startsWith(prefix), JSON.stringify(result.stdout));
          assert.match(result.stdout.slice(prefix.length), /^[^\n]+\n$/);
          assert.deepEqual(cutter.requests.map((r) => r.method), ['GET', 'DELETE']);
        } finally {
          await cutter.close();
        }
      });
    });
  });

// An answer to a deletion that never ends, to a tool whose address space is capped (128 MiB):
// memory runs out inside libcurl's body callback, and that is one failure line, not an abort.
test('an endless answer to a deletion, memory short: its failure line, exit 1', async (t) => {
  const cap = ['sh', '-c', 'ulimit -v 131072 && exec "$0" "$@"'];
  if ((await runTool(['-h'], {prefix: cap})).status !== 0) {
    t.skip('the tool cannot start under an address-space limit (a sanitizer build)');
    return;
  }
  const host = '127.0.7.62';
  const {key, cert} = await certs.issue(host);
  const sockets = new Set();
  const server = tls.createServer({key, cert, ALPNProtocols: ['http/1.1']}, (socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    let received = '';
    socket.on('data', (chunk) => {
      received += chunk.toString('latin1');
      if (!received.includes('\r\n\r\n')) return;
      const method = received.slice(0, received.indexOf(' '));
      received = '';
      if (method === 'GET') {
        const body = JSON.stringify(DOOMED.slice(0, 1));
        socket.write(`HTTP/1.1 200 OK\r\nContent-Length: ${body.length}\r\n\r\n${body}`);
        return;
      }
      socket.write('HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n');
      const piece = Buffer.alloc(1 << 20, 'x');
      const pump = () => {
        while (!socket.destroyed && socket.write(piece));
      };
      socket.on('drain', pump);
      pump();
    });
  });
  await listen(server, host, 4444);
  try {
    const result = await prune({host, keep: emptyKeep, certs, prefix: cap});
    assert.deepEqual([result.stdout, result.stderr, result.status], ['Deleting user: dora\n' +
      `Delete "https://${host}:4444${deletionPath('REF_AaaUseDora')}": out of memory\n`, '', 1]);
  } finally {
    await closeCutting(server, sockets);
  }
});

describe('large answers', {concurrency: true}, () => {
  test('10,000 users and one bad record, the last: nothing is deleted', async () => {
    const users = [];
    for (let i = 0; i < 9999; i++) users.push(remote(`REF_AaaUse${i}`, `user${i}`));
    users.push(makeUser({ref: 'REF_AaaUseBad', name: 'bad', lastauth_time: 'yesterday'}));
    await withAppliances(['127.0.6.20'], [{users}], async (app) => {
      const result = await prune({host: '127.0.6.20', keep: emptyKeep, certs});
      assert.equal(result.stderr, '');
      assert.equal(result.status, 1);
      assert.match(result.stdout, /^[^\n]*lastauth_time[^\n]*\n$/, 'one line naming the field');
      assert.deepEqual(app.requests.map((r) => r.method), ['GET']);
      assert.equal(app.users.length, 10000);
    });
  });

  test('names of 1 MiB: kept by an equal line, deleted otherwise, and printed whole',
    async () => {
      // 1 MiB of UTF-8, two- and one-byte characters mixed, so that a cut shows.
      const big = `${'\u00e9a'.repeat(349525)}z`;
      assert.equal(Buffer.byteLength(big), 1 << 20);
      const users = [remote('REF_Kept', big), remote('REF_Near', `${big.slice(0, -1)}y`),
        remote('REF_Longer', `${big}!`)];
      const keep = await scratch.keepList(`alice\r\n${big}\r\nbob\r\n`);
      await withAppliances(['127.0.6.21'], [{users}], async (app) => {
        const result = await prune({host: '127.0.6.21', keep, certs});
        assert.equal(result.stderr, '');
        assert.equal(result.status, 0);
        assert.ok(result.stdoutBytes.equals(Buffer.from(
          `Deleting user: ${big.slice(0, -1)}y\nDeleting user: ${big}!\nended !\n`)),
        `printed ${result.stdoutBytes.length} bytes`);
        assert.deepEqual(deletionPaths(app), ['REF_Near', 'REF_Longer'].map(deletionPath));
        assert.deepEqual(app.users.map((u) => u._ref), ['REF_Kept']);
      });
    });

  const many = (count, fatalLast) => Array.from({length: count}, (_, i) =>
    serverMessage({name: `message ${i}`, fatal: fatalLast && i === count - 1 ? 1 : 0}));

  test('a refusal of the collection with 100,000 messages, the fatal one last', async () => {
    const respond = (r) => (r.method === 'GET'
      ? {status: 403, headers: json, body: many(100000, true)} : undefined);
    await withAppliances(['127.0.6.22'], [{users: DOOMED, respond}], async (app) => {
      const result = await prune({host: '127.0.6.22', keep: emptyKeep, certs});
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['client do: FATAL error from UTM server: message 99999\n', '', 1]);
      assert.deepEqual(app.requests.map((r) => r.method), ['GET']);
      assert.equal(app.users.length, DOOMED.length);
    });
  });

  test('a refused deletion with 100,000 messages: its line, and the run goes on', async () => {
    const refusal = {status: 403, headers: json, body: many(100000, false)};
    const respond = (r) => (r.path === deletionPath('REF_AaaUseDora') ? refusal : undefined);
    await withAppliances(['127.0.6.23'], [{users: DOOMED.slice(0, 2), respond}], async (app) => {
      const result = await prune({host: '127.0.6.23', keep: emptyKeep, certs});
      assert.deepEqual([result.stdout, result.stderr, result.status], [
        'Deleting user: dora\nclient do: error from UTM server: message 0\n' +
        'Deleting user: emil\nended !\n', '', 1]);
      assert.deepEqual(app.users.map((u) => u.name), ['dora']);
    });
  });
});

describe('redirected deletions', {concurrency: true}, () => {
  test('to another host: followed without the token, which that host refuses', async () => {
    const [first, second] = ['127.0.6.30', '127.0.6.31'];
    const away = (r) => (r.method === 'DELETE'
      ? {status: 307, headers: {Location: `https://${second}:4444${r.path}`}} : undefined);
    // Like an appliance, the other host answers 401 to a request without the token.
    const guarded = (r) => (headerValues(r, 'Authorization').length ? undefined : {status: 401});
    await withAppliances([first, second], [{users: DOOMED.slice(0, 1), respond: away},
      {users: DOOMED.slice(0, 1), respond: guarded}], async (app, other) => {
      const result = await prune({host: first, keep: emptyKeep, certs});
      assert.deepEqual([result.stdout, result.stderr, result.status], [
        'Deleting user: dora\nclient do: error from server: 401 Unauthorized\nended !\n', '', 1]);
      assert.deepEqual(deletionPaths(other), [deletionPath('REF_AaaUseDora')]);
      assert.deepEqual(headerValues(other.requests[0], 'Authorization'), []);
      assert.equal(app.users.length, 1);
      assert.equal(other.users.length, 1);
    });
  });

  test('from https to plain http: refused, and the run stops', async () => {
    const [first, plain] = ['127.0.6.32', '127.0.6.33'];
    const down = (r) => (r.method === 'DELETE'
      ? {status: 302, headers: {Location: `http://${plain}:4444${r.path}`}} : undefined);
    const apps = [await startAppliance({host: first, tls: await certs.issue(first),
      users: DOOMED.slice(0, 2), respond: down}),
    await startAppliance({host: plain, tls: false, users: DOOMED.slice(0, 2)})];
    try {
      const result = await prune({host: first, keep: emptyKeep, certs});
      const prefix = 'Deleting user: dora\n' +
        `Delete "https://${first}:4444${deletionPath('REF_AaaUseDora')}": `;
      assert.equal(result.stderr, '');
      assert.equal(result.status, 1);
      assert.ok(result.stdout.startsWith(prefix) && /^[^\n]+\n[^\n]+\n$/.test(result.stdout),
        JSON.stringify(result.stdout));
      assert.equal(apps[1].connections, 0);
      assert.deepEqual(deletionPaths(apps[0]), [deletionPath('REF_AaaUseDora')]);
      assert.equal(apps[0].users.length, 2);
    } finally {
      await Promise.all(apps.map((app) => app.close()));
    }
  });
});

test('a certificate for a host name, the appliance dialled by address: refused', async () => {
  const host = '127.0.6.40';
  const app = await startAppliance({host, tls: await certs.issue('utm.example.lan'),
    users: DOOMED});
  try {
    const result = await prune({host, keep: emptyKeep, certs});
    assertTransportFailure(result, `Get "${usersUrl(host)}": `);
    assert.equal(app.requests.length, 0);
  } finally {
    await app.close();
  }
});

test('names and refusals with control bytes cannot forge lines or drive the terminal',
  async () => {
    const host = '127.0.6.41';
    const users = [remote('REF_Forger', 'mallory\nended !'),
      remote('REF_Term', '\x1b[2J\x1b]0;x\x07'), remote('REF_Tab', 'tab\there'),
      remote('REF_Cr', 'cr\rkept'), remote('REF_Del', 'del\x7f\x00'), remote('REF_Refused', 'eve')];
    const refusal = {status: 403, headers: json,
      body: [serverMessage({name: 'locked\nDeleting user: nobody', fatal: 1})]};
    const respond = (r) => (r.path === deletionPath('REF_Refused') ? refusal : undefined);
    // Kept by their exact bytes: escaping is for the console only.
    const keep = await scratch.keepList('tab\there\r\ncr\rkept\r\n');
    await withAppliances([host], [{users, respond}], async (app) => {
      const result = await prune({host, keep, certs});
      assert.deepEqual([result.stdout, result.stderr, result.status], [
        'Deleting user: mallory\\nended !\n' +
        'Deleting user: \\x1b[2J\\x1b]0;x\\x07\n' +
        'Deleting user: del\\x7f\\x00\n' +
        'Deleting user: eve\n' +
        'client do: FATAL error from UTM server: locked\\nDeleting user: nobody\n' +
        'ended !\n', '', 1]);
      assert.deepEqual(deletionPaths(app),
        ['REF_Forger', 'REF_Term', 'REF_Del', 'REF_Refused'].map(deletionPath));
      assert.deepEqual(app.users.map((u) => u._ref), ['REF_Tab', 'REF_Cr', 'REF_Refused']);
    });
  });

const valgrind = process.env.UTM_PRUNE_VALGRIND;
test('a run with deletions and a refusal under valgrind memcheck: no error',
  {skip: !valgrind && 'set UTM_PRUNE_VALGRIND to run it'}, async () => {
    const host = '127.0.6.50';
    const users = [makeUser({ref: 'REF_Lou', name: 'lou', authentication: 'local'}),
      remote('REF_Kim', 'kim'), ...DOOMED];
    const respond = (r) => (r.path === deletionPath('REF_AaaUseEmil')
      ? {status: 403, headers: json, body: [serverMessage({name: 'Object is locked'})]}
      : undefined);
    const keep = await scratch.keepList('kim\r\n');
    const log = join(scratch.dir, 'memcheck.log');
    await withAppliances([host], [{users, respond}], async (app) => {
      const result = await runUnder(valgrind === '1' ? 'valgrind' : valgrind,
        ['--error-exitcode=99', '--leak-check=full', `--log-file=${log}`],
        ['-token', TOKEN, '-ip', host, '-path', keep], {SSL_CERT_FILE: certs.caFile});
      const report = await readFile(log, 'utf8').catch(() => '(no log)');
      assert.equal(result.status, 1, `memcheck:\n${report}`);
      assert.deepEqual([result.stdout, result.stderr], [
        'Deleting user: dora\nDeleting user: emil\n' +
        'client do: error from UTM server: Object is locked\nDeleting user: fred\nended !\n', '']);
      assert.match(report, /ERROR SUMMARY: 0 errors/);
      assertNoTokenLeak(result);
      assert.deepEqual(app.users.map((u) => u.name), ['lou', 'kim', 'emil']);
    });
  });

// The tool started by `command` (valgrind) with the environment runTool gives it.
const INHERITED_OUT =
  /^(https?_proxy|all_proxy|no_proxy|ssl_cert_file|ssl_cert_dir|curl_ca_bundle)$/i;
function runUnder(command, commandArgs, args, env) {
  const childEnv = Object.fromEntries(Object.entries(process.env)
    .filter(([name]) => !INHERITED_OUT.test(name)));
  return new Promise((resolve, reject) => {
    const child = spawn(command, [...commandArgs, toolPath(), ...args],
      {env: {...childEnv, ...env}, stdio: ['ignore', 'pipe', 'pipe']});
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', reject);
    child.on('close', (status) => resolve({status,
      stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8')}));
  });
}
