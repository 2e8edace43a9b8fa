#pragma once

// One answer as libcurl hands it over, read as it arrives. Its head comes line by line, and
// every status line (a proxy's answer to CONNECT, an interim answer, the final one) starts the
// answer afresh, so that what is left is the final answer's. Its body is routed as Sender says:
// a 2xx body goes to the request's sink until the sink wants no more; any other is held up to
// kMaxBodyBytes, and grows with what arrives, never with the length the peer announces.

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <utility>

#include "http/sender.h"

namespace utm_prune::http {

class Answer {
 public:
  explicit Answer(BodySink* sink) : sink_(sink) {}

  // A line of the head, as received: true when it is a status line.
  bool Head(std::string_view line);

  // The next bytes of the body, of an answer whose status is `status` (libcurl's reading of
  // the status line, the one the response will carry, however odd the line). False once no
  // more is wanted.
  bool Body(std::string_view bytes, long status);

  // How many bytes of the body have come.
  curl_off_t body_bytes() const { return body_bytes_; }

  // The answer's Location, the first one as libcurl would have it, as received; empty when none.
  const std::string& location() const { return location_; }

  // The reason phrase of the status line, as received, when its code is `status`: the text
  // after the code and the space that ends it. Empty when the code is not where it belongs.
  std::string Reason(long status) const;

  // The body held, when it went to no sink.
  std::string TakeBody() { return std::move(body_); }

 private:
  BodySink* sink_;
  std::string status_line_;  // the last status line, after its version
  std::string location_;
  std::string body_;
  bool body_begun_ = false;  // the answer under way has begun its body
  bool to_sink_ = false;     // ... and that body goes to the sink
  curl_off_t body_bytes_ = 0;
};

}  // namespace utm_prune::http
