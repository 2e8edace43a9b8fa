#include "http/reuse.h"

#include <gtest/gtest.h>

namespace utm_prune::http {
namespace {

TEST(JudgeKept, SendsOnlyOnAQuietConnectionAndLooksAgainAtATalkingOneABoundedNumberOfTimes) {
  const struct {
    KeptPeer peer;
    int looks;
    KeptVerdict verdict;
  } cases[] = {
      {KeptPeer::kQuiet, 0, KeptVerdict::kSend},
      {KeptPeer::kQuiet, kLooksAtKept - 1, KeptVerdict::kSend},
      {KeptPeer::kClosed, 0, KeptVerdict::kRetire},
      {KeptPeer::kClosed, 3, KeptVerdict::kRetire},
      {KeptPeer::kTalking, 0, KeptVerdict::kLookAgain},
      {KeptPeer::kTalking, kLooksAtKept - 2, KeptVerdict::kLookAgain},
      {KeptPeer::kTalking, kLooksAtKept - 1, KeptVerdict::kRetire},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeKept(c.peer, c.looks), c.verdict)
        << static_cast<int>(c.peer) << " after " << c.looks << " looks";
  }
}

}  // namespace
}  // namespace utm_prune::http
