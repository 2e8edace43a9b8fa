// The command-line reader (ReadCommandLine). The input is the argument list, NUL-separated,
// the invocation name first. Either settings come out, or an exit with status 0 (the usage
// block alone) or 2 (one reason, then the usage block); the settings are what the last option
// of each name said, read back the same from a command line written from them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "fuzz_support.h"

namespace {

using fuzz::Require;
using utm_prune::ReadCommandLine;
using utm_prune::Settings;

std::vector<std::string> SplitArguments(std::string_view input) {
  std::vector<std::string> args;
  if (input.empty()) {
    return args;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t nul = input.find('\0', start);
    args.emplace_back(input.substr(start, nul - start));
    if (nul == std::string_view::npos) {
      return args;
    }
    start = nul + 1;
  }
}

bool Same(const Settings& a, const Settings& b) {
  return a.PathName == b.PathName && a.SophosIP == b.SophosIP && a.SophosToken == b.SophosToken;
}

// A value comes from the command line: a whole argument, or what follows an "=" in one.
bool GivenOnCommandLine(const std::string& value, const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == value) {
      return true;
    }
    const std::size_t equals = args[i].find('=');
    if (equals != std::string::npos && args[i].substr(equals + 1) == value) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = SplitArguments({reinterpret_cast<const char*>(data), size});
  const auto settings = ReadCommandLine(args);

  if (!settings) {
    const int status = settings.error().status;
    const std::string& output = settings.error().error_output;
    const std::string usage =
        "Usage of " + (args.empty() ? std::string() : args[0]) + ":\n" + utm_prune::OptionListing();
    Require(status == 0 || status == 2, "a reading exit has status 0 or 2");
    Require(output.ends_with(usage), "a reading exit ends with the usage block");
    if (status == 0) {
      Require(output == usage, "help writes the usage block alone");
    } else {
      const std::string reason = output.substr(0, output.size() - usage.size());
      Require(reason.ends_with('\n') && (reason.starts_with("bad flag syntax: -") ||
                                         reason.starts_with("flag provided but not defined: -") ||
                                         reason.starts_with("flag needs an argument: -")),
              "a reading failure gives its reason before the usage block");
    }
    return 0;
  }

  const Settings defaults;
  for (const auto member : {&Settings::PathName, &Settings::SophosIP, &Settings::SophosToken}) {
    Require(
        (*settings).*member == defaults.*member || GivenOnCommandLine((*settings).*member, args),
        "a setting is its default or a value given on the command line");
  }
  if (args.size() < 2 || !args[1].starts_with('-')) {
    Require(Same(*settings, defaults), "no option, the defaults");
  }

  // Written back in either form, whatever the values look like, they read the same; and
  // whatever follows "--" is not read.
  const std::string program = args.empty() ? std::string("utm-prune") : args[0];
  const std::vector<std::string> spaced = {program,
                                           "-path",
                                           settings->PathName,
                                           "-ip",
                                           settings->SophosIP,
                                           "--token",
                                           settings->SophosToken,
                                           "--",
                                           "-x"};
  const std::vector<std::string> joined = {program,
                                           "--path=" + settings->PathName,
                                           "-ip=" + settings->SophosIP,
                                           "-token=" + settings->SophosToken,
                                           "--",
                                           "-h"};
  for (const auto& again : {spaced, joined}) {
    const auto reread = ReadCommandLine(again);
    Require(reread.has_value() && Same(*reread, *settings), "settings written back read the same");
  }
  return 0;
}
