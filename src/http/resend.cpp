#include "http/resend.h"

namespace utm_prune::http {

// libcurl 8.14's own words (transfer.c's Curl_retry_request, multi.c on HTTP_1_1_REQUIRED),
// which the project's patch gives the debug callback whether verbose or not, and for a stream
// refused on a reused connection too (scripts/patches/curl-resend-said.patch). nghttp2 closes
// a stream above a GOAWAY's last one as refused, so that case reads as the first. The
// end-to-end tests of each fail if an update rewords them or the patch is dropped.
ResendCause ResendCauseOf(std::string_view line) {
  if (line.starts_with("REFUSED_STREAM, retrying a fresh connect")) {
    return ResendCause::kRefusedStream;
  }
  if (line.starts_with("Downgrades to HTTP/1.1")) {
    return ResendCause::kHttp11Required;
  }
  return ResendCause::kNone;
}

bool MaySendAgain(ResendCause cause, bool written, bool sent_again) {
  return !sent_again && (cause != ResendCause::kNone || !written);
}

void ResendGuard::Read(std::string_view line) {
  const ResendCause cause = ResendCauseOf(line);
  if (cause != ResendCause::kNone) {
    cause_ = cause;
  }
}

// When not, what the peer said about the first time decides why.
Stop ResendGuard::Again(long written) const {
  if (!sent_ || MaySendAgain(cause_, written != written_, sent_again_)) {
    return Stop::kNone;
  }
  return cause_ == ResendCause::kNone ? Stop::kLostBeforeAnswer : Stop::kRefusedTwice;
}

Stop ResendGuard::Send(long written) {
  if (sent_) {
    if (const Stop stop = Again(written); stop != Stop::kNone) {
      return stop;
    }
    sent_again_ = true;
  }
  cause_ = ResendCause::kNone;
  sent_ = true;
  written_ = written;
  return Stop::kNone;
}

}  // namespace utm_prune::http
