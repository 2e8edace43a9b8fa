#include "http/proxy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "http/url.h"

namespace utm_prune::http {
namespace {

TEST(ReadProxy, RefusesWhatAParserCouldMisreadWithoutQuotingIt) {
  const struct {
    std::string value;
    std::string fault;
  } cases[] = {
      {"http://alice:Tr0ub4dor 3@192.0.2.5:3128", "it holds a space or a control character"},
      {"http://alice:Tr0ub4dor3@192.0.2.5:3128 ", "it holds a space or a control character"},
      {"http://alice:Tr0ub4dor3@192.0.2.5:3128\n", "it holds a space or a control character"},
      {"http://alice:Tr\xC3\xB6ub4dor@192.0.2.5:3128",
       "it holds a character outside ASCII (percent-encode it in a password)"},
      {"htpp://alice:Tr0ub4dor3@192.0.2.5:3128", "its scheme is neither http:// nor https://"},
      {"socks5h://192.0.2.5:1080", "its scheme is neither http:// nor https://"},
      {"://192.0.2.5:3128", "its scheme is neither http:// nor https://"},
      {"http://alice:Tr0ub@4dor@192.0.2.5:3128",
       "it holds more than one @ (in a user name or password, @ is written %40)"},
      {"http://alice:Tr0ub#4dor@192.0.2.5:3128",
       "it has a path, query or fragment (in a user name or password, / ? and # are written %2F "
       "%3F %23)"},
      {"http://alice:Tr0ub/4dor@192.0.2.5:3128",
       "it has a path, query or fragment (in a user name or password, / ? and # are written %2F "
       "%3F %23)"},
      {"http://192.0.2.5:3128/proxy",
       "it has a path, query or fragment (in a user name or password, / ? and # are written %2F "
       "%3F %23)"},
      {"http://192.0.2.5:3128?x=1",
       "it has a path, query or fragment (in a user name or password, / ? and # are written %2F "
       "%3F %23)"},
      {"http://alice:50%off@192.0.2.5:3128",
       "a % in its user name or password starts no %HH escape"},
      {"http://alice:Tr0ub%4@192.0.2.5:3128",
       "a % in its user name or password starts no %HH escape"},
      {"http://alice:Tr0ub[4dor]@192.0.2.5:3128",
       "its user name or password holds a character to percent-encode"},
      {"http://alice:Tr0ub4dor3@192.0.2.5:312800", "its port is not a number from 1 to 65535"},
      {"http://192.0.2.5:65536", "its port is not a number from 1 to 65535"},
      {"http://192.0.2.5:0", "its port is not a number from 1 to 65535"},
      {"http://192.0.2.5:", "its port is not a number from 1 to 65535"},
      {"http://alice:Tr0ub4dor3", "its port is not a number from 1 to 65535"},  // no @: a port
      {"http://192.0.2.5:31a8", "its port is not a number from 1 to 65535"},
      {"http://alice:Tr0ub4dor3@[2001:db8::5:3128", "its IPv6 address lacks its closing ]"},
      {"http://[2001:db8:::5]:3128", "its IPv6 address is malformed"},
      {"http://[2001:db8::5::6]:3128", "its IPv6 address is malformed"},
      {"http://[1:2:3:4:5:6:7:8:9]:3128", "its IPv6 address is malformed"},
      {"http://[::ffff:192.0.2.256]:3128", "its IPv6 address is malformed"},
      {"http://[12345::1]:3128", "its IPv6 address is malformed"},
      {"http://[::1]3128", "its IPv6 address is followed by something other than a port"},
      {"http://alice:Tr0ub4dor3@:3128", "it names no host"},
      {"http://alice:Tr0ub4dor3@", "it names no host"},
      {"http://", "it names no host"},
      {"http://proxy!.lan:3128", "its host name holds a character that a host name cannot"},
      {"http://2001:db8::5:3128", "its port is not a number from 1 to 65535"},  // no brackets
  };
  for (const auto& c : cases) {
    const auto proxy = ReadProxy(c.value);
    ASSERT_FALSE(proxy) << c.value;
    EXPECT_EQ(proxy.error(), c.fault) << c.value;
  }
}

// What passes reads the same to libcurl's parser, which the transport then gives it: the same
// host and port, whatever the user name and password hold.
TEST(ReadProxy, TakesWhatReadsTheSameToLibcurl) {
  const struct {
    std::string value;
    std::string url;
    std::string host;
    long port;
    bool https;
  } cases[] = {
      {"http://192.0.2.5:3128", "http://192.0.2.5:3128", "192.0.2.5", 3128, false},
      {"HTTP://192.0.2.5:3128/", "HTTP://192.0.2.5:3128/", "192.0.2.5", 3128, false},
      {"https://proxy.example.lan", "https://proxy.example.lan", "proxy.example.lan", 443, true},
      {"http://proxy.example.lan", "http://proxy.example.lan", "proxy.example.lan", 1080, false},
      // No scheme means http://, whatever the host name starts with.
      {"192.0.2.5:3128", "http://192.0.2.5:3128", "192.0.2.5", 3128, false},
      {"ftp.example.lan:3128", "http://ftp.example.lan:3128", "ftp.example.lan", 3128, false},
      {"http://alice:Tr0ub%204dor%40%23x@192.0.2.5:3128",
       "http://alice:Tr0ub%204dor%40%23x@192.0.2.5:3128", "192.0.2.5", 3128, false},
      {"http://a!$&'()*+,;=-._~:p:w@proxy_1.lan:8080",
       "http://a!$&'()*+,;=-._~:p:w@proxy_1.lan:8080", "proxy_1.lan", 8080, false},
      {"http://:only-a-password@192.0.2.5:3128", "http://:only-a-password@192.0.2.5:3128",
       "192.0.2.5", 3128, false},
      {"http://alice@[2001:db8::5]:3128", "http://alice@[2001:db8::5]:3128", "[2001:db8::5]", 3128,
       false},
      {"http://[::ffff:192.0.2.5]:3128", "http://[::ffff:192.0.2.5]:3128", "[::ffff:192.0.2.5]",
       3128, false},
      {"http://[1:2:3:4:5:6:7:8]", "http://[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8]", 1080, false},
      {"http://192.0.2.5:03128", "http://192.0.2.5:03128", "192.0.2.5", 3128, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto proxy = ReadProxy(c.value);
    ASSERT_TRUE(proxy) << proxy.error();
    EXPECT_EQ(proxy->url, c.url);
    EXPECT_EQ(proxy->peer.host, c.host);
    EXPECT_EQ(proxy->peer.port, c.port);
    EXPECT_EQ(proxy->https, c.https);

    // As libcurl parses a proxy (lib/url.c, parse_proxy).
    const Url parsed(curl_url());
    ASSERT_EQ(curl_url_set(parsed.get(), CURLUPART_URL, proxy->url.c_str(),
                           CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME),
              CURLUE_OK);
    EXPECT_EQ(PartOf(parsed, CURLUPART_HOST), c.host);
    const std::string port = PartOf(parsed, CURLUPART_PORT);
    EXPECT_EQ(port.empty() ? proxy->peer.port : std::stol(port), c.port);
  }
}

}  // namespace
}  // namespace utm_prune::http
