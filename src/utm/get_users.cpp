#include "utm/get_users.h"

namespace utm {

std::expected<std::vector<UtmUser>, std::string> GetUsers(const UtmClient& client) {
  auto request = client.NewRequest("GET", "api/objects/aaa/user/");
  if (!request) return std::unexpected(std::move(request.error()));
  auto response = client.Do(*request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status >= 200 && response->status <= 204) return DecodeUsers(response->body);
  if (response->status >= 400 && response->status <= 422) {
    return std::unexpected(RefusalText(response->status_text, response->body));
  }
  return std::unexpected(ErrorFromServer(*response));
}

}  // namespace utm
