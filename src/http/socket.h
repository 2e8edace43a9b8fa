#pragma once

// What the transport asks the system of a libcurl socket: whether its TCP connection is up,
// what its peer has sent, and how long its written bytes may go unacknowledged. One
// implementation per system (socket_posix.cpp, socket_windows.cpp), chosen by the build.

#include <curl/curl.h>

#include <chrono>

namespace utm_prune::http {

// Whether `socket` has a peer: its TCP connection is up.
bool HasPeer(curl_socket_t socket);

// What waits on a socket from its peer.
enum class PeerSent {
  kNothing,
  kBytes,
  kClose,  // its FIN, a reset or an error: the peer has closed, or begun to
};

// Waits up to `wait` for the peer of `socket` to send something.
PeerSent WaitForPeer(curl_socket_t socket, std::chrono::milliseconds wait);

// Has the system give up the connection of `socket` once its written bytes have gone `limit`
// unacknowledged, failing its next send or receive with ETIMEDOUT (WSAETIMEDOUT):
// TCP_USER_TIMEOUT on Linux, TCP_MAXRT on Windows. Set before it connects. Where the system
// lacks the option (Wine has no TCP_MAXRT), nothing changes: a lost connection is then found
// only by the transport's own limits and keep-alive.
void LimitUnacknowledged(curl_socket_t socket, std::chrono::seconds limit);

}  // namespace utm_prune::http
