#include "command_line.h"
namespace utm_prune {
std::expected<Settings, CommandLineExit> ReadCommandLine(std::span<const std::string>) { return Settings{}; }
std::string OptionListing() { return {}; }
std::optional<std::string> MissingSetting(const Settings&) { return std::nullopt; }
}
