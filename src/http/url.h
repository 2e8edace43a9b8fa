#pragma once

// URLs by libcurl's parser, the one the transport sends by: a URL that passes here is one the
// transport can take.

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <string>
#include <string_view>

namespace utm_prune::http {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Whether a path segment holds `c` as it stands: any other byte is percent-escaped in one.
inline bool IsSegmentChar(char c) {
  static constexpr std::string_view kMarks = "-._~!$&'()*+,;=:@";
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         kMarks.find(c) != std::string_view::npos;
}

// A part of a parsed URL; empty when it has none.
std::string PartOf(const Url& url, CURLUPart part, unsigned flags = 0);

// Why libcurl's parser refused a URL, in the tool's words: "its port is not a number from 0 to
// 65535".
std::string UrlProblem(CURLUcode code);

// Empty when `url` parses as an absolute URL, else why not (UrlProblem).
std::string UrlFault(const std::string& url);

}  // namespace utm_prune::http
