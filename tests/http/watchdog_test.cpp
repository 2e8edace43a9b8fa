#include "http/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace utm_prune::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A watchdog on a clock that moves only when told, with sockets that have a peer only once
// told so.
class Watched : public testing::Test {
 protected:
  void At(HandshakeWatchdog::Clock::duration since_start) { now_ = kStart + since_start; }
  void Connect(curl_socket_t socket) { connected_.insert(socket); }
  const char* CheckAt(HandshakeWatchdog::Clock::duration since_start) {
    At(since_start);
    return watchdog_.Check();
  }

  static constexpr HandshakeWatchdog::Clock::time_point kStart{seconds(1000)};
  HandshakeWatchdog::Clock::time_point now_ = kStart;
  std::set<curl_socket_t> connected_;
  HandshakeWatchdog watchdog_{[this] { return now_; },
                              [this](curl_socket_t socket) { return connected_.contains(socket); }};
};

TEST_F(Watched, ThirtySecondsToConnectCountedFromTheStart) {
  watchdog_.Begin();
  At(seconds(2));  // the name took a while to resolve
  watchdog_.AddSocket(5);
  EXPECT_EQ(CheckAt(seconds(30)), nullptr);
  EXPECT_STREQ(CheckAt(seconds(30) + milliseconds(1)), "connection timed out");
}

TEST_F(Watched, TenSecondsForTheHandshakeOnceTcpIsUp) {
  watchdog_.Begin();
  watchdog_.AddSocket(5);
  watchdog_.AddSocket(6);  // a second address tried: either may win
  EXPECT_EQ(CheckAt(seconds(29)), nullptr);
  Connect(6);
  EXPECT_EQ(CheckAt(seconds(29)), nullptr);  // the handshake starts here, not at the start
  EXPECT_EQ(CheckAt(seconds(39)), nullptr);
  EXPECT_STREQ(CheckAt(seconds(39) + milliseconds(1)), "TLS handshake timeout");
}

TEST_F(Watched, AKeptConnectionAndTheWaitForTheAnswerAreNotTimed) {
  watchdog_.Begin();
  watchdog_.End();  // a kept connection carries the request at once
  EXPECT_EQ(CheckAt(seconds(3600)), nullptr);

  At(seconds(4000));
  watchdog_.Begin();
  watchdog_.AddSocket(7);
  Connect(7);
  EXPECT_EQ(CheckAt(seconds(4005)), nullptr);
  watchdog_.End();  // the request went out; its answer takes its time
  EXPECT_EQ(CheckAt(seconds(5000)), nullptr);
}

TEST_F(Watched, EachRedirectsConnectionHasItsOwnLimits) {
  watchdog_.Begin();
  watchdog_.AddSocket(5);
  Connect(5);
  EXPECT_EQ(CheckAt(seconds(1)), nullptr);
  At(seconds(9));
  watchdog_.End();  // the first hop's handshake took 8 s of its 10

  At(seconds(20));
  watchdog_.Begin();  // redirected to another host
  watchdog_.AddSocket(8);
  EXPECT_EQ(CheckAt(seconds(50)), nullptr);
  Connect(8);
  EXPECT_EQ(CheckAt(seconds(50)), nullptr);
  EXPECT_EQ(CheckAt(seconds(60)), nullptr);
  EXPECT_STREQ(CheckAt(seconds(60) + milliseconds(1)), "TLS handshake timeout");
}

TEST_F(Watched, AFreshConnectionForARequestSentAgainIsTimedFromItsSocket) {
  watchdog_.Begin();
  watchdog_.End();  // out on a kept connection, which then died
  At(seconds(100));
  watchdog_.AddSocket(9);  // libcurl connects anew on its own
  EXPECT_EQ(CheckAt(seconds(130)), nullptr);
  EXPECT_STREQ(CheckAt(seconds(130) + milliseconds(1)), "connection timed out");
}

}  // namespace
}  // namespace utm_prune::http
