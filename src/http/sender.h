#pragma once

// One HTTP exchange, and the seam under every request of the tool: whatever carries a request
// (the libcurl transport, a fake in tests) is a Sender.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace utm_prune::http {

// Takes a successful answer's body as it arrives, so that a large one need not be held whole.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The next bytes of the body, in order. False once nothing more is wanted: the transfer ends
  // there, and the rest of the body is not read.
  virtual bool Take(std::string_view bytes) noexcept = 0;
};

// A body that goes to no sink is held up to this many bytes; the rest is not read.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;

struct Request {
  std::string method;                // "GET", "DELETE"
  std::string url;                   // absolute
  std::vector<std::string> headers;  // "Name: value", sent in this order
  // When set, the body of a 2xx answer goes here rather than into the response.
  BodySink* body_sink = nullptr;
  // Appended to the failure text when the request failed after it may have reached the server
  // (which may then have acted on it): " (the appliance may have carried the deletion out)", say.
  std::string note_if_sent = {};
};

struct Response {
  long status = 0;
  std::string reason;    // the status line's reason phrase as received; empty when none came
  std::string body;      // at most kMaxBodyBytes of it; empty when it went to the request's sink
  std::string location;  // a redirect that was not followed: where it pointed, resolved
};

class Sender {
 public:
  virtual ~Sender() = default;

  // Sends `request`, follows its redirects by the rules of redirect.h, and reads the last
  // answer, whatever its status; a failure to carry it reads
  // `Get "https://host:4444/path": <cause>`, with the URL of the request as given, and its
  // note_if_sent after it when the server may have received it.
  virtual std::expected<Response, std::string> Send(const Request& request) = 0;
};

}  // namespace utm_prune::http
