#include "http/fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace utm_prune::http {
namespace {

TEST(FieldValue, MatchesTheNameInAnyCaseAndTrimsTheValue) {
  const struct {
    std::string_view line;
    std::string_view name;
    std::optional<std::string_view> value;
  } cases[] = {
      {"Location: https://a/b\r\n", "location:", "https://a/b"},
      {"LOCATION:\t /x \t\r\n", "location:", "/x"},
      {"location:\r\n", "location:", ""},
      {"Keep-Alive: timeout=5, max=100\r\n", "keep-alive:", "timeout=5, max=100"},
      {"Locations: /x\r\n", "location:", std::nullopt},  // another field
      {"Location /x\r\n", "location:", std::nullopt},    // no colon
      {"Loc", "location:", std::nullopt},
      {" Location: /x\r\n", "location:", std::nullopt},  // a folded line's start, not a name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FieldValue(c.line, c.name), c.value) << c.line;
  }
}

TEST(EqualIgnoringCase, ComparesAsciiLettersWithoutTheirCaseAndNothingElse) {
  EXPECT_TRUE(EqualIgnoringCase("Example.COM", "example.com"));
  EXPECT_TRUE(EqualIgnoringCase("", ""));
  EXPECT_FALSE(EqualIgnoringCase("example.com", "example.co"));
  EXPECT_FALSE(EqualIgnoringCase("a-b", "a_b"));
  EXPECT_FALSE(EqualIgnoringCase("\xC3\x89", "\xC3\xA9"));  // É and é: bytes, not letters
}

}  // namespace
}  // namespace utm_prune::http
