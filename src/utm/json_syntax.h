#pragma once

// The small rules of JSON's syntax that the body reader's parts share: white space, the number
// grammar, and the one-line text of a syntax fault.

#include <cstddef>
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

// A number the reference reader takes as a finite double.
bool IsFinite(std::string_view literal);

// "malformed JSON at byte <offset>: <reason>"
std::string SyntaxFault(std::size_t offset, std::string_view reason);

}  // namespace utm_prune::utm::json::detail
