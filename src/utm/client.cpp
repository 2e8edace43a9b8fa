/*
 * Builds the requests for the appliance's REST endpoint and hands them to a sender. Create
 * composes the endpoint and the token option; NewRequest then joins endpoint and path and adds the
 * headers, and Do sends the result. The client holds only a pointer to the sender, which must
 * outlive it.
 */
#include "utm/client.h"

#include <utility>

#include "http/url.h"

namespace utm_prune::utm {

std::string ComposeEndpoint(std::string_view sophos_ip) {
  std::string text = std::string(sophos_ip) + ":4444/";
  if (text.starts_with("http:") || text.starts_with("https:")) {
    return text;
  }
  return "https://" + text;
}

std::string Base64(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep a byte of 0x80 or more from sign-extending over its neighbours' bits. "tok"
    // gives 0x746F6B, hence "dG9r".
    const unsigned group = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += kAlphabet[group & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing ones count as zero bits: "a" gives "YQ==", "ab"
    // gives "YWI=".
    unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) {
      group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    }
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

RequestOption TokenAuthorization(std::string_view token) {
  // Encoded once: every request carries the same value.
  std::string header = "Authorization: Basic " + Base64("token:" + std::string(token));
  // The option owns its header text, so it stays valid after the token's storage is gone.
  return [header = std::move(header)](http::Request& request) -> std::expected<void, std::string> {
    request.headers.push_back(header);
    return {};
  };
}

UtmClient::UtmClient(std::string endpoint, std::vector<RequestOption> options, http::Sender& sender)
    : endpoint_(std::move(endpoint)), options_(std::move(options)), sender_(&sender) {}

UtmClient UtmClient::Create(std::string_view sophos_ip, std::string_view token,
                            http::Sender& sender) {
  return UtmClient(ComposeEndpoint(sophos_ip), {TokenAuthorization(token)}, sender);
}

std::expected<http::Request, std::string> UtmClient::NewRequest(std::string method,
                                                                std::string_view path) const {
  http::Request request{std::move(method), endpoint_ + std::string(path), {}};
  if (!url_checked_) {
    if (std::string fault = http::UrlFault(request.url); !fault.empty()) {
      return std::unexpected("client do: new request: parse \"" + request.url + "\": " + fault);
    }
    // Set only on success, so a URL that fails is checked, and refused, again next time.
    url_checked_ = true;
  }
  request.headers.emplace_back("Content-Type: application/json");
  // Options run in the order given, and the first failure discards the request.
  for (const RequestOption& option : options_) {
    if (auto applied = option(request); !applied) {
      return std::unexpected(applied.error());
    }
  }
  return request;
}

std::expected<http::Response, std::string> UtmClient::Do(const http::Request& request) const {
  return sender_->Send(request);
}

}  // namespace utm_prune::utm
