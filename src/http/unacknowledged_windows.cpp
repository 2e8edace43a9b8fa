#include <winsock2.h>

#include "http/unacknowledged.h"

namespace utm_prune::http {

// TCP_MAXRT of Windows' ws2ipdef.h, which mingw-w64's headers lack.
constexpr int kTcpMaxRt = 5;

void LimitUnacknowledged(curl_socket_t socket, std::chrono::seconds limit) {
  const auto seconds = static_cast<DWORD>(limit.count());
  setsockopt(socket, IPPROTO_TCP, kTcpMaxRt, reinterpret_cast<const char*>(&seconds),
             sizeof seconds);
}

}  // namespace utm_prune::http
