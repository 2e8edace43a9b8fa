// The libraries as cross-built for Windows (scripts/mingw-libs.sh): libcurl speaks HTTP and
// HTTPS only, on OpenSSL with HTTP/2, as the README promises.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(WindowsLibraries, CurlIsOpenSslWithHttp2AndHttpOnly) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_TRUE(std::string_view(info->ssl_version).starts_with("OpenSSL/3.")) << info->ssl_version;
  EXPECT_NE(info->features & CURL_VERSION_HTTP2, 0);
  std::vector<std::string> protocols;
  for (const char* const* protocol = info->protocols; *protocol != nullptr; ++protocol) {
    protocols.emplace_back(*protocol);
  }
  EXPECT_EQ(protocols, (std::vector<std::string>{"http", "https"}));
}

}  // namespace
