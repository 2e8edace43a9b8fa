#pragma once

// One HTTP exchange, and the seam under every request of the tool: whatever carries a request
// (the libcurl transport, a fake in tests) is a Sender.

#include <deque>
#include <expected>
#include <string>
#include <vector>

namespace utm_prune::http {

// A body as it arrived, in order, in pieces of at most 1 MiB: a large one can be read and let
// go piece by piece.
using Body = std::deque<std::string>;

struct Request {
  std::string method;                // "GET", "DELETE"
  std::string url;                   // absolute
  std::vector<std::string> headers;  // "Name: value", sent in this order
};

struct Response {
  long status = 0;
  std::string reason;  // the status line's reason phrase as received; empty when none came
  Body body;
};

class Sender {
 public:
  virtual ~Sender() = default;

  // Sends `request` and reads its whole answer, whatever its status; a failure to carry it
  // reads `Get "https://host:4444/path": <cause>`.
  virtual std::expected<Response, std::string> Send(const Request& request) = 0;
};

}  // namespace utm_prune::http
