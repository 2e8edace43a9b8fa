// A TCP listener that accepts connections and never says a word, so a TLS client waits for
// the server's side of the handshake until its own limit fires.
//
//   const stall = await startStall({host: '127.0.2.9'});
//   stall.connections   // connections accepted so far
//   await stall.close()

import net from 'node:net';
import {closeCutting, listen} from './listen.mjs';

export async function startStall({host, port = 4444} = {}) {
  if (!host) throw new Error('startStall needs a host');
  const sockets = new Set();
  let connectionCount = 0;
  const server = net.createServer((socket) => {
    connectionCount++;
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    socket.resume(); // read and discard the ClientHello so the client is not blocked on writing
  });
  await listen(server, host, port);
  return {
    host,
    port,
    get connections() { return connectionCount; },
    close() {
      return closeCutting(server, sockets);
    },
  };
}
