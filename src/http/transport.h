#pragma once

#include <expected>
#include <memory>
#include <string>

#include "http/sender.h"

namespace utm_prune::http {

// The HTTPS transport shared by every request of a run: one connection lives on between
// requests, not used once the peer has closed it or begun to (connection.h); certificates always
// verified, an https:// proxy's by the same roots (SSL_CERT_FILE / SSL_CERT_DIR replace the
// system roots, on Windows its certificate store, when set); HTTP/2 when offered; proxies from
// the environment; redirects followed by the rules of redirect.h, each a transfer of its own;
// the limits of watchdog.h, and TCP keep-alive on every connection. A request that may have
// reached the peer is never sent twice (resend.h). A body is read only as far as it is wanted
// (see Sender, answer.h): the transfer ends there, and an HTTP/1.1 connection with it. A
// failure is said in the tool's own words (failure.h), a malformed proxy variable before
// anything is sent (proxy.h).
class Transport final : public Sender {
 public:
  // Initialises libcurl for the process on first use.
  static std::expected<Transport, std::string> Create();

  Transport(Transport&&) noexcept;
  Transport& operator=(Transport&&) noexcept;
  ~Transport() override;

  std::expected<Response, std::string> Send(const Request& request) override;

 private:
  struct Impl;  // the libcurl handles, the idle connection and what the callbacks write into
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace utm_prune::http
