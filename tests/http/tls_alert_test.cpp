/*
 * Checks that HoldsAlert finds an alert that comes first or after other TLS records, and reports
 * none for HTTP/2 frames, a session ticket or records cut short.
 */
#include "http/tls_alert.h"

#include <gtest/gtest.h>

#include <string>

namespace utm_prune::http {
namespace {

// A record's header and `length` bytes of body.
std::string Record(unsigned char type, std::size_t length) {
  // Five header bytes: type, two for the version, then the length with its high byte first, so
  // 16000 is written as 0x3E, 0x80.
  std::string record = {static_cast<char>(type), '\x03', '\x03', static_cast<char>(length >> 8),
                        static_cast<char>(length & 0xFF)};
  return record + std::string(length, '\x5a');
}

TEST(HoldsAlert, FindsAnAlertAmongTheRecordsAndNothingInFrames) {
  const std::string sealed_alert = Record(23, 19);     // TLS 1.3: two bytes, type, tag
  // 26 bytes of body, as in the TLS 1.2 alert row, so between those two the type alone must
  // decide: 23 here, 21 there.
  const std::string empty_frame = Record(23, 9 + 17);  // an HTTP/2 frame with no payload
  const std::string goaway = Record(23, 9 + 8 + 17);
  const struct {
    const char* what;
    std::string bytes;
    bool alert;
  } cases[] = {
      {"nothing", "", false},
      {"a TLS 1.3 close_notify", sealed_alert, true},
      {"a TLS 1.2 alert", Record(21, 26), true},
      {"the end of a stream", empty_frame, false},
      {"frames, then a close_notify", empty_frame + goaway + sealed_alert, true},
      {"a record cut short", empty_frame.substr(0, 12), false},
      {"a header cut short after a frame", empty_frame + sealed_alert.substr(0, 4), false},
      {"a close_notify after a long record", Record(23, 16000) + sealed_alert, true},
      {"a session ticket", Record(23, 200), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HoldsAlert(c.bytes), c.alert) << c.what;
  }
}

}  // namespace
}  // namespace utm_prune::http
