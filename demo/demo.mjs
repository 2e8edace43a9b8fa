// The tool's main job on a stand-in appliance: starts the mock on a loopback address with the
// sample collection, runs utm-prune against it with the sample keep list, then shows what is
// left. Trust goes through SSL_CERT_FILE and the mock's throwaway CA, as it would for an
// appliance with an internal CA; verification is never switched off.
//
//   node demo/demo.mjs path/to/utm-prune

import {spawn} from 'node:child_process';
import {readFile} from 'node:fs/promises';
import {dirname, join, relative} from 'node:path';
import {fileURLToPath} from 'node:url';

import {makeCertificates, startAppliance} from '../tests/mock/index.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const tool = process.argv[2];
if (!tool) {
  console.error('usage: node demo/demo.mjs path/to/utm-prune');
  process.exit(2);
}

const host = '127.0.0.44';
const token = 'demo-token-0000';
const keepList = relative(process.cwd(), join(here, 'comptes.csv'));
const users = JSON.parse(await readFile(join(here, 'users.json'), 'utf8'));

const table = (list) =>
  list.map((u) => `  ${u.authentication.padEnd(7)} ${u.name}`).join('\n');

const certs = await makeCertificates();
const app = await startAppliance({host, tls: await certs.issue(host), users});
let status = 1;
try {
  console.log(`Mock appliance on https://${host}:4444/ with ${users.length} accounts:`);
  console.log(table(users));
  console.log(`\nKeep list ${keepList}:`);
  console.log((await readFile(keepList, 'utf8')).split('\r\n').filter(Boolean).map((n) => `  ${n}`).join('\n'));
  console.log(`\n$ SSL_CERT_FILE=<mock CA> ${tool} -path ${keepList} -ip ${host} -token <token>`);
  status = await new Promise((resolve, reject) => {
    const child = spawn(tool, ['-path', keepList, '-ip', host, '-token', token], {
      stdio: ['ignore', 'inherit', 'inherit'],
      env: {...process.env, SSL_CERT_FILE: certs.caFile},
    });
    child.on('error', reject);
    child.on('exit', (code) => resolve(code ?? 1));
  });
  console.log(`(exit status ${status})`);
  const deletions = app.requests.filter((r) => r.method === 'DELETE');
  console.log(`\nThe appliance received ${deletions.length} deletions over ` +
              `${app.connections} TLS connection(s); ${app.users.length} accounts are left:`);
  console.log(table(app.users));
} finally {
  await app.close();
  await certs.cleanup();
}
process.exit(status);
