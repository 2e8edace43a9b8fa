#pragma once

// Whether a request that libcurl is about to send a second time may go: only when the peer said
// it never processed the first (HTTP/2's REFUSED_STREAM, a GOAWAY below its stream,
// HTTP_1_1_REQUIRED) or none of it was written, and only once. libcurl says why it sends
// again in its informational lines; the cause is read from them.

#include <string_view>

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

}  // namespace utm_prune::http
