#pragma once

// Whether TLS records, as they come off the wire, hold an alert: how the transport tells a peer
// that has begun to close an idle HTTP/2 connection (a close_notify) from frames that wait on it.

#include <string_view>

namespace utm_prune::http {

// Whether the records that `bytes` holds from its start (the last one perhaps cut short) include
// an alert: a record of type 21, or a TLS 1.3 record of 19 bytes, the size of an encrypted
// two-byte alert with its 16-byte tag. HTTP/2 never sends a record that short: a frame's 9-byte
// header alone makes its record 26 bytes.
bool HoldsAlert(std::string_view bytes);

}  // namespace utm_prune::http
