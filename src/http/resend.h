#pragma once

// Whether a request that libcurl is about to send a second time may go: only when the peer said
// it never processed the first (HTTP/2's REFUSED_STREAM, a GOAWAY below its stream,
// HTTP_1_1_REQUIRED) or none of it was written, and only once. libcurl says why it sends
// again in its informational lines; the cause is read from them.

#include <string_view>

#include "http/failure.h"

namespace utm_prune::http {

enum class ResendCause {
  kNone,            // nothing said: a connection that died under the request, say
  kRefusedStream,   // REFUSED_STREAM, or a GOAWAY whose last stream is below the request's
  kHttp11Required,  // HTTP_1_1_REQUIRED: the request goes again over HTTP/1.1
};

// The cause that one informational line of libcurl's (CURLINFO_TEXT, as given) announces, or
// kNone.
ResendCause ResendCauseOf(std::string_view line);

// Whether the request may go again, given what libcurl said since it last went out, whether any
// of it was written then, and whether it already went out a second time.
bool MaySendAgain(ResendCause cause, bool written, bool sent_again);

// What one transfer has sent, so that libcurl's own resends go only as MaySendAgain allows: it
// sends a request again on a fresh connection when a reused one dies before the answer, or when
// HTTP/2 says the request was never processed. `written`: what libcurl has written of requests
// on the transfer's handle so far (CURLINFO_REQUEST_SIZE).
class ResendGuard {
 public:
  // Whether the request has gone out.
  bool sent() const { return sent_; }

  // libcurl says, in an informational line, why it sends the request again.
  void Read(std::string_view line);

  // libcurl is about to open a connection: Stop::kNone when the request has not gone out yet,
  // or may go again on it; else why not.
  Stop Again(long written) const;

  // libcurl is about to send the request: Stop::kNone when it may (the first time, or again as
  // Again allows), and the request counts as gone out; else why not.
  Stop Send(long written);

 private:
  bool sent_ = false;
  bool sent_again_ = false;  // the request already went out a second time
  long written_ = 0;         // what libcurl had written of requests when it last went
  ResendCause cause_ = ResendCause::kNone;  // what libcurl said since it last went out
};

}  // namespace utm_prune::http
