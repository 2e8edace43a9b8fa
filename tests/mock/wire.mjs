// The mock appliance's HTTP/2 as it goes over the wire: TLS ended by the mock itself, over a
// TCP connection that TLS never closes, with the HTTP/2 session above it and a tap in between
// that sees every frame each way and can put raw frames and TLS alerts where a scenario needs
// them (what node's HTTP/2 server never sends by itself).
//
//   startAppliance({..., wire: {
//     afterAnswer(tap, stream, answers) {...},   // an answer's last frame has just gone out
//     beforeRequest(tap, stream, requests) {...}, // a request's HEADERS came; return false to
//                                                 // keep it from the session
//     frameIn(tap, type, flags, stream) {...},    // any frame came from the client
//   }})
//
// tap.write(bytes, done) sends bytes inside TLS, after all that went before (one TLS record a
// call while none is pending; done, if given, is called once they are on their way, or with the
// error that ended the connection); tap.closeNotify() sends TLS close_notify and from then on
// reads nothing (the TCP connection stays open); tap.deaf() only stops reading; tap.answers and
// tap.requests count them on the connection. frame(type, flags, stream, payload) builds one
// frame, goaway(last) a GOAWAY with no error.

import net from 'node:net';
import {Duplex} from 'node:stream';
import tls from 'node:tls';

const kPreface = 24; // 'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n'
const kHeaders = 1;
const kData = 0;
const kEndStream = 1;

export function frame(type, flags, stream, payload = Buffer.alloc(0)) {
  const head = Buffer.alloc(9);
  head.writeUIntBE(payload.length, 0, 3);
  head[3] = type;
  head[4] = flags;
  head.writeUInt32BE(stream & 0x7fffffff, 5);
  return Buffer.concat([head, payload]);
}

export function goaway(lastStream) {
  const payload = Buffer.alloc(8);
  payload.writeUInt32BE(lastStream & 0x7fffffff, 0);
  return frame(7, 0, 0, payload);
}

// Cuts a byte stream into whole frames (after `skip` bytes of preface), calling onFrame with
// each frame's type, flags, stream and bytes; what it hands on is always whole frames.
function frameCutter(skip, onFrame) {
  let pending = Buffer.alloc(0);
  let toSkip = skip;
  return (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    const out = [];
    if (toSkip > 0) {
      const taken = Math.min(toSkip, pending.length);
      out.push(pending.subarray(0, taken));
      pending = pending.subarray(taken);
      toSkip -= taken;
    }
    while (pending.length >= 9) {
      const size = 9 + pending.readUIntBE(0, 3);
      if (pending.length < size) break;
      const bytes = pending.subarray(0, size);
      pending = pending.subarray(size);
      const kept = onFrame(bytes[3], bytes[4], bytes.readUInt32BE(5) & 0x7fffffff, bytes);
      if (kept !== false) out.push(bytes);
    }
    return Buffer.concat(out);
  };
}

// Serves `h2server` (a plain-HTTP/2 server whose 'connection' the caller handles) over TLS on
// each TCP connection of the returned listener, with the hooks above. `track(tlsSocket)` is
// told of each connection.
export function wireListener({key, cert, h2server, hooks, track}) {
  return net.createServer((tcp) => {
    // Each write goes out at once, as a server's do (nginx's tcp_nodelay): with Nagle's delay,
    // a handshake's or an answer's last piece waits for the client's delayed ACK, 40 ms.
    tcp.setNoDelay(true);
    tcp.on('error', () => {});
    const under = new Duplex({
      read() {},
      write(chunk, encoding, done) { tcp.write(chunk, done); },
      final(done) { done(); }, // a close_notify, and the TCP connection stays open
      destroy(error, done) { tcp.destroy(); done(error); },
    });
    tcp.on('data', (chunk) => under.push(chunk));
    tcp.on('end', () => under.push(null));
    tcp.on('close', () => under.destroy());
    const secure = new tls.TLSSocket(under, {isServer: true, ALPNProtocols: ['h2'],
      secureContext: tls.createSecureContext({key, cert})});
    secure.on('error', () => {});
    let listening = true;
    const tap = {
      answers: 0,  // answers sent on this connection so far
      requests: 0, // requests received on it (their HEADERS) so far
      write: (bytes, done) => secure.write(bytes, done),
      closeNotify: () => {
        listening = false;
        secure.end();
      },
      deaf: () => { listening = false; },
      socket: secure,
    };
    const outgoing = frameCutter(0, (type, flags, stream) => {
      if ((type === kHeaders || type === kData) && (flags & kEndStream) && stream !== 0) {
        // After this frame is written: the hook's bytes follow it.
        tap.answers++;
        const answers = tap.answers;
        setImmediate(() => hooks.afterAnswer?.(tap, stream, answers));
      }
    });
    const incoming = frameCutter(kPreface, (type, flags, stream) => {
      hooks.frameIn?.(tap, type, flags, stream);
      if (type !== kHeaders || stream === 0) return true;
      tap.requests++;
      return hooks.beforeRequest?.(tap, stream, tap.requests) ?? true;
    });
    const session = new Duplex({
      read() {},
      write(chunk, encoding, done) {
        const whole = outgoing(chunk);
        if (whole.length > 0) secure.write(whole, done);
        else done();
      },
      final(done) { secure.end(); done(); },
      destroy(error, done) { secure.destroy(); done(error); },
    });
    secure.on('data', (chunk) => {
      if (!listening) return;
      const whole = incoming(chunk);
      if (whole.length > 0 && listening) session.push(whole);
    });
    secure.on('end', () => session.push(null));
    secure.on('close', () => session.destroy());
    secure.on('secure', () => {
      track(secure, tcp);
      h2server.emit('connection', session);
    });
  });
}
