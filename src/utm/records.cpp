#include "utm/records.h"
namespace utm {
std::expected<std::vector<UtmUser>, std::string> DecodeUsers(std::string_view) { return {}; }
std::vector<ServerMessage> DecodeServerMessages(std::string_view) { return {}; }
std::string RefusalText(std::string_view, std::string_view) { return {}; }
}
