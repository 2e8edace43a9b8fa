#pragma once

// The small rules of JSON's syntax that the body reader's parts share: white space, the number
// grammar (whole, or as it arrives), the reader's nesting limit, and the one-line text of a
// syntax fault.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utm_prune::utm::json::detail {

inline bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `text` is JSON white space only (or empty).
bool IsBlank(std::string_view text);

inline std::string_view TrimTrailingSpace(std::string_view text) {
  while (!text.empty() && IsJsonSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
// `integer` tells whether it has neither a fraction nor an exponent.
bool IsJsonNumber(std::string_view text, bool& integer);

// The same grammar a byte at a time, for a number whose end is not known yet: a number ends at
// the first byte that cannot continue it, and is one if it could end there.
class NumberPrefix {
 public:
  // Whether `c` can start a number.
  static bool Starts(char c) { return c == '-' || (c >= '0' && c <= '9'); }

  explicit NumberPrefix(char first);
  // Takes `c` if it continues the number; false, and the number unchanged, if not.
  bool Continue(char c);
  // Whether the number read so far is a whole one.
  bool Complete() const;

 private:
  enum class State { kMinus, kZero, kInteger, kPoint, kFraction, kE, kExponentSign, kExponent };
  State state_;
};

// A number the reference reader takes as a finite double.
bool IsFinite(std::string_view literal);

// The reader's nesting limit: deeper than any record needs, it keeps the reading's recursion
// bounded. The top-level value is at depth 1.
inline constexpr std::size_t kMaxDepth = 1024;

// "nested deeper than 1024 levels"
std::string TooDeepReason();

// Where the first value nested deeper than kMaxDepth starts in `text`, a JSON text read from
// the first byte of its top-level value; none if there is none. Only the structure is followed:
// the text is taken to be valid up to there.
std::optional<std::size_t> FindTooDeep(std::string_view text);

// "malformed JSON at byte <offset>: <reason>"
std::string SyntaxFault(std::size_t offset, std::string_view reason);

}  // namespace utm_prune::utm::json::detail
