/*
 * Answers the same socket questions through Winsock, where WSAPoll stands in for poll and the
 * limit is set in seconds.
 */
#include <winsock2.h>

#include "http/socket.h"

namespace utm_prune::http {

// TCP_MAXRT of Windows' ws2ipdef.h, which mingw-w64's headers lack.
constexpr int kTcpMaxRt = 5;

bool HasPeer(curl_socket_t socket) {
  sockaddr_storage peer{};
  int length = sizeof peer;
  return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

PeerSent WaitForPeer(curl_socket_t socket, std::chrono::milliseconds wait) {
  // POLLHUP and POLLERR are reported without being asked for, so only readable data is requested.
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  if (WSAPoll(&entry, 1, static_cast<int>(wait.count())) <= 0) {
    return PeerSent::kNothing;
  }
  // A hang-up wins even when data can still be read.
  return (entry.revents & (POLLHUP | POLLERR)) != 0 ? PeerSent::kClose : PeerSent::kBytes;
}

void LimitUnacknowledged(curl_socket_t socket, std::chrono::seconds limit) {
  // Whole seconds in a DWORD, where the Linux option takes milliseconds.
  const auto seconds = static_cast<DWORD>(limit.count());
  setsockopt(socket, IPPROTO_TCP, kTcpMaxRt, reinterpret_cast<const char*>(&seconds),
             sizeof seconds);
}

}  // namespace utm_prune::http
