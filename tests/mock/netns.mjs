// Network namespaces of a test's own, with no name outside it: each is held by a child process
// (this file, run under `unshare -n`), and ends once its child has ended and nothing of this
// process lives in it any more. The child ends when this process closes the namespace or
// itself ends, so no namespace, and no interface in one, outlives the test, whatever happens.
//
//   const ns = await startNamespace();
//   await ns.run(['ip', 'link', 'set', 'lo', 'up']);   // runs there (nsenter), resolves to stdout
//   const server = await ns.listen('198.18.0.1', 4444); // a net.Server of this process's,
//                                                       // listening there: its connections live
//                                                       // in the namespace
//   ns.pid                                              // `nsenter -t PID -n`, `ip ... netns PID`
//   await ns.close()
//
// namespaceSkip() is why a test cannot make them here (not root, a tool missing), or false.

import {execFile, spawn, spawnSync} from 'node:child_process';
import net from 'node:net';
import {fileURLToPath} from 'node:url';
import {promisify} from 'node:util';

const exec = promisify(execFile);
const kHold = '--hold';

export function namespaceSkip(tools = []) {
  if (process.getuid?.() !== 0) return 'network namespaces need root';
  for (const tool of ['unshare', 'nsenter', ...tools]) {
    if (spawnSync(tool, ['--version']).error) return `no ${tool} here`;
  }
  return false;
}

export function startNamespace() {
  const child = spawn('unshare', ['-n', process.execPath, fileURLToPath(import.meta.url), kHold],
    {stdio: ['ignore', 'ignore', 'inherit', 'ipc']});
  let asked = 0;
  const answers = new Map();
  child.on('message', (message, handle) => {
    answers.get(message.id)?.(message, handle);
    answers.delete(message.id);
  });
  const ask = (request) => new Promise((resolve, reject) => {
    const id = ++asked;
    answers.set(id, (message, handle) => (message.error ? reject(new Error(message.error))
      : resolve(handle)));
    child.send({id, ...request});
  });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`unshare -n ended (${code}) before its namespace` +
      ' was ready')));
    answers.set(0, () => resolve({
      pid: child.pid,
      async run(argv) {
        try {
          return (await exec('nsenter', ['-t', String(child.pid), '-n', '--', ...argv])).stdout;
        } catch (error) {
          throw new Error(`${argv.join(' ')} in the namespace: ${error.stderr || error.message}`);
        }
      },
      listen: (host, port) => ask({listen: {host, port}}),
      close() {
        if (child.exitCode !== null) return Promise.resolve();
        const ended = new Promise((done) => child.once('exit', done));
        child.disconnect();
        return ended;
      },
    }));
  });
}

// The child: holds its namespace while its parent's channel is open, and opens listening
// sockets in it for the parent, keeping no copy.
if (process.argv[2] === kHold) {
  process.on('disconnect', () => process.exit(0));
  process.on('message', ({id, listen}) => {
    const server = net.createServer();
    server.once('error', (error) => process.send({id, error: error.message}));
    server.listen(listen.port, listen.host, () => {
      process.send({id}, server, () => server.close());
    });
  });
  process.send({id: 0});
}
