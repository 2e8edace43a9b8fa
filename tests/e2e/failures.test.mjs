// What the administrator reads when something fails, and what no one else can: a proxy
// variable that cannot be used is refused in the tool's own words, no piece of its user name or
// password ever printed; the token does not stay on show in the process list; a gateway's
// answer to a deletion says that the appliance may have carried it out.
// Addresses: 127.0.28.x (proxies on port 3128).

import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import {describe, test} from 'node:test';

import {makeUser, runTool, startProxy} from '../mock/index.mjs';
import {
  assertTransportFailure, deletionPath, deletionPaths, TOKEN, underWine, useFixture, usersUrl,
  wineSkip, withServers,
} from './support.mjs';

const fixture = useFixture();

const remote = (ref, name) => makeUser({ref, name, authentication: 'remote'});
const DOOMED = [remote('REF_AaaUseDora', 'dora'), remote('REF_AaaUseEmil', 'emil'),
  remote('REF_AaaUseFred', 'fred')];

const USER = 'alice9';
const PASSWORD = 'Tr0ub4dor';

// Every run of three letters or digits in `secret`: a piece of it shown is a leak too, as when
// libcurl took the part of a password after an @ for the host.
function pieces(secret) {
  const found = [];
  for (let i = 0; i + 3 <= secret.length; i++) {
    const piece = secret.slice(i, i + 3);
    if (/^[A-Za-z0-9]{3}$/.test(piece)) found.push(piece);
  }
  return found;
}

function assertNoProxySecret(result, secrets = [USER, PASSWORD]) {
  for (const piece of secrets.flatMap(pieces)) {
    assert.ok(!result.stdout.includes(piece) && !result.stderr.includes(piece),
      `"${piece}" of the proxy's credentials was printed:\n${result.stdout}${result.stderr}`);
  }
}

describe('a proxy variable that cannot be used: refused before anything is sent, its ' +
  'credentials never printed', {concurrency: true}, () => {
  // PROXY stands for the address of a proxy of the case's own, listening there.
  const proxy = 'PROXY:3128';
  const creds = `${USER}:${PASSWORD}`;
  const cases = [
    {name: 'a space in the password', value: `http://${USER}:Tr0ub4dor 3@${proxy}`,
      why: 'it holds a space or a control character'},
    {name: 'a trailing space pasted with it', value: `http://${creds}@${proxy} `,
      why: 'it holds a space or a control character'},
    {name: 'a port with digits too many', value: `http://${creds}@${proxy}00`,
      why: 'its port is not a number from 1 to 65535'},
    {name: 'a typo in the scheme', value: `htpp://${creds}@${proxy}`,
      why: 'its scheme is neither http:// nor https://'},
    {name: 'an IPv6 address without its ]', value: `http://${creds}@[::1:3128`,
      why: 'its IPv6 address lacks its closing ]'},
    {name: 'an unencoded @ in the password', value: `http://${USER}:Tr0u@b4dor@${proxy}`,
      why: 'it holds more than one @ (in a user name or password, @ is written %40)'},
    {name: 'an unencoded # in the password', value: `http://${USER}:Tr0u#b4dor@${proxy}`,
      why: 'it has a path, query or fragment (in a user name or password, / ? and # are ' +
        'written %2F %3F %23)'},
    {name: 'an empty host', value: `http://${creds}@:3128`, why: 'it names no host'},
    {name: 'a path', value: `http://${creds}@${proxy}/proxy.pac`,
      why: 'it has a path, query or fragment (in a user name or password, / ? and # are ' +
        'written %2F %3F %23)'},
    {name: 'a % that is no escape', value: `http://${USER}:Tr0u%g4dor@${proxy}`,
      why: 'a % in its user name or password starts no %HH escape'},
    // Windows has one variable whatever the letter case, and names it so.
    {name: 'in https_proxy', variable: 'https_proxy', named: underWine ? 'HTTPS_PROXY' : undefined,
      value: `http://${USER}:Tr0u@b4dor@${proxy}`,
      why: 'it holds more than one @ (in a user name or password, @ is written %40)'},
    {name: 'in HTTP_PROXY, for a plain-http appliance', variable: 'HTTP_PROXY', http: true,
      value: `http://${USER}:Tr0ub4dor 3@${proxy}`, why: 'it holds a space or a control character'},
  ];
  cases.forEach((c, i) => {
    test(c.name, async () => {
      const host = `127.0.28.${10 + i}`;
      const proxyHost = `127.0.28.${60 + i}`;
      const variable = c.variable ?? 'HTTPS_PROXY';
      await withServers([fixture.appliance(host, c.http ? {tls: false, users: DOOMED} :
        {users: DOOMED}), () => startProxy({host: proxyHost})], async (app, listening) => {
        const result = await fixture.prune({host: c.http ? `http://${host}` : host,
          env: {[variable]: c.value.replace('PROXY', proxyHost)}});
        const url = `${c.http ? 'http' : 'https'}://${host}:4444/api/objects/aaa/user/`;
        assertTransportFailure(result, `Get "${url}": `,
          `${c.named ?? variable} is not a usable proxy URL: ${c.why}`);
        assertNoProxySecret(result);
        assert.equal(listening.connections, 0);
        assert.equal(app.connections, 0);
      });
    });
  });

  test('a malformed HTTP_PROXY does not stop an https run, which it is not for', async () => {
    const host = '127.0.28.30';
    await withServers([fixture.appliance(host, {users: DOOMED.slice(0, 1)})], async (app) => {
      const result = await fixture.prune({host,
        env: {HTTP_PROXY: `http://${USER}:Tr0u@b4dor@127.0.28.5:3128`}});
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['Deleting user: dora\nended !\n', '', 0]);
      assert.deepEqual(app.users, []);
    });
  });

  test('a proxy that is not there: named by its host and port only', async () => {
    const host = '127.0.28.31';
    await withServers([fixture.appliance(host, {users: DOOMED})], async (app) => {
      const result = await fixture.prune({host,
        env: {HTTPS_PROXY: `http://${USER}:${PASSWORD}@127.0.28.3:3128`}});
      assertTransportFailure(result, `Get "${usersUrl(host)}": `,
        'cannot connect to the proxy 127.0.28.3 port 3128: connection refused');
      assertNoProxySecret(result);
      assert.equal(app.connections, 0);
    });
  });

  test('a proxy that refuses the tunnel, its credentials percent-encoded: named by its host ' +
    'and port only', async () => {
    const host = '127.0.28.32';
    const password = 'Tr0u%40b4dor';  // "Tr0u@b4dor"
    await withServers([fixture.appliance(host, {users: DOOMED}),
      () => startProxy({host: '127.0.28.4', refuse: true})], async (app, proxy) => {
      const result = await fixture.prune({host,
        env: {HTTPS_PROXY: `http://${USER}:${password}@127.0.28.4:3128`}});
      assertTransportFailure(result, `Get "${usersUrl(host)}": `,
        'the proxy 127.0.28.4 port 3128 refused the tunnel: 403 Forbidden');
      assertNoProxySecret(result, [USER, 'Tr0u', 'b4dor']);
      assert.deepEqual(proxy.connects, [`${host}:4444`]);
      assert.equal(app.connections, 0);
    });
  });
});

// What the process list shows of a run while it waits on the appliance: the mock reads the
// tool's /proc/PID/cmdline when the request arrives, and answers only then.
describe('the token in the process list', {concurrency: true,
  skip: wineSkip('Windows keeps the command line readable by the same user')}, () => {
  const cases = [
    {name: '-token TOKEN', args: (keep) => ['-token', TOKEN, '-path', keep],
      shown: (keep) => ['-token', 'x'.repeat(TOKEN.length), '-path', keep]},
    {name: '--token=TOKEN', args: (keep) => [`--token=${TOKEN}`, '-path', keep],
      shown: (keep) => [`--token=${'x'.repeat(TOKEN.length)}`, '-path', keep]},
    {name: 'the token given twice, the last counting', args: (keep) => ['-token=first-one',
      '-path', keep, '-token', TOKEN],
    shown: (keep) => ['-token=xxxxxxxxx', '-path', keep, '-token', 'x'.repeat(TOKEN.length)]},
  ];
  cases.forEach((c, i) => {
    test(`${c.name}: overwritten as soon as it is read`, async () => {
      const host = `127.0.28.${40 + i}`;
      let child;
      let cmdline;
      const respond = async (r) => {
        if (r.method === 'GET') cmdline = await readFile(`/proc/${child.pid}/cmdline`, 'latin1');
        return undefined;
      };
      await withServers([fixture.appliance(host, {users: DOOMED.slice(0, 1), respond})],
        async (app) => {
          const keep = fixture.emptyKeep;
          const result = await runTool(['-ip', host, ...c.args(keep)], {
            env: {SSL_CERT_FILE: fixture.certs.caFile}, onStart: (spawned) => { child = spawned; },
          });
          assert.deepEqual([result.stdout, result.stderr, result.status],
            ['Deleting user: dora\nended !\n', '', 0]);
          assert.deepEqual(app.users.map((u) => u.name), []);
          const args = cmdline.split('\0').slice(1, -1);
          assert.deepEqual(args, ['-ip', host, ...c.shown(keep)]);
          assert.ok(!cmdline.includes(TOKEN));
        });
    });
  });
});

describe('a gateway\'s 502 or 504 to a deletion', () => {
  // A front that gives up on a slow appliance: the appliance carried the deletion out all the
  // same, and the line says that it may have.
  test('the line says the appliance may have carried it out; the run goes on, exit 1',
    async () => {
      const host = '127.0.28.50';
      const gateway = {[deletionPath('REF_AaaUseDora')]: 504,
        [deletionPath('REF_AaaUseEmil')]: 502};
      const respond = (r, app) => {
        if (r.method !== 'DELETE' || !gateway[r.path]) return undefined;
        app.users.splice(app.users.findIndex((u) => deletionPath(u._ref) === r.path), 1);
        return {status: gateway[r.path]};
      };
      await withServers([fixture.appliance(host, {http2: false, users: DOOMED, respond})],
        async (app) => {
          const result = await fixture.prune({host});
          const note = '(a gateway\'s answer: the appliance may have carried the deletion out)';
          assert.deepEqual([result.stdout, result.stderr, result.status], [
            `Deleting user: dora\nclient do: error from server: 504 Gateway Timeout ${note}\n` +
            `Deleting user: emil\nclient do: error from server: 502 Bad Gateway ${note}\n` +
            'Deleting user: fred\nended !\n', '', 1]);
          assert.deepEqual(deletionPaths(app), DOOMED.map((u) => deletionPath(u._ref)));
          assert.deepEqual(app.users, []);
        });
    });
});
