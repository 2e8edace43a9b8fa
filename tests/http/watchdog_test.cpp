#include "http/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace utm_prune::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A watchdog on a clock that moves only when told, with sockets that have a peer only once
// told so.
class Watched : public testing::Test {
 protected:
  void At(Watchdog::Clock::duration since_start) { now_ = kStart + since_start; }
  void Connect(curl_socket_t socket) { connected_.insert(socket); }
  Stop CheckAt(Watchdog::Clock::duration since_start) {
    At(since_start);
    return watchdog_.Check();
  }

  static constexpr Watchdog::Clock::time_point kStart{seconds(1000)};
  Watchdog::Clock::time_point now_ = kStart;
  std::set<curl_socket_t> connected_;
  Watchdog watchdog_{[this] { return now_; },
                     [this](curl_socket_t socket) { return connected_.contains(socket); }};
};

TEST_F(Watched, ThirtySecondsToConnectCountedFromTheStart) {
  watchdog_.Begin();
  At(seconds(2));  // the name took a while to resolve
  watchdog_.AddSocket(5);
  EXPECT_EQ(CheckAt(seconds(30)), Stop::kNone);
  EXPECT_EQ(CheckAt(seconds(30) + milliseconds(1)), Stop::kConnectLimit);
}

TEST_F(Watched, TenSecondsForTheHandshakeOnceTcpIsUp) {
  // A second address tried: either may win, the first as well as the last.
  const curl_socket_t sockets[] = {5, 6};
  for (const curl_socket_t winner : sockets) {
    connected_.clear();
    At(seconds(0));
    watchdog_.Begin();
    watchdog_.AddSocket(sockets[0]);
    watchdog_.AddSocket(sockets[1]);
    EXPECT_EQ(CheckAt(seconds(29)), Stop::kNone) << winner;
    Connect(winner);
    EXPECT_EQ(CheckAt(seconds(29)), Stop::kNone) << winner;  // the handshake starts here
    EXPECT_EQ(CheckAt(seconds(39)), Stop::kNone) << winner;
    EXPECT_EQ(CheckAt(seconds(39) + milliseconds(1)), Stop::kHandshakeLimit) << winner;
  }
}

TEST_F(Watched, AnAnswerMayTakeMinutesButNotFiveWithoutAByte) {
  watchdog_.Begin();
  At(seconds(1));
  watchdog_.End();  // a reused connection carries the request at once
  EXPECT_EQ(CheckAt(minutes(5) + seconds(1)), Stop::kNone);
  EXPECT_EQ(CheckAt(minutes(5) + seconds(1) + milliseconds(1)), Stop::kSilenceLimit);

  // A slow answer that keeps coming is never stopped: each byte starts the count again.
  At(minutes(10));
  watchdog_.Begin();
  watchdog_.AddSocket(7);
  Connect(7);
  EXPECT_EQ(CheckAt(minutes(10) + seconds(5)), Stop::kNone);
  watchdog_.End();  // the request went out
  At(minutes(14));
  watchdog_.Heard();  // the status line
  At(minutes(18));
  watchdog_.Heard();  // a piece of the body
  EXPECT_EQ(CheckAt(minutes(23)), Stop::kNone);
  EXPECT_EQ(CheckAt(minutes(23) + milliseconds(1)), Stop::kSilenceLimit);
}

TEST_F(Watched, SilenceIsNotCountedWhileAConnectionOpens) {
  // Bytes before the request is out (a proxy's answer to CONNECT) start no count.
  watchdog_.Begin();
  watchdog_.AddSocket(5);
  Connect(5);
  watchdog_.Heard();
  EXPECT_EQ(CheckAt(seconds(9)), Stop::kNone);

  // Nor does the wait of the request before: libcurl sends it again on a fresh connection,
  // which has its own limits, and the answer's count starts once it is out.
  At(seconds(10));
  watchdog_.End();
  At(minutes(4));
  watchdog_.AddSocket(6);
  Connect(6);
  EXPECT_EQ(CheckAt(minutes(4) + seconds(10)), Stop::kNone);
  watchdog_.End();
  EXPECT_EQ(CheckAt(minutes(9) + seconds(10)), Stop::kNone);
  EXPECT_EQ(CheckAt(minutes(9) + seconds(10) + milliseconds(1)), Stop::kSilenceLimit);
}

TEST_F(Watched, EachRedirectsConnectionHasItsOwnLimits) {
  watchdog_.Begin();
  watchdog_.AddSocket(5);
  Connect(5);
  EXPECT_EQ(CheckAt(seconds(1)), Stop::kNone);
  At(seconds(9));
  watchdog_.End();  // the first hop's handshake took 8 s of its 10

  At(seconds(20));
  watchdog_.Begin();  // redirected to another host
  watchdog_.AddSocket(8);
  EXPECT_EQ(CheckAt(seconds(50)), Stop::kNone);
  Connect(8);
  EXPECT_EQ(CheckAt(seconds(50)), Stop::kNone);
  EXPECT_EQ(CheckAt(seconds(60)), Stop::kNone);
  EXPECT_EQ(CheckAt(seconds(60) + milliseconds(1)), Stop::kHandshakeLimit);
}

TEST_F(Watched, AFreshConnectionForARequestSentAgainIsTimedFromItsSocket) {
  watchdog_.Begin();
  watchdog_.End();  // out on a reused connection, which then died
  At(seconds(100));
  watchdog_.AddSocket(9);  // libcurl connects anew on its own
  EXPECT_EQ(CheckAt(seconds(130)), Stop::kNone);
  EXPECT_EQ(CheckAt(seconds(130) + milliseconds(1)), Stop::kConnectLimit);
}

}  // namespace
}  // namespace utm_prune::http
