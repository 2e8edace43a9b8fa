// What a chaos run is made of, drawn from one seed: the user collection and the keep list, the
// protocol, the appliance's own closes, a reader of the tool's output that pauses, whether a
// proxy stands between, and what the relay does to each connection. The nth connection's fault is drawn from the seed and n alone,
// so a seed replays its run whatever the timing.

import {makeUser, PASS} from '../mock/index.mjs';

// A small fast generator (mulberry32): numbers in [0, 1) from a 32-bit seed.
export function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (low, high) => low + Math.floor(next() * (high - low + 1)),
    chance: (p) => next() < p,
    pick: (list) => list[Math.floor(next() * list.length)],
  };
}

const FIRST_NAMES = ['anna', 'bert', 'cleo', 'dora', 'emil', 'fred', 'gina', 'hugo', 'ines',
  'jules', 'karl', 'lena', 'marc', 'nina', 'otto', 'paul', 'gérard', 'zoë', 'łukasz', 'søren'];

// Names that long fill the pipe of the tool's standard output in a few lines, so that a paused
// reader holds the tool (and its idle connection waits) before the run is over.
const LONG_NAME_KIB = [8, 64];

// The tool's limit on a TLS handshake: a hold that outlasts it loses the connection.
export const HANDSHAKE_LIMIT_MS = 10000;

// Every figure of a run that does not depend on the connection, and plan(n), the relay's
// fault for the nth connection. `longHolds` is the share of holds that outlast the tool's
// 10 s handshake limit.
export function drawRun(seed, {longHolds = 0} = {}) {
  const rng = generator(seed);
  const http2 = rng.chance(0.5);
  const pauseOutputMs = rng.chance(0.2) ? rng.int(300, 2500) : undefined;
  const padding = pauseOutputMs === undefined ? 0 : rng.int(...LONG_NAME_KIB) * 1024;

  const users = [];
  const count = rng.int(2, 36);
  for (let i = 0; i < count; i++) {
    const name = `${rng.pick(FIRST_NAMES)}.${i}${'x'.repeat(padding)}`;
    const authentication = rng.chance(0.7) ? 'remote' : 'local';
    users.push(makeUser({ref: `REF_AaaUse${authentication}${i}`, name, authentication}));
  }
  // The one name always spared, remote and unlisted; sometimes a local one too.
  if (rng.chance(0.4)) {
    users.splice(rng.int(0, users.length), 0,
      makeUser({ref: 'REF_AaaUseAdmin', name: 'Administrateur', authentication: 'remote'}));
  }
  if (rng.chance(0.2)) {
    users.splice(rng.int(0, users.length), 0,
      makeUser({ref: 'REF_AaaUseAdminLocal', name: 'Administrateur', authentication: 'local'}));
  }
  const kept = users.filter((u) => u.authentication === 'remote' && u.name !== 'Administrateur' &&
    rng.chance(0.3)).map((u) => u.name);
  const listed = [...kept, 'nobody.here', ...users.filter((u) => u.authentication === 'local' &&
    rng.chance(0.3)).map((u) => u.name)];
  for (let i = listed.length - 1; i > 0; i--) {
    const j = rng.int(0, i);
    [listed[i], listed[j]] = [listed[j], listed[i]];
  }
  const keepList = listed.join(rng.chance(0.5) ? '\r\n' : '\n');
  const doomed = users.filter((u) => u.authentication === 'remote' &&
    u.name !== 'Administrateur' && !kept.includes(u.name));

  // How the appliance ends connections on its own, as servers and load balancers do.
  let closes = {};
  const closeKind = rng.pick(['none', 'none', 'idle', http2 ? 'requests' : 'after answer']);
  if (closeKind === 'idle') {
    closes = {idleTimeoutMs: rng.int(20, 1500), quietClose: http2 && rng.chance(0.5)};
  } else if (closeKind === 'requests') {
    closes = {requestsPerConnection: rng.int(2, 8)};
  } else if (closeKind === 'after answer') {
    closes = {closeAfterAnswer: true};
  }

  // Some runs have no fault at all; the others a fault on each connection with this chance.
  const faultChance = rng.chance(0.15) ? 0 : rng.pick([0.25, 0.5, 1]);
  // Roughly what a connection carries each way: the TLS handshake, the collection on the
  // first one, and the deletions. Offsets are drawn over that, a third of them in the first
  // few kilobytes, where the handshake and the first request are.
  const collectionBytes = Buffer.byteLength(JSON.stringify(users));
  const traffic = (n) => ({
    up: 1000 + doomed.length * (http2 ? 80 : 250),
    down: 4000 + (n === 1 ? collectionBytes : 0) + doomed.length * (http2 ? 60 : 200),
  });

  const plan = (n) => {
    const r = generator((seed ^ Math.imul(n, 0x9e3779b1)) >>> 0);
    r.next();
    if (!r.chance(faultChance)) return PASS;
    // A connection goes idle mostly while a paused reader holds the tool: there, a fault when
    // idle is drawn as often as one at an offset.
    const idle = r.chance(pauseOutputMs === undefined ? 0.2 : 0.5);
    if (idle) return {fault: r.pick(['cut', 'reset']), idleMs: r.int(20, 1500)};
    const fault = r.pick(['cut', 'reset', 'hold']);
    const direction = r.chance(0.5) ? 'up' : 'down';
    const offset = r.chance(1 / 3) ? r.int(0, 4096) : r.int(0, traffic(n)[direction]);
    if (fault !== 'hold') return {fault, direction, offset};
    const ms = r.chance(longHolds) ? r.int(10500, 12000) : r.int(20, 2500);
    return {fault, direction, offset, ms};
  };

  // Half the runs go through a real proxy (tinyproxy, CONNECT), the relay's faults on one side
  // of it: between the tool and the proxy, or between the proxy and the appliance. Drawn apart,
  // so that a seed's other draws are what they were before proxies came in.
  const proxyRng = generator((seed ^ 0x7e57ab1e) >>> 0);
  const proxy = proxyRng.chance(0.5) ? {faults: proxyRng.pick(['client', 'server'])}
    : undefined;

  return {seed, http2, users, keepList, doomed, pauseOutputMs, padding, closes, faultChance,
    proxy, plan};
}

// One line for a connection's plan: "pass", "cut up@1234", "hold down@80 for 900 ms",
// "reset after 300 ms idle".
export function describePlan(plan) {
  if (plan.fault === 'pass') return 'pass';
  if (plan.idleMs !== undefined) return `${plan.fault} after ${plan.idleMs} ms idle`;
  const at = `${plan.fault} ${plan.direction}@${plan.offset}`;
  return plan.fault === 'hold' ? `${at} for ${plan.ms} ms` : at;
}

// One line for what a run is, beside its seed.
export function describeRun(run) {
  const closes = Object.entries(run.closes).map(([k, v]) => `${k}=${v}`).join(' ') ||
    'no closes';
  const pause = run.pauseOutputMs === undefined ? ''
    : `, output paused ${run.pauseOutputMs} ms (names of ${run.padding / 1024} KiB)`;
  const proxy = run.proxy ? `, through tinyproxy (faults on its ${run.proxy.faults} side)` : '';
  return `${run.http2 ? 'h2' : 'HTTP/1.1'}${proxy}, ${run.users.length} users ` +
    `(${run.doomed.length} to delete), ${closes}${pause}, fault chance ${run.faultChance}`;
}
