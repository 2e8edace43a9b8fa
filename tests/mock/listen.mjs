// How every server of the fixture starts and stops: it listens on its own loopback address and
// fails at once when the address is taken, and it closes with its open connections cut, so that
// closing never waits on a client that has gone quiet.

export function listen(server, host, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
}

export function closeCutting(server, sockets) {
  for (const socket of sockets) socket.destroy();
  return new Promise((resolve) => server.close(() => resolve()));
}
