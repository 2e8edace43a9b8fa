// What the end-to-end test files share: their set-up, the servers' lifetime, the token,
// keep-list files, and one run of the tool against a mock appliance with the checks that hold
// for every run.

import assert from 'node:assert/strict';
import {mkdtemp, rm, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before} from 'node:test';

import {
  headerValues, leaksToken, makeCertificates, runTool, startAppliance, USERS_PATH,
} from '../mock/index.mjs';

// Set when UTM_PRUNE runs the Windows build under Wine (ctest does so in the cross build). A
// case that Wine cannot show is skipped there, with its reason: `{skip: wineSkip('why')}`.
export const underWine = Boolean(process.env.UTM_PRUNE_UNDER_WINE);
export const wineSkip = (reason) => underWine && `under Wine: ${reason}`;

// A line that ends in the system's reason for a failure: compared whole on Linux. Under Wine the
// reason is worded by its C runtime, which maps some errors its own way (a broken pipe reads as
// an invalid argument), so only the part before the reason is compared there.
export function assertSystemWorded(actual, expected, reasonStart) {
  if (!underWine) {
    assert.equal(actual, expected);
    return;
  }
  const prefix = expected.slice(0, reasonStart);
  const oneLine = actual.indexOf('\n') === actual.length - 1;
  assert.ok(actual.startsWith(prefix) && actual.length > prefix.length + 1 && oneLine,
    `expected one line ${JSON.stringify(prefix)}..., got ${JSON.stringify(actual)}`);
}

// Distinctive, so that any echo of it in the tool's output is caught.
export const TOKEN = 'Xq7-e2e-secret-token-91c';

export function basicAuthorization(token = TOKEN) {
  return `Basic ${Buffer.from(`token:${token}`).toString('base64')}`;
}

export function usersUrl(host) {
  return `https://${host}:4444${USERS_PATH}`;
}

export async function makeScratch() {
  const dir = await mkdtemp(join(tmpdir(), 'utm-prune-e2e-'));
  let count = 0;
  return {
    dir,
    // Writes a keep list (a string is written as UTF-8, a Buffer as is) and returns its path.
    async keepList(content, name = `keep-${++count}.csv`) {
      const path = join(dir, name);
      await writeFile(path, content);
      return path;
    },
    cleanup: () => rm(dir, {recursive: true, force: true}),
  };
}

// The set-up of a test file, made before its tests and removed after them: the mock's
// certificates (`certs`), a scratch folder (`scratch`), and an empty keep list (`emptyKeep`,
// which keeps only "Administrateur" and the empty name); then `more(fixture)`, a file's own
// set-up, if given. Called once, at the top of a file.
export function useFixture(more = async () => {}) {
  const fixture = {
    certs: undefined,
    scratch: undefined,
    emptyKeep: undefined,
    // prune(), trusting the mock's CA, with the empty keep list unless `keep` names another.
    prune: (options) => prune({certs: fixture.certs, keep: fixture.emptyKeep, ...options}),
    // A starter for withServers: the mock appliance on `host`, with a certificate for it unless
    // options.tls gives one (or false, for plain HTTP); options.cert says how to issue it.
    appliance: (host, options = {}) => async () => startAppliance({host,
      tls: options.tls ?? await fixture.certs.issue(host, options.cert), ...options}),
  };
  before(async () => {
    fixture.certs = await makeCertificates();
    fixture.scratch = await makeScratch();
    fixture.emptyKeep = await fixture.scratch.keepList('');
    await more(fixture);
  });
  after(async () => {
    await fixture.certs?.cleanup();
    await fixture.scratch?.cleanup();
  });
  return fixture;
}

// Starts the servers a scenario needs (each of `starts` starts one and resolves to it), runs
// the scenario with them, and closes them whatever happened.
export async function withServers(starts, scenario) {
  const servers = [];
  try {
    for (const start of starts) servers.push(await start());
    return await scenario(...servers);
  } finally {
    await Promise.all(servers.map((s) => s.close()));
  }
}

export function assertNoTokenLeak(result, token = TOKEN) {
  assert.ok(!leaksToken(result, token),
    `the token leaked into the output:\n${result.stdout}${result.stderr}`);
}

// A run's prefix (runTool's `prefix`) that caps the tool's address space at 128 MiB.
export const MEMORY_CAP = ['sh', '-c', 'ulimit -v 131072 && exec "$0" "$@"'];

// Why a test run under MEMORY_CAP cannot be, or false: a sanitizer build cannot even start
// under it. Found out once for all.
let memoryCapProbe;
export function memoryCapSkip() {
  memoryCapProbe ??= runTool(['-h'], {prefix: MEMORY_CAP}).then((result) => result.status !== 0 &&
    'the tool cannot start under an address-space limit (a sanitizer build)');
  return memoryCapProbe;
}

// Runs `utm-prune -token TOKEN -ip host -path keep`, trusting the mock's CA.
export async function prune({host, keep, certs, env = {}, token = TOKEN, ...options}) {
  const result = await runTool(['-token', token, '-ip', host, '-path', keep],
    {env: {SSL_CERT_FILE: certs.caFile, ...env}, ...options});
  assertNoTokenLeak(result, token);
  return result;
}

// Causes of a transport failure in the tool's own words, which its line ends with: a request
// lost after it was written, which may have been carried out (`how`: "reset" where the peer's
// close was a reset), and one the server said twice it did not process.
export const LOST_BEFORE_ANSWER = (host, how = 'lost') => `the connection to ${host} port 4444 ` +
  `was ${how} before the answer (the appliance may have carried the deletion out)`;
export const NOT_PROCESSED_TWICE = (host) => `${host} port 4444 did not process the request, twice`;

// The one-line outcome of a run that failed on a transport failure: the line with its prefix,
// exit status 1, nothing on standard error; and when `cause` is given (a text, or a RegExp
// that matches all of it), the cause after the prefix.
export function assertTransportFailure(result, prefix, cause) {
  assert.equal(result.stderr, '');
  assert.equal(result.status, 1, `exit status, stdout: ${result.stdout}`);
  assert.ok(result.stdout.startsWith(prefix) && result.stdout.length > prefix.length + 1,
    `expected a line starting ${JSON.stringify(prefix)}, got ${JSON.stringify(result.stdout)}`);
  assert.equal(result.stdout.indexOf('\n'), result.stdout.length - 1,
    `expected exactly one line, got ${JSON.stringify(result.stdout)}`);
  const said = result.stdout.slice(prefix.length, -1);
  if (typeof cause === 'string') assert.equal(said, cause);
  else if (cause) assert.match(said, cause);
}

// The paths of the deletions the appliance received, in order.
export function deletionPaths(app) {
  return app.requests.filter((r) => r.method === 'DELETE').map((r) => r.path);
}

export function deletionPath(ref) {
  return USERS_PATH + encodeURIComponent(ref);
}

// The headers every request of the tool carries, and the two extra ones of a deletion: each
// exactly once, with its exact value, and over HTTP/1.1 with its exact name.
export function assertToolHeaders(request, token = TOKEN) {
  const expected = [['Content-Type', 'application/json'],
    ['Authorization', basicAuthorization(token)]];
  const restd = [['X-Restd-Err-Ack', 'all'], ['X-Restd-Lock-Override', 'yes']];
  if (request.method === 'DELETE') expected.push(...restd);
  else for (const [name] of restd) assert.deepEqual(headerValues(request, name), [], name);
  for (const [name, value] of expected) {
    assert.deepEqual(headerValues(request, name), [value], `${request.method} ${name}`);
    if (request.protocol === 'http/1.1') {
      assert.ok(request.headers.some(([n]) => n === name),
        `${request.method} over HTTP/1.1 should send the name ${name} in that case, got ` +
        request.headers.map(([n]) => n).join(', '));
    }
  }
}
