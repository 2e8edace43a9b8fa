// How the tool reads the appliance's answer to the user-collection request: the status
// classes, the refusal texts, the decoding of the collection, and what follows it. Any failure
// here must leave every user in place.
// Addresses: 127.0.4.x, 127.0.13.4x and 127.0.26.x.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {makeUser, pump, serverMessage, USERS_PATH} from '../mock/index.mjs';
import {deletionPaths, MEMORY_CAP, memoryCapSkip, useFixture, withServers} from './support.mjs';

let keep;
const fixture = useFixture(async ({scratch}) => {
  keep = await scratch.keepList('kept\r\n');
});

// Remote users outside the keep list: a retrieval that wrongly succeeded would delete them.
const DOOMED = [makeUser({ref: 'REF_AaaUseDora', name: 'dora'}),
  makeUser({ref: 'REF_AaaUseEmil', name: 'emil'})];

const json = {'Content-Type': 'application/json'};
const twoMessages = [serverMessage({name: 'Permission denied for this token', fatal: 0}),
  serverMessage({name: 'Object is read-only', fatal: 1})];

describe('a failing retrieval: one line, exit 1, nothing deleted', {concurrency: true}, () => {
  const cases = [
    {name: '401 with an empty body', answer: {status: 401},
      line: 'client do: error from server: 401 Unauthorized'},
    {name: '401 over HTTP/1.1', http2: false, answer: {status: 401},
      line: 'client do: error from server: 401 Unauthorized'},
    {name: '500 with a body that is not read', answer: {status: 500, headers: json,
      body: twoMessages}, line: 'client do: error from server: 500 Internal Server Error'},
    {name: 'the reason phrase as an HTTP/1.1 server sent it', http2: false,
      answer: {status: 500, reason: 'Backend Gone Fishing'},
      line: 'client do: error from server: 500 Backend Gone Fishing'},
    {name: '205, just past the success range', answer: {status: 205},
      line: 'client do: error from server: 205 Reset Content'},
    {name: '302 without a Location', answer: {status: 302},
      line: 'client do: error from server: 302 Found'},
    {name: '423, just past the refusal range, messages not read',
      answer: {status: 423, headers: json, body: twoMessages},
      line: 'client do: error from server: 423 Locked'},
    {name: 'two messages, the second fatal', answer: {status: 403, headers: json,
      body: twoMessages}, line: 'client do: FATAL error from UTM server: Object is read-only'},
    {name: 'no fatal message: the first one',
      answer: {status: 400, headers: json, body: [serverMessage({name: 'first', fatal: 2}),
        serverMessage({name: 'second', fatal: 0})]},
      line: 'client do: error from UTM server: first'},
    {name: 'a refusal whose messages do not parse', answer: {status: 422, body: '[{"name": '},
      line: 'client do: error from server: 422 Unprocessable Entity'},
    {name: 'a refusal over HTTP/1.1 with an empty body', http2: false,
      answer: {status: 404, reason: 'Nope'}, line: 'client do: error from server: 404 Nope'},
    {name: '204 with an empty body', answer: {status: 204}, line: 'EOF'},
    {name: '200 with white space only', answer: {status: 200, body: ' \r\n\t '}, line: 'EOF'},
    {name: '200 with a cut-off collection',
      answer: {status: 200, headers: json, body: JSON.stringify(DOOMED).slice(0, 60)},
      line: 'unexpected EOF'},
    {name: '200 with an object instead of an array',
      answer: {status: 200, headers: json, body: {users: DOOMED}}},
    {name: '200 with a text lastauth_time on the last user',
      answer: {status: 200, headers: json,
        body: [...DOOMED, makeUser({ref: 'REF_X', name: 'x', lastauth_time: 'yesterday'})]}},
    {name: '200 with a fractional lastauth_time',
      answer: {status: 200, headers: json,
        body: [makeUser({ref: 'REF_X', name: 'x', lastauth_time: 1.5}), ...DOOMED]}},
    {name: '200 with a name that is a number',
      answer: {status: 200, headers: json, body: [...DOOMED, makeUser({ref: 'REF_X', name: 7})]}},
    {name: '200 with malformed JSON after a good user',
      answer: {status: 200, headers: json,
        body: `[${JSON.stringify(DOOMED[0])}, {"name": "x",, }]`}},
  ];
  cases.forEach((c, i) => {
    test(c.name, async () => {
      const host = `127.0.4.${10 + i}`;
      const respond = (r) => (r.method === 'GET' ? c.answer : undefined);
      await withServers([fixture.appliance(host, {http2: c.http2 ?? true, users: DOOMED,
        respond})], async (app) => {
        const result = await fixture.prune({host, keep});
        assert.equal(result.stderr, '');
        assert.equal(result.status, 1, result.stdout);
        if (c.line === undefined) {
          assert.match(result.stdout, /^.+\n$/, 'one line');
          assert.ok(!/Deleting user|ended !/.test(result.stdout), result.stdout);
        } else {
          assert.equal(result.stdout, `${c.line}\n`);
        }
        assert.deepEqual(app.requests.map((r) => [r.method, r.path]), [['GET', USERS_PATH]]);
        assert.equal(app.users.length, DOOMED.length);
      });
    });
  });
});

describe('collections that read', {concurrency: true}, () => {
  const cases = [
    {name: 'null: nothing to do', body: 'null', stdout: 'ended !\n', deleted: []},
    {name: 'an empty array', body: '[]', stdout: 'ended !\n', deleted: []},
    {name: 'anything after the first value is not read',
      body: `${JSON.stringify([DOOMED[0]])} trailing {garbage`,
      stdout: 'Deleting user: dora\nended !\n', deleted: ['REF_AaaUseDora']},
    {name: 'keys in another letter case, unknown keys, nulls and a null element',
      body: JSON.stringify([
        {NAME: 'dora', _REF: 'REF_AaaUseDora', Authentication: 'remote', surprise: {a: [1]}},
        null,
        {name: 'emil', _ref: 'REF_AaaUseEmil', authentication: 'remote', comment: null,
          email_secondary: null, lastauth_time: null, enabled: null},
      ]),
      stdout: 'Deleting user: dora\nDeleting user: emil\nended !\n',
      deleted: ['REF_AaaUseDora', 'REF_AaaUseEmil']},
    {name: 'the exactly spelled key wins over another letter case',
      body: JSON.stringify([{Name: 'kept', name: 'dora', _ref: 'REF_AaaUseDora',
        authentication: 'remote'}]),
      stdout: 'Deleting user: dora\nended !\n', deleted: ['REF_AaaUseDora']},
    {name: 'escapes in names and references',
      body: '[{"name":"d\\u00f6ra \\ud83d\\ude00","_ref":"REF_\\u0041","authentication":"remote"}]',
      stdout: 'Deleting user: d\u00f6ra \u{1f600}\nended !\n', deleted: ['REF_A']},
  ];
  cases.forEach((c, i) => {
    test(c.name, async () => {
      const host = `127.0.4.${100 + i}`;
      const deletions = [];
      const respond = (r) => {
        if (r.method === 'GET') return {status: 200, headers: json, body: c.body};
        deletions.push(decodeURIComponent(r.path.slice(USERS_PATH.length)));
        return {status: 204};
      };
      await withServers([fixture.appliance(host, {respond})], async () => {
        const result = await fixture.prune({host, keep});
        assert.deepEqual([result.stdout, result.stderr, result.status], [c.stdout, '', 0]);
        assert.deepEqual(deletions, c.deleted);
      });
    });
  });
});

// The collection is the body's first value; whatever follows it is not read, so nothing after
// it can hold the run up, make it fail, or fill its memory. The transfer ends with the value:
// an HTTP/1.1 connection is closed with it, an h2 connection keeps serving (its stream reset).
describe('nothing after the first value is read', {concurrency: true}, () => {
  const collection = JSON.stringify(DOOMED);
  // Writes the collection, then one more byte every 100 ms for as long as the tool listens.
  const trickle = (res) => new Promise((resolve) => {
    res.write(collection);
    const timer = setInterval(() => res.write(' '), 100);
    res.on('close', () => resolve(clearInterval(timer)));
  });
  const never = () => new Promise(() => {}); // the rest of the body never comes
  const cases = [
    {name: 'a body going on, a byte every 100 ms (HTTP/1.1)', http2: false,
      answer: {stream: trickle}},
    {name: 'a body going on, a byte every 100 ms (h2)', answer: {stream: trickle}},
    {name: 'a Content-Length larger than what is sent (HTTP/1.1)', http2: false,
      answer: {headers: {'Content-Length': String(collection.length + 10)},
        stream: (res) => never(res.write(collection))}},
    {name: 'a Content-Length larger than what is sent (h2)',
      answer: {headers: {'Content-Length': String(collection.length + 10)},
        stream: (res) => never(res.write(collection))}},
    {name: 'the connection cut right after the value (HTTP/1.1)', http2: false,
      answer: {stream: (res, {cut}) => res.write(collection, cut)}},
    {name: 'null, then 150 MiB of white space, memory capped at 128 MiB (HTTP/1.1)',
      http2: false, capped: true, answer: {stream: (res) => pump(res, 'null', 150 * (1 << 20))}},
    {name: 'null, then 150 MiB of white space, memory capped at 128 MiB (h2)', capped: true,
      answer: {stream: (res) => pump(res, 'null', 150 * (1 << 20))}},
  ];
  cases.forEach((c, i) => {
    test(c.name, async (t) => {
      const why = c.capped && await memoryCapSkip();
      if (why) {
        t.skip(why);
        return;
      }
      const host = `127.0.13.${40 + i}`;
      const http2 = c.http2 ?? true;
      const respond = (r) => (r.method === 'GET'
        ? {status: 200, headers: {...json, ...c.answer.headers}, stream: c.answer.stream}
        : undefined);
      await withServers([fixture.appliance(host, {http2, users: DOOMED, respond})],
        async (app) => {
          const result = await fixture.prune({host, keep, timeoutMs: 30000,
            prefix: c.capped ? MEMORY_CAP : []});
          const deletes = c.capped ? '' : 'Deleting user: dora\nDeleting user: emil\n';
          assert.deepEqual([result.stdout, result.stderr, result.status],
            [`${deletes}ended !\n`, '', 0]);
          assert.equal(deletionPaths(app).length, c.capped ? 0 : 2);
          if (!c.capped) assert.equal(app.connections, http2 ? 1 : 2);
        });
    });
  });
});

// One element larger than the memory the run may use: white space and fields the tool does
// not keep are read past, never held; a kept field past its bound ends the retrieval with a
// line. Addresses: 127.0.26.x.
describe('an element larger than memory', {concurrency: true}, () => {
  const big = 150 * (1 << 20);
  // Writes `head`, `size` bytes of `fill` as fast as the tool reads, then `tail`.
  const element = (head, fill, tail) => (res) => new Promise((resolve) => {
    res.on('close', resolve);
    res.on('error', resolve);
    const piece = Buffer.alloc(1 << 20, fill);
    let left = big;
    const more = () => {
      while (left > 0 && !res.destroyed) {
        left -= piece.length;
        if (!res.write(piece)) {
          res.once('drain', more);
          return;
        }
      }
      if (!res.destroyed) res.end(tail);
    };
    res.write(head);
    more();
  });
  const rest = '"authentication": "remote", "name": "dora"}]';
  const cases = [
    {name: '150 MiB of white space inside the element', fill: ' ',
      head: '[{"_ref": "REF_AaaUseDora", ', tail: rest,
      outcome: ['Deleting user: dora\nended !\n', 0]},
    {name: 'a comment of 150 MiB', fill: 'x',
      head: '[{"_ref": "REF_AaaUseDora", "comment": "', tail: `", ${rest}`,
      outcome: ['Deleting user: dora\nended !\n', 0]},
    {name: 'a name of 150 MiB: the retrieval fails, nothing deleted', fill: 'x',
      head: '[{"_ref": "REF_AaaUseDora", "authentication": "remote", "name": "', tail: '"}]',
      outcome: ['field name holds more than 4194304 bytes\n', 1]},
  ];
  cases.forEach((c, i) => {
    test(`${c.name}, memory capped at 128 MiB`, async (t) => {
      const why = await memoryCapSkip();
      if (why) {
        t.skip(why);
        return;
      }
      const host = `127.0.26.${10 + i}`;
      const respond = (r) => (r.method === 'GET'
        ? {status: 200, headers: json, stream: element(c.head, c.fill, c.tail)}
        : undefined);
      await withServers([fixture.appliance(host, {users: DOOMED, respond})], async (app) => {
        const result = await fixture.prune({host, keep, timeoutMs: 30000, prefix: MEMORY_CAP});
        assert.deepEqual([result.stdout, result.stderr, result.status], [...c.outcome.slice(0, 1),
          '', c.outcome[1]]);
        assert.equal(deletionPaths(app).length, c.outcome[1] === 0 ? 1 : 0);
      });
    });
  });
});
