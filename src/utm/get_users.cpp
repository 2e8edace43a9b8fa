#include "utm/get_users.h"

#include <utility>

#include "utm/status.h"

namespace utm_prune::utm {
namespace {

// The collection is read as it arrives, and never held whole; the transfer ends where its
// first value does.
class UsersSink final : public http::BodySink {
 public:
  bool Take(std::string_view bytes) noexcept override { return reader.Feed(bytes); }
  UserReader reader;
};

}  // namespace

std::expected<std::vector<UtmUser>, std::string> GetUsers(const UtmClient& client) {
  auto request = client.NewRequest("GET", "api/objects/aaa/user/");
  if (!request) {
    return std::unexpected(std::move(request.error()));
  }
  UsersSink sink;
  request->body_sink = &sink;
  auto response = client.Do(*request);
  if (!response) {
    return std::unexpected(std::move(response.error()));
  }
  if (!kRetrieved.Holds(response->status)) {
    return std::unexpected(FailureText(*response));
  }
  return sink.reader.Finish();
}

}  // namespace utm_prune::utm
