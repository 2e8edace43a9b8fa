// Whole runs: which users go, what the administrator reads, and what the appliance is left
// with, including refused deletions, references that name no single user, a connection lost
// mid-run and keep lists as Windows editors save them.
// Addresses: 127.0.3.x, and 127.0.8.40-49.

import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {makeUser, serverMessage, USERS_PATH} from '../mock/index.mjs';
import {
  deletionPath, deletionPaths, LOST_BEFORE_ANSWER, useFixture, withServers,
} from './support.mjs';

const fixture = useFixture();

const remote = (ref, name) => makeUser({ref, name, authentication: 'remote'});
const local = (ref, name) => makeUser({ref, name, authentication: 'local'});

function utf16(text, bigEndian = false) {
  const le = Buffer.from(`\ufeff${text}`, 'utf16le');
  return bigEndian ? le.swap16() : le;
}

describe('who is deleted', {concurrency: true}, () => {
  const cases = [
    {name: 'the three-user collection: only the remote user outside the list goes',
      keep: 'kim\r\n',
      users: [local('REF_Lou', 'lou'), remote('REF_Kim', 'kim'), remote('REF_Rem', 'rem')],
      deleted: ['REF_Rem']},
    {name: 'a remote Administrateur stays though the list does not name it', keep: 'kim\r\n',
      users: [remote('REF_Adm', 'Administrateur'), remote('REF_Kim', 'kim')], deleted: []},
    {name: 'only the exact word remote makes a candidate', keep: '',
      users: [makeUser({ref: 'REF_1', name: 'u1', authentication: 'Remote'}),
        makeUser({ref: 'REF_2', name: 'u2', authentication: 'remote '}),
        makeUser({ref: 'REF_3', name: 'u3', authentication: ''}),
        makeUser({ref: 'REF_4', name: 'u4', authentication: 'local'})],
      deleted: []},
    {name: 'an empty name is spared by a list ending with a line end', keep: 'kim\r\n',
      users: [remote('REF_Nameless', '')], deleted: []},
    {name: 'an empty name is spared by an empty line', keep: 'kim\r\n\r\nzoe',
      users: [remote('REF_Nameless', '')], deleted: []},
    {name: 'an empty name goes when the list holds no empty entry', keep: 'kim',
      users: [remote('REF_Nameless', ''), remote('REF_Kim', 'kim')], deleted: ['REF_Nameless']},
    {name: 'nothing to delete', keep: 'kim\r\n', users: [local('REF_Lou', 'lou')], deleted: []},
    {name: 'an empty collection', keep: 'kim\r\n', users: [], deleted: []},
    {name: 'two users with one name each go by their own reference', keep: 'kim\r\n',
      users: [remote('REF_Twin1', 'twin'), remote('REF_Kim', 'kim'), remote('REF_Twin2', 'twin')],
      deleted: ['REF_Twin1', 'REF_Twin2']},
    {name: 'names match byte for byte: no trimming, no case folding',
      keep: ' bob\r\nAlice\r\ncarl\t\r\n',
      users: [remote('REF_Bob', 'bob'), remote('REF_Alice', 'alice'), remote('REF_Carl', 'carl'),
        remote('REF_Alice2', 'Alice')],
      deleted: ['REF_Bob', 'REF_Alice', 'REF_Carl']},
    {name: 'a line is one name, semicolons and all', keep: 'jdoe;John Doe\r\n',
      users: [remote('REF_Jdoe', 'jdoe'), remote('REF_Full', 'jdoe;John Doe')],
      deleted: ['REF_Jdoe']},
    {name: 'a list with LF-only line ends spares its users', keep: 'alice\nbob\n',
      users: [remote('REF_Alice', 'alice'), remote('REF_Bob', 'bob'), remote('REF_Cleo', 'cleo')],
      deleted: ['REF_Cleo']},
    {name: 'a lone CR stays inside its name', keep: 'alice\rbob\r\n',
      users: [remote('REF_Alice', 'alice'), remote('REF_Bob', 'bob'),
        remote('REF_Both', 'alice\rbob')],
      deleted: ['REF_Alice', 'REF_Bob']},
    {name: 'a UTF-8 byte-order mark is not part of the first name', keep: '\ufeffalice\r\n',
      users: [remote('REF_Alice', 'alice'), remote('REF_Cleo', 'cleo')], deleted: ['REF_Cleo']},
    {name: 'a UTF-16 LE list as PowerShell writes it spares its users, accents included',
      keep: utf16('alice\r\nJos\u00e9\r\n'),
      users: [remote('REF_Alice', 'alice'), remote('REF_Jose', 'Jos\u00e9'),
        remote('REF_Cleo', 'cleo')],
      deleted: ['REF_Cleo']},
    {name: 'a UTF-16 BE list spares its users', keep: utf16('alice\r\nJos\u00e9\r\n', true),
      users: [remote('REF_Alice', 'alice'), remote('REF_Jose', 'Jos\u00e9'),
        remote('REF_Cleo', 'cleo')],
      deleted: ['REF_Cleo']},
    {name: 'a UTF-8 list spares an accented name and no other',
      keep: 'H\u00e9l\u00e8ne\r\n',
      users: [remote('REF_Helene', 'H\u00e9l\u00e8ne'), remote('REF_Helene2', 'Helene')],
      deleted: ['REF_Helene2']},
  ];
  cases.forEach((c, i) => {
    test(c.name, async () => {
      const host = `127.0.3.${10 + i}`;
      const keep = await fixture.scratch.keepList(c.keep);
      await withServers([fixture.appliance(host, {users: c.users})], async (app) => {
        const result = await fixture.prune({host, keep});
        const names = c.deleted.map((ref) => c.users.find((u) => u._ref === ref).name);
        const expected = names.map((n) => `Deleting user: ${n}\n`).join('') + 'ended !\n';
        assert.deepEqual([result.stdout, result.stderr, result.status], [expected, '', 0]);
        assert.deepEqual(app.requests.map((r) => [r.method, r.path]),
          [['GET', USERS_PATH], ...c.deleted.map((ref) => ['DELETE', deletionPath(ref)])]);
        assert.deepEqual(app.users.map((u) => u._ref),
          c.users.map((u) => u._ref).filter((ref) => !c.deleted.includes(ref)));
      });
    });
  });

  test('a name with accents is printed as its UTF-8 bytes', async () => {
    const host = '127.0.3.2';
    const keep = await fixture.scratch.keepList('kim\r\n');
    const name = 'Fran\u00e7oise M\u00fcller-\u00c5str\u00f6m';
    await withServers([fixture.appliance(host, {users: [remote('REF_Fm', name)]})], async () => {
      const result = await fixture.prune({host, keep});
      assert.deepEqual(result.stdoutBytes, Buffer.from(`Deleting user: ${name}\nended !\n`));
      assert.equal(result.status, 0);
    });
  });
});

describe('refused deletions are reported and the run goes on', {concurrency: true}, () => {
  const users = [remote('REF_A', 'a'), remote('REF_B', 'b'), remote('REF_C', 'c'),
    remote('REF_D', 'd'), remote('REF_E', 'e'), remote('REF_F', 'f')];
  const json = {'Content-Type': 'application/json'};
  const answers = {
    REF_A: {status: 403, headers: json, body: [serverMessage({name: 'Object is locked'})]},
    // REF_B: the mock's own 204, a real deletion.
    REF_C: {status: 404, headers: json,
      body: [serverMessage({name: 'info'}), serverMessage({name: 'No such object', fatal: 1})]},
    REF_D: {status: 500, headers: json, body: [serverMessage({name: 'not read'})]},
    REF_E: {status: 403},
    REF_F: {status: 200, headers: json, body: '{"done": true}'},
  };
  const expected =
    'Deleting user: a\nclient do: error from UTM server: Object is locked\n' +
    'Deleting user: b\n' +
    'Deleting user: c\nclient do: FATAL error from UTM server: No such object\n' +
    'Deleting user: d\nclient do: error from server: 500 Internal Server Error\n' +
    'Deleting user: e\nclient do: error from server: 403 Forbidden\n' +
    'Deleting user: f\n' +
    'ended !\n';
  for (const [http2, host] of [[true, '127.0.3.3'], [false, '127.0.3.4']]) {
    test(`over ${http2 ? 'h2' : 'HTTP/1.1'}, on one connection`, async () => {
      const respond = (r) => {
        if (r.method !== 'DELETE') return undefined;
        return answers[decodeURIComponent(r.path.slice(USERS_PATH.length))];
      };
      await withServers([fixture.appliance(host, {http2, users, respond})], async (app) => {
        const result = await fixture.prune({host});
        assert.deepEqual([result.stdout, result.stderr, result.status], [expected, '', 1]);
        assert.deepEqual(deletionPaths(app), users.map((u) => deletionPath(u._ref)));
        assert.deepEqual(app.users.map((u) => u.name), ['a', 'c', 'd', 'e', 'f']);
        assert.equal(app.connections, 1);
      });
    });
  }

  test('the refusal then success of the simplest case', async () => {
    const host = '127.0.3.5';
    const two = [remote('REF_A', 'a'), remote('REF_B', 'b')];
    const respond = (r) => (r.path === deletionPath('REF_A') ? answers.REF_A : undefined);
    await withServers([fixture.appliance(host, {users: two, respond})], async (app) => {
      const result = await fixture.prune({host, keep: await fixture.scratch.keepList('kim\r\n')});
      assert.deepEqual([result.stdout, result.stderr, result.status], [
        'Deleting user: a\nclient do: error from UTM server: Object is locked\n' +
        'Deleting user: b\nended !\n', '', 1]);
      assert.deepEqual(app.users.map((u) => u.name), ['a']);
    });
  });
});

describe('a deletion path is one user, sent as built', {concurrency: true}, () => {
  // Empty, missing, "." and ".." would name the collection or its parent: never sent, in any
  // form. Everything else is one path segment, dots and percent signs included.
  const users = [remote('..', 'dotdot'), remote('REF_A', 'a'), remote('.', 'dot'),
    remote('', 'empty'), makeUser({ref: undefined, name: 'missing'}),
    remote('a/../b', 'slashes'), remote('%2e%2e', 'escaped'), remote('...', 'three'),
    remote('REF_Z', 'z')];
  const refused = (ref) => `not deleted: its reference "${ref}" names no single object\n`;
  const expected =
    `Deleting user: dotdot\n${refused('..')}Deleting user: a\n` +
    `Deleting user: dot\n${refused('.')}Deleting user: empty\n${refused('')}` +
    `Deleting user: missing\n${refused('')}Deleting user: slashes\nDeleting user: escaped\n` +
    'Deleting user: three\nDeleting user: z\nended !\n';
  for (const [http2, host] of [[true, '127.0.8.40'], [false, '127.0.8.41']]) {
    test(`refused unsent, the run going on (${http2 ? 'h2' : 'HTTP/1.1'})`, async () => {
      await withServers([fixture.appliance(host, {http2, users})], async (app) => {
        const result = await fixture.prune({host});
        assert.deepEqual([result.stdout, result.stderr, result.status], [expected, '', 1]);
        assert.deepEqual(app.requests.map((r) => [r.method, r.path]), [['GET', USERS_PATH],
          ...['REF_A', 'a%2F..%2Fb', '%252e%252e', '...', 'REF_Z']
            .map((segment) => ['DELETE', USERS_PATH + segment])]);
        assert.deepEqual(app.users.map((u) => u.name), ['dotdot', 'dot', 'empty', 'missing']);
      });
    });
  }

  test('an address holding dot segments: its path is not resolved on the way', async () => {
    const host = '127.0.8.42';
    const base = '/./a/../b:4444';
    const respond = (r) => (r.method === 'GET'
      ? {status: 200, body: [remote('REF_A', 'a')]} : {status: 204});
    await withServers([fixture.appliance(host, {respond})], async (app) => {
      const result = await fixture.prune({host: `${host}:4444/./a/../b`,
        keep: await fixture.scratch.keepList('')});
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['Deleting user: a\nended !\n', '', 0]);
      assert.deepEqual(app.requests.map((r) => [r.method, r.path]),
        [['GET', base + USERS_PATH], ['DELETE', `${base}${USERS_PATH}REF_A`]]);
    });
  });
});

describe('a run cut short', {concurrency: true}, () => {
  const users = [remote('REF_A', 'a'), remote('REF_B', 'b'), remote('REF_C', 'c'),
    remote('REF_D', 'd')];

  for (const [http2, host] of [[true, '127.0.3.6'], [false, '127.0.3.7']]) {
    test(`a connection dropped during the third deletion (${http2 ? 'h2' : 'HTTP/1.1'})`,
      async () => {
        const respond = (r) => (r.path === deletionPath('REF_C') ? 'drop' : undefined);
        await withServers([fixture.appliance(host, {http2, users, respond})], async (app) => {
          const result = await fixture.prune({host});
          assert.deepEqual([result.stdout, result.stderr, result.status], [
            'Deleting user: a\nDeleting user: b\nDeleting user: c\n' +
            `Delete "https://${host}:4444${deletionPath('REF_C')}": ${LOST_BEFORE_ANSWER(host)}\n`,
            '', 1]);
          assert.deepEqual(app.users.map((u) => u.name), ['c', 'd'], 'two deletions stand');
          // Nothing is retried: the lost deletion is not sent again, and no connection is opened
          // for it.
          assert.deepEqual(app.requests.map((r) => [r.method, r.path, r.connection]), [
            ['GET', USERS_PATH, 1],
            ...['REF_A', 'REF_B', 'REF_C'].map((ref) => ['DELETE', deletionPath(ref), 1]),
          ]);
          assert.equal(app.connections, 1);
        });
      });
  }

  test('each line is out before the next request: a run killed mid-way shows its progress',
    async () => {
      const host = '127.0.3.8';
      const controller = new AbortController();
      let stalled;
      const reached = new Promise((resolve) => { stalled = resolve; });
      // The deletion of b never gets an answer; the run is killed while it waits.
      const respond = (r) => {
        if (r.path !== deletionPath('REF_B')) return undefined;
        stalled();
        return new Promise(() => {});
      };
      await withServers([fixture.appliance(host, {users, respond})], async (app) => {
        const run = fixture.prune({host, signal: controller.signal});
        const early = await Promise.race([reached.then(() => undefined), run]);
        assert.equal(early, undefined, `the run ended before deleting b: ${early?.stdout}`);
        await new Promise((resolve) => setTimeout(resolve, 300));
        controller.abort();
        const result = await run;
        assert.equal(result.signal, 'SIGKILL');
        assert.equal(result.stdout, 'Deleting user: a\nDeleting user: b\n');
        assert.deepEqual(app.users.map((u) => u.name), ['b', 'c', 'd']);
      });
    });
});
