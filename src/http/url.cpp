/*
 * Tests a URL by parsing it into a temporary libcurl handle; with no flags set, one lacking a
 * scheme fails.
 */
#include "http/url.h"

namespace utm_prune::http {

std::string UrlFault(const std::string& url) {
  const Url parsed(curl_url());
  if (!parsed) {
    return "out of memory";
  }
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) {
    return curl_url_strerror(code);
  }
  return {};
}

}  // namespace utm_prune::http
