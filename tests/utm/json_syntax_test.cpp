// The JSON syntax rules the body reader checks itself rather than leave to simdjson: the
// number grammar, whole or as it arrives; which numbers the reference reader takes as finite;
// and where its nesting limit is passed.

#include "utm/json_syntax.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// The grammar a byte at a time agrees with the whole one: where a number must end, and whether
// it is one there.
TEST(JsonSyntax, FollowsTheNumberGrammarAsTheBytesArrive) {
  const std::string texts[] = {"0",    "-0", "1234567890", "-12", "0.5", "-1.25e+10", "1E5",
                               "2e-0", "-",  "01",         "-01", "+1",  ".5",        "1.",
                               "1.e3", "1e", "1e+",        "0x1", "1 ",  "1e5.2",     "-a"};
  for (const std::string& text : texts) {
    bool integer = false;
    if (!NumberPrefix::Starts(text.front())) {
      EXPECT_FALSE(IsJsonNumber(text, integer)) << text;
      continue;
    }
    NumberPrefix number(text.front());
    std::size_t length = 1;
    while (length < text.size() && number.Continue(text[length])) {
      ++length;
    }
    // The number is the longest start of the text that the grammar can continue.
    EXPECT_EQ(number.Complete(), IsJsonNumber(text.substr(0, length), integer)) << text;
    const bool whole = length == text.size() && number.Complete();
    EXPECT_EQ(whole, IsJsonNumber(text, integer)) << text;
  }
}

TEST(JsonSyntax, FindsTheFirstValueNestedTooDeep) {
  const auto nested = [](std::size_t depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  const struct {
    std::string text;
    std::optional<std::size_t> too_deep;
  } cases[] = {
      {nested(kMaxDepth, ""), std::nullopt},
      {nested(kMaxDepth, " "), std::nullopt},
      {nested(kMaxDepth + 1, ""), kMaxDepth},
      {nested(kMaxDepth, " 1"), kMaxDepth + 1},
      {nested(kMaxDepth - 1, R"({"k": "v"})"), kMaxDepth + 5},
      {nested(kMaxDepth - 1, R"({"k" : {}, "j": 2})"), kMaxDepth + 6},
      {nested(kMaxDepth - 1, R"({})"), std::nullopt},
      // Brackets in strings are no nesting.
      {"[\"" + std::string(2000, '[') + "\\\"\"]", std::nullopt},
      {R"({"a": [")" + std::string(2000, '{') + R"("]})", std::nullopt},
      {nested(kMaxDepth - 1, "[]"), std::nullopt},
      {nested(kMaxDepth - 1, "[null]"), kMaxDepth},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindTooDeep(c.text), c.too_deep) << c.text.substr(c.text.size() / 2 - 10, 30);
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
