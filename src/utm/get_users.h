#pragma once

#include <expected>
#include <string>
#include <vector>

#include "utm/client.h"
#include "utm/records.h"

namespace utm_prune::utm {

// GET api/objects/aaa/user/: the whole collection in the order sent, or one failure text
// (building, transport, the server's refusal or status, or the JSON reading).
std::expected<std::vector<UtmUser>, std::string> GetUsers(const UtmClient& client);

}  // namespace utm_prune::utm
