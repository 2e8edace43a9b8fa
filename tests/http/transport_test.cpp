#include "http/transport.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#endif

namespace utm_prune::http {
namespace {

#ifndef _WIN32
// The loopback port `listener` is bound to.
int PortOf(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// This process's socket whose peer is the loopback `port`, or -1.
int SocketTo(int port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  return getsockopt(fd, level, name, &value, &length) == 0 ? value : -1;
}

// Takes one connection on `listener` (then closes it), answers its request with a 204, and
// leaves the connection open until the client closes it. No wait is longer than 10 s.
void AnswerOnce(int listener) {
  constexpr int kWaitMs = 10000;
  pollfd waiting{listener, POLLIN, 0};
  const int connection = poll(&waiting, 1, kWaitMs) == 1 ? accept(listener, nullptr, nullptr) : -1;
  close(listener);
  if (connection < 0) {
    return;
  }
  std::string request;
  char bytes[4096];
  pollfd reading{connection, POLLIN, 0};
  while (request.find("\r\n\r\n") == std::string::npos && poll(&reading, 1, kWaitMs) == 1) {
    const ssize_t got = read(connection, bytes, sizeof bytes);
    if (got <= 0) {
      break;
    }
    request.append(bytes, static_cast<std::size_t>(got));
  }
  const std::string answer = "HTTP/1.1 204 No Content\r\n\r\n";
  if (write(connection, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())) {
    while (poll(&reading, 1, kWaitMs) == 1 && read(connection, bytes, sizeof bytes) > 0) {
    }
  }
  close(connection);
}

// What the system's probes go by, read back from the socket of the idle connection that the
// transport has for the next request (libcurl's options say only what was asked): keep-alive
// on, the first probe after 60 s without a byte, then one every 15 s.
TEST(Transport, EveryConnectionHasTcpKeepAliveAsSetOnItsSocket) {
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
    unsetenv(name);
  }
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  const int port = PortOf(listener);

  // Joined last, once the transport, going first, has closed the connection.
  const std::jthread server(AnswerOnce, listener);

  auto transport = Transport::Create();
  ASSERT_TRUE(transport) << transport.error();
  const auto answer =
      transport->Send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, nullptr});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 204);
  const int idle = SocketTo(port);
  ASSERT_NE(idle, -1) << "no idle connection to port " << port;
  EXPECT_EQ(IntOption(idle, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(IntOption(idle, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(IntOption(idle, IPPROTO_TCP, TCP_KEEPINTVL), 15);
}
#endif

}  // namespace
}  // namespace utm_prune::http
