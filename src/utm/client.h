#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/sender.h"

namespace utm_prune::utm {

// Amends an outgoing request (its headers); may refuse it with a failure text.
using RequestOption = std::function<std::expected<void, std::string>(http::Request&)>;

// SophosIP + ":4444/", with "https://" in front unless it already starts with "http:" or
// "https:" (lower case only). No other checks: a bad endpoint fails when a request is built.
std::string ComposeEndpoint(std::string_view sophos_ip);

// Standard Base64 (RFC 4648 alphabet, padded with '=').
std::string Base64(std::string_view bytes);

// Sets "Authorization: Basic " + Base64("token:" + token).
RequestOption TokenAuthorization(std::string_view token);

// The appliance's REST endpoint, the options applied to every request built through it, and
// the sender that carries them.
class UtmClient {
 public:
  UtmClient(std::string endpoint, std::vector<RequestOption> options, http::Sender& sender);

  // The client of a run: the composed endpoint and the token authorisation.
  static UtmClient Create(std::string_view sophos_ip, std::string_view token, http::Sender& sender);

  // A request for endpoint + `path`, with Content-Type "application/json" and the options
  // applied; fails with the URL parser's reason when the URL cannot be parsed. `path` holds
  // only characters that a URL allows as they stand (a segment escaped as DeleteUser does), so
  // the URL is checked for the first request only: the endpoint decides whether it parses.
  std::expected<http::Request, std::string> NewRequest(std::string method,
                                                       std::string_view path) const;

  // Sends `request`: its answer, whatever its status, or the sender's failure text.
  std::expected<http::Response, std::string> Do(const http::Request& request) const;

 private:
  std::string endpoint_;
  mutable bool url_checked_ = false;  // a URL of this endpoint has parsed
  std::vector<RequestOption> options_;
  http::Sender* sender_;
};

}  // namespace utm_prune::utm
