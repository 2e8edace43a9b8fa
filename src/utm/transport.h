#pragma once

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace utm {

struct Request {
  std::string method;                // "GET", "DELETE"
  std::string url;                   // absolute
  std::vector<std::string> headers;  // "Name: value", sent in this order
};

struct Response {
  long status = 0;
  std::string status_text;  // "401 Unauthorized": the reason as sent, or the standard one on HTTP/2
  std::string body;
};

// The HTTPS transport shared by every request of a run: one libcurl handle, so one connection
// is reused; certificates always verified (SSL_CERT_FILE / SSL_CERT_DIR replace the system
// roots when set); HTTP/2 when offered; proxies from the environment; at most 10 redirects;
// 30 s to connect and 10 s for the TLS handshake.
class Transport {
 public:
  // Initialises libcurl for the process on first use.
  static std::expected<Transport, std::string> Create();

  // Sends `request` and reads the whole answer; a failure reads
  // `Get "https://host:4444/path": <cause>`.
  std::expected<Response, std::string> Send(const Request& request);

 private:
  struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  explicit Transport(CURL* handle) : easy_(handle) {}
  std::unique_ptr<CURL, EasyDeleter> easy_;
};

// The method as a failure text starts: "GET" -> "Get", "DELETE" -> "Delete".
std::string MethodTitle(const std::string& method);

}  // namespace utm
