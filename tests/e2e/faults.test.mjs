// Faults and hostile peers: answers cut off on the wire, huge collections, names and refusals,
// redirected deletions, names that try to forge lines. In every case nothing is deleted that
// should not be, and the administrator reads a clear line for what went wrong.
// Addresses: 127.0.6.x, 127.0.7.6x, 127.0.12.x, 127.0.13.1x, 127.0.23.x and 127.0.24.x.
//
// Covered elsewhere with the same checks, so not repeated here (transport.test.mjs): an expired
// certificate, a certificate for another address, a TLS handshake that stalls, a proxy that
// refuses the CONNECT, and the user-collection request redirected to another host or from
// https to http.
//
// With UTM_PRUNE_VALGRIND set (to the valgrind command, or 1), one run goes under valgrind's
// memcheck; scripts/test-asan.sh does that with a build free of sanitizers.

import assert from 'node:assert/strict';
import {STATUS_CODES} from 'node:http';
import {readFile} from 'node:fs/promises';
import {join} from 'node:path';
import {describe, test} from 'node:test';

import {
  makeUser, pump, serverMessage, startCutter, USERS_PATH,
} from '../mock/index.mjs';
import {
  assertTransportFailure, deletionPath, deletionPaths, MEMORY_CAP, memoryCapSkip, usersUrl,
  useFixture, withServers,
} from './support.mjs';

const fixture = useFixture();

const remote = (ref, name) => makeUser({ref, name, authentication: 'remote'});
const json = {'Content-Type': 'application/json'};

// Remote users outside every keep list here: whatever reads as success deletes them.
const DOOMED = [remote('REF_AaaUseDora', 'dora'), remote('REF_AaaUseEmil', 'emil'),
  remote('REF_AaaUseFred', 'fred')];

describe('a collection cut off on the wire: one line, exit 1, no deletion', {concurrency: true},
  () => {
    const body = JSON.stringify(DOOMED);
    const midRecord = body.slice(0, body.indexOf('"name":"emil"') + 5); // inside the second
    const length = `Content-Length: ${Buffer.byteLength(body)}`;
    const closed = (host) => `the connection to ${host} port 4444 was closed before the whole ` +
      'answer came';
    const cases = [
      {name: 'closed right after the headers (HTTP/1.1)',
        cut: {headers: ['Content-Type: application/json', length]}},
      {name: 'closed right after the headers (h2)', http2: true,
        cause: (host) => `the HTTP/2 connection to ${host} port 4444 was lost while reading ` +
          'the answer',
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
        const cutter = await startCutter({host, tls: await fixture.certs.issue(host),
          http2: c.http2, cut: c.cut});
        try {
          const result = await fixture.prune({host});
          if (c.line) {
            assert.deepEqual([result.stdout, result.stderr, result.status],
              [`${c.line}\n`, '', 1]);
          } else {
            assertTransportFailure(result, `Get "${usersUrl(host)}": `,
              (c.cause ?? closed)(host));
          }
          assert.deepEqual(cutter.requests, [{method: 'GET', path: USERS_PATH}]);
        } finally {
          await cutter.close();
        }
      });
    });
  });

// The appliance answered, so it may have carried the deletion out, and the line says so.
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
    ];
    cases.forEach((c, i) => {
      test(c.name, async () => {
        const host = `127.0.7.${60 + i}`;
        const cutter = await startCutter({host, tls: await fixture.certs.issue(host),
          http2: c.http2, cut: c.cut, only: 'DELETE', users: DOOMED});
        try {
          const result = await fixture.prune({host});
          assert.deepEqual([result.stdout, result.stderr, result.status], ['Deleting user: dora\n' +
            `Delete "https://${host}:4444${deletionPath('REF_AaaUseDora')}": the connection to ` +
            `${host} port 4444 was closed before the whole answer came (the appliance may have ` +
            'carried the deletion out)\n', '', 1]);
          assert.deepEqual(cutter.requests.map((r) => r.method), ['GET', 'DELETE']);
        } finally {
          await cutter.close();
        }
      });
    });
  });

// A folded line first in the header section has no field of its own answer to continue. RFC
// 9112 lets a client reject such an answer or ignore the line; the tool ignores it, as libcurl
// and the transport read header fields only from a line's start: a deletion the appliance
// confirms is not reported failed for a line that says nothing. If the line were read as a
// field, its chunked coding would leave the empty answer unfinished. Each answer comes on a
// connection of its own, to the one handle that makes every request: libcurl 7.88 appended
// such a line to the previous answer's last header, freed by then (the valgrind run shows it).
async function foldedFirstLines(host, prefix) {
  const cutter = await startCutter({host, tls: await fixture.certs.issue(host), only: 'DELETE',
    users: DOOMED,
    cut: {headers: [' Transfer-Encoding: chunked', 'Content-Length: 0', 'Connection: close']}});
  try {
    const result = await fixture.prune({host, prefix, timeoutMs: prefix ? 300000 : undefined});
    return {...result, methods: cutter.requests.map((r) => r.method)};
  } finally {
    await cutter.close();
  }
}

test('deletion answers whose first header line is folded: the line is ignored', async () => {
  const result = await foldedFirstLines('127.0.23.1');
  assert.deepEqual([result.stdout, result.stderr, result.status],
    ['Deleting user: dora\nDeleting user: emil\nDeleting user: fred\nended !\n', '', 0]);
  assert.deepEqual(result.methods, ['GET', 'DELETE', 'DELETE', 'DELETE']);
});

// Answers of any size to a tool whose address space is capped (128 MiB): whatever the answer,
// the tool keeps at most the part it needs (a refusal's first MiB, the first MiB of a success,
// which it drops), so each run ends as it would with a small answer, never out of memory and
// never waiting for the end of a body that has none. A body read whole leaves its connection
// fit for the next deletion; one cut short ends an HTTP/1.1 connection, and only the stream of
// an h2 one. That h2 connection may still be receiving the rest of the body (what the stream's
// window let the appliance send) when the next deletion goes, and a peer still talking after
// the tool's bounded looks gets a new connection: over h2 the run takes one or two.
describe('answers larger than memory, to a deletion', {concurrency: true}, () => {
  const big = 150 * (1 << 20);
  const refusal = `[${JSON.stringify(serverMessage({name: 'Object is locked', fatal: 1}))},` +
    `${JSON.stringify(serverMessage({name: ''})).slice(0, -3)}`;
  const cases = [
    {name: 'a refusal that never ends (HTTP/1.1)', http2: false, status: 403, size: Infinity,
      line: 'client do: error from server: 403 Forbidden', connections: 2},
    {name: 'a refusal of 150 MiB, its first message within the first MiB (h2)', status: 404,
      head: refusal, fill: 'a', line: 'client do: FATAL error from UTM server: Object is locked'},
    {name: 'a 500 of 150 MiB (h2)', status: 500,
      line: 'client do: error from server: 500 Internal Server Error'},
    {name: 'a success of 150 MiB, its first MiB read and dropped (HTTP/1.1)', http2: false,
      status: 200, connections: 2},
    {name: 'a success of 150 MiB, its first MiB read and dropped (h2)', status: 200},
    {name: 'a success that never ends (HTTP/1.1, chunked): the user counts as deleted',
      host: '127.0.24.10', http2: false, status: 200, size: Infinity, connections: 2},
    {name: 'a success that never ends (h2): the user counts as deleted', host: '127.0.24.11',
      status: 200, size: Infinity},
  ];
  cases.forEach((c, i) => {
    test(c.name, async (t) => {
      // A body that never ends shows its point, that the run ends, without the cap too.
      const why = await memoryCapSkip();
      if (why && c.size !== Infinity) {
        t.skip(why);
        return;
      }
      const host = c.host ?? `127.0.13.${10 + i}`;
      const dora = deletionPath('REF_AaaUseDora');
      const respond = (r) => (r.method === 'DELETE' && r.path === dora ? {status: c.status,
        headers: json, stream: (res) => pump(res, c.head ?? '', c.size ?? big, c.fill)}
        : undefined);
      await withServers([fixture.appliance(host, {http2: c.http2 ?? true,
        users: DOOMED.slice(0, 2), respond})], async (app) => {
        const result = await fixture.prune({host, prefix: why ? [] : MEMORY_CAP});
        assert.deepEqual([result.stdout, result.stderr, result.status], ['Deleting user: dora\n' +
          (c.line ? `${c.line}\n` : '') + 'Deleting user: emil\nended !\n', '', c.line ? 1 : 0]);
        assert.deepEqual(deletionPaths(app), [dora, deletionPath('REF_AaaUseEmil')]);
        if (c.connections) assert.equal(app.connections, c.connections);
        else assert.ok(app.connections <= 2, `${app.connections} connections over h2`);
      });
    });
  });
});

test('a refusal whose first message ends just past the first MiB: none of it is read',
  async () => {
    // The message closes 100 bytes past the bound, in the piece of the body that crosses it
    // (a first write of 1,000 bytes puts the pieces' ends well past it).
    const host = '127.0.24.12';
    const dora = deletionPath('REF_AaaUseDora');
    const bare = JSON.stringify([serverMessage({name: 'locked', fatal: 1, format: ''})]);
    const body = Buffer.from(JSON.stringify([serverMessage({name: 'locked', fatal: 1,
      format: 'x'.repeat((1 << 20) + 102 - bare.length)})]));
    assert.equal(body.lastIndexOf('}'), (1 << 20) + 100);
    const respond = (r) => (r.path === dora ? {status: 403, headers: json, stream: (res) => {
      res.write(body.subarray(0, 1000));
      res.end(body.subarray(1000));
    }} : undefined);
    await withServers([fixture.appliance(host, {http2: false, users: DOOMED.slice(0, 2),
      respond})], async (app) => {
      const result = await fixture.prune({host});
      assert.deepEqual([result.stdout, result.stderr, result.status], ['Deleting user: dora\n' +
        'client do: error from server: 403 Forbidden\nDeleting user: emil\nended !\n', '', 1]);
      assert.deepEqual(app.users.map((u) => u.name), ['dora']);
    });
  });

describe('large answers', {concurrency: true}, () => {
  test('10,000 users and one bad record, the last: nothing is deleted', async () => {
    const users = [];
    for (let i = 0; i < 9999; i++) users.push(remote(`REF_AaaUse${i}`, `user${i}`));
    users.push(makeUser({ref: 'REF_AaaUseBad', name: 'bad', lastauth_time: 'yesterday'}));
    await withServers([fixture.appliance('127.0.6.20', {users})], async (app) => {
      const result = await fixture.prune({host: '127.0.6.20'});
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
      const keep = await fixture.scratch.keepList(`alice\r\n${big}\r\nbob\r\n`);
      await withServers([fixture.appliance('127.0.6.21', {users})], async (app) => {
        const result = await fixture.prune({host: '127.0.6.21', keep});
        assert.equal(result.stderr, '');
        assert.equal(result.status, 0);
        assert.ok(result.stdoutBytes.equals(Buffer.from(
          `Deleting user: ${big.slice(0, -1)}y\nDeleting user: ${big}!\nended !\n`)),
        `printed ${result.stdoutBytes.length} bytes`);
        assert.deepEqual(deletionPaths(app), ['REF_Near', 'REF_Longer'].map(deletionPath));
        assert.deepEqual(app.users.map((u) => u._ref), ['REF_Kept']);
      });
    });

  // Some 200 bytes a message: the first 5,000 or so fit in the MiB of a refusal that is read.
  const many = (count, fatalAt) => Array.from({length: count}, (_, i) =>
    serverMessage({name: `message ${i}`, fatal: i === fatalAt ? 1 : 0}));

  for (const [fatalAt, host, line] of [
    [1000, '127.0.6.22', 'client do: FATAL error from UTM server: message 1000'],
    [99999, '127.0.6.24', 'client do: error from UTM server: message 0']]) {
    test(`a refusal of the collection with 100,000 messages, the fatal one ${fatalAt === 1000
      ? 'within the first MiB' : 'last, past it: the first message read'}`, async () => {
      const respond = (r) => (r.method === 'GET'
        ? {status: 403, headers: json, body: many(100000, fatalAt)} : undefined);
      await withServers([fixture.appliance(host, {users: DOOMED, respond})], async (app) => {
        const result = await fixture.prune({host});
        assert.deepEqual([result.stdout, result.stderr, result.status], [`${line}\n`, '', 1]);
        assert.deepEqual(app.requests.map((r) => r.method), ['GET']);
        assert.equal(app.users.length, DOOMED.length);
      });
    });
  }

  test('a refused deletion with 100,000 messages: its line, and the run goes on', async () => {
    const refusal = {status: 403, headers: json, body: many(100000, false)};
    const respond = (r) => (r.path === deletionPath('REF_AaaUseDora') ? refusal : undefined);
    const users = DOOMED.slice(0, 2);
    await withServers([fixture.appliance('127.0.6.23', {users, respond})], async (app) => {
      const result = await fixture.prune({host: '127.0.6.23'});
      assert.deepEqual([result.stdout, result.stderr, result.status], [
        'Deleting user: dora\nclient do: error from UTM server: message 0\n' +
        'Deleting user: emil\nended !\n', '', 1]);
      assert.deepEqual(app.users.map((u) => u.name), ['dora']);
    });
  });
});

describe('redirected deletions', {concurrency: true}, () => {
  // The appliance points the first deletion elsewhere; the second is answered as usual.
  const dora = deletionPath('REF_AaaUseDora');
  const cases = [
    // Not followed: the user stays, its line says where the appliance pointed, the run goes on.
    ...[301, 302, 303, 307, 308].map((status) => ({name: `${status} to the collection`, status,
      location: USERS_PATH, line: `${status} ${STATUS_CODES[status]}`, to: USERS_PATH})),
    {name: '303 to the same object: it would be a GET', status: 303, location: dora,
      line: '303 See Other', to: dora},
    {name: '307 to a relative reference out of the object, over HTTP/1.1', http2: false,
      status: 307, location: './', line: '307 Temporary Redirect', to: USERS_PATH},
    {name: '302 to plain http', status: 302, location: (host) => `http://${host}:4444${USERS_PATH}`,
      line: '302 Found', to: (host) => `http://${host}:4444${USERS_PATH}`},
    // Followed: the same object, the same method; sent as resolved, dot segments removed.
    {name: '307 to the same object by dot segments', status: 307,
      location: `../user/./${encodeURIComponent('REF_AaaUseDora')}`, again: dora},
    {name: '308 to the same object, over HTTP/1.1', http2: false, status: 308,
      location: dora, again: dora},
    // A 301 or a 302 may turn the method into a GET, even to the request's own URL.
    ...[301, 302].map((status, i) => ({name: `${status} to the same object`, status,
      host: `127.0.24.${1 + i}`, location: dora, line: `${status} ${STATUS_CODES[status]}`,
      to: dora})),
    {name: 'a reason phrase of its own, quoted as received (HTTP/1.1)', http2: false,
      host: '127.0.24.3', status: 307, reason: 'Gone Elsewhere', location: USERS_PATH,
      line: '307 Gone Elsewhere', to: USERS_PATH},
    {name: 'two Locations: the first counts (HTTP/1.1)', http2: false, host: '127.0.24.4',
      status: 307, location: [USERS_PATH, dora], line: '307 Temporary Redirect', to: USERS_PATH},
  ];
  cases.forEach((c, i) => {
    test(c.name, async () => {
      const host = c.host ?? `127.0.12.${10 + i}`;
      let redirected = false;
      const respond = (r) => {
        if (r.method !== 'DELETE' || r.path !== dora || redirected) return undefined;
        redirected = true;
        const location = typeof c.location === 'function' ? c.location(host) : c.location;
        return {status: c.status, reason: c.reason, headers: {Location: location}};
      };
      await withServers([fixture.appliance(host, {http2: c.http2 ?? true,
        users: DOOMED.slice(0, 2), respond})], async (app) => {
        const result = await fixture.prune({host});
        if (c.again) {
          assert.deepEqual([result.stdout, result.stderr, result.status],
            ['Deleting user: dora\nDeleting user: emil\nended !\n', '', 0]);
          assert.deepEqual(deletionPaths(app), [dora, c.again, deletionPath('REF_AaaUseEmil')]);
          assert.deepEqual(app.users, []);
          return;
        }
        const to = typeof c.to === 'function' ? c.to(host) : `https://${host}:4444${c.to}`;
        assert.deepEqual([result.stdout, result.stderr, result.status], [
          'Deleting user: dora\n' +
          `not deleted: the appliance redirected the deletion (${c.line}) to ${to}\n` +
          'Deleting user: emil\nended !\n', '', 1]);
        assert.deepEqual(deletionPaths(app), [dora, deletionPath('REF_AaaUseEmil')]);
        assert.deepEqual(app.users.map((u) => u.name), ['dora']);
      });
    });
  });

  // No success without the token can be the appliance's deletion, so another origin is not
  // followed even to the same object; the other server hears nothing.
  const elsewhere = [
    {name: 'another host', hosts: ['127.0.6.30', '127.0.6.31'], scheme: 'https'},
    {name: 'the same address over plain http', hosts: ['127.0.6.32', '127.0.6.32'], port: 4445,
      scheme: 'http'},
  ];
  for (const c of elsewhere) {
    test(`to the same object on ${c.name}: not followed, and the run goes on`, async () => {
      const [first, second] = c.hosts;
      const to = `${c.scheme}://${second}:${c.port ?? 4444}${dora}`;
      const away = (r) => (r.path === dora ? {status: 307, headers: {Location: to}} : undefined);
      await withServers([fixture.appliance(first, {users: DOOMED.slice(0, 2), respond: away}),
        fixture.appliance(second, {users: DOOMED.slice(0, 2),
          ...(c.scheme === 'http' && {port: c.port, tls: false})})], async (app, other) => {
        const result = await fixture.prune({host: first});
        assert.deepEqual([result.stdout, result.stderr, result.status], ['Deleting user: dora\n' +
          `not deleted: the appliance redirected the deletion (307 Temporary Redirect) to ${to}\n` +
          'Deleting user: emil\nended !\n', '', 1]);
        assert.equal(other.connections, 0);
        assert.deepEqual(deletionPaths(app), [dora, deletionPath('REF_AaaUseEmil')]);
        assert.deepEqual(app.users.map((u) => u.name), ['dora']);
      });
    });
  }
});

test('a certificate for a host name, the appliance dialled by address: refused', async () => {
  const host = '127.0.6.40';
  const named = await fixture.certs.issue('utm.example.lan');
  await withServers([fixture.appliance(host, {tls: named, users: DOOMED})], async (app) => {
    const result = await fixture.prune({host});
    assertTransportFailure(result, `Get "${usersUrl(host)}": `,
      'the certificate of 127.0.6.40 is not trusted (it names another host)');
    assert.equal(app.requests.length, 0);
  });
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
    const keep = await fixture.scratch.keepList('tab\there\r\ncr\rkept\r\n');
    await withServers([fixture.appliance(host, {users, respond})], async (app) => {
      const result = await fixture.prune({host, keep});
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
const memcheck = (log) => [valgrind === '1' ? 'valgrind' : valgrind, '--error-exitcode=99',
  '--leak-check=full', `--log-file=${log}`];
test('a run with deletions and a refusal under valgrind memcheck: no error',
  {skip: !valgrind && 'set UTM_PRUNE_VALGRIND to run it'}, async () => {
    const host = '127.0.6.50';
    const users = [makeUser({ref: 'REF_Lou', name: 'lou', authentication: 'local'}),
      remote('REF_Kim', 'kim'), ...DOOMED];
    const respond = (r) => (r.path === deletionPath('REF_AaaUseEmil')
      ? {status: 403, headers: json, body: [serverMessage({name: 'Object is locked'})]}
      : undefined);
    const keep = await fixture.scratch.keepList('kim\r\n');
    const log = join(fixture.scratch.dir, 'memcheck.log');
    await withServers([fixture.appliance(host, {users, respond})], async (app) => {
      const result = await fixture.prune({host, keep, timeoutMs: 300000, prefix: memcheck(log)});
      const report = await readFile(log, 'utf8').catch(() => '(no log)');
      assert.equal(result.status, 1, `memcheck:\n${report}`);
      assert.deepEqual([result.stdout, result.stderr], [
        'Deleting user: dora\nDeleting user: emil\n' +
        'client do: error from UTM server: Object is locked\nDeleting user: fred\nended !\n', '']);
      assert.match(report, /ERROR SUMMARY: 0 errors/);
      assert.deepEqual(app.users.map((u) => u.name), ['lou', 'kim', 'emil']);
    });
  });

test('deletion answers whose first header line is folded, under valgrind memcheck: no error',
  {skip: !valgrind && 'set UTM_PRUNE_VALGRIND to run it'}, async () => {
    const log = join(fixture.scratch.dir, 'memcheck-folded.log');
    const result = await foldedFirstLines('127.0.23.2', memcheck(log));
    const report = await readFile(log, 'utf8').catch(() => '(no log)');
    assert.match(report, /ERROR SUMMARY: 0 errors/, report);
    assert.deepEqual([result.status, result.methods], [0, ['GET', 'DELETE', 'DELETE', 'DELETE']],
      result.stdout);
  });
