// What a peer says about a connection or a stream, and what the tool does with it: a TLS
// close_notify behind other records, frames on an idle connection without end, HTTP/2's word
// that a request was never processed (a GOAWAY below its stream, REFUSED_STREAM), and
// HTTP_1_1_REQUIRED.
// Addresses: 127.0.25.x (an https:// proxy on port 3128).

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {frame, goaway, makeUser, startProxy} from '../mock/index.mjs';
import {
  deletionPath, deletionPaths, LOST_BEFORE_ANSWER, NOT_PROCESSED_TWICE, useFixture, wineSkip,
  withServers,
} from './support.mjs';

const fixture = useFixture();

const numbered = (count, nameLength = 8) => Array.from({length: count}, (_, i) =>
  makeUser({ref: `REF_AaaUse${i}`, name: `${'u'.repeat(nameLength)}${i}`}));

const kUnknownFrameType = 0xfa;
const kData = 0x0;
const kPadded = 0x8;
const kRecordPlaintext = 16384;

// A DATA frame on `stream` that fills a whole record, nearly all of it padding: its pad length,
// 16,119 bytes of data, 255 of padding.
const paddedData = (stream) => frame(kData, kPadded, stream,
  Buffer.concat([Buffer.from([255]), Buffer.alloc(kRecordPlaintext - 9 - 1 - 255, 'p'),
    Buffer.alloc(255)]));

// The tool held by a full output pipe while its idle connection waits; then the appliance sends
// `bytes` (frames the tool must read past) and its TLS close_notify, and reads nothing more.
// The output is read again a while after that. The appliance closes one connection only: the
// next may idle as long, on a machine slow to read the output, and stays open all the same.
describe('a close_notify behind frames on an idle h2 connection', {concurrency: true,
  skip: wineSkip('a pause in reading the output does not hold the tool')}, () => {
  const fills = [
    {name: 'a 100-byte frame', host: '127.0.25.1', bytes: frame(kUnknownFrameType, 0, 0,
      Buffer.alloc(91))},
    {name: 'a frame that fills a whole TLS record', host: '127.0.25.2',
      bytes: frame(kUnknownFrameType, 0, 0, Buffer.alloc(kRecordPlaintext - 9))},
    // libcurl's own check of the connection reads the first, short, and stops there.
    {name: 'a 100-byte frame, then one that fills a record', host: '127.0.25.4',
      bytes: Buffer.concat([frame(kUnknownFrameType, 0, 0, Buffer.alloc(91)),
        frame(kUnknownFrameType, 0, 0, Buffer.alloc(kRecordPlaintext - 9))])},
    {name: 'a padded DATA frame on the stream just closed, filling a record', host: '127.0.25.5',
      bytes: paddedData},
    {name: 'frames that fill four records', host: '127.0.25.3',
      bytes: Buffer.concat(Array.from({length: 4},
        () => frame(kUnknownFrameType, 0, 0, Buffer.alloc(kRecordPlaintext - 9))))},
    // The proxy's own TLS around the tunnel: no record of the appliance's shows on the socket.
    {name: 'a 100-byte frame, through an https:// proxy', host: '127.0.25.6',
      proxy: '127.0.25.7', bytes: frame(kUnknownFrameType, 0, 0, Buffer.alloc(91))},
  ];
  for (const c of fills) {
    test(`${c.name}, then close_notify: never given a request; every user deleted, on a new ` +
      'connection', async () => {
      let closed;
      let closedOne = false;
      const closing = new Promise((resolve) => { closed = resolve; });
      const wire = {afterAnswer(tap, stream) {
        const answers = tap.answers;
        setTimeout(() => {
          if (closedOne || tap.answers !== answers || tap.requests !== answers) return;
          closedOne = true;
          tap.write(typeof c.bytes === 'function' ? c.bytes(stream) : c.bytes);
          tap.closeNotify();
          setTimeout(closed, 250);
        }, 500);
      }};
      const proxy = c.proxy && (async () => startProxy({host: c.proxy,
        tls: await fixture.certs.issue(c.proxy)}));
      await withServers([fixture.appliance(c.host, {users: numbered(16, 64 * 1024), wire}),
        ...(proxy ? [proxy] : [])], async (app, tunnel) => {
          const result = await fixture.prune({host: c.host, pauseOutputUntil: closing,
            timeoutMs: 30000, env: tunnel ? {HTTPS_PROXY: tunnel.url} : {}});
          if (tunnel) assert.equal(tunnel.connects.length, 2);
          assert.deepEqual([result.stderr, result.status], ['', 0], result.stdout.slice(-200));
          assert.deepEqual(app.users, []);
          assert.equal(app.requests.length, 17, 'each request sent once');
          assert.equal(app.connections, 2);
        });
    });
  }
});

// The tool held by a full output pipe after the first answer, while the appliance sends small
// frames on the idle connection without end, one TLS record each; the output is read again once
// thousands are on their way. libcurl's check of the connection reads one such record, so bytes
// still wait after each look: the tool gives up on the connection after its bounded number of
// looks, rather than wait on a peer that never stops.
test('an idle h2 connection whose peer sends small frames without end: a new connection',
  {skip: wineSkip('a pause in reading the output does not hold the tool')}, async () => {
    const host = '127.0.25.20';
    const kSentBeforeReading = 4096;
    let reading;
    const talked = new Promise((resolve) => { reading = resolve; });
    let started = false;
    const wire = {afterAnswer(tap) {
      if (started) return;
      started = true;
      let sent = 0;
      const talk = (error) => {
        if (error || tap.socket.destroyed) return;
        if (++sent === kSentBeforeReading) reading();
        tap.write(frame(kUnknownFrameType, 0, 0, Buffer.alloc(91)), talk);
      };
      talk();
    }};
    const users = [makeUser({ref: 'REF_AaaUse0', name: 'u'.repeat(1 << 20)}),
      ...numbered(3).slice(1)];
    await withServers([fixture.appliance(host, {users, wire})], async (app) => {
      const result = await fixture.prune({host, pauseOutputUntil: talked, timeoutMs: 30000});
      assert.deepEqual([result.stderr, result.status], ['', 0], result.stdout.slice(-200));
      assert.deepEqual(app.users, []);
      assert.deepEqual(app.requests.map((r) => r.connection), [1, 2, 2, 2]);
    });
  });

describe('requests HTTP/2 says were never processed go again, once', {concurrency: true},
  () => {
    test('a GOAWAY whose last stream is below the deletion\'s: sent again on a new connection',
      async () => {
        const host = '127.0.25.10';
        let unprocessed = 0;
        let app;
        // The second request on the first connection is crossed by the GOAWAY: it left before
        // the GOAWAY arrived, and the appliance never processes it.
        const wire = {beforeRequest(tap, stream, requests) {
          if (app.connections !== 1 || requests !== 2) return true;
          unprocessed++;
          tap.write(goaway(stream - 2));
          tap.deaf();
          return false;
        }};
        await withServers([async () => {
          app = await fixture.appliance(host, {users: numbered(3), wire})();
          return app;
        }], async () => {
          const result = await fixture.prune({host, timeoutMs: 30000});
          assert.deepEqual([result.stderr, result.status], ['', 0], result.stdout);
          assert.deepEqual(app.users, []);
          assert.equal(unprocessed, 1);
          assert.deepEqual(app.requests.map((r) => r.connection), [1, 2, 2, 2]);
        });
      });

    test('a GOAWAY crossing every deletion: each sent again once, however many in the run',
      async () => {
        const host = '127.0.25.15';
        const count = 12; // more than the five resends libcurl allows a handle in all
        let unprocessed = 0;
        // Each connection answers its first request; the second's HEADERS get a GOAWAY whose
        // last stream is the first's, so every deletion but the first on a connection crosses
        // one, and goes again on a connection of its own.
        const wire = {beforeRequest(tap, stream, requests) {
          if (requests !== 2) return true;
          unprocessed++;
          tap.write(goaway(stream - 2));
          tap.deaf();
          return false;
        }};
        await withServers([fixture.appliance(host, {users: numbered(count), wire})],
          async (app) => {
            const result = await fixture.prune({host, timeoutMs: 30000});
            assert.deepEqual([result.stderr, result.status], ['', 0], result.stdout);
            assert.deepEqual(app.users, []);
            assert.equal(unprocessed, count);
            assert.deepEqual(deletionPaths(app),
              numbered(count).map((u) => deletionPath(u._ref)), 'each received once, in order');
            assert.deepEqual(app.requests.map((r) => r.connection),
              Array.from({length: count + 1}, (_, i) => i + 1));
          });
      });

    // The deletion is refused `times` times, then given `then` (the usual answer, or lost).
    const refusals = [
      {name: 'refused once: sent again on a new connection, and the run goes on',
        host: '127.0.25.11', times: 1, status: 0, deleted: 3,
        paths: [0, 1, 1, 2], connections: [1, 1, 1, 2, 2]},
      {name: 'refused again: not sent a third time, and the run stops there',
        host: '127.0.25.12', times: Infinity, status: 1, deleted: 1,
        paths: [0, 1, 1], connections: [1, 1, 1, 2], line: NOT_PROCESSED_TWICE},
      // libcurl offers to send a request again only when it was refused or lost on a reused
      // connection; this one is lost on the new connection it went again on, so the tool is not
      // asked, and its line comes from what the transfer shows: a request out, no answer. The
      // mock's close is a reset when frames of the tool's wait unread in it then, a matter of
      // timing: either way the connection is lost before the answer.
      {name: 'sent again and lost: not sent a third time, and the run stops there',
        host: '127.0.25.14', times: 1, then: 'drop', status: 1, deleted: 1,
        paths: [0, 1, 1], connections: [1, 1, 1, 2],
        line: (host) => [LOST_BEFORE_ANSWER(host), LOST_BEFORE_ANSWER(host, 'reset')]},
    ];
    for (const c of refusals) {
      test(`a deletion reset with REFUSED_STREAM, ${c.name}`, async () => {
        let refused = 0;
        const refusedPath = deletionPath('REF_AaaUse1');
        const respond = (r) => {
          if (r.path !== refusedPath) return undefined;
          return refused++ < c.times ? 'refuse' : c.then;
        };
        await withServers([fixture.appliance(c.host, {users: numbered(3), respond})],
          async (app) => {
            const result = await fixture.prune({host: c.host, timeoutMs: 30000});
            assert.equal(result.stderr, '');
            assert.equal(result.status, c.status, result.stdout);
            const lines = result.stdout.split('\n');
            assert.deepEqual(lines.slice(0, 2), ['Deleting user: uuuuuuuu0',
              'Deleting user: uuuuuuuu1']);
            if (c.status === 1) {
              const failure = `Delete "https://${c.host}:4444${refusedPath}": `;
              assert.equal(lines.length, 4, result.stdout);
              assert.ok(lines[2].startsWith(failure), lines[2]);
              const accepted = [c.line(c.host)].flat().map((cause) => failure + cause);
              assert.ok(accepted.includes(lines[2]), `${lines[2]}, expected one of ${accepted}`);
            }
            assert.equal(3 - app.users.length, c.deleted);
            assert.deepEqual(deletionPaths(app),
              c.paths.map((i) => deletionPath(`REF_AaaUse${i}`)));
            assert.deepEqual(app.requests.map((r) => r.connection), c.connections);
          });
      });
    }

    test('a deletion reset with HTTP_1_1_REQUIRED goes again over HTTP/1.1', async () => {
      const host = '127.0.25.13';
      const kHttp11Required = 0xd;
      const respond = (r) => (r.method === 'DELETE' && r.protocol === 'h2'
        ? {reset: kHttp11Required} : undefined);
      await withServers([fixture.appliance(host, {users: numbered(2), respond})],
        async (app) => {
          const result = await fixture.prune({host, timeoutMs: 30000});
          assert.deepEqual([result.stderr, result.status], ['', 0], result.stdout);
          assert.deepEqual(app.users, []);
          const deletions = app.requests.filter((r) => r.method === 'DELETE');
          assert.deepEqual(deletions.map((r) => [r.path, r.protocol]).slice(0, 2),
            [[deletionPath('REF_AaaUse0'), 'h2'], [deletionPath('REF_AaaUse0'), 'http/1.1']]);
          assert.equal(deletions.filter((r) => r.protocol === 'http/1.1').length, 2);
        });
    });
  });
