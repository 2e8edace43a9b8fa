// The command line and the keep list as an administrator meets them: exact messages, streams
// and exit statuses, and no contact with the appliance when the run cannot start.
// Addresses: 127.0.1.x.

import assert from 'node:assert/strict';
import {writeFile} from 'node:fs/promises';
import {join} from 'node:path';
import {describe, test} from 'node:test';

import {makeUser, runTool} from '../mock/index.mjs';
import {
  basicAuthorization, deletionPaths, useFixture, wineSkip, withServers,
} from './support.mjs';

const LISTING =
  '  -ip string\n' +
  "    \tIP de l'UTM Sophos\n" +
  '  -path string\n' +
  '    \tChemin du fichier CSV qui contient les comptes à supprimer (default "comptes.csv")\n' +
  '  -token string\n' +
  "    \tToken de l'API Sophos\n";
const USAGE = `Usage of utm-prune:\n${LISTING}`;
const TOKEN_MISSING = "Token de l'API Sophos manquant\n";
const IP_MISSING = "IP de l'UTM Sophos manquant\n";

const fixture = useFixture();

// An appliance that must never be contacted: the run has to stop before the network.
function untouchedAppliance(host, run) {
  const users = [makeUser({ref: 'REF_Victim', name: 'victim'})];
  return withServers([fixture.appliance(host, {users})], async (app) => {
    const result = await run(app);
    assert.equal(app.connections, 0, 'the appliance was contacted');
    assert.equal(app.requests.length, 0, 'the appliance received requests');
    return result;
  });
}

describe('options and start-up checks', {concurrency: true}, () => {
  const cases = [
    {name: 'no arguments at all', args: [], stdout: TOKEN_MISSING, stderr: LISTING, status: 1},
    {name: 'an address but no token: the token is checked first', args: ['-ip', '127.0.1.1'],
      stdout: TOKEN_MISSING, stderr: LISTING, status: 1},
    {name: 'a token but no address', args: ['-token', 't'],
      stdout: IP_MISSING, stderr: LISTING, status: 1},
    {name: 'an empty address given with =', args: ['-token', 't', '-ip='],
      stdout: IP_MISSING, stderr: LISTING, status: 1},
    {name: 'the value after -token is taken even when it looks like an option',
      args: ['-token', '-ip', '127.0.1.1'], stdout: IP_MISSING, stderr: LISTING, status: 1},
    {name: '-h', args: ['-h'], stdout: '', stderr: USAGE, status: 0},
    {name: '--help, after other options', args: ['-token', 't', '--help'],
      stdout: '', stderr: USAGE, status: 0},
    {name: 'an undefined option', args: ['-x'], stdout: '',
      stderr: `flag provided but not defined: -x\n${USAGE}`, status: 2},
    {name: '-ip without its value', args: ['-token', 't', '-ip'], stdout: '',
      stderr: `flag needs an argument: -ip\n${USAGE}`, status: 2},
    {name: 'three hyphens', args: ['---token=t'], stdout: '',
      stderr: `bad flag syntax: ---token=t\n${USAGE}`, status: 2},
  ];
  // Wine gives a Windows program its own path as the invocation name; tests/windows checks the
  // name as a Windows console passes it.
  const argv0 = wineSkip('the invocation name cannot be chosen');
  for (const c of cases) {
    test(c.name, {skip: c.stderr.includes('Usage of') && argv0}, async () => {
      // The usage block names the program as it was invoked, whatever its path on disk.
      const result = await runTool(c.args, {argv0: 'utm-prune', cwd: fixture.scratch.dir});
      assert.deepEqual([result.stdout, result.stderr, result.status],
        [c.stdout, c.stderr, c.status]);
    });
  }
});

describe('keep lists that stop the run before the appliance is contacted', {concurrency: true},
  () => {
    // The reason is the system's own text; tests/windows checks Windows' wording.
    const wording = wineSkip("the reason is worded by Windows, and Wine's wording is its own");
    test('a missing file', {skip: wording}, async () => {
      const result = await untouchedAppliance('127.0.1.2', () =>
        runTool(['-token', 't', '-ip', '127.0.1.2', '-path', 'missing.txt'],
          {cwd: fixture.scratch.dir, env: {SSL_CERT_FILE: fixture.certs.caFile}}));
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['open missing.txt: No such file or directory\n', '', 1]);
    });

    test('a directory in place of the file', {skip: wording}, async () => {
      const result = await untouchedAppliance('127.0.1.3', () =>
        runTool(['-token', 't', '-ip', '127.0.1.3', '-path', '.'],
          {cwd: fixture.scratch.dir, env: {SSL_CERT_FILE: fixture.certs.caFile}}));
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['read .: Is a directory\n', '', 1]);
    });

    const notText = [
      {name: 'a Windows-1252 accent on line 3',
        bytes: Buffer.from('alice\r\nbob\r\nJos\xe9\r\n', 'latin1'), line: 3},
      {name: 'LF-only lines count as lines', bytes: Buffer.from('alice\nJos\xe9\n', 'latin1'),
        line: 2},
      {name: 'a NUL byte on line 2', bytes: Buffer.from('alice\r\nbo\0b\r\n'), line: 2},
      {name: 'a cut-off UTF-8 sequence at the end', bytes: Buffer.from([0x61, 0x0d, 0x0a, 0xc3]),
        line: 2},
      {name: 'UTF-16 with an odd byte count', bytes: Buffer.from([0xff, 0xfe, 0x61, 0x00, 0x62]),
        line: undefined},
      {name: 'UTF-16 with an unpaired surrogate',
        bytes: Buffer.from([0xff, 0xfe, 0x61, 0x00, 0x00, 0xd8, 0x62, 0x00]), line: undefined},
    ];
    notText.forEach((c, i) => {
      test(`not UTF-8 text: ${c.name}`, async () => {
        const host = `127.0.1.${10 + i}`;
        const path = await fixture.scratch.keepList(c.bytes);
        const result = await untouchedAppliance(host, () =>
          runTool(['-token', 't', '-ip', host, '-path', path],
            {env: {SSL_CERT_FILE: fixture.certs.caFile}}));
        assert.equal(result.stderr, '');
        assert.equal(result.status, 1);
        if (c.line === undefined) {
          const prefix = `keep list ${path} is not UTF-8 text (line `;
          assert.ok(result.stdout.startsWith(prefix) && /\(line \d+\)\n$/.test(result.stdout),
            result.stdout);
        } else {
          assert.equal(result.stdout, `keep list ${path} is not UTF-8 text (line ${c.line})\n`);
        }
      });
    });
  });

test('two-hyphen and = forms, the last value winning, and a word ending option reading',
  async () => {
    const host = '127.0.1.4';
    await writeFile(join(fixture.scratch.dir, 'comptes.csv'), 'alice\r\n');
    await writeFile(join(fixture.scratch.dir, 'other.csv'), 'bob\r\n');
    const users = [makeUser({ref: 'REF_Alice', name: 'alice'}),
      makeUser({ref: 'REF_Bob', name: 'bob'})];
    await withServers([fixture.appliance(host, {users})], async (app) => {
      // "stop" ends reading, so -path is never seen and the default comptes.csv is the list.
      const result = await runTool(['-token', 'first', '--token=second', `--ip=${host}`,
        'stop', '-path', 'other.csv'],
      {cwd: fixture.scratch.dir, env: {SSL_CERT_FILE: fixture.certs.caFile}});
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['Deleting user: bob\nended !\n', '', 0]);
      assert.deepEqual(deletionPaths(app), ['/api/objects/aaa/user/REF_Bob']);
      for (const request of app.requests) {
        assert.equal(request.headers.find(([n]) => /^authorization$/i.test(n))?.[1],
          basicAuthorization('second'));
      }
    });
  });

test('an accented keep-list path and token reach the appliance as their UTF-8', async () => {
  // On Windows they travel as UTF-16 from the command line to the request.
  const host = '127.0.1.30';
  const token = 'j\u00e9ton\u20ac\u{1d11e}';
  const keep = await fixture.scratch.keepList('J\u00e9r\u00f4me\r\n',
    'comptes \u00e9t\u00e9 \u0141\u00f3d\u017a.csv');
  const users = [makeUser({ref: 'REF_Jerome', name: 'J\u00e9r\u00f4me'}),
    makeUser({ref: 'REF_Zoe', name: 'zo\u00eb'})];
  await withServers([fixture.appliance(host, {users})], async (app) => {
    const result = await runTool(['-token', token, '-ip', host, '-path', keep],
      {env: {SSL_CERT_FILE: fixture.certs.caFile}});
    assert.deepEqual([result.stdout, result.stderr, result.status],
      ['Deleting user: zo\u00eb\nended !\n', '', 0]);
    assert.equal(app.requests.length, 2);
    for (const request of app.requests) {
      assert.equal(request.headers.find(([n]) => /^authorization$/i.test(n))?.[1],
        basicAuthorization(token));
    }
  });
});
