/*
 * Checks, from tables of cases, the two decisions behind sending a request a second time: which
 * cause a line of libcurl's text stands for, and whether that cause, with what was written and
 * sent before, permits another try.
 */
#include "http/resend.h"

#include <gtest/gtest.h>

namespace utm_prune::http {
namespace {

// The third row shares "retrying a fresh connect" with the first but expects kNone, so those words
// alone must not decide the cause.
TEST(ResendCauseOf, ReadsLibcurlsWordsAndNothingElse) {
  const struct {
    const char* line;
    ResendCause cause;
  } cases[] = {
      {"REFUSED_STREAM, retrying a fresh connect\n", ResendCause::kRefusedStream},
      {"Downgrades to HTTP/1.1\n", ResendCause::kHttp11Required},
      {"Connection died, retrying a fresh connect (retry count: 1)\n", ResendCause::kNone},
      {"received GOAWAY, error=0, last_stream=1\n", ResendCause::kNone},
      {"Re-using existing https: connection with host utm.example.lan\n", ResendCause::kNone},
      {"", ResendCause::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResendCauseOf(c.line), c.cause) << c.line;
  }
}

// Rows three and five differ solely in sent_again, and that flag turns true into false.
TEST(MaySendAgain, OnlyWhatWasNeverProcessedOrNeverWrittenAndOnlyOnce) {
  const struct {
    ResendCause cause;
    bool written;
    bool sent_again;
    bool may;
  } cases[] = {
      {ResendCause::kNone, true, false, false},  // lost after a byte went out: maybe done
      {ResendCause::kNone, false, false, true},  // the write itself failed
      {ResendCause::kRefusedStream, true, false, true},
      {ResendCause::kHttp11Required, true, false, true},
      {ResendCause::kRefusedStream, true, true, false},
      {ResendCause::kNone, false, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaySendAgain(c.cause, c.written, c.sent_again), c.may)
        << static_cast<int>(c.cause) << " " << c.written << " " << c.sent_again;
  }
}

}  // namespace
}  // namespace utm_prune::http
