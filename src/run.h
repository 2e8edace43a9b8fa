#pragma once

#include <span>
#include <string>
#include <string_view>

#include "keep_list.h"
#include "system.h"
#include "utm/records.h"

namespace utm_prune {

// The one decision of the tool: a remote user whose name is not kept goes.
inline bool ShouldDelete(const utm::UtmUser& user, const KeepSet& usersToKeep) {
  return user.authentication == "remote" && !usersToKeep.contains(user.name);
}

// Text from the appliance (a user name, a refusal) as the console and logs get it: each control
// byte (0x00-0x1F, 0x7F) as \n, \r, \t or \xHH (two lower-case hex digits), so that no name can
// forge a line or drive the terminal; every other byte, UTF-8 included, as it is.
inline std::string ConsoleText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      static constexpr std::string_view kHex = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4U];
      shown += kHex[byte & 0xFU];
    }
  }
  return shown;
}

// The whole program, on `system`: reads the command line `args` (invocation name first),
// prunes, and returns the exit status (0 done, 1 a failure or a refused deletion, 2 a
// command-line reading failure). Every line goes out flushed before the next request; a line
// that cannot be written stops the run (status 1), and so does a failure to get memory. Throws
// nothing.
int Run(std::span<const std::string> args, System& system);

}  // namespace utm_prune
