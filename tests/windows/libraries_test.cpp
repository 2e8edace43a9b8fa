// The libraries as cross-built for Windows (scripts/mingw-libs.sh), beyond what the libcurl test
// checks on every platform: libcurl's OpenSSL is the long-term release the executable carries;
// simdjson reads JSON on the processor it finds at run time.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <string_view>

namespace {

TEST(WindowsLibraries, CurlIsOnOpenSslsLongTermRelease) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_TRUE(std::string_view(info->ssl_version)
                  .starts_with("OpenSSL/" UTM_PRUNE_WINDOWS_OPENSSL_VERSION "."))
      << info->ssl_version;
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
