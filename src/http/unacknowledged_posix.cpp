#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "http/unacknowledged.h"

namespace utm_prune::http {

void LimitUnacknowledged(curl_socket_t socket, std::chrono::seconds limit) {
  const auto milliseconds = static_cast<unsigned int>(std::chrono::milliseconds(limit).count());
  setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, sizeof milliseconds);
}

}  // namespace utm_prune::http
