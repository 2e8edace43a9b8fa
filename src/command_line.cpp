#include "command_line.h"

#include <array>
#include <string_view>

namespace utm_prune {
namespace {

struct Option {
  std::string_view name;
  std::string Settings::*setting;
  std::string_view help;
  std::string_view default_value;  // shown in the listing when not empty
};

// In name order, as the listing shows them. The help texts are UTF-8 ("\xC3\xA0" is "à").
constexpr std::array<Option, 3> kOptions{{
    {"ip", &Settings::SophosIP, "IP de l'UTM Sophos", ""},
    {"path", &Settings::PathName,
     "Chemin du fichier CSV qui contient les comptes \xC3\xA0 supprimer", "comptes.csv"},
    {"token", &Settings::SophosToken, "Token de l'API Sophos", ""},
}};

const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) {
      return &option;
    }
  }
  return nullptr;
}

std::string UsageBlock(std::string_view program) {
  std::string usage = "Usage of ";
  usage += program;
  usage += ":\n";
  usage += OptionListing();
  return usage;
}

std::unexpected<CommandLineExit> Fail(std::string_view program, std::string_view message) {
  std::string output(message);
  output += '\n';
  output += UsageBlock(program);
  return std::unexpected(CommandLineExit{.status = 2, .error_output = std::move(output)});
}

}  // namespace

std::expected<Settings, CommandLineExit> ReadCommandLine(std::span<const std::string> args) {
  Settings settings;
  const std::string_view program = args.empty() ? std::string_view() : std::string_view(args[0]);

  std::size_t next = 1;
  while (next < args.size()) {
    const std::string_view arg = args[next];
    // A word that is not an option (or "-" alone) ends reading; it and the rest are ignored.
    if (arg.size() < 2 || arg[0] != '-') {
      break;
    }
    std::size_t hyphens = 1;
    if (arg[1] == '-') {
      // "--" ends reading and is consumed.
      if (arg.size() == 2) {
        break;
      }
      hyphens = 2;
    }
    std::string_view name = arg.substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(program, "bad flag syntax: " + std::string(arg));
    }
    ++next;
    // Split at the first "=" (never the first character here).
    std::optional<std::string_view> value;
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const Option* option = FindOption(name);
    if (option == nullptr) {
      if (name == "help" || name == "h") {
        return std::unexpected(CommandLineExit{.status = 0, .error_output = UsageBlock(program)});
      }
      return Fail(program, "flag provided but not defined: -" + std::string(name));
    }
    // Without "=", the next argument is the value, whatever it looks like.
    ArgumentTail place{next - 1, arg.size() - (value ? value->size() : 0)};
    if (!value) {
      if (next >= args.size()) {
        return Fail(program, "flag needs an argument: -" + std::string(name));
      }
      value = args[next];
      place = {next, 0};
      ++next;
    }
    if (option->setting == &Settings::SophosToken) {
      settings.token_places.push_back(place);
    }
    // An option given again overrides its earlier value.
    settings.*(option->setting) = std::string(*value);
  }
  return settings;
}

std::string OptionListing() {
  std::string listing;
  for (const Option& option : kOptions) {
    listing += "  -";
    listing += option.name;
    listing += " string\n    \t";
    listing += option.help;
    if (!option.default_value.empty()) {
      listing += " (default \"";
      listing += option.default_value;
      listing += "\")";
    }
    listing += '\n';
  }
  return listing;
}

std::optional<std::string> MissingSetting(const Settings& settings) {
  if (settings.SophosToken.empty()) {
    return "Token de l'API Sophos manquant";
  }
  if (settings.SophosIP.empty()) {
    return "IP de l'UTM Sophos manquant";
  }
  return std::nullopt;
}

}  // namespace utm_prune
