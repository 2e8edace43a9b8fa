#pragma once

// A Sender that answers from a table of canned answers and records every request it gets.

#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http/sender.h"

namespace utm_prune::testing_support {

using Answer = std::expected<http::Response, std::string>;

// An answer with `status`, `body` in one piece, and the reason as received.
inline Answer Reply(long status, std::string body = {}, std::string reason = {}) {
  http::Response response{status, std::move(reason), {}};
  if (!body.empty()) {
    response.body.push_back(std::move(body));
  }
  return response;
}

// A failure to carry the request.
inline Answer Lost(std::string text) { return std::unexpected(std::move(text)); }

class FakeSender : public http::Sender {
 public:
  // Every "METHOD url" request gets `answer`; one not in the table fails.
  void Answer(const std::string& method, const std::string& url, testing_support::Answer answer) {
    answers_[method + " " + url] = std::move(answer);
  }

  std::expected<http::Response, std::string> Send(const http::Request& request) override {
    requests.push_back(request);
    const auto found = answers_.find(request.method + " " + request.url);
    if (found == answers_.end()) {
      return std::unexpected("no answer for " + request.method + " " + request.url);
    }
    return found->second;
  }

  std::vector<http::Request> requests;

 private:
  std::map<std::string, testing_support::Answer> answers_;
};

}  // namespace utm_prune::testing_support
