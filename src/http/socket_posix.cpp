/*
 * Answers the transport's questions about a socket through getpeername, poll and setsockopt, with
 * no state of its own.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "http/socket.h"

namespace utm_prune::http {

bool HasPeer(curl_socket_t socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

PeerSent WaitForPeer(curl_socket_t socket, std::chrono::milliseconds wait) {
  pollfd entry{socket, POLLIN | POLLPRI | POLLRDHUP, 0};
  // A timeout and a failed poll both read as nothing sent.
  if (poll(&entry, 1, static_cast<int>(wait.count())) <= 0) {
    return PeerSent::kNothing;
  }
  // A close outranks bytes: a peer that sent data and then its FIN reads as kClose, even with the
  // data unread.
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ? PeerSent::kClose
                                                                : PeerSent::kBytes;
}

void LimitUnacknowledged(curl_socket_t socket, std::chrono::seconds limit) {
  // TCP_USER_TIMEOUT takes milliseconds as an unsigned int.
  const auto milliseconds = static_cast<unsigned int>(std::chrono::milliseconds(limit).count());
  setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, sizeof milliseconds);
}

}  // namespace utm_prune::http
