#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace utm_prune {

// Where a value sits in the arguments: argument `index`, from byte `offset` to its end.
struct ArgumentTail {
  std::size_t index;
  std::size_t offset;
  bool operator==(const ArgumentTail&) const = default;
};

// The three settings, read once from the command line and never changed afterwards.
struct Settings {
  std::string PathName = "comptes.csv";
  std::string SophosIP;
  std::string SophosToken;
  // Where every -token value given sits (after the "=" of -token=VALUE), so that the process
  // can wipe it from its own argument list once read.
  std::vector<ArgumentTail> token_places = {};
};

// Reading stopped before a run: the help option (status 0) or a reading failure (status 2).
// `error_output` is everything to write on standard error, line ends included.
struct CommandLineExit {
  int status;
  std::string error_output;
};

// Reads the options from args[1..]; args[0] is the invocation name used in "Usage of %s:".
std::expected<Settings, CommandLineExit> ReadCommandLine(std::span<const std::string> args);

// The option listing (ip, path, token; two lines each), line ends included.
std::string OptionListing();

// The start-up check: the message for the first missing setting (token before address), if any.
std::optional<std::string> MissingSetting(const Settings& settings);

}  // namespace utm_prune
