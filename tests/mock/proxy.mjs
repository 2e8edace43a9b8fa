// A small forward proxy: tunnels CONNECT requests (how HTTPS goes through a proxy) and forwards
// plain HTTP requests written with an absolute URL, recording both.
//
//   const proxy = await startProxy({host: '127.0.2.20', port: 3128});
//   proxy.url        // 'http://127.0.2.20:3128' ('https://...' with tls), for HTTPS_PROXY
//   proxy.connects   // ['127.0.2.1:4444', ...]: CONNECT targets, in order
//   proxy.requests   // [{method, target, headers}]: every request, CONNECT ones included
//   proxy.connections  // client connections accepted so far
//   await proxy.close()
//
// With refuse: true every request is answered 403 and nothing is tunnelled or forwarded. With
// closeAfterAnswer: true the proxy closes the client's connection as soon as it has relayed an
// answer, without saying so (no `Connection: close`), as tinyproxy does. With tls: {key, cert}
// it is an https:// proxy: the client speaks TLS to it, and a CONNECT tunnel runs inside that.

import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import {closeCutting, listen} from './listen.mjs';

export async function startProxy({host, port = 3128, refuse = false,
  closeAfterAnswer = false, tls} = {}) {
  if (!host) throw new Error('startProxy needs a host');
  const sockets = new Set();
  let connectionCount = 0;
  const proxy = {host, port, url: `${tls ? 'https' : 'http'}://${host}:${port}`, connects: [],
    requests: [],
    get connections() { return connectionCount; }, close};

  const record = (req) => {
    proxy.requests.push({method: req.method, target: req.url, headers: req.rawHeaders.slice()});
  };

  const handle = (req, res) => {
    record(req);
    if (refuse) {
      res.writeHead(403, {'Content-Length': '0'});
      res.end();
      return;
    }
    let target;
    try {
      target = new URL(req.url);
    } catch {
      res.writeHead(400, {'Content-Length': '0'});
      res.end();
      return;
    }
    const headers = {...req.headers};
    delete headers['proxy-connection'];
    delete headers['proxy-authorization'];
    const upstream = http.request({host: target.hostname, port: target.port || 80,
      method: req.method, path: target.pathname + target.search, headers}, (answer) => {
      res.writeHead(answer.statusCode, answer.statusMessage, answer.headers);
      answer.pipe(res, {end: !closeAfterAnswer});
      if (closeAfterAnswer) {
        answer.on('end', () => {
          res.end();
          res.socket?.end();
        });
      }
    });
    upstream.on('error', () => {
      res.writeHead(502, {'Content-Length': '0'});
      res.end();
    });
    req.pipe(upstream);
  };
  const server = tls ? https.createServer({key: tls.key, cert: tls.cert}, handle)
    : http.createServer(handle);
  server.on('tlsClientError', () => {});

  server.on('connect', (req, client, head) => {
    record(req);
    proxy.connects.push(req.url);
    sockets.add(client);
    client.on('error', () => {});
    client.on('close', () => sockets.delete(client));
    if (refuse) {
      client.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const colon = req.url.lastIndexOf(':');
    const upstream = net.connect(Number(req.url.slice(colon + 1)),
      req.url.slice(0, colon).replace(/^\[|\]$/g, ''));
    sockets.add(upstream);
    upstream.on('close', () => sockets.delete(upstream));
    upstream.on('error', () => {
      client.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
    });
    upstream.on('connect', () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
  });
  server.on('connection', (socket) => {
    connectionCount++;
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.on('clientError', (_error, socket) => socket.destroy());

  await listen(server, host, port);

  function close() {
    return closeCutting(server, sockets);
  }

  return proxy;
}
