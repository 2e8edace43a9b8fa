#include "utm/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_sender.h"

namespace utm_prune::utm {
namespace {

using http::Request;
using testing_support::FakeSender;

TEST(ComposeEndpoint, AppendsThePortAndAddsHttpsUnlessALowerCaseSchemeIsThere) {
  const struct {
    std::string ip;
    std::string endpoint;
  } cases[] = {
      {"192.0.2.10", "https://192.0.2.10:4444/"},
      {"utm.example.test", "https://utm.example.test:4444/"},
      {"https://utm.example.test", "https://utm.example.test:4444/"},
      {"http://192.0.2.10", "http://192.0.2.10:4444/"},
      {"HTTPS://utm.example.test", "https://HTTPS://utm.example.test:4444/"},
      {"http", "http:4444/"},
      // Host names that merely start with the letters of a scheme.
      {"http-gw.lan", "https://http-gw.lan:4444/"},
      {"https-gw.lan", "https://https-gw.lan:4444/"},
      {"httpx:8", "https://httpx:8:4444/"},
      {"192.0.2.10:8443", "https://192.0.2.10:8443:4444/"},
      {"[2001:db8::1]", "https://[2001:db8::1]:4444/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposeEndpoint(c.ip), c.endpoint) << c.ip;
  }
}

// The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, so they reach both symbols, '+'
// and '/'. The zero bytes are given with their length, as a bare literal would end at the first
// one.
TEST(Base64, EncodesWithTheStandardAlphabetAndPadding) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64(c.in), c.out) << c.in;
  }
}

TEST(UtmClient, BuildsRequestsWithJsonContentTypeAndTheTokenOnEveryOne) {
  FakeSender sender;
  // The token holds a colon and a two-byte UTF-8 letter: both must go into the credential
  // unchanged after "token:".
  const UtmClient client = UtmClient::Create("192.0.2.10", "s3cr3t:t0k\xc3\xa9n", sender);
  for (const char* method : {"GET", "DELETE"}) {
    const auto request = client.NewRequest(method, "api/objects/aaa/user/");
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->method, method);
    EXPECT_EQ(request->url, "https://192.0.2.10:4444/api/objects/aaa/user/");
    // The whole list is compared, so a header left over from the previous request would fail the
    // second round.
    EXPECT_EQ(
        request->headers,
        (std::vector<std::string>{"Content-Type: application/json",
                                  "Authorization: Basic " + Base64("token:s3cr3t:t0k\xc3\xa9n")}));
  }
}

TEST(UtmClient, RefusesToBuildARequestForAUrlThatDoesNotParseSayingWhyInItsOwnWords) {
  FakeSender sender;
  const struct {
    std::string ip;
    std::string why;
  } cases[] = {
      {"http", "its scheme is not followed by two slashes"},
      {"a b", "it holds a space or a control character, or is too long"},
      {"192.0.2.10:8443", "its port is not a number from 0 to 65535"},
      {"[::1", "its IPv6 address is malformed"},
      {"ex{ample}.lan", "its host name holds a character that a host name cannot"},
  };
  for (const auto& c : cases) {
    const auto request = UtmClient::Create(c.ip, "t", sender).NewRequest("GET", "api/");
    ASSERT_FALSE(request) << c.ip;
    EXPECT_EQ(request.error(),
              "client do: new request: parse \"" + ComposeEndpoint(c.ip) + "api/\": " + c.why);
  }
}

TEST(UtmClient, AppliesOptionsInOrderAndStopsAtARefusal) {
  FakeSender sender;
  // The return type is spelled out because std::unexpected alone would be deduced as a different
  // type than RequestOption returns.
  const RequestOption refuse = [](Request&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no"));
  };
  const RequestOption mark = [](Request& r) -> std::expected<void, std::string> {
    r.headers.emplace_back("X-Mark: 1");
    return {};
  };
  const UtmClient marked("https://h:4444/", {mark, TokenAuthorization("t")}, sender);
  EXPECT_EQ(marked.NewRequest("GET", "x")->headers,
            (std::vector<std::string>{"Content-Type: application/json", "X-Mark: 1",
                                      "Authorization: Basic dG9rZW46dA=="}));
  const UtmClient refused("https://h:4444/", {refuse, mark}, sender);
  // The option's own text comes back as it is, without the "client do: new request" prefix of a
  // parse failure.
  EXPECT_EQ(refused.NewRequest("GET", "x").error(), "no");
  EXPECT_TRUE(sender.requests.empty());
}

}  // namespace
}  // namespace utm_prune::utm
