#pragma once

// One HTTP exchange, and the seam under every request of the tool: whatever carries a request
// (the libcurl transport, a fake in tests) is a Sender.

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

struct Request {
  std::string method;                // "GET", "DELETE"
  std::string url;                   // absolute
  std::vector<std::string> headers;  // "Name: value", sent in this order
  // When set, the body of a 2xx answer goes here rather than into the response.
  BodySink* body_sink = nullptr;
};

struct Response {
  long status = 0;
  std::string reason;  // the status line's reason phrase as received; empty when none came
  std::string body;    // empty when it went to the request's sink
};

class Sender {
 public:
  virtual ~Sender() = default;

  // Sends `request` and reads its whole answer, whatever its status; a failure to carry it
  // reads `Get "https://host:4444/path": <cause>`.
  virtual std::expected<Response, std::string> Send(const Request& request) = 0;
};

}  // namespace utm_prune::http
