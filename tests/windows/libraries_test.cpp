// The libraries as cross-built for Windows (scripts/mingw-libs.sh): libcurl speaks HTTP and
// HTTPS only, on OpenSSL with HTTP/2, as the README promises; simdjson reads JSON on the
// processor it finds at run time.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <simdjson.h>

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

TEST(WindowsLibraries, SimdjsonReadsOnThisProcessor) {
  const simdjson::padded_string json(
      std::string_view(R"([{"_ref": "REF_1", "name": "J\u00e9r\u00f4me"}, 7])"));
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  ASSERT_EQ(parser.iterate(json).get(document), simdjson::SUCCESS);
  std::string_view name;
  ASSERT_EQ(document.at(0)["name"].get_string().get(name), simdjson::SUCCESS);
  EXPECT_EQ(name, "J\u00e9r\u00f4me");
  testing::Test::RecordProperty("implementation", simdjson::get_active_implementation()->name());
}

}  // namespace
