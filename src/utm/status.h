#pragma once

// What the status of the appliance's answer means to each request, and the texts made from it.

#include <string>
#include <string_view>

#include "http/sender.h"

namespace utm_prune::utm {

// Status codes from `first` to `last`, both included.
struct StatusRange {
  long first;
  long last;
  constexpr bool Holds(long status) const { return status >= first && status <= last; }
};

inline constexpr StatusRange kRetrieved{200, 204};  // the user collection is in the body
inline constexpr StatusRange kDeleted{200, 299};
inline constexpr StatusRange kRefused{400, 422};  // the appliance said no, and may say why

// "401 Unauthorized": the code and the reason as received, else (HTTP/2 carries none) the
// standard reason; the code alone for a status that has none.
std::string StatusText(long status, std::string_view reason);

// The failure text of an answer outside its request's success range. A refusal names the
// appliance's first fatal message, else its first one: "client do: FATAL error from UTM
// server: <name>" or "client do: error from UTM server: <name>". Any other status, and a
// refusal without a readable message: "client do: error from server: <status text>".
std::string FailureText(const http::Response& response);

}  // namespace utm_prune::utm
