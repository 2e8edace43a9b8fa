#include "utm/get_users.h"

#include <utility>

#include "utm/status.h"

namespace utm_prune::utm {

std::expected<std::vector<UtmUser>, std::string> GetUsers(const UtmClient& client) {
  auto request = client.NewRequest("GET", "api/objects/aaa/user/");
  if (!request) {
    return std::unexpected(std::move(request.error()));
  }
  auto response = client.Do(*request);
  if (!response) {
    return std::unexpected(std::move(response.error()));
  }
  if (!kRetrieved.Holds(response->status)) {
    return std::unexpected(FailureText(std::move(*response)));
  }
  return DecodeUsers(std::move(response->body));
}

}  // namespace utm_prune::utm
