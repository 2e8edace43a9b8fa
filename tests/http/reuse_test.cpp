/*
 * Holds the rules for using an idle connection again to tables of cases. Peer state, idle time and
 * counts are passed in as plain values, so no socket or clock takes part. ReadKeepAlive gives the
 * KeepAlive that JudgeHttp11 takes, while the other two judgements stand apart.
 */
#include "http/reuse.h"

#include <gtest/gtest.h>

namespace utm_prune::http {
namespace {

// The looks field counts looks already taken, from 0: at 62 the current one is the 63rd and
// another may follow, at 63 it is the 64th and the last. The talking rows spell these numbers out
// instead of using kLooksAtIdlePeer, so they hold the bound itself.
TEST(JudgeIdlePeer, SendsOnlyOnAQuietConnectionAndLooksAgainAtATalkingOneABoundedNumberOfTimes) {
  const struct {
    IdlePeer peer;
    int looks;
    ReuseVerdict verdict;
  } cases[] = {
      {IdlePeer::kQuiet, 0, ReuseVerdict::kSend},
      {IdlePeer::kQuiet, kLooksAtIdlePeer - 1, ReuseVerdict::kSend},
      {IdlePeer::kClosed, 0, ReuseVerdict::kRetire},
      {IdlePeer::kClosed, 3, ReuseVerdict::kRetire},
      {IdlePeer::kTalking, 0, ReuseVerdict::kLookAgain},
      // 64 looks in all, as the README says: the 64th retires the connection.
      {IdlePeer::kTalking, 62, ReuseVerdict::kLookAgain},
      {IdlePeer::kTalking, 63, ReuseVerdict::kRetire},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeIdlePeer(c.peer, c.looks), c.verdict)
        << static_cast<int>(c.peer) << " after " << c.looks << " looks";
  }
}

}  // namespace
}  // namespace utm_prune::http

namespace utm_prune::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A number must be digits to its end, so "5s" gives nothing rather than 5, and one too large is
// dropped, not wrapped. Of a repeated field the last counts, and an unknown field does not spoil
// the one beside it.
TEST(ReadKeepAlive, ReadsTimeoutAndMaxAndLeavesOutWhatItCannotRead) {
  const struct {
    const char* value;
    KeepAlive said;
  } cases[] = {
      {"timeout=5, max=100", {seconds(5), 100}},  // Apache httpd's
      {"timeout=5", {seconds(5), std::nullopt}},  // node's
      {"MAX=0,Timeout = 2", {seconds(2), 0}},
      {"max=7, max=3", {std::nullopt, 3}},
      {"", {}},
      {"timeout", {}},
      {"timeout=, max=-1", {}},
      {"timeout=5s, max=1e3", {}},
      {"timeout=99999999999999999999999", {}},
      {"foo=1, timeout=3", {seconds(3), std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadKeepAlive(c.value), c.said) << c.value;
  }
}

// No header and an unreadable one differ: on first reuse std::nullopt gives kAfterGrace, an empty
// KeepAlive gives kNow. With 5 s said, 4499 ms idle still passes and 4500 ms retires, half a
// second early.
TEST(JudgeHttp11, BelievesWhatThePeerSaidAndGuessesOnlyWhereItSaidNothing) {
  const KeepAlive apache{seconds(5), 99};
  const struct {
    const char* what;
    std::optional<KeepAlive> said;
    milliseconds idle;
    bool first_reuse;
    Http11Reuse reuse;
  } cases[] = {
      {"nothing said, first reuse", std::nullopt, milliseconds(0), true, Http11Reuse::kAfterGrace},
      {"nothing said, reused before", std::nullopt, milliseconds(0), false, Http11Reuse::kNow},
      {"timeout said, first reuse", apache, milliseconds(0), true, Http11Reuse::kNow},
      {"timeout said, idle well within", apache, milliseconds(4499), false, Http11Reuse::kNow},
      {"timeout said, idle within the margin of the timeout", apache, milliseconds(4500), true,
       Http11Reuse::kRetire},
      {"a second said, idle a moment", KeepAlive{seconds(1), std::nullopt}, milliseconds(2), true,
       Http11Reuse::kNow},
      {"timeout said, idle past the timeout", apache, milliseconds(9000), false,
       Http11Reuse::kRetire},
      {"no request left", KeepAlive{seconds(5), 0}, milliseconds(0), true, Http11Reuse::kRetire},
      {"one request left", KeepAlive{seconds(5), 1}, milliseconds(0), true, Http11Reuse::kNow},
      {"a header with nothing readable", KeepAlive{}, milliseconds(60000), true, Http11Reuse::kNow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeHttp11(c.said, c.idle, c.first_reuse), c.reuse) << c.what;
  }
}

TEST(ReuseAbandoned, AfterTheSecondCloseSoonAfterAnAnswer) {
  EXPECT_FALSE(ReuseAbandoned(0));
  EXPECT_FALSE(ReuseAbandoned(1));  // once may be an idle limit running out
  EXPECT_TRUE(ReuseAbandoned(2));
  EXPECT_TRUE(ReuseAbandoned(3));
}

}  // namespace
}  // namespace utm_prune::http
