// Every rule of a redirect, one row each: whether it is followed, where to, with which headers.

#include "http/redirect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utm_prune::http {
namespace {

const std::string kUsers = "https://192.0.2.10:4444/api/objects/aaa/user/";
const std::string kDora = kUsers + "REF_Dora";
const std::string kNamedUsers = "https://utm.example.lan:4444/api/objects/aaa/user/";
const std::string kNamedDora = kNamedUsers + "REF_Dora";
const std::string kToken = "Authorization: Basic dG9rZW46dA==";
const std::vector<std::string> kHeaders = {"Content-Type: application/json", kToken};
// kHeaders without the Authorization line and otherwise equal, because the check compares whole
// lists, order included.
const std::vector<std::string> kTokenless = {"Content-Type: application/json"};

TEST(NextStep, FollowsAGetAnywhereAndADeletionOnlyToItsOwnUrl) {
  using Kind = RedirectStep::Kind;
  const std::string https_away = "redirect to another protocol than https refused";
  const struct {
    const char* what;
    std::string method;
    std::string first;  // the URL the caller built
    std::string url;    // the one just requested
    long status;
    std::string location;
    int redirects;
    Kind kind;
    std::string next;   // kFollow: the URL; kAnswer: where it pointed; kFail: the cause
    bool token = true;  // kFollow: the Authorization header goes too
  } cases[] = {
      // Not redirects.
      {"200", "GET", kUsers, kUsers, 200, "/x", 0, Kind::kAnswer, ""},
      {"302 without a Location", "GET", kUsers, kUsers, 302, "", 0, Kind::kAnswer, ""},
      // A GET goes wherever it is sent, keeping the token at home.
      {"GET 302, same origin", "GET", kUsers, kUsers, 302, "/api/v2/users/", 0, Kind::kFollow,
       "https://192.0.2.10:4444/api/v2/users/"},
      {"GET 300 with a Location", "GET", kUsers, kUsers, 300, "/a", 0, Kind::kFollow,
       "https://192.0.2.10:4444/a"},
      {"GET 301 to another host", "GET", kUsers, kUsers, 301, "https://192.0.2.11:4444/u", 0,
       Kind::kFollow, "https://192.0.2.11:4444/u", false},
      {"GET 307 to another port", "GET", kUsers, kUsers, 307, "https://192.0.2.10:4445/u", 0,
       Kind::kFollow, "https://192.0.2.10:4445/u", false},
      {"GET 308, host and scheme in capitals", "GET", kUsers, kUsers, 308,
       "HTTPS://192.0.2.10:4444/u", 0, Kind::kFollow, "https://192.0.2.10:4444/u"},
      {"GET 302 to its own host name in other letters", "GET", kNamedUsers, kNamedUsers, 302,
       "https://UTM.example.lan:4444/u", 0, Kind::kFollow, "https://UTM.example.lan:4444/u"},
      // The token's host: equal in full, letter case aside on either side; a prefix of the
      // other host is another host.
      {"GET 302 to its own host name, the first in capitals", "GET",
       "https://UTM.EXAMPLE.LAN:4444/u", "https://UTM.EXAMPLE.LAN:4444/u", 302,
       "https://utm.example.lan:4444/v", 0, Kind::kFollow, "https://utm.example.lan:4444/v"},
      {"GET 302 to a host that its host begins", "GET", "https://192.0.2.1:4444/u",
       "https://192.0.2.1:4444/u", 302, "https://192.0.2.10:4444/u", 0, Kind::kFollow,
       "https://192.0.2.10:4444/u", false},
      {"GET 302 to a host that begins its host", "GET", kUsers, kUsers, 302,
       "https://192.0.2.1:4444/u", 0, Kind::kFollow, "https://192.0.2.1:4444/u", false},
      {"GET 302 to a name that its name begins", "GET", "https://example.co:4444/u",
       "https://example.co:4444/u", 302, "https://EXAMPLE.COM:4444/u", 0, Kind::kFollow,
       "https://EXAMPLE.COM:4444/u", false},
      {"GET 302 to a name that begins its name", "GET", "https://Example.com:4444/u",
       "https://Example.com:4444/u", 302, "https://example.co:4444/u", 0, Kind::kFollow,
       "https://example.co:4444/u", false},
      {"GET 303 to a network-path reference", "GET", kUsers, kUsers, 303, "//utm.test:4444/u", 0,
       Kind::kFollow, "https://utm.test:4444/u", false},
      {"GET 302 after a first redirect: the token only at the first origin", "GET", kUsers,
       "https://192.0.2.11:4444/u", 302, "https://192.0.2.10:4444/v", 3, Kind::kFollow,
       "https://192.0.2.10:4444/v"},
      {"GET 302 from http to https", "GET", "http://192.0.2.10:4444/u", "http://192.0.2.10:4444/u",
       302, "https://192.0.2.10:4444/u", 0, Kind::kFollow, "https://192.0.2.10:4444/u", false},
      {"GET 302, dot segments removed", "GET", kDora, kDora, 302, "a/../b/./c", 0, Kind::kFollow,
       kUsers + "b/c"},
      {"GET 302 to an absolute URL, dot segments removed", "GET", kUsers, kUsers, 302,
       "https://192.0.2.10:4444/api/./objects/x/../aaa/user/", 0, Kind::kFollow, kUsers},
      {"GET 302 from http to http", "GET", "http://192.0.2.10:4444/u", "http://192.0.2.10:4444/u",
       302, "http://192.0.2.10:4444/v", 0, Kind::kFollow, "http://192.0.2.10:4444/v"},
      {"GET 302, the ninth redirect", "GET", kUsers, kUsers, 302, "/a", 9, Kind::kFollow,
       "https://192.0.2.10:4444/a"},
      {"GET 302, one redirect too many", "GET", kUsers, kUsers, 302, "/a", 10, Kind::kFail,
       "stopped after 10 redirects"},
      {"GET 302 from https to http", "GET", kUsers, kUsers, 302, "http://192.0.2.10:4444/u", 0,
       Kind::kFail, https_away},
      {"GET 302 from http to ftp", "GET", "http://192.0.2.10:4444/u", "http://192.0.2.10:4444/u",
       302, "ftp://192.0.2.10/u", 0, Kind::kFail,
       "redirect to another protocol than http or https refused"},
      {"GET 302 to an address that cannot be parsed", "GET", kUsers, kUsers, 302, "https://[::1", 0,
       Kind::kFail, "redirect to an address that cannot be parsed: Bad IPv6 address"},
      // A deletion goes only where it was aimed.
      {"DELETE 301 to the collection", "DELETE", kDora, kDora, 301, "/api/objects/aaa/user/", 0,
       Kind::kAnswer, kUsers},
      {"DELETE 302 to the collection", "DELETE", kDora, kDora, 302, kUsers, 0, Kind::kAnswer,
       kUsers},
      {"DELETE 303 to itself: 303 makes it a GET", "DELETE", kDora, kDora, 303, kDora, 0,
       Kind::kAnswer, kDora},
      {"DELETE 307 to the collection", "DELETE", kDora, kDora, 307, "./", 0, Kind::kAnswer, kUsers},
      {"DELETE 308 to another object", "DELETE", kDora, kDora, 308, "REF_Emil", 0, Kind::kAnswer,
       kUsers + "REF_Emil"},
      {"DELETE 307 with a query added", "DELETE", kDora, kDora, 307, "REF_Dora?all=1", 0,
       Kind::kAnswer, kDora + "?all=1"},
      {"DELETE 302 to an address that cannot be parsed", "DELETE", kDora, kDora, 302,
       "https://[::1", 0, Kind::kAnswer, "https://[::1"},
      {"DELETE 307 to the same path", "DELETE", kDora, kDora, 307, "/api/objects/aaa/user/REF_Dora",
       0, Kind::kFollow, kDora},
      {"DELETE 307 to the same path by dot segments", "DELETE", kDora, kDora, 307,
       "../user/./REF_Dora", 0, Kind::kFollow, kDora},
      {"DELETE 308 to its own URL", "DELETE", kDora, kDora, 308, kDora, 0, Kind::kFollow, kDora},
      {"DELETE 307 with its own URL in capitals", "DELETE", kNamedDora, kNamedDora, 307,
       "HTTPS://UTM.Example.LAN:4444/api/objects/aaa/user/REF_Dora", 0, Kind::kFollow,
       "https://UTM.Example.LAN:4444/api/objects/aaa/user/REF_Dora"},
      // Elsewhere, a success would come from a server that never saw the token.
      {"DELETE 308 to the same path on another host", "DELETE", kDora, kDora, 308,
       "https://192.0.2.11:4444/api/objects/aaa/user/REF_Dora", 0, Kind::kAnswer,
       "https://192.0.2.11:4444/api/objects/aaa/user/REF_Dora"},
      {"DELETE 307 to the same path on another port", "DELETE", kDora, kDora, 307,
       "https://192.0.2.10:443/api/objects/aaa/user/REF_Dora", 0, Kind::kAnswer,
       "https://192.0.2.10:443/api/objects/aaa/user/REF_Dora"},
      {"DELETE 307 to the same path over http", "DELETE", kDora, kDora, 307,
       "http://192.0.2.10:4444/api/objects/aaa/user/REF_Dora", 0, Kind::kAnswer,
       "http://192.0.2.10:4444/api/objects/aaa/user/REF_Dora"},
      {"DELETE 301 to its own URL: 301 may make it a GET", "DELETE", kDora, kDora, 301, kDora, 0,
       Kind::kAnswer, kDora},
      {"DELETE 302 to its own URL: 302 may make it a GET", "DELETE", kDora, kDora, 302, kDora, 0,
       Kind::kAnswer, kDora},
      {"DELETE 307 to an address that cannot be parsed", "DELETE", kDora, kDora, 307,
       "https://[::1", 0, Kind::kAnswer, "https://[::1"},
      {"DELETE 307 to the same path, one redirect too many", "DELETE", kDora, kDora, 307, kDora, 10,
       Kind::kFail, "stopped after 10 redirects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Request first{c.method, c.first, kHeaders};
    const RedirectStep step = NextStep(first, c.url, c.status, c.location, c.redirects);
    ASSERT_EQ(step.kind, c.kind);
    switch (step.kind) {
      case Kind::kAnswer:
        EXPECT_EQ(step.location, c.next);
        break;
      case Kind::kFail:
        EXPECT_EQ(step.failure, c.next);
        break;
      case Kind::kFollow:
        EXPECT_EQ(step.next.method, c.method);
        EXPECT_EQ(step.next.url, c.next);
        EXPECT_EQ(step.next.headers, c.token ? kHeaders : kTokenless);
        break;
    }
  }
}

// The target is another host, so the token is dropped, yet the sink must stay: without it the body
// of the final answer would not reach the caller's sink.
TEST(NextStep, AFollowedRedirectKeepsTheBodySink) {
  // Only the address of this object matters; the test passes no bytes to it.
  struct : BodySink {
    bool Take(std::string_view /*bytes*/) noexcept override { return true; }
  } sink;
  const Request first{"GET", kUsers, kHeaders, &sink};
  const RedirectStep step = NextStep(first, kUsers, 302, "https://192.0.2.11:4444/u", 0);
  ASSERT_EQ(step.kind, RedirectStep::Kind::kFollow);
  EXPECT_EQ(step.next.body_sink, &sink);
}

}  // namespace
}  // namespace utm_prune::http
