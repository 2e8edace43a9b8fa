#pragma once

#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace utm {

struct Request {
  std::string method;                // "GET", "DELETE"
  std::string url;                   // absolute
  std::vector<std::string> headers;  // "Name: value", sent in this order
  // The answer's body in `Response::pieces` rather than `body`: a large body can then be read
  // and released piece by piece.
  bool body_in_pieces = false;
};

struct Response {
  long status = 0;
  std::string status_text;  // "401 Unauthorized": the reason as sent, or the standard one on HTTP/2
  std::string body;
  std::deque<std::string> pieces;  // the body, in order, when the request asked for pieces
};

// The body of `response` in one string, whichever way it was kept.
std::string WholeBody(Response&& response);

// The HTTPS transport shared by every request of a run: one connection kept between requests,
// not used once the peer has closed it or begun to; certificates always verified
// (SSL_CERT_FILE / SSL_CERT_DIR replace the system roots, on Windows its certificate store,
// when set); HTTP/2 when offered; proxies from the environment; at most 10 redirects; 30 s to
// connect and 10 s for the TLS handshake, on every new connection. A request that may have
// reached the peer is never sent twice.
class Transport {
 public:
  // Initialises libcurl for the process on first use.
  static std::expected<Transport, std::string> Create();

  Transport(Transport&&) noexcept;
  Transport& operator=(Transport&&) noexcept;
  ~Transport();

  // Sends `request` and reads the whole answer; a failure reads
  // `Get "https://host:4444/path": <cause>`.
  std::expected<Response, std::string> Send(const Request& request);

 private:
  struct Handle;  // the libcurl easy handle and what its callbacks write into
  explicit Transport(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The method as a failure text starts: "GET" -> "Get", "DELETE" -> "Delete".
std::string MethodTitle(const std::string& method);

}  // namespace utm
