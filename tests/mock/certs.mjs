// Throwaway certificate authorities for the mock appliance, made with the openssl command
// line at test time so that no private key ever lives in the repository. The keys are RSA,
// which every TLS stack accepts (some refuse an ECDSA signature whose integers come out short).
//
//   const certs = await makeCertificates();
//   certs.caFile                       // PEM bundle to hand the tool through SSL_CERT_FILE
//   certs.caDir                        // the same CA as a hashed directory, for SSL_CERT_DIR
//   await certs.issue('127.0.2.1')     // {key, cert, keyFile, certFile}, trusted
//   await certs.issue('127.0.2.1', {expired: true})
//   await certs.issue('127.0.2.1', {untrusted: true})   // signed by a CA nobody trusts
//   await certs.cleanup()

import {execFile} from 'node:child_process';
import {copyFile, mkdtemp, mkdir, readFile, rm, writeFile} from 'node:fs/promises';
import {isIP} from 'node:net';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {promisify} from 'node:util';

const run = promisify(execFile);

async function openssl(args, cwd) {
  try {
    await run('openssl', args, {cwd});
  } catch (error) {
    throw new Error(`openssl ${args[0]} failed: ${error.stderr || error.message}`);
  }
}

// `openssl ca` is the one subcommand of OpenSSL 3.0 that takes explicit validity dates, which
// an already expired certificate needs; it wants a configuration and a database file.
const CA_CONFIG = `[ ca ]
default_ca = throwaway
[ throwaway ]
database = index.txt
new_certs_dir = .
default_md = sha256
policy = anything
unique_subject = no
rand_serial = yes
[ anything ]
commonName = supplied
`;

function asn1Time(date) {
  return date.toISOString().replace(/[-:T]/g, '').replace(/\.\d+Z$/, 'Z');
}

async function makeAuthority(dir, name) {
  await mkdir(dir, {recursive: true});
  const keyFile = join(dir, 'ca.key');
  const certFile = join(dir, 'ca.pem');
  await openssl(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', keyFile,
    '-out', certFile, '-days', '2', '-subj', `/CN=${name}`,
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  return {keyFile, certFile};
}

export async function makeCertificates(dir) {
  const root = dir ?? await mkdtemp(join(tmpdir(), 'utm-prune-certs-'));
  const trusted = await makeAuthority(join(root, 'trusted'), 'utm-prune throwaway CA');
  const stranger = await makeAuthority(join(root, 'untrusted'), 'utm-prune untrusted CA');
  const caDir = join(root, 'trusted', 'hashed');
  await mkdir(caDir);
  await copyFile(trusted.certFile, join(caDir, 'ca.pem'));
  await openssl(['rehash', caDir], root);
  // One key for every leaf: an RSA key takes a while to make, and the tests need it no fresher.
  const leafKeyFile = join(root, 'leaf.key');
  await openssl(['genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048',
    '-out', leafKeyFile], root);
  const leafKey = await readFile(leafKeyFile, 'utf8');
  let serial = 0;

  async function issue(host, {expired = false, untrusted = false} = {}) {
    const authority = untrusted ? stranger : trusted;
    const work = join(root, `leaf-${++serial}`);
    await mkdir(work);
    await writeFile(join(work, 'index.txt'), '');
    await writeFile(join(work, 'ca.cnf'), CA_CONFIG);
    const san = isIP(host) ? `IP:${host}` : `DNS:${host}`;
    await writeFile(join(work, 'leaf.ext'),
      `subjectAltName=${san}\nbasicConstraints=CA:FALSE\n` +
      'keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n');
    const certFile = join(work, 'leaf.pem');
    // The host only in subjectAltName, as an appliance's certificate may have it: the common
    // name is no host, so every run shows that the address is matched there.
    await openssl(['req', '-new', '-key', leafKeyFile, '-out', 'leaf.csr', '-subj',
      '/CN=utm-prune mock appliance'], work);
    const hour = 3600 * 1000;
    const now = Date.now();
    const [start, end] = expired
      ? [new Date(now - 48 * hour), new Date(now - 24 * hour)]
      : [new Date(now - hour), new Date(now + 48 * hour)];
    await openssl(['ca', '-batch', '-config', 'ca.cnf', '-cert', authority.certFile,
      '-keyfile', authority.keyFile, '-in', 'leaf.csr', '-out', certFile, '-notext',
      '-startdate', asn1Time(start), '-enddate', asn1Time(end), '-extfile', 'leaf.ext'], work);
    return {
      key: leafKey,
      cert: await readFile(certFile, 'utf8'),
      keyFile: leafKeyFile,
      certFile,
    };
  }

  return {
    dir: root,
    caFile: trusted.certFile,
    caDir,
    untrustedCaFile: stranger.certFile,
    issue,
    cleanup: () => rm(root, {recursive: true, force: true}),
  };
}
