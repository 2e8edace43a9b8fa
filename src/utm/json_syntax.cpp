#include "utm/json_syntax.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace utm_prune::utm::json::detail {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (!IsJsonSpace(c)) {
      return false;
    }
  }
  return true;
}

bool IsJsonNumber(std::string_view text, bool& integer) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < n && IsDigit(text[i])) {
      ++i;
    }
    return i > from;
  };
  if (i < n && text[i] == '-') {
    ++i;
  }
  if (i < n && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  integer = true;
  if (i < n && text[i] == '.') {
    ++i;
    if (!digits()) {
      return false;
    }
    integer = false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    if (!digits()) {
      return false;
    }
    integer = false;
  }
  return i == n;
}

// Short literals without an exponent are always finite; only the others are worth converting.
bool IsFinite(std::string_view literal) {
  constexpr std::size_t kShort = 300;
  if (literal.size() < kShort && literal.find_first_of("eE") == std::string_view::npos) {
    return true;
  }
  const std::string copy(literal);
  return std::isfinite(std::strtod(copy.c_str(), nullptr));
}

std::string SyntaxFault(std::size_t offset, std::string_view reason) {
  return "malformed JSON at byte " + std::to_string(offset) + ": " + std::string(reason);
}

}  // namespace utm_prune::utm::json::detail
