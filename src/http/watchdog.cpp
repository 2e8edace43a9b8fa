#include "http/watchdog.h"

#include <utility>

namespace utm_prune::http {

Watchdog::Watchdog(std::function<Clock::time_point()> now,
                   std::function<bool(curl_socket_t)> has_peer)
    : now_(std::move(now)), has_peer_(std::move(has_peer)) {}

Watchdog::Opening Watchdog::StartOpening() const {
  return {.since = now_(), .handshake_since = {}, .sockets = {}};
}

void Watchdog::Begin() {
  opening_ = StartOpening();
  heard_.reset();
}

void Watchdog::AddSocket(curl_socket_t socket) {
  Opening& opening = opening_.has_value() ? *opening_ : opening_.emplace(StartOpening());
  constexpr std::size_t kRemembered = 8;
  std::vector<curl_socket_t>& sockets = opening.sockets;
  if (sockets.size() == kRemembered) {
    sockets.erase(sockets.begin());
  }
  sockets.push_back(socket);
}

void Watchdog::End() {
  opening_.reset();
  heard_ = now_();
}

void Watchdog::Heard() {
  if (heard_) {
    heard_ = now_();
  }
}

// libcurl's own connect time only appears once the TLS handshake is over as well, so the
// sockets themselves tell when TCP is up.
bool Watchdog::TcpConnected(const Opening& opening) const {
  for (const curl_socket_t socket : opening.sockets) {
    if (has_peer_(socket)) {
      return true;
    }
  }
  return false;
}

Stop Watchdog::Check() {
  const Clock::time_point now = now_();
  if (!opening_) {
    return !heard_ || now - *heard_ <= kSilenceLimit ? Stop::kNone : Stop::kSilenceLimit;
  }
  if (!TcpConnected(*opening_)) {
    opening_->handshake_since.reset();
    return now - opening_->since <= kConnectLimit ? Stop::kNone : Stop::kConnectLimit;
  }
  if (!opening_->handshake_since) {
    opening_->handshake_since = now;
  }
  return now - *opening_->handshake_since <= kHandshakeLimit ? Stop::kNone : Stop::kHandshakeLimit;
}

}  // namespace utm_prune::http
