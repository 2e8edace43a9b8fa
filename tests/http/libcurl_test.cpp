// The libcurl linked in, as the program reports it: the one version the transport's rules are
// written against (its reused connections, progress callback and roots behave otherwise in later
// ones), built with only what the tool uses.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(Libcurl, IsTheVersionTheTransportIsWrittenFor) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_EQ(std::string_view(info->version), "8.14.1");
  EXPECT_EQ(info->version_num, 0x080e01U);
  testing::Test::RecordProperty("ssl", info->ssl_version);
}

TEST(Libcurl, SpeaksHttpAndHttpsOnlyOnOpenSslWithHttp2AndProxies) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_TRUE(std::string_view(info->ssl_version).starts_with("OpenSSL/3.")) << info->ssl_version;
  std::vector<std::string> protocols;
  for (const char* const* protocol = info->protocols; *protocol != nullptr; ++protocol) {
    protocols.emplace_back(*protocol);
  }
  EXPECT_EQ(protocols, (std::vector<std::string>{"http", "https"}));
  EXPECT_NE(info->features & CURL_VERSION_HTTP2, 0);
  EXPECT_NE(info->features & CURL_VERSION_HTTPS_PROXY, 0);
  for (const int left_out : {CURL_VERSION_IDN, CURL_VERSION_PSL, CURL_VERSION_LIBZ,
                             CURL_VERSION_BROTLI, CURL_VERSION_ZSTD, CURL_VERSION_HTTP3}) {
    EXPECT_EQ(info->features & left_out, 0) << "feature bit " << left_out;
  }
}

}  // namespace
