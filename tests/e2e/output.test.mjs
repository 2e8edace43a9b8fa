// The console line is the only record of a deletion. Standard output that is full, a pipe whose
// reader has gone, a file that reaches its size limit, standard output closed from the start:
// each stops the run, and no request goes out after a line that could not be written. Closed
// standard input and error are taken by the null device, never by a file or socket of the run.
// Addresses: 127.0.8.x.

import assert from 'node:assert/strict';
import {execFileSync, spawn} from 'node:child_process';
import {closeSync, constants, openSync, readlinkSync} from 'node:fs';
import {readFile} from 'node:fs/promises';
import {join} from 'node:path';
import {describe, test} from 'node:test';

import {makeUser, toolEnvironment, toolPath, USERS_PATH} from '../mock/index.mjs';
import {
  assertNoTokenLeak, assertSystemWorded, deletionPath, TOKEN, useFixture, wineSkip, withServers,
} from './support.mjs';

const fixture = useFixture();

const remote = (ref, name) => makeUser({ref, name, authentication: 'remote'});
const TWO = [remote('REF_A', 'a'), remote('REF_B', 'b')];

// The tool started as `sh -c '<setup> exec utm-prune ... <redirect>'`, so that the shell sets up
// its streams, signals and limits as an administrator's shell would; standard output goes to
// `stdout` (node's 'pipe', or a descriptor) before the redirections. Resolves with the status,
// the signal and what came out; onStart gets the tool's process id (exec keeps the shell's).
function runShaped({host, keep = fixture.emptyKeep, setup = '', redirect = '', stdout = 'pipe',
  onStart = () => {}}) {
  const env = toolEnvironment({SSL_CERT_FILE: fixture.certs.caFile});
  const script = `${setup} exec "$0" "$@" ${redirect}`;
  return new Promise((resolve, reject) => {
    const child = spawn('sh', ['-c', script, toolPath(), '-token', TOKEN, '-ip', host,
      '-path', keep], {env, stdio: ['ignore', stdout, 'pipe']});
    onStart(child.pid);
    const out = [];
    const err = [];
    child.stdout?.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      const result = {status, signal, stdout: Buffer.concat(out).toString(),
        stderr: Buffer.concat(err).toString()};
      assertNoTokenLeak(result);
      resolve(result);
    });
  });
}

// The write end of a pipe whose reader has already gone.
function pipeWithoutReader(name) {
  const fifo = join(fixture.scratch.dir, name);
  execFileSync('mkfifo', [fifo]);
  const reader = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK);
  const writer = openSync(fifo, constants.O_WRONLY);
  closeSync(reader);
  return writer;
}

const UNWRITTEN = 'standard output could not be written: ';

describe('a line that cannot be written stops the run before the next request',
  {concurrency: true}, () => {
    const cases = [
      {name: 'standard output full: the first progress line', host: '127.0.8.1',
        redirect: '>/dev/full',
        stderr: `${UNWRITTEN}No space left on device\n`, status: 1},
      {name: 'standard output full, nothing to delete: the closing line', host: '127.0.8.2',
        users: [makeUser({ref: 'REF_L', name: 'l', authentication: 'local'})],
        redirect: '>/dev/full', stderr: `${UNWRITTEN}No space left on device\n`, status: 1},
      {name: 'a pipe whose reader has gone, SIGPIPE ignored (as under systemd)',
        host: '127.0.8.3', pipe: true, setup: 'trap "" PIPE;',
        stderr: `${UNWRITTEN}Broken pipe\n`, status: 1},
      {name: 'a pipe whose reader has gone, SIGPIPE at its default: killed by it',
        host: '127.0.8.4', pipe: true, stderr: '', status: null, signal: 'SIGPIPE',
        skip: wineSkip('Windows has no SIGPIPE: the write fails, as with the signal ignored')},
    ];
    for (const c of cases) {
      test(c.name, {skip: c.skip}, async () => {
        await withServers([fixture.appliance(c.host, {users: c.users ?? TWO})], async (app) => {
          const stdout = c.pipe ? pipeWithoutReader(`${c.host}.fifo`) : 'pipe';
          const run = runShaped({host: c.host, setup: c.setup, redirect: c.redirect, stdout});
          if (c.pipe) closeSync(stdout);
          const result = await run;
          assertSystemWorded(result.stderr, c.stderr, UNWRITTEN.length);
          assert.deepEqual([result.status, result.signal], [c.status, c.signal ?? null]);
          assert.deepEqual(app.requests.map((r) => [r.method, r.path]), [['GET', USERS_PATH]]);
          assert.equal(app.users.length, (c.users ?? TWO).length);
        });
      });
    }

    test('a file that reaches its size limit mid-run: the deletions before it stand', async () => {
      const host = '127.0.8.5';
      // Progress lines of 116 bytes: four fit in the 512 bytes of `ulimit -f 1`, the fifth not.
      const users = [1, 2, 3, 4, 5, 6].map((i) => remote(`REF_${i}`, `${i}`.repeat(100)));
      const file = join(fixture.scratch.dir, 'limited.out');
      await withServers([fixture.appliance(host, {users})], async (app) => {
        const result = await runShaped({host, setup: 'ulimit -f 1; trap "" XFSZ;',
          redirect: `>'${file}'`});
        assertSystemWorded(result.stderr, `${UNWRITTEN}File too large\n`, UNWRITTEN.length);
        assert.equal(result.status, 1);
        const lines = users.map((u) => `Deleting user: ${u.name}\n`).join('');
        assert.equal(await readFile(file, 'utf8'), lines.slice(0, 512));
        assert.deepEqual(app.requests.map((r) => [r.method, r.path]), [['GET', USERS_PATH],
          ...users.slice(0, 4).map((u) => ['DELETE', deletionPath(u._ref)])]);
        assert.deepEqual(app.users.map((u) => u._ref), ['REF_5', 'REF_6']);
      });
    });
  });

// Wine gives a program started without a standard stream a handle all the same;
// windows_system_test shows that a missing standard output handle is refused.
describe('closed standard streams at start', {concurrency: true,
  skip: wineSkip('a program always gets its standard handles')}, () => {
  const cases = [
    {name: 'standard output closed: refused, with a line on standard error',
      host: '127.0.8.10', redirect: '>&-', stderr: 'standard output is closed: nothing done\n'},
    {name: 'standard output and error closed: refused in silence',
      host: '127.0.8.11', redirect: '>&- 2>&-', stderr: ''},
  ];
  for (const c of cases) {
    test(c.name, async () => {
      await withServers([fixture.appliance(c.host, {users: TWO})], async (app) => {
        const result = await runShaped({host: c.host, redirect: c.redirect});
        assert.deepEqual([result.stdout, result.stderr, result.status], ['', c.stderr, 1]);
        assert.equal(app.connections, 0, 'the appliance was contacted');
        assert.equal(app.users.length, 2);
      });
    });
  }

  test('standard input and error closed: the null device holds their place', async () => {
    const host = '127.0.8.12';
    let pid;
    const held = [];
    // While the run is under way, with its keep list read and its connection open.
    const respond = (r) => {
      if (r.method === 'DELETE' && held.length === 0) {
        for (const fd of [0, 2]) {
          try {
            held.push(readlinkSync(`/proc/${pid}/fd/${fd}`));
          } catch {
            held.push('closed');
          }
        }
      }
      return undefined;
    };
    await withServers([fixture.appliance(host, {users: TWO, respond})], async (app) => {
      const result = await runShaped({host, redirect: '<&- 2>&-',
        onStart: (id) => { pid = id; }});
      assert.deepEqual(held, ['/dev/null', '/dev/null']);
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['Deleting user: a\nDeleting user: b\nended !\n', '', 0]);
      assert.equal(app.users.length, 0);
    });
  });
});
