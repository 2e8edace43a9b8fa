// Runs the built utm-prune as a process and hands back exactly what it wrote.
//
//   const r = await runTool(['-token', 't', '-ip', '127.0.3.1', '-path', keep],
//                           {env: {SSL_CERT_FILE: certs.caFile}});
//   r.status, r.signal, r.stdout, r.stderr (UTF-8 text), r.stdoutBytes, r.stderrBytes, r.ms
//
// Options: env (a variable given as undefined is removed), cwd, argv0 (the name the tool sees
// as its own), timeoutMs (the run is killed and the promise rejected past it), signal (an
// AbortSignal: aborting kills the tool with SIGKILL and resolves with what it had written by
// then, as a killed run leaves it), pauseOutputMs (its standard output is left unread that
// long at first: once the pipe is full, the tool waits on its next line, as behind a paused
// pager), pauseOutputUntil (a promise: the same, until it settles), pauseOutputFrom (a text:
// either pause starts once the output has shown it, rather than at first), prefix (a command
// line the tool is run under: prefix, then the tool and its args), onStart (called with the
// child process once it is spawned: its pid, say).
//
// The tool is found through UTM_PRUNE (ctest sets it), never guessed, so a stale binary
// cannot pass for the one under test. The child gets this process's environment without any
// proxy or OpenSSL trust variables, plus `env`: a test states every such setting it relies on.
// The child is spawned asynchronously on purpose: the mock servers live in this process and
// must keep answering while the tool runs.

import {spawn} from 'node:child_process';
import {accessSync, constants} from 'node:fs';

const INHERITED_OUT =
  /^(https?_proxy|all_proxy|no_proxy|ssl_cert_file|ssl_cert_dir|curl_ca_bundle)$/i;

export function toolPath() {
  const path = process.env.UTM_PRUNE;
  if (!path) {
    throw new Error('UTM_PRUNE is not set: point it at the built utm-prune ' +
      '(ctest sets it; by hand: UTM_PRUNE=build/utm-prune node --test tests/e2e/)');
  }
  accessSync(path, constants.X_OK);
  return path;
}

// The environment the tool is given: this process's, without any proxy or OpenSSL trust
// variable, plus `env` (a variable given as undefined is removed).
export function toolEnvironment(env = {}) {
  const childEnv = {};
  for (const [name, value] of Object.entries(process.env)) {
    if (!INHERITED_OUT.test(name)) childEnv[name] = value;
  }
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined) delete childEnv[name];
    else childEnv[name] = value;
  }
  return childEnv;
}

export function runTool(args, {env = {}, cwd, timeoutMs = 60000, argv0, signal, pauseOutputMs,
  pauseOutputUntil, pauseOutputFrom, prefix = [], onStart} = {}) {
  const tool = toolPath();
  const childEnv = toolEnvironment(env);
  const started = process.hrtime.bigint();
  return new Promise((resolve, reject) => {
    const [command, ...commandArgs] = [...prefix, tool, ...args];
    const child = spawn(command, commandArgs, {env: childEnv, cwd, argv0, signal,
      killSignal: 'SIGKILL', stdio: ['ignore', 'pipe', 'pipe']});
    onStart?.(child);
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    const pause = () => {
      child.stdout.pause();
      const resume = () => child.stdout.resume();
      if (pauseOutputUntil) pauseOutputUntil.then(resume, resume);
      else setTimeout(resume, pauseOutputMs);
    };
    if (pauseOutputFrom !== undefined) {
      const watch = () => {
        if (!Buffer.concat(out).includes(pauseOutputFrom)) return;
        child.stdout.off('data', watch);
        pause();
      };
      child.stdout.on('data', watch);
    } else if (pauseOutputMs !== undefined || pauseOutputUntil) {
      pause();
    }
    child.stderr.on('data', (chunk) => err.push(chunk));
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.on('error', (error) => {
      if (error.name === 'AbortError') return; // the close event follows with the output
      clearTimeout(timer);
      reject(error);
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      const stdoutBytes = Buffer.concat(out);
      const stderrBytes = Buffer.concat(err);
      const result = {
        status,
        signal,
        stdoutBytes,
        stderrBytes,
        stdout: stdoutBytes.toString('utf8'),
        stderr: stderrBytes.toString('utf8'),
        ms: Number(process.hrtime.bigint() - started) / 1e6,
      };
      if (timedOut) {
        reject(Object.assign(new Error(`utm-prune still running after ${timeoutMs} ms ` +
          `(stdout so far: ${JSON.stringify(result.stdout)})`), {result}));
      } else {
        resolve(result);
      }
    });
  });
}

// Whether a run's output (runTool's result) holds `token`, as it is or as the Basic
// credentials made of it.
export function leaksToken(result, token) {
  return [token, Buffer.from(`token:${token}`).toString('base64')].some((secret) =>
    result.stdout.includes(secret) || result.stderr.includes(secret));
}
