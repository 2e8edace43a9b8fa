// The libraries as cross-built for Windows (scripts/mingw-libs.sh), beyond what the libcurl test
// checks on every platform: libcurl's OpenSSL is the long-term release the executable carries.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(WindowsLibraries, CurlIsOnOpenSslsLongTermRelease) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  EXPECT_TRUE(std::string_view(info->ssl_version)
                  .starts_with("OpenSSL/" UTM_PRUNE_WINDOWS_OPENSSL_VERSION "."))
      << info->ssl_version;
}

}  // namespace
