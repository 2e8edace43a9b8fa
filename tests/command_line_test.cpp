#include "command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace utm_prune {
namespace {

// The listing, byte for byte ("\xC3\xA0" is "à" in UTF-8).
constexpr char kListing[] =
    "  -ip string\n"
    "    \tIP de l'UTM Sophos\n"
    "  -path string\n"
    "    \tChemin du fichier CSV qui contient les comptes \xC3\xA0 supprimer (default "
    "\"comptes.csv\")\n"
    "  -token string\n"
    "    \tToken de l'API Sophos\n";

// Must spell the program name as Args does, since the usage heading repeats the first argument.
std::string Usage() { return std::string("Usage of utm-prune:\n") + kListing; }

// Puts the program name in front, where ReadCommandLine expects it: {"-ip", "h"} becomes
// {"utm-prune", "-ip", "h"}.
std::vector<std::string> Args(std::vector<std::string> options) {
  options.insert(options.begin(), "utm-prune");
  return options;
}

TEST(CommandLine, OptionListingIsExact) { EXPECT_EQ(OptionListing(), kListing); }

// Rows fill `expected` by position: path, address, token. Swapping fields in Settings could still
// compile, but the rows would then test the wrong ones.
struct SettingsCase {
  const char* what;
  std::vector<std::string> options;
  Settings expected;
};

// Has to stay in the namespace of SettingsCase, where GoogleTest finds it by argument-dependent
// lookup; otherwise a failing row is printed as raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.what; }

class CommandLineSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(CommandLineSettings, ReadsTheSettings) {
  const SettingsCase& c = GetParam();
  SCOPED_TRACE(c.what);
  const auto args = Args(c.options);
  const auto result = ReadCommandLine(args);
  // Stops here on an error, because reading settings through `->` without a value is undefined.
  // The message is evaluated only on failure, when error() does exist.
  ASSERT_TRUE(result.has_value()) << result.error().error_output;
  EXPECT_EQ(result->PathName, c.expected.PathName);
  EXPECT_EQ(result->SophosIP, c.expected.SophosIP);
  EXPECT_EQ(result->SophosToken, c.expected.SophosToken);
}

// In the rows that end reading, what follows would change the result if it were read: after
// "word", `-path f.txt` would replace comptes.csv, and after `--`, `-x` would be an error. The
// same `--` is a plain value when an option is waiting for one, so `-token -- -ip h` gives the
// token "--" and still reads the address.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineSettings,
    testing::Values(
        SettingsCase{"no arguments: the defaults", {}, {"comptes.csv", "", ""}},
        SettingsCase{"all three, separate values",
                     {"-token", "t", "-ip", "10.0.0.1", "-path", "keep.txt"},
                     {"keep.txt", "10.0.0.1", "t"}},
        SettingsCase{
            "two hyphens and '=' values", {"--token=t", "--ip=h", "--path=p"}, {"p", "h", "t"}},
        SettingsCase{"one hyphen with '=', value split at the first '='",
                     {"-token=a=b", "-ip=h"},
                     {"comptes.csv", "h", "a=b"}},
        SettingsCase{"two hyphens with a separate value",
                     {"--token", "t", "--ip", "h"},
                     {"comptes.csv", "h", "t"}},
        SettingsCase{
            "an empty '=' value is kept empty", {"-token=", "-ip="}, {"comptes.csv", "", ""}},
        SettingsCase{"the value after an option is taken whatever it looks like",
                     {"-token", "-ip"},
                     {"comptes.csv", "", "-ip"}},
        SettingsCase{"a value may be empty or '--'",
                     {"-path", "", "-token", "--", "-ip", "h"},
                     {"", "h", "--"}},
        SettingsCase{
            "the last value wins", {"-ip", "a", "-ip=b", "--ip", "c"}, {"comptes.csv", "c", ""}},
        SettingsCase{"a word ends reading, what follows is ignored",
                     {"-token", "t", "-ip", "h", "word", "-path", "f.txt"},
                     {"comptes.csv", "h", "t"}},
        SettingsCase{
            "'-' alone ends reading", {"-ip", "h", "-", "-token", "t"}, {"comptes.csv", "h", ""}},
        SettingsCase{
            "an empty argument ends reading", {"-ip", "h", "", "-x"}, {"comptes.csv", "h", ""}},
        SettingsCase{"'--' ends reading, the rest is ignored even if undefined",
                     {"-ip", "h", "--", "-x", "-token", "t"},
                     {"comptes.csv", "h", ""}},
        SettingsCase{
            "a word first stops reading, even before -h", {"run", "-h"}, {"comptes.csv", "", ""}}));

// Every -token value given, where it sits in the arguments (the invocation name is argument 0),
// so that the process can wipe each from its own argument list.
TEST(CommandLine, SaysWhereEveryTokenValueSits) {
  const struct {
    std::vector<std::string> options;
    std::vector<ArgumentTail> places;
  } cases[] = {
      {{"-ip", "h", "-token", "t"}, {{4, 0}}},
      {{"-token=secret"}, {{1, 7}}},
      {{"--token=secret", "-ip", "h"}, {{1, 8}}},
      {{"-token", "first", "--token", "second", "-token=third"}, {{2, 0}, {4, 0}, {5, 7}}},
      {{"-token", "-ip", "h"}, {{2, 0}}},  // "-ip" is the token
      {{"-token="}, {{1, 7}}},
      {{"-ip", "h", "word", "-token", "t"}, {}},  // never read
  };
  for (const auto& c : cases) {
    const auto args = Args(c.options);
    const auto result = ReadCommandLine(args);
    ASSERT_TRUE(result.has_value()) << result.error().error_output;
    EXPECT_EQ(result->token_places, c.places) << testing::PrintToString(c.options);
  }
}

struct ExitCase {
  const char* what;
  std::vector<std::string> options;
  int status;
  std::string first_line;  // before the usage block; empty for help
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.what; }

class CommandLineExits : public testing::TestWithParam<ExitCase> {};

TEST_P(CommandLineExits, StopsWithStatusAndOutput) {
  const ExitCase& c = GetParam();
  SCOPED_TRACE(c.what);
  const auto args = Args(c.options);
  const auto result = ReadCommandLine(args);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().status, c.status);
  // For `-x` this is the message, a newline and the usage block; for help it is the block alone,
  // without a blank line before it.
  const std::string expected = c.first_line.empty() ? Usage() : c.first_line + "\n" + Usage();
  EXPECT_EQ(result.error().error_output, expected);
}

// The first argument that stops reading decides: `-ip h -h -x` is help with status 0, `-ip h -x
// -h` an error with status 2. Undefined options and missing values are reported with one hyphen
// and no value, so `--verbose=1` reads `-verbose`, while syntax errors repeat the argument whole.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineExits,
    testing::Values(ExitCase{"-h", {"-h"}, 0, ""}, ExitCase{"-help", {"-help"}, 0, ""},
                    ExitCase{"--h", {"--h"}, 0, ""}, ExitCase{"--help", {"--help"}, 0, ""},
                    ExitCase{"help with '=' is still help", {"-help=yes"}, 0, ""},
                    ExitCase{"help after good options", {"-ip", "h", "-h", "-x"}, 0, ""},
                    ExitCase{"undefined option", {"-x"}, 2, "flag provided but not defined: -x"},
                    ExitCase{"undefined option with '=': the name only",
                             {"--verbose=1"},
                             2,
                             "flag provided but not defined: -verbose"},
                    ExitCase{"option names are case sensitive",
                             {"-IP", "h"},
                             2,
                             "flag provided but not defined: -IP"},
                    ExitCase{"-ip last", {"-token", "t", "-ip"}, 2, "flag needs an argument: -ip"},
                    ExitCase{"--token last", {"--token"}, 2, "flag needs an argument: -token"},
                    ExitCase{"three hyphens", {"---ip", "h"}, 2, "bad flag syntax: ---ip"},
                    ExitCase{"'=' right after the hyphen", {"-=h"}, 2, "bad flag syntax: -=h"},
                    ExitCase{"'=' right after two hyphens", {"--=h"}, 2, "bad flag syntax: --=h"},
                    ExitCase{"a failure after good options stops reading",
                             {"-ip", "h", "-x", "-h"},
                             2,
                             "flag provided but not defined: -x"}));

// Builds the list without Args, to give a full path: directory, backslashes and extension must all
// reach the heading unchanged.
TEST(CommandLine, UsageNamesTheInvocationAsGiven) {
  const std::vector<std::string> args{"C:\\outils\\utm-prune.exe", "-x"};
  const auto result = ReadCommandLine(args);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      result.error().error_output,
      std::string("flag provided but not defined: -x\nUsage of C:\\outils\\utm-prune.exe:\n") +
          kListing);
}

struct MissingCase {
  const char* what;
  Settings settings;
  std::optional<std::string> expected;
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.what; }

class CommandLineMissing : public testing::TestWithParam<MissingCase> {};

TEST_P(CommandLineMissing, ChecksTokenFirstThenAddress) {
  SCOPED_TRACE(GetParam().what);
  EXPECT_EQ(MissingSetting(GetParam().settings), GetParam().expected);
}

// Only one text comes back even when both are absent, and an empty path does not count as missing.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineMissing,
    testing::Values(MissingCase{"both missing: the token first",
                                {"comptes.csv", "", ""},
                                "Token de l'API Sophos manquant"},
                    MissingCase{"only the address given",
                                {"comptes.csv", "h", ""},
                                "Token de l'API Sophos manquant"},
                    MissingCase{"only the token given",
                                {"comptes.csv", "", "t"},
                                "IP de l'UTM Sophos manquant"},
                    MissingCase{"both given, even an empty path", {"", "h", "t"}, std::nullopt}));

// `-token` takes "-ip" as its value, so the token check passes and the address, still empty, is
// what gets reported.
TEST(CommandLine, TokenFollowedByIpLeavesTheAddressMissing) {
  const auto args = Args({"-token", "-ip"});
  const auto settings = ReadCommandLine(args);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(MissingSetting(*settings), "IP de l'UTM Sophos manquant");
}

}  // namespace
}  // namespace utm_prune
