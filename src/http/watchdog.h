#pragma once

// The time limits of a transfer. Each new connection it opens: 30 s until its TCP connection
// is up (the name resolved first), then 10 s for the TLS handshake (a proxy's CONNECT exchange
// included). Once the request is out, the answer: kSilenceLimit without a byte of it (its
// headers, its body), however long the whole answer takes. Beneath them the system itself gives
// up a connection whose written bytes stay unacknowledged kUnacknowledgedLimit (set on each
// socket: socket.h).

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "http/failure.h"

namespace utm_prune::http {

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kConnectLimit = std::chrono::seconds(30);
  static constexpr auto kHandshakeLimit = std::chrono::seconds(10);
  // Minutes, not seconds: an appliance may take a long while to delete a user that many of its
  // objects refer to, and says nothing until it is done.
  static constexpr auto kSilenceLimit = std::chrono::minutes(5);
  // A peer that has vanished (every packet lost, no reset) while a request was being written is
  // found in a minute, not at the silence limit: its connection fails, and the request may or may
  // not have reached it. A slow peer acknowledges what it has read, so this does not cut its
  // answer short.
  static constexpr auto kUnacknowledgedLimit = std::chrono::seconds(60);

  // `now` reads the clock, `has_peer` tells whether a socket's TCP connection is up.
  Watchdog(std::function<Clock::time_point()> now, std::function<bool(curl_socket_t)> has_peer);

  // A connection may be opened from now on: a request starts, or follows a redirect.
  void Begin();

  // libcurl made `socket` for a connection. Outside an opening it is a fresh connection for a
  // request that libcurl sends again, timed from now.
  void AddSocket(curl_socket_t socket);

  // Nothing is being opened any more: the request is going out (its connection is up, TLS
  // included), or it is over. The answer is timed from now.
  void End();

  // Bytes of the answer arrived.
  void Heard();

  // Stop::kNone while within the limits; else the limit passed: kConnectLimit (TCP),
  // kHandshakeLimit, or kSilenceLimit.
  Stop Check();

 private:
  struct Opening {
    Clock::time_point since;
    std::optional<Clock::time_point> handshake_since;
    std::vector<curl_socket_t> sockets;  // libcurl may try several addresses, one socket each
  };

  Opening StartOpening() const;
  bool TcpConnected(const Opening& opening) const;

  std::function<Clock::time_point()> now_;
  std::function<bool(curl_socket_t)> has_peer_;
  std::optional<Opening> opening_;
  // Once the request is out: when the answer last gave a sign, or the request went out.
  std::optional<Clock::time_point> heard_;
};

}  // namespace utm_prune::http
