// Chaos runs: the tool against the mock appliance through a relay that cuts, resets and holds
// its connections at random points, many times over, each run judged by what must hold
// whatever the network does (judge.mjs). Every run is drawn from a seed (draw.mjs), printed
// with any broken invariant, so that `--seed N` replays it.
//
//   UTM_PRUNE=build/utm-prune node tests/chaos/run.mjs --runs 300
//   UTM_PRUNE=build/utm-prune node tests/chaos/run.mjs --seed 3141592653
//
// Options: --runs N (default 40); --first-seed N (run k has seed N + k; drawn when not given);
// --seed N (that run alone, told in full); --jobs N (runs at once, default 2); --long-holds P
// (the share of holds that outlast the tool's 10 s handshake limit, default 0.05); --quiet (no
// line per run). Exit status 1 when an invariant broke, 2 for a bad command line.
//
// The servers listen on 127.0.10.x (the relay, which the tool dials) and 127.0.11.x (the
// appliance behind it), one pair for each run under way, port 4444; a run through a proxy has
// tinyproxy on 127.0.27.x and a relay before it on 127.0.27.(100 + x), port 3128, which the
// tool is given as HTTPS_PROXY. Run it in a network namespace of its own,
// `unshare -n sh -c 'ip link set lo up && ...'`.

import {randomInt} from 'node:crypto';
import {readFileSync} from 'node:fs';
import {mkdtemp, readFile, rm, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {parseArgs} from 'node:util';

import {
  makeCertificates, PASS, runTool, startAppliance, startRelay, startTinyproxy, toolPath,
} from '../mock/index.mjs';
import {describePlan, describeRun, drawRun, HANDSHAKE_LIMIT_MS} from './draw.mjs';
import {ANNOUNCE, judge} from './judge.mjs';

const TOKEN = 'Xq7-chaos-secret-token-5d3';

// Longer than any run takes without faults, a sanitizer build's included; each hold that fired
// and a paused reader add their own time.
const BASE_BOUND_MS = 20000;

function readOptions() {
  const {values} = parseArgs({options: {
    'runs': {type: 'string', default: '40'},
    'first-seed': {type: 'string'},
    'seed': {type: 'string'},
    'jobs': {type: 'string', default: '2'},
    'long-holds': {type: 'string', default: '0.05'},
    'quiet': {type: 'boolean', default: false},
  }});
  const whole = (name, low, high) => {
    const text = values[name];
    const number = Number(text);
    if (!/^\d+$/.test(text) || number < low || number > high) {
      throw new Error(`--${name} wants a whole number from ${low} to ${high}, not ${text}`);
    }
    return number;
  };
  const longHolds = Number(values['long-holds']);
  if (!(longHolds >= 0 && longHolds <= 1)) throw new Error('--long-holds wants a share, 0 to 1');
  const replay = values.seed !== undefined;
  return {
    runs: replay ? 1 : whole('runs', 1, 1e6),
    firstSeed: replay ? whole('seed', 0, 0xffffffff)
      : values['first-seed'] !== undefined ? whole('first-seed', 0, 0xffffffff)
        : randomInt(0, 0xffffffff),
    jobs: replay ? 1 : whole('jobs', 1, 50),
    longHolds,
    replay,
    quiet: values.quiet,
  };
}

// One run on lane `lane` (its own pair of addresses): the servers started, the tool run and
// watched, the servers closed, the run judged.
async function chaosRun(seed, lane, context) {
  const run = drawRun(seed, {longHolds: context.longHolds});
  const host = `127.0.10.${lane + 1}`;
  const keep = join(context.dir, `keep-${lane}.csv`);
  await writeFile(keep, run.keepList);

  // A run whose output is read all along writes it to a file, through a shell that hands the
  // tool its standard output: a write to a file is there for any reader once it returns, so the
  // file shows which announcements were out when a request arrived (the pipe does not: Node may
  // read a socket's bytes before a pipe's that were written first). A paused run needs the
  // pipe, which holds the tool; its requests are not timed.
  const outFile = run.pauseOutputMs === undefined ? join(context.dir, `out-${lane}.txt`)
    : undefined;
  const toFile = outFile ? ['sh', '-c', 'exec "$@" >"$0"', outFile] : [];
  if (outFile) await writeFile(outFile, '');
  const respond = (request) => {
    if (!outFile) return;
    request.announcedBefore = readFileSync(outFile, 'latin1').split('\n').slice(0, -1)
      .filter((l) => l.startsWith(ANNOUNCE)).length;
  };

  const app = await startAppliance({host: `127.0.11.${lane + 1}`, tls: context.tls[lane],
    http2: run.http2, users: run.users, respond, ...run.closes});
  // Through a proxy: tool -> relay -> tinyproxy -> relay -> appliance, the faults on one side.
  const servers = [app];
  let relay;
  let env = {};
  try {
    const faulty = (side) => (run.proxy?.faults ?? 'server') === side ? run.plan : () => PASS;
    const server = await startRelay({host, target: {host: app.host}, plan: faulty('server')});
    servers.push(server);
    relay = server;
    if (run.proxy) {
      const proxyHost = `127.0.27.${lane + 1}`;
      const proxy = await startTinyproxy({host: proxyHost});
      servers.push(proxy);
      const clientHost = `127.0.27.${lane + 101}`;
      const client = await startRelay({host: clientHost, port: 3128,
        target: {host: proxyHost, port: 3128}, plan: faulty('client')});
      servers.push(client);
      env = {HTTPS_PROXY: `http://${clientHost}:3128`};
      if (run.proxy.faults === 'client') relay = client;
    }
  } catch (error) {
    await Promise.all(servers.map((server) => server.close()));
    throw error;
  }
  const bound = () => BASE_BOUND_MS + (run.pauseOutputMs ?? 0) + relay.log.reduce(
    (sum, c) => sum + (c.fired && c.plan.fault === 'hold' ? c.plan.ms : 0), 0);
  const controller = new AbortController();
  let killed = false;
  const started = Date.now();
  const watch = setInterval(() => {
    if (Date.now() - started > bound()) {
      killed = true;
      controller.abort();
    }
  }, 250);
  let result;
  try {
    result = await runTool(['-token', TOKEN, '-ip', host, '-path', keep], {
      env: {SSL_CERT_FILE: context.certs.caFile, ...env}, pauseOutputMs: run.pauseOutputMs,
      signal: controller.signal, timeoutMs: 30 * 60 * 1000, prefix: toFile});
    if (outFile) {
      const stdoutBytes = await readFile(outFile);
      result = {...result, stdoutBytes, stdout: stdoutBytes.toString('utf8')};
    }
    // Bytes held on the way may still reach the appliance after the tool has gone.
    await relay.settled();
    await new Promise((resolve) => setTimeout(resolve, 50));
  } finally {
    clearInterval(watch);
    await Promise.all(servers.map((server) => server.close()));
  }
  const judged = judge({run, result, killed, boundMs: bound(), app, relayLog: relay.log, host,
    token: TOKEN});
  return {run, result, relayLog: relay.log, app, ...judged};
}

// The whole story of a run: for a replay, and for every run that broke an invariant.
function tell(outcome) {
  const {run, result, relayLog, app} = outcome;
  const out = [];
  out.push(`seed ${run.seed}: ${describeRun(run)}`);
  for (const c of relayLog) {
    const fired = c.fired ? `fired after ${c.fired.afterMs} ms (up ${c.fired.up} B, ` +
      `down ${c.fired.down} B)` : 'not fired';
    const way = (w) => `${w} ${c.bytes[w]} B` +
      `${c.last[w] === undefined ? '' : ` (last at ${c.last[w]} ms)`}` +
      `${c.fin[w] === undefined ? '' : `, FIN at ${c.fin[w]} ms`}`;
    out.push(`  connection ${c.connection}: ${describePlan(c.plan)}` +
      `${c.plan.fault === 'pass' ? '' : `, ${fired}`}; relayed ${way('up')}; ${way('down')}`);
  }
  out.push(`  appliance: ${app.connections} TLS connection(s), requests: ${app.requests.map(
    (r) => `${r.method === 'GET' ? 'GET' : `DELETE ${r.path.split('/').pop()}`}` +
      `@${r.connection}/${r.announcedBefore ?? '-'}`).join(' ') || 'none'} ` +
    '(each @connection/announcements out by then)');
  const shown = result.stdout.split('\n')
    .map((l) => (l.length > 120 ? `${l.slice(0, 120)}...` : l));
  out.push(`  exit ${result.status ?? result.signal} after ${Math.round(result.ms)} ms; ` +
    `stdout (${shown.length - 1} lines):`);
  for (const line of shown.slice(0, -1).slice(-12)) out.push(`    | ${line}`);
  if (result.stderr) out.push(`  stderr: ${JSON.stringify(result.stderr.slice(0, 600))}`);
  out.push(`  outcome: ${outcome.outcome}`);
  for (const v of outcome.violations) out.push(`  BROKEN: ${v}`);
  return out.join('\n');
}

// Where the tool wrote to a connection after the appliance's FIN had gone to it: how long
// after, for each such connection. A hold of the way up delays what the tool wrote, so such a
// connection cannot tell.
function lateWrites({relayLog}) {
  const timed = (c) => !(c.fired && c.plan.fault === 'hold' && c.plan.direction === 'up');
  const late = relayLog.filter((c) => timed(c) && c.fin.down !== undefined &&
    c.last.up > c.fin.down)
    .map((c) => `connection ${c.connection} written ` +
      `${(c.last.up - c.fin.down).toFixed(1)} ms after its FIN`);
  return late.length > 0 ? `; ${late.join(', ')}` : '';
}

function figures(outcomes, seconds, options) {
  const count = (keyOf) => {
    const counts = new Map();
    for (const o of outcomes) {
      for (const key of [keyOf(o)].flat()) counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    return [...counts].sort((a, b) => b[1] - a[1]);
  };
  const inline = (rows) => rows.map(([k, n]) => `${n} ${k}`).join(', ');
  const table = (rows) => rows.map(([k, n]) => `  ${String(n).padStart(5)}  ${k}`).join('\n');
  const faults = outcomes.flatMap((o) => o.relayLog.filter((c) => c.plan.fault !== 'pass'));
  const connections = outcomes.map((o) => o.relayLog.length).sort((a, b) => a - b);
  const broken = outcomes.filter((o) => o.violations.length > 0);
  const faultKey = ({plan}) => {
    if (plan.idleMs !== undefined) return `${plan.fault} when idle`;
    if (plan.fault !== 'hold') return `${plan.fault} ${plan.direction}`;
    return `hold ${plan.direction} ${plan.ms >= HANDSHAKE_LIMIT_MS ? '>= 10 s' : '< 10 s'}`;
  };
  const fired = count((o) => o.relayLog.filter((c) => c.fired).map(faultKey));
  const firedOf = new Map(fired);
  const clean = outcomes.filter((o) => o.clean);
  // Closes by the appliance are no fault: the tool takes a new connection. Yet one that comes
  // as a request goes out loses it, which no client can help, so these runs are only counted.
  const closing = outcomes.filter((o) => o.lossless && !o.clean);
  const lines = [
    '',
    `== chaos: ${outcomes.length} runs, seeds ${options.firstSeed} to ` +
      `${(options.firstSeed + options.runs - 1) >>> 0}, ${options.jobs} at once, ` +
      `${seconds.toFixed(0)} s`,
    'outcomes:',
    table(count((o) => o.outcome)),
    `protocol: ${inline(count((o) => (o.run.http2 ? 'h2' : 'HTTP/1.1')))}`,
    `proxy: ${inline(count((o) => (o.run.proxy ? `tinyproxy, faults on its ${o.run.proxy.faults} ` +
      'side' : 'none')))}`,
    `appliance closes: ${inline(count((o) => Object.keys(o.run.closes)[0] ?? 'none'))}`,
    `output: ${inline(count((o) => (o.run.pauseOutputMs === undefined ? 'read all along'
      : 'paused first')))}`,
    `faults drawn for ${faults.length} connections, fired / drawn:`,
    count((o) => o.relayLog.filter((c) => c.plan.fault !== 'pass').map(faultKey))
      .map(([k, n]) => `  ${`${firedOf.get(k) ?? 0} / ${n}`.padStart(11)}  ${k}`).join('\n'),
    `runs with nothing lost and no appliance close: ${clean.length}, ` +
      `${clean.filter((o) => o.outcome === 'exit 0').length} of them complete`,
    `runs with nothing lost but the appliance's own closes: ${closing.length}, ` +
      `${closing.filter((o) => o.outcome === 'exit 0').length} of them complete` +
      `${closing.some((o) => o.outcome !== 'exit 0') ? '; the others:' : ''}`,
    ...closing.filter((o) => o.outcome !== 'exit 0').map((o) => `  seed ${o.run.seed} ` +
      `(${Object.entries(o.run.closes).map(([k, v]) => `${k}=${v}`).join(' ')}` +
      `${o.run.pauseOutputMs === undefined ? '' : ', output paused'}): ${o.outcome}` +
      `${lateWrites(o)}`),
    `connections per run: min ${connections[0]}, median ` +
      `${connections[Math.floor(connections.length / 2)]}, mean ` +
      `${(connections.reduce((a, b) => a + b, 0) / connections.length).toFixed(1)}, max ` +
      `${connections.at(-1)}`,
    `run time: median ${Math.round(outcomes.map((o) => o.result.ms).sort((a, b) => a - b)[
      Math.floor(outcomes.length / 2)])} ms, max ${Math.round(Math.max(...outcomes.map(
      (o) => o.result.ms)))} ms`,
    `invariants broken: ${broken.length} run(s)`,
  ];
  if (broken.length > 0) {
    lines.push(table(count((o) => [...new Set(o.violations.map((v) => v.replace(/"[^"]*"/g, '"…"')
      .replace(/\d+/g, 'N')))])));
    lines.push('replay one with: node tests/chaos/run.mjs --seed N');
    for (const o of broken) lines.push('', tell(o));
  }
  return lines.join('\n');
}

async function main() {
  let options;
  try {
    options = readOptions();
  } catch (error) {
    console.error(`chaos: ${error.message}`);
    return 2;
  }
  toolPath(); // says how to name the tool when UTM_PRUNE is not set
  const certs = await makeCertificates();
  const dir = await mkdtemp(join(tmpdir(), 'utm-prune-chaos-'));
  const context = {certs, dir, longHolds: options.longHolds, tls: []};
  for (let lane = 0; lane < options.jobs; lane++) {
    context.tls.push(await certs.issue(`127.0.10.${lane + 1}`));
  }
  const started = Date.now();
  const outcomes = [];
  let next = 0;
  try {
    await Promise.all(Array.from({length: options.jobs}, async (_, lane) => {
      while (next < options.runs) {
        const seed = (options.firstSeed + next++) >>> 0;
        const outcome = await chaosRun(seed, lane, context);
        outcomes.push(outcome);
        if (options.replay) {
          console.log(tell(outcome));
        } else if (!options.quiet) {
          const faults = outcome.relayLog.filter((c) => c.fired)
            .map((c) => `${c.connection}:${describePlan(c.plan)}`).join(', ') || 'no fault';
          console.log(`${String(outcomes.length).padStart(4)} seed ${seed}: ` +
            `${outcome.run.http2 ? 'h2' : 'h1'}, ${outcome.relayLog.length} conn, ${faults} ` +
            `-> ${outcome.outcome}${outcome.violations.length ? '  BROKEN' : ''}`);
        }
      }
    }));
  } finally {
    await certs.cleanup();
    await rm(dir, {recursive: true, force: true});
  }
  if (!options.replay) console.log(figures(outcomes, (Date.now() - started) / 1000, options));
  return outcomes.some((o) => o.violations.length > 0) ? 1 : 0;
}

// Everything this process opened is closed by then.
process.exit(await main());
