// A stand-in for the appliance's REST API: a real HTTPS server on a loopback address, serving
// a user collection that deletions really shrink, and recording every request it receives.
//
//   const app = await startAppliance({host: '127.0.3.1', tls: await certs.issue('127.0.3.1'),
//                                     users: [makeUser({ref: 'REF_1', name: 'alice'})]});
//   app.requests      // [{method, path, headers: [[name, value], ...], authority, protocol,
//                     //   connection, body}], in the order received
//   app.users         // the collection as it stands now (deletions remove from it)
//   app.connections   // TLS (or, with tls: false, TCP) connections accepted so far
//   app.closes        // connections the mock closed on its own (the options below)
//   app.resets        // with countResets: RST_STREAM frames the client has sent so far
//   await app.close()
//
// Options: host (required), port (default 4444), acceptFrom (a net.Server already listening on
// host and port, say in a network namespace of the test's (netns.mjs): the mock serves the
// connections it accepts, and closes it with itself), tls ({key, cert}, or false for plain HTTP),
// http2 (default true: offers h2 and http/1.1 in ALPN; false: HTTP/1.1 only), users, and
// respond(request, app), which may return (or resolve to) an answer used instead of the
// default one: {status, reason, headers, body}, or 'drop' to cut the connection unanswered.
// With countResets (TLS and h2 only, without the options below), h2 alone is offered and the
// client's frames are read on their way in (the wire's tap), its stream resets counted:
// servers end a connection after so many (nghttp2's default: a burst of 1,000).
// Over h2 it may also return 'refuse': the stream is reset with REFUSED_STREAM, the request
// received but unanswered; or {reset: code}, the stream reset with that HTTP/2 error code. A body that is a string or a Buffer is sent as is, anything else as
// JSON. An HTTP/1.1 answer carries `reason` (default: the standard phrase) as its reason phrase.
// An answer with `stream(res, {cut})` in place of a body writes its body itself, at its own
// pace (the headers given, no Content-Length added; HTTP/1.1 then goes chunked); cut() ends the
// connection there, unannounced.
//
// How the mock ends connections on its own, as servers and proxies do (none by default):
//   idleTimeoutMs          a connection idle that long after an answer is closed, as nginx's
//                          keepalive_timeout does: HTTP/1.1 with its close_notify and FIN, h2
//                          with a GOAWAY first; with quietClose, h2 too ends with no GOAWAY (a
//                          load balancer's idle timeout); with closeNotifyOnly, either protocol
//                          sends its TLS close_notify alone and leaves the TCP connection open;
//   closeAfterAnswer       HTTP/1.1: every connection is closed as its first answer goes out,
//                          unannounced (no `Connection: close`, no `Keep-Alive`), as tinyproxy
//                          does; or, as a function of the connection's number, those for which
//                          it returns true;
//   loseWithinMs           HTTP/1.1, nothing said of the connection: a request that comes less
//                          than that long after its connection's first answer is lost with the
//                          connection (cut unanswered), as a peer's close that soon after the
//                          answer would cross it; one that comes later is answered, and the
//                          connection kept. (The close itself is left out: made by this process
//                          on a busy machine, it could come later than the client waits for it.)
//   requestsPerConnection  h2: the Nth request on a connection gets a GOAWAY before its answer,
//                          and the connection ends after it (nginx's keepalive_requests).
// With wire (h2 only), the mock ends TLS itself and hooks see the frames: see wire.mjs.
//
// Without an answer from respond: GET /api/objects/aaa/user/ gives 200 and the collection;
// DELETE /api/objects/aaa/user/<ref> (percent-decoded) removes that user and gives 204, or
// 404 with a refusal array when there is none; anything else gives 404.

import http from 'node:http';
import http2 from 'node:http2';
import https from 'node:https';
import net from 'node:net';
import {Duplex} from 'node:stream';
import {closeCutting, listen} from './listen.mjs';
import {wireListener} from './wire.mjs';

export const USERS_PATH = '/api/objects/aaa/user/';

// A user record with every key the appliance sends, so the tool's reader sees real answers.
export function makeUser({ref, name, authentication = 'remote', ...rest}) {
  return {
    _locked: '',
    _ref: ref,
    _type: 'aaa/user',
    acc_managed: false,
    allowed_networks: ['REF_NetworkAny'],
    authentication,
    backend_update: authentication === 'remote',
    clearpass: '',
    comment: '',
    email_primary: `${String(name).toLowerCase().replace(/[^a-z0-9.]+/g, '.')}@example.org`,
    email_secondary: [],
    enabled: true,
    lastauth_backend: authentication === 'remote' ? 'adirectory' : '',
    lastauth_facility: 'portal',
    lastauth_time: 1700000000,
    loc: '',
    md4hash: '',
    name,
    network: `REF_NetUse${ref}`,
    pop3_accounts: [],
    ras_ip: '',
    ras_online: false,
    realname: name,
    sender_blacklist: [],
    sender_whitelist: [],
    status: true,
    use_ras_ip: false,
    user_preferences: '',
    x509_cert: '',
    x509_cert_gost: '',
    ...rest,
  };
}

// One element of the array the appliance sends with a refusal.
export function serverMessage({name, fatal = 0, ...rest}) {
  return {
    Oattrs: [],
    attrs: [],
    class: 'aaa',
    del_object: '',
    fatal,
    format: name,
    msgtype: fatal === 1 ? 'DENIED' : 'NOTICE',
    name,
    never_hide: 0,
    objname: '',
    perms: '',
    ref: '',
    rights: '',
    type: 'user',
    ...rest,
  };
}

// The values of every header called `name` (any letter case), in the order received.
export function headerValues(request, name) {
  const wanted = name.toLowerCase();
  return request.headers.filter(([n]) => n.toLowerCase() === wanted).map(([, v]) => v);
}

const kConnection = Symbol('mock connection number');

function pairs(rawHeaders) {
  const out = [];
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) out.push([rawHeaders[i], rawHeaders[i + 1]]);
  return out;
}

function encodeBody(body) {
  if (body === undefined) return Buffer.alloc(0);
  if (Buffer.isBuffer(body)) return body;
  if (typeof body === 'string') return Buffer.from(body);
  return Buffer.from(JSON.stringify(body));
}

function defaultAnswer(request, app) {
  const json = {'Content-Type': 'application/json; charset=utf-8'};
  if (request.method === 'GET' && request.path === USERS_PATH) {
    return {status: 200, headers: json, body: app.users};
  }
  if (request.method === 'DELETE' && request.path.startsWith(USERS_PATH)) {
    const segment = request.path.slice(USERS_PATH.length);
    let ref;
    try {
      ref = segment.includes('/') ? undefined : decodeURIComponent(segment);
    } catch {
      ref = undefined;
    }
    const index = ref === undefined ? -1 : app.users.findIndex((u) => u._ref === ref);
    if (index >= 0) {
      app.users.splice(index, 1);
      return {status: 204};
    }
    return {status: 404, headers: json,
      body: [serverMessage({name: `Object ${ref ?? segment} does not exist`, fatal: 1})]};
  }
  return {status: 404, headers: json,
    body: [serverMessage({name: `No such resource: ${request.path}`, fatal: 1})]};
}

// For an answer's stream(): writes `head`, then `size` bytes of `fill` (Infinity: no end), as
// fast as the client reads, and ends the body; settles early when the client goes away.
export function pump(res, head, size, fill = ' ') {
  return new Promise((resolve) => {
    const piece = Buffer.alloc(1 << 20, fill);
    let left = size;
    res.on('close', resolve);
    res.on('error', resolve);
    const more = () => {
      while (left > 0 && !res.destroyed) {
        const length = Math.min(left, piece.length);
        left -= length;
        if (!res.write(piece.subarray(0, length))) {
          res.once('drain', more);
          return;
        }
      }
      if (!res.destroyed) res.end();
      resolve();
    };
    if (head) res.write(head);
    more();
  });
}

// A TCP connection as a stream that TLS runs over, which never ends the connection itself: a
// TLS close_notify goes out, the TCP connection stays open.
function keptOpen(tcp) {
  const stream = new Duplex({
    read() {},
    write(chunk, encoding, done) { tcp.write(chunk, done); },
    final(done) { done(); },
    destroy(error, done) { done(error); },
  });
  tcp.on('data', (chunk) => stream.push(chunk));
  tcp.on('end', () => stream.push(null));
  tcp.on('error', () => stream.destroy());
  return stream;
}

export async function startAppliance({host, port = 4444, acceptFrom, tls, http2: offerH2 = true,
  users = [], respond, idleTimeoutMs, quietClose = false, closeNotifyOnly = false,
  closeAfterAnswer = false, loseWithinMs, requestsPerConnection, countResets = false,
  wire: hooks} = {}) {
  if (!host) throw new Error('startAppliance needs a host');
  if (tls === undefined) throw new Error('startAppliance needs tls: {key, cert} or false');
  if ((closeAfterAnswer || loseWithinMs !== undefined) && tls && offerH2) {
    throw new Error('closeAfterAnswer and loseWithinMs need HTTP/1.1');
  }
  if (closeNotifyOnly && !tls) throw new Error('closeNotifyOnly needs TLS');
  if (hooks && !(tls && offerH2)) throw new Error('wire needs TLS and h2');
  if (countResets && (!tls || !offerH2 || idleTimeoutMs !== undefined || closeNotifyOnly ||
    requestsPerConnection !== undefined)) {
    throw new Error('countResets needs TLS and h2, and none of the closing options');
  }

  const sockets = new Map();
  // connection number -> {socket, session, served, busy, idle, ended, firstAnswer}
  const links = new Map();
  const closesAfterAnswer = typeof closeAfterAnswer === 'function' ? closeAfterAnswer
    : () => closeAfterAnswer;
  let connectionCount = 0;
  let closeCount = 0;
  let resetCount = 0;
  const app = {
    host,
    port,
    url: `${tls ? 'https' : 'http'}://${host}:${port}`,
    users: structuredClone(users),
    requests: [],
    get connections() { return connectionCount; },
    get closes() { return closeCount; },
    get resets() { return resetCount; },
    close,
  };

  const track = (socket) => {
    const id = ++connectionCount;
    socket[kConnection] = id;
    sockets.set(id, socket);
    links.set(id, {socket, session: undefined, served: 0, busy: 0, idle: undefined,
      ended: false});
    socket.on('close', () => {
      sockets.delete(id);
      clearTimeout(links.get(id).idle);
      links.delete(id);
    });
  };

  // Ends a connection the way a server does on its own: gracefully (HTTP/1.1: close_notify and
  // FIN; h2: GOAWAY, then the close once the open streams are done) or, `quietly`, without a
  // word at the HTTP level.
  const endLink = (link, {quietly = false} = {}) => {
    if (link.ended) return;
    link.ended = true;
    closeCount++;
    if (!link.session || quietly || closeNotifyOnly) link.socket.end();
    else link.session.close();
  };

  const onRequest = (req, res) => {
    // loseWithinMs, timed from the first answer to when the request is read.
    const reused = links.get(req.socket?.[kConnection]);
    const lost = reused?.firstAnswer !== undefined &&
      performance.now() < reused.firstAnswer + loseWithinMs;
    if (reused) reused.firstAnswer = undefined;
    req.on('error', () => {});
    res.on('error', () => {});
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', async () => {
      const connection = req.socket?.[kConnection] ?? req.stream?.session?.[kConnection];
      const link = links.get(connection);
      if (link) {
        if (req.stream) link.session = req.stream.session;
        clearTimeout(link.idle);
        link.busy++;
        link.served++;
        if (link.session && link.served === requestsPerConnection) {
          // The GOAWAY now, before the answer; the close once the answer's stream has closed,
          // a turn later. Node 18's session.close() with this stream open would end the session
          // inside the stream's close, on nghttp2's stack, before the GOAWAY and the answer are
          // written: the client saw neither (Node 20 waits for pending data).
          link.session.goaway();
          req.stream.once('close', () => setImmediate(() => endLink(link)));
        }
      }
      const request = {
        method: req.method,
        path: req.url,
        headers: pairs(req.rawHeaders).filter(([name]) => !name.startsWith(':')),
        authority: req.headers[':authority'] ?? req.headers.host,
        protocol: req.httpVersionMajor === 2 ? 'h2' : 'http/1.1',
        connection,
        body: Buffer.concat(chunks).toString('latin1'),
      };
      app.requests.push(request);
      let answer = lost ? 'drop' : undefined;
      try {
        answer ??= (await respond?.(request, app)) ?? defaultAnswer(request, app);
      } catch (error) {
        answer = {status: 500, body: `mock respond hook failed: ${error.stack}`};
      }
      if (answer === 'drop' || (answer === 'refuse' && request.protocol !== 'h2')) {
        sockets.get(connection)?.destroy();
        return;
      }
      if (answer === 'refuse' || answer?.reset !== undefined) {
        req.stream.close(answer.reset ?? http2.constants.NGHTTP2_REFUSED_STREAM);
        if (link) link.busy--;
        return;
      }
      const headers = {...answer.headers};
      const status = answer.status ?? 200;
      const body = answer.stream ? undefined : encodeBody(answer.body);
      const bodyAllowed = status !== 204 && status !== 304;
      if (body && bodyAllowed) headers['Content-Length'] = String(body.length);
      // Before any of the answer goes out: the client cannot have it sooner.
      if (loseWithinMs !== undefined && link?.served === 1) link.firstAnswer = performance.now();
      if (request.protocol === 'h2') {
        res.writeHead(status, headers);
      } else {
        res.writeHead(status, answer.reason ?? http.STATUS_CODES[status] ?? 'Unknown', headers);
      }
      if (answer.stream) {
        const cut = () => (req.stream ? req.stream.session.destroy() : req.socket.destroy());
        await answer.stream(res, {cut});
        if (link) link.busy--;
        return;
      }
      res.end(bodyAllowed ? body : undefined);
      if (!link) return;
      link.busy--;
      // Closed in the same tick as the answer, so the close follows its last bytes at once.
      if (closesAfterAnswer(connection)) {
        endLink(link, {quietly: true});
      } else if (idleTimeoutMs !== undefined && link.busy === 0) {
        res.once('finish', () => {
          if (link.busy !== 0) return;
          // After a stall of this process its timers run before it reads what came meanwhile:
          // the close waits one turn, and a request that had arrived keeps the connection.
          const served = link.served;
          link.idle = setTimeout(() => setImmediate(() => {
            if (link.served === served) endLink(link, {quietly: quietClose});
          }), idleTimeoutMs);
        });
      }
    });
  };

  let server;
  let wired;
  // Counting the client's stream resets is one use of the wire's tap.
  const wire = countResets ? {...hooks, frameIn(tap, type, flags, stream) {
    if (type === 0x3) resetCount++;
    hooks?.frameIn?.(tap, type, flags, stream);
  }} : hooks;
  if (wire) {
    server = http2.createServer(onRequest);
    server.on('session', (session) => { session[kConnection] = connectionCount; });
    server.on('sessionError', () => {});
    wired = wireListener({key: tls.key, cert: tls.cert, h2server: server, hooks: wire, track});
  } else if (!tls) {
    server = http.createServer(onRequest);
    server.on('connection', track);
  } else if (offerH2) {
    server = http2.createSecureServer({key: tls.key, cert: tls.cert, allowHTTP1: true},
      onRequest);
    server.on('secureConnection', track);
    server.on('sessionError', () => {});
  } else {
    server = https.createServer({key: tls.key, cert: tls.cert, ALPNProtocols: ['http/1.1']},
      onRequest);
    server.on('secureConnection', track);
  }
  // Unannounced means no word of it: node's server would otherwise say `Keep-Alive: timeout=5`.
  if (closeAfterAnswer || loseWithinMs !== undefined) server.keepAliveTimeout = 0;
  server.on('tlsClientError', () => {});
  server.on('clientError', (_error, socket) => socket.destroy());

  // With closeNotifyOnly, TLS runs over streams that keep their TCP connection open: the TCP
  // listener hands each connection to the TLS server, which does not listen itself.
  const tcpSockets = new Set();
  const listener = wired ?? (closeNotifyOnly ? net.createServer((tcp) => {
    tcpSockets.add(tcp);
    tcp.on('close', () => tcpSockets.delete(tcp));
    server.emit('connection', keptOpen(tcp));
  }) : server);
  if (acceptFrom) acceptFrom.on('connection', (socket) => listener.emit('connection', socket));
  else await listen(listener, host, port);

  // Without closeNotifyOnly there are no TCP sockets of its own, and the listener is the server.
  function close() {
    return closeCutting(acceptFrom ?? listener, [...sockets.values(), ...tcpSockets]);
  }

  return app;
}
