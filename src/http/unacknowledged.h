#pragma once

// How long the system lets a connection's written bytes go unacknowledged before it gives the
// connection up, failing its next send or receive with ETIMEDOUT (WSAETIMEDOUT): TCP_USER_TIMEOUT
// on Linux, TCP_MAXRT on Windows. One implementation per system (unacknowledged_posix.cpp,
// unacknowledged_windows.cpp), chosen by the build.

#include <curl/curl.h>

#include <chrono>

namespace utm_prune::http {

// Sets the limit on `socket`, before it connects. Where the system lacks the option (Wine has no
// TCP_MAXRT), nothing changes: a lost connection is then found only by the transport's own
// limits and keep-alive.
void LimitUnacknowledged(curl_socket_t socket, std::chrono::seconds limit);

}  // namespace utm_prune::http
