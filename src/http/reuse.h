#pragma once

// Whether a kept connection takes the next request: from what its peer has shown on it since
// the last answer, as the transport sees it just before the request would go.

namespace utm_prune::http {

enum class KeptPeer {
  kQuiet,    // nothing waits, and TLS has read no close
  kTalking,  // bytes still wait after libcurl's own check read what it would
  kClosed,   // TLS has read the peer's close_notify
};

enum class KeptVerdict {
  kSend,       // the request goes on it
  kLookAgain,  // nothing sent: libcurl checks the connection again, reading what waits
  kRetire,     // nothing sent: the request goes on a new connection
};

// libcurl's check stops at the first short TLS record, so a close behind more than one record
// takes several looks; a peer that talks on for this many is not waited for.
inline constexpr int kLooksAtKept = 64;

// The verdict after `looks` looks at the connection already.
KeptVerdict JudgeKept(KeptPeer peer, int looks);

}  // namespace utm_prune::http
