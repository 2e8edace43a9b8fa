#pragma once

#include <span>
#include <string>

#include "keep_list.h"
#include "utm/records.h"

namespace utm_prune {

// The one decision of the tool: a remote user whose name is not kept goes.
inline bool ShouldDelete(const utm::UtmUser& user, const KeepSet& usersToKeep) {
  return user.authentication == "remote" && !usersToKeep.contains(user.name);
}

// The whole program: reads the command line `args` (invocation name first), prunes, and returns
// the exit status (0 done, 1 a failure or a refused deletion, 2 a command-line reading failure).
int Run(std::span<const std::string> args);

}  // namespace utm_prune
