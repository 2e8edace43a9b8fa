// A server that writes its answers itself and cuts the connection part-way, which the mock
// appliance's whole answers cannot do.
//
//   const cutter = await startCutter({host: '127.0.6.10', tls: await certs.issue('127.0.6.10'),
//                                     cut: {headers: ['Content-Length: 9'], body: 'abc'}});
//   cutter.requests   // [{method, path}], in the order received
//   await cutter.close()
//
// `cut` is {headers, body}: the header lines of an HTTP/1.1 answer (with http2: an h2 header
// object), and the part of the body sent before the connection closes. It answers every
// request so, or with `only` (a method) only those, the others getting `users` whole as JSON.

import http2 from 'node:http2';
import tls from 'node:tls';
import {closeCutting, listen} from './listen.mjs';

export async function startCutter({host, tls: {key, cert}, http2: useH2, cut, only,
  users = []}) {
  const requests = [];
  let server;
  if (useH2) {
    server = http2.createSecureServer({key, cert});
    server.on('stream', (stream, headers) => {
      requests.push({method: headers[':method'], path: headers[':path']});
      stream.on('error', () => {});
      if (only && headers[':method'] !== only) {
        stream.respond({':status': 200, 'content-type': 'application/json'});
        stream.end(JSON.stringify(users));
        return;
      }
      stream.respond({':status': 200, ...cut.headers});
      if (cut.body) stream.write(cut.body);
      // Long enough for the frames to leave; the session then dies with the stream open.
      setTimeout(() => stream.session.destroy(), 200);
    });
    server.on('sessionError', () => {});
  } else {
    server = tls.createServer({key, cert, ALPNProtocols: ['http/1.1']}, (socket) => {
      socket.on('error', () => {});
      let received = '';
      socket.on('data', (chunk) => {
        received += chunk.toString('latin1');
        const end = received.indexOf('\r\n\r\n');
        if (end < 0) return;
        const [method, path] = received.slice(0, received.indexOf('\r\n')).split(' ');
        requests.push({method, path});
        received = received.slice(end + 4);
        if (only && method !== only) {
          const body = Buffer.from(JSON.stringify(users));
          socket.write('HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n' +
            `Content-Length: ${body.length}\r\n\r\n`);
          socket.write(body);
          return;
        }
        socket.end(`HTTP/1.1 200 OK\r\n${cut.headers.map((h) => `${h}\r\n`).join('')}\r\n` +
          (cut.body ?? ''));
      });
    });
  }
  server.on('tlsClientError', () => {});
  await listen(server, host, 4444);
  const sockets = new Set();
  server.on('secureConnection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return {
    requests,
    close() {
      return closeCutting(server, sockets);
    },
  };
}
