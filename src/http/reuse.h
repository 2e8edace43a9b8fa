#pragma once

// Whether the idle connection takes the next request: from what its peer said in the last answer
// and has shown on the connection since, as the transport sees it just before the request
// would go.

#include <chrono>
#include <optional>
#include <string_view>

namespace utm_prune::http {

// What an HTTP/1.1 answer's Keep-Alive header says its peer will do with the connection: keep
// it open at least `timeout` while idle, and take at most `max` more requests on it. A
// parameter not given, or not readable, is unknown.
struct KeepAlive {
  std::optional<std::chrono::seconds> timeout;
  std::optional<long> max;
  bool operator==(const KeepAlive&) const = default;
};

// The parameters of a Keep-Alive header's value ("timeout=5, max=100"), names in any case.
KeepAlive ReadKeepAlive(std::string_view value);

// How the next request goes on an idle HTTP/1.1 connection.
enum class Http11Reuse {
  kNow,         // the peer said it keeps the connection, and it is well within what it said
  kAfterGrace,  // nothing said: first the peer gets kCloseGrace to close it, unannounced
  kRetire,      // what the peer said has run out, or is about to: a new connection
};

// Some peers (tinyproxy) close each HTTP/1.1 connection right after its answer, unannounced; a
// request sent before that close arrives is lost. Where the peer said nothing, a connection is
// reused for the first time only after waiting this long for such a close (the whole of it,
// however long this process took since the answer: on a busy machine the peer may have been
// held up as long), and a peer seen closing one soon after an answer kClosesToStopReuse times
// gets a new connection for each request from then on. (Once may be an idle limit that ran out
// while a long answer was still being read.)
inline constexpr auto kCloseGrace = std::chrono::milliseconds(20);
inline constexpr int kClosesToStopReuse = 2;

// A peer's idle timeout runs on its clock, from when it sent the answer; a connection idle
// within this much of it is not reused.
inline constexpr auto kTimeoutMargin = std::chrono::milliseconds(500);

// `said`: the last answer's Keep-Alive, when it had one and came straight from its server (a
// proxy's connection is the proxy's own: what the server says is not about it); `idle`: since
// that answer; `first_reuse`: the connection has carried one request so far.
Http11Reuse JudgeHttp11(const std::optional<KeepAlive>& said, std::chrono::milliseconds idle,
                        bool first_reuse);

// Whether reuse is given up for good, after `closes` connections seen closing soon after an
// answer.
bool ReuseAbandoned(int closes);

// What the idle connection's peer has shown once libcurl has checked the connection.
enum class IdlePeer {
  kQuiet,    // nothing waits, and TLS has read no close
  kTalking,  // bytes still wait after libcurl's own check read what it would
  kClosed,   // TLS has read the peer's close_notify
};

enum class ReuseVerdict {
  kSend,       // the request goes on it
  kLookAgain,  // nothing sent: libcurl checks the connection again, reading what waits
  kRetire,     // nothing sent: the request goes on a new connection
};

// libcurl's check stops at the first short TLS record, so a close behind more than one record
// takes several looks; a peer that talks on for this many is not waited for.
inline constexpr int kLooksAtIdlePeer = 64;

// The verdict after `looks` looks at the connection already.
ReuseVerdict JudgeIdlePeer(IdlePeer peer, int looks);

}  // namespace utm_prune::http
