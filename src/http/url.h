#pragma once

// URLs by libcurl's parser, the one the transport sends by: a URL that passes here is one the
// transport can take.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace utm_prune::http {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Empty when `url` parses as an absolute URL, else the parser's reason.
std::string UrlFault(const std::string& url);

}  // namespace utm_prune::http
