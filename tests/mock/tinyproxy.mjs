// A real forward proxy for the chaos runs: Debian's tinyproxy, on a loopback address of its
// own, with a configuration made here that allows CONNECT to port 4444 only.
//
//   const proxy = await startTinyproxy({host: '127.0.27.1'});
//   proxy.url           // 'http://127.0.27.1:3128', for HTTPS_PROXY
//   await proxy.close()

import {spawn} from 'node:child_process';
import {mkdtemp, rm, writeFile} from 'node:fs/promises';
import net from 'node:net';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

const canConnect = (host, port) => new Promise((resolve) => {
  const socket = net.connect({host, port}, () => {
    socket.destroy();
    resolve(true);
  });
  socket.on('error', () => resolve(false));
});

export async function startTinyproxy({host, port = 3128} = {}) {
  if (!host) throw new Error('startTinyproxy needs a host');
  const dir = await mkdtemp(join(tmpdir(), 'utm-prune-tinyproxy-'));
  const config = join(dir, 'tinyproxy.conf');
  await writeFile(config, [
    `Listen ${host}`, `Port ${port}`, 'Timeout 600', 'MaxClients 100', 'Allow 127.0.0.0/8',
    'ConnectPort 4444', `LogFile "${join(dir, 'log')}"`, 'LogLevel Critical',
    'DisableViaHeader Yes', '',
  ].join('\n'));
  // -d: in the foreground, so that it is this process's child and ends with it.
  const child = spawn('tinyproxy', ['-d', '-c', config], {stdio: 'ignore'});
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let failed;
  child.once('error', (error) => { failed = error; });
  for (let i = 0; i < 100 && !failed && child.exitCode === null; i++) {
    if (await canConnect(host, port)) {
      return {
        url: `http://${host}:${port}`,
        async close() {
          child.kill();
          await exited;
          await rm(dir, {recursive: true, force: true});
        },
      };
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  child.kill();
  await rm(dir, {recursive: true, force: true});
  throw new Error(`tinyproxy did not start on ${host}:${port}: ${failed?.message ?? 'no listener'}`);
}
