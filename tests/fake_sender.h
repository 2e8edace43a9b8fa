#pragma once

// A Sender that answers from a table of canned answers and records every request it gets.

#include <cstddef>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/sender.h"

namespace utm_prune::testing_support {

using Answer = std::expected<http::Response, std::string>;

// An answer with `status`, `body`, and the reason as received.
inline Answer Reply(long status, std::string body = {}, std::string reason = {}) {
  return http::Response{status, std::move(reason), std::move(body), {}};
}

// A redirect that the transport did not follow, to `location`.
inline Answer Redirected(long status, std::string location) {
  return http::Response{status, {}, {}, std::move(location)};
}

// A failure to carry the request, before any of it went out.
inline Answer Lost(std::string text) { return std::unexpected(std::move(text)); }

// A failure to carry the request once it may have reached the server: the transport adds the
// request's note_if_sent.
struct LostAfterSending {
  std::string text;
};

class FakeSender : public http::Sender {
 public:
  // Every "METHOD url" request gets `answer`; one not in the table fails.
  void Answer(const std::string& method, const std::string& url, testing_support::Answer answer) {
    answers_[method + " " + url] = std::move(answer);
  }
  void Answer(const std::string& method, const std::string& url, const LostAfterSending& lost) {
    answers_[method + " " + url] = Lost(lost.text);
    reached_.insert(method + " " + url);
  }

  std::expected<http::Response, std::string> Send(const http::Request& request) override {
    requests.push_back(request);
    const auto found = answers_.find(request.method + " " + request.url);
    if (found == answers_.end()) {
      return std::unexpected("no answer for " + request.method + " " + request.url);
    }
    testing_support::Answer answer = found->second;
    if (!answer && reached_.contains(found->first)) {
      return std::unexpected(answer.error() + request.note_if_sent);
    }
    // As the transport does: a 2xx body goes to the sink, here in pieces of a few bytes, until
    // the sink wants no more.
    if (answer && request.body_sink != nullptr && answer->status / 100 == 2) {
      constexpr std::size_t kPiece = 7;
      const std::string_view body = answer->body;
      for (std::size_t at = 0; at < body.size(); at += kPiece) {
        if (!request.body_sink->Take(body.substr(at, kPiece))) {
          break;
        }
      }
      answer->body.clear();
    }
    return answer;
  }

  std::vector<http::Request> requests;

 private:
  std::map<std::string, testing_support::Answer> answers_;
  std::set<std::string> reached_;  // the failures that come once the request may have arrived
};

}  // namespace utm_prune::testing_support
