#include "utm/get_users.h"

namespace utm {

std::expected<std::vector<UtmUser>, std::string> GetUsers(const UtmClient& client) {
  auto request = client.NewRequest("GET", "api/objects/aaa/user/");
  if (!request) return std::unexpected(std::move(request.error()));
  // A collection can be tens of megabytes: it is read, and let go, piece by piece.
  request->body_in_pieces = true;
  auto response = client.Do(*request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status >= 200 && response->status <= 204) {
    return DecodeUsers(std::move(response->pieces));
  }
  if (response->status >= 400 && response->status <= 422) {
    return std::unexpected(RefusalText(response->status_text, WholeBody(std::move(*response))));
  }
  return std::unexpected(ErrorFromServer(*response));
}

}  // namespace utm
