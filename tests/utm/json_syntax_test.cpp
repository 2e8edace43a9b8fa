// The JSON syntax rules the body reader checks itself rather than leave to simdjson: the
// number grammar, and which numbers the reference reader takes as finite.

#include "utm/json_syntax.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace utm_prune::utm::json::detail {
namespace {

TEST(JsonSyntax, FollowsTheNumberGrammarAndTellsIntegers) {
  const struct {
    std::string text;
    std::optional<bool> integer;  // none: not a JSON number
  } cases[] = {
      {"0", true},
      {"-0", true},
      {"1234567890", true},
      {"-12", true},
      {"0.5", false},
      {"-1.25e+10", false},
      {"1E5", false},
      {"2e-0", false},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"01", std::nullopt},
      {"-01", std::nullopt},
      {"+1", std::nullopt},
      {".5", std::nullopt},
      {"1.", std::nullopt},
      {"1.e3", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x1", std::nullopt},
      {"1 ", std::nullopt},
      {"Infinity", std::nullopt},
  };
  for (const auto& c : cases) {
    bool integer = false;
    const bool number = IsJsonNumber(c.text, integer);
    EXPECT_EQ(number, c.integer.has_value()) << c.text;
    if (number && c.integer) {
      EXPECT_EQ(integer, *c.integer) << c.text;
    }
  }
}

TEST(JsonSyntax, TakesANumberAsFiniteUnlessItOverflowsADouble) {
  const struct {
    std::string literal;
    bool finite;
  } cases[] = {
      {"1e308", true},
      {"1e309", false},
      {"-1E400", false},
      {"1e-400", true},  // underflows to zero
      {std::string(299, '9'), true},
      {std::string(400, '9'), false},
      {std::string(400, '9') + ".5", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsFinite(c.literal), c.finite) << c.literal;
  }
}

}  // namespace
}  // namespace utm_prune::utm::json::detail
