// A TCP relay between the tool and the mock appliance that breaks the connections it carries,
// as a flaky network, a firewall or a load balancer does. TLS passes through it untouched: the
// tool dials the relay's address, and the appliance behind presents a certificate for it.
//
//   const relay = await startRelay({host: '127.0.10.1', target: {host: '127.0.11.1'},
//     plan: (n) => (n === 1 ? {fault: 'cut', direction: 'down', offset: 5000} : PASS)});
//   relay.connections   // connections accepted so far
//   relay.log           // one entry a connection: {connection, plan, fired, bytes, last, fin}
//   await relay.settled()   // until no held bytes are left to go on
//   await relay.close()
//
// plan(n) says what happens to the nth connection (from 1), once:
//   {fault: 'pass'}                         everything goes through;
//   {fault, direction, offset}              once `offset` bytes have gone `direction` ('up':
//                                           tool to appliance; 'down': back), exactly that many:
//     cut    both sides get a FIN, and whatever either sends from then on is dropped;
//     reset  both sides get an RST;
//     hold   that direction stops for `ms`, then goes on with the bytes it held;
//   {fault: 'cut' | 'reset', idleMs}        the same, once the connection has carried nothing
//                                           either way for idleMs (a middlebox's idle timeout).
// `fired` is undefined until the fault fires, then {afterMs, up, down}: when, since the
// connection was accepted, and the bytes relayed each way by then. `bytes` counts the bytes
// relayed each way ({up, down}), `last` says when the last of them went and `fin` when a FIN
// was passed on (ms since the connection was accepted, undefined until then): so a request
// written after the appliance's close had gone to the tool shows as `last.up` > `fin.down`.
// A reset drops what was on its way with it, the bytes before its offset included.

import net from 'node:net';
import {closeCutting, listen} from './listen.mjs';

export const PASS = Object.freeze({fault: 'pass'});

export async function startRelay({host, port = 4444, target, plan = () => PASS}) {
  if (!host || !target?.host) throw new Error('startRelay needs a host and a target host');
  const sockets = new Set();
  const log = [];
  const holds = new Set(); // the timers of the holds under way
  let settle = [];

  const released = () => {
    if (holds.size > 0) return;
    for (const resolve of settle) resolve();
    settle = [];
  };

  const server = net.createServer({allowHalfOpen: true}, (client) => {
    const started = performance.now();
    const since = () => Math.round((performance.now() - started) * 10) / 10;
    const entry = {connection: log.length + 1, plan: plan(log.length + 1), fired: undefined,
      bytes: {up: 0, down: 0}, last: {}, fin: {}};
    log.push(entry);
    const upstream = net.connect({host: target.host, port: target.port ?? 4444,
      allowHalfOpen: true});
    const ends = {up: [client, upstream], down: [upstream, client]};
    let broken = false;
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on('error', () => {});
    }

    const fire = () => {
      entry.fired = {afterMs: since(), ...entry.bytes};
    };

    // Ends the connection on both sides. A FIN is followed by a close a little later, in case
    // a peer never closes its own side.
    const breakConnection = (fault) => {
      broken = true;
      clearTimeout(idleTimer);
      for (const socket of [client, upstream]) {
        if (fault === 'reset') {
          socket.resetAndDestroy();
        } else {
          socket.end();
          setTimeout(() => socket.destroy(), 2000).unref();
        }
      }
    };

    const {fault, direction, offset, idleMs} = entry.plan;
    let idleTimer;
    const busy = () => {
      if (idleMs === undefined || entry.fired) return;
      clearTimeout(idleTimer);
      idleTimer = setTimeout(() => {
        fire();
        breakConnection(fault);
      }, idleMs);
    };
    const onOffset = fault !== 'pass' && idleMs === undefined;

    const forward = (way) => {
      const [from, to] = ends[way];
      // Reading stops while the other side is full or while a hold lasts, and goes on when
      // neither is the case any more.
      let full = false;
      let holding = false;
      const goOn = () => {
        if (!full && !holding) from.resume();
      };
      from.on('data', (chunk) => {
        if (broken) return;
        busy();
        let tail;
        if (onOffset && !entry.fired && way === direction &&
            entry.bytes[way] + chunk.length >= offset) {
          tail = chunk.subarray(offset - entry.bytes[way]);
          chunk = chunk.subarray(0, offset - entry.bytes[way]);
        }
        entry.bytes[way] += chunk.length;
        if (chunk.length > 0) entry.last[way] = since();
        if (chunk.length > 0 && !to.write(chunk)) {
          full = true;
          from.pause();
          to.once('drain', () => {
            full = false;
            goOn();
          });
        }
        if (tail === undefined) return;
        fire();
        if (fault !== 'hold') {
          breakConnection(fault);
          return;
        }
        // The held bytes go back to the stream, so that a FIN behind them waits its turn.
        holding = true;
        from.pause();
        if (tail.length > 0) from.unshift(tail);
        const timer = setTimeout(() => {
          holds.delete(timer);
          holding = false;
          if (!broken) goOn();
          released();
        }, entry.plan.ms);
        holds.add(timer);
      });
      // A FIN is passed on once everything before it has gone (after a hold too: the stream
      // ends only once the held bytes are read again).
      from.on('end', () => {
        if (broken) return;
        entry.fin[way] = since();
        to.end();
      });
      // A side that goes away altogether takes the other with it, an RST by an RST.
      from.on('close', (hadError) => {
        sockets.delete(from);
        clearTimeout(idleTimer);
        if (broken || to.destroyed) return;
        if (hadError) to.resetAndDestroy();
        else to.end();
      });
    };
    forward('up');
    forward('down');
  });

  await listen(server, host, port);

  return {
    host,
    port,
    log,
    get connections() { return log.length; },
    settled() {
      return new Promise((resolve) => {
        settle.push(resolve);
        released();
      });
    },
    close() {
      for (const timer of holds) clearTimeout(timer);
      holds.clear();
      released();
      return closeCutting(server, sockets);
    },
  };
}
