/*
 * Judges white space, numbers and nesting directly from bytes, without building values. The number
 * grammar is written twice: IsJsonNumber walks a complete text, while NumberPrefix keeps its place
 * between bytes, so a change to one must be made in the other. FindTooDeep follows only strings
 * and brackets and leaves validity to its caller.
 */
#include "utm/json_syntax.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>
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

// The flag is written only once the integer part has matched, so it means something only when the
// result is true: "12a" sets it and still fails, and "-" leaves it untouched.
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
  // A leading zero takes no further digits, so "01" stops at index 1 and fails the final length
  // test.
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

// Expects a byte that Starts accepts; whatever is neither a minus nor a zero counts as a digit
// from 1 to 9.
NumberPrefix::NumberPrefix(char first)
    : state_(first == '-'   ? State::kMinus
             : first == '0' ? State::kZero
                            : State::kInteger) {}

// The state is stored only at the end, so a refused byte leaves it as it was. "1.5e+3" passes
// through kInteger, kPoint, kFraction, kE, kExponentSign and kExponent.
bool NumberPrefix::Continue(char c) {
  const bool digit = IsDigit(c);
  const bool exponent = c == 'e' || c == 'E';
  State next = state_;
  switch (state_) {
    case State::kMinus:
      if (!digit) {
        return false;
      }
      next = c == '0' ? State::kZero : State::kInteger;
      break;
    case State::kZero:
    case State::kInteger:
      if (digit && state_ == State::kInteger) {
        return true;
      }
      if (c == '.') {
        next = State::kPoint;
      } else if (exponent) {
        next = State::kE;
      } else {
        return false;
      }
      break;
    case State::kPoint:
      if (!digit) {
        return false;
      }
      next = State::kFraction;
      break;
    case State::kFraction:
      if (digit) {
        return true;
      }
      if (!exponent) {
        return false;
      }
      next = State::kE;
      break;
    case State::kE:
      if (c == '+' || c == '-') {
        next = State::kExponentSign;
      } else if (digit) {
        next = State::kExponent;
      } else {
        return false;
      }
      break;
    case State::kExponentSign:
    case State::kExponent:
      if (!digit) {
        return false;
      }
      next = State::kExponent;
      break;
  }
  state_ = next;
  return true;
}

// The other states still wait for a digit, as after "-", "1.", "1e" or "1e+".
bool NumberPrefix::Complete() const {
  return state_ == State::kZero || state_ == State::kInteger || state_ == State::kFraction ||
         state_ == State::kExponent;
}

// Short literals without an exponent are always finite; only the others are worth converting.
bool IsFinite(std::string_view literal) {
  // Fewer than 300 characters without an exponent stay below 1e299, well under a double's limit of
  // about 1.8e308.
  constexpr std::size_t kShort = 300;
  if (literal.size() < kShort && literal.find_first_of("eE") == std::string_view::npos) {
    return true;
  }
  // strtod needs a terminating zero, which a string_view does not promise. "1e999" converts to
  // infinity and is refused; "1e-999" underflows to a finite value and passes.
  const std::string copy(literal);
  return std::isfinite(std::strtod(copy.c_str(), nullptr));
}

std::string TooDeepReason() {
  return "nested deeper than " + std::to_string(kMaxDepth) + " levels";
}

// The text is valid up to the value sought, so the structure says where values start: in a
// container at the limit, any token but a closing bracket, a separator or an object's key.
std::optional<std::size_t> FindTooDeep(std::string_view text) {
  std::size_t depth = 0;  // of the containers open around the current byte
  bool in_string = false;
  bool escaped = false;
  bool object_at_limit = false;  // the container at the limit is an object
  char last = 0;                 // the last byte of structure or token passed
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (IsJsonSpace(c)) {
      continue;
    }
    // With 1024 containers open, a closing bracket still passes, so an empty one at the limit is
    // fine. In an object there, a quote after "{" or "," opens a key and passes, but one after ":"
    // opens a value and is reported.
    if (depth >= kMaxDepth && c != ']' && c != '}' && c != ',' && c != ':' &&
        (c != '"' || !object_at_limit || last == ':')) {
      return i;
    }
    switch (c) {
      case '[':
      case '{':
        // One flag is enough, because no container is opened beyond the limit: its bracket is
        // reported above first.
        if (++depth == kMaxDepth) {
          object_at_limit = c == '{';
        }
        break;
      case ']':
      case '}':
        // Keeps the unsigned depth from wrapping on an unmatched closing bracket.
        if (depth > 0) {
          --depth;
        }
        break;
      case '"':
        in_string = true;
        break;
      default:
        break;
    }
    // Blanks and the bytes inside strings never get here, so a value after ": " still finds the
    // colon as the last byte.
    last = c;
  }
  return std::nullopt;
}

std::string SyntaxFault(std::size_t offset, std::string_view reason) {
  return "malformed JSON at byte " + std::to_string(offset) + ": " + std::string(reason);
}

}  // namespace utm_prune::utm::json::detail
