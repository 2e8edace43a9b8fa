#pragma once

// Times each new connection a request opens: 30 s until its TCP connection is up (the name
// resolved first), then 10 s for the TLS handshake (a proxy's CONNECT exchange included). A
// kept connection, and the wait for an answer once the request is out, are not timed.

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace utm_prune::http {

// Whether `socket` has a peer: its TCP connection is up.
bool HasPeer(curl_socket_t socket);

class HandshakeWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kConnectLimit = std::chrono::seconds(30);
  static constexpr auto kHandshakeLimit = std::chrono::seconds(10);

  // `now` reads the clock, `has_peer` tells whether a socket's TCP connection is up.
  HandshakeWatchdog(std::function<Clock::time_point()> now,
                    std::function<bool(curl_socket_t)> has_peer);

  // A connection may be opened from now on: a request starts, or follows a redirect.
  void Begin();

  // libcurl made `socket` for a connection. Outside an opening it is a fresh connection for a
  // request that libcurl sends again, timed from now.
  void AddSocket(curl_socket_t socket);

  // Nothing is being opened any more: the request is going out (its connection is up, TLS
  // included), or it is over.
  void End();

  // Null while within the limits; else the cause: "connection timed out" (TCP) or "TLS
  // handshake timeout".
  const char* Check();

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
};

}  // namespace utm_prune::http
