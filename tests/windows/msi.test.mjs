// The MSI under Wine, as an administrator deploys it (msiexec /qn): an older version installed,
// then this one over it, which replaces it (one Apps & features entry, this version's files
// alone in Program Files\utm-prune, the folder once on the system PATH); an older one refused
// over it; utm-prune then found on the PATH by a new console and run against the mock
// appliance; and the uninstall, which leaves no file, folder or entry and the system PATH
// exactly as it was. The tests follow one another, each from where the last left the machine.
// Run by tests/windows/release.sh, which sets UTM_PRUNE_WINE (the Wine runner),
// UTM_PRUNE_WINEPREFIX (its prefix), UTM_PRUNE_MSI (the release's MSI), UTM_PRUNE_MSI_OLD (one
// of an older version, with one more file) and UTM_PRUNE_FILES (the zip's files, unpacked).
// Address: 127.0.29.1.

import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {createHash} from 'node:crypto';
import {readdir, readFile} from 'node:fs/promises';
import {join, relative} from 'node:path';
import {after, test} from 'node:test';
import {promisify} from 'node:util';

import {makeUser, startAppliance, toolEnvironment} from '../mock/index.mjs';
import {TOKEN, useFixture} from '../e2e/support.mjs';

const run = promisify(execFile);
const {UTM_PRUNE_WINE: wine, UTM_PRUNE_WINEPREFIX: prefix, UTM_PRUNE_MSI: msi,
  UTM_PRUNE_MSI_OLD: oldMsi, UTM_PRUNE_FILES: files} = process.env;
const installed = join(prefix, 'drive_c', 'Program Files', 'utm-prune');
const ENVIRONMENT = 'HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment';
const UNINSTALL = 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall';

// A Windows program's exit status and output, run under Wine.
function windows(args, options = {}) {
  return run(wine, args, {maxBuffer: 16 * 1024 * 1024, ...options}).then(
    ({stdout, stderr}) => ({status: 0, stdout, stderr}),
    (error) => ({status: error.code, stdout: error.stdout, stderr: error.stderr}));
}

// A registry query's lines, without their CR LF line ends.
async function registry(...args) {
  const {status, stdout, stderr} = await windows(['reg', 'query', ...args]);
  assert.equal(status, 0, `reg query ${args.join(' ')}: ${stderr}`);
  return stdout.replace(/\r\n/g, '\n');
}

// msiexec's exit status: 0 done, 1603 a fatal error (a launch condition refused, say).
const msiexec = async (...args) => (await windows(['msiexec', ...args, '/qn'])).status;

async function systemPath() {
  const found = (await registry(ENVIRONMENT, '/v', 'PATH'))
    .match(/^ {4}PATH {4}REG_(?:EXPAND_)?SZ {4}(.*)$/m);
  assert.ok(found, 'the system PATH cannot be read');
  return found[1];
}

// Apps & features: the entries whose DisplayName is utm-prune, as [DisplayVersion, Publisher].
async function entries() {
  const found = [];
  for (const key of (await registry(UNINSTALL, '/s')).split('\n\n')) {
    const value = (name) => key.match(new RegExp(`^ {4}${name} {4}REG_SZ {4}(.*)$`, 'm'))?.[1];
    if (value('DisplayName') === 'utm-prune') {
      found.push([value('DisplayVersion'), value('Publisher')]);
    }
  }
  return found;
}

// Every file and folder under FOLDER, by its path there: a file's SHA-256 (a difference then
// shows as a line, not as megabytes of bytes), or 'folder'.
async function folderContents(folder) {
  const contents = {};
  for (const entry of await readdir(folder, {recursive: true, withFileTypes: true})) {
    const path = join(entry.parentPath, entry.name);
    contents[relative(folder, path)] = entry.isDirectory() ? 'folder'
      : createHash('sha256').update(await readFile(path)).digest('hex');
  }
  return contents;
}

// What the machine holds before the first install, which the uninstall must give back.
let pathBefore;
let entriesBefore;
const fixture = useFixture(async () => {
  pathBefore = await systemPath();
  entriesBefore = await entries();
});
after(async () => {
  // After a failure, the product taken off again, so that the prefix's next run starts clean.
  if (entriesBefore && (await entries()).length > entriesBefore.length) {
    await msiexec('/x', msi);
    await msiexec('/x', oldMsi);
  }
});

test('a newer version replaces an older one: one entry, its files alone, the PATH entry once',
  async () => {
    assert.equal(await msiexec('/i', oldMsi), 0, 'msiexec /i of the older version');
    assert.deepEqual(await entries(), [...entriesBefore, ['0.0.1', 'utm-prune project']]);

    assert.equal(await msiexec('/i', msi), 0, 'msiexec /i of this version');
    assert.deepEqual(await entries(), [...entriesBefore, ['0.1.0', 'utm-prune project']]);
    assert.deepEqual(await folderContents(installed), await folderContents(files),
      'the installed files are not exactly those of the zip');
    assert.equal(await systemPath(), `C:\\Program Files\\utm-prune\\;${pathBefore}`);

    assert.notEqual(await msiexec('/i', oldMsi), 0, 'an older version installed over a newer');
    assert.deepEqual(await entries(), [...entriesBefore, ['0.1.0', 'utm-prune project']]);
  });

test('a new console finds utm-prune on the PATH, and it runs', async () => {
  const app = await startAppliance({host: '127.0.29.1',
    tls: await fixture.certs.issue('127.0.29.1'),
    users: [makeUser({ref: 'REF_AaaUseAnna', name: 'anna'}),
      makeUser({ref: 'REF_AaaUseBob', name: 'bob', authentication: 'local'})]});
  try {
    // cmd, started afresh, takes its PATH from the registry. Its status alone would not do:
    // Wine's cmd runs nothing, with status 0, when the PATH holds an empty entry.
    const result = await windows(
      ['cmd', '/c', 'utm-prune', '-path', fixture.emptyKeep, '-ip', app.host, '-token', TOKEN],
      {env: toolEnvironment({SSL_CERT_FILE: fixture.certs.caFile})});
    assert.deepEqual([result.stdout, result.stderr, result.status],
      ['Deleting user: anna\nended !\n', '', 0]);
    assert.deepEqual(app.users.map((user) => user.name), ['bob']);
  } finally {
    await app.close();
  }
});

test('the uninstall leaves no file, folder or entry, and the PATH as it was', async () => {
  assert.equal(await msiexec('/x', msi), 0, 'msiexec /x');
  assert.deepEqual(await entries(), entriesBefore);
  await assert.rejects(readdir(installed), {code: 'ENOENT'}, 'Program Files\\utm-prune is left');
  assert.equal(await systemPath(), pathBefore);
});
