/*
 * Compares and cuts header text without copying it: the views returned point into the caller's
 * line and live no longer than it does.
 */
#include "http/fields.h"

#include <algorithm>
#include <cctype>

namespace utm_prune::http {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // tolower is undefined for a negative value, which a plain char above 0x7F may be, hence the
    // casts.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view Trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::string_view> FieldValue(std::string_view line, std::string_view name) {
  if (line.size() < name.size() || !EqualIgnoringCase(line.substr(0, name.size()), name)) {
    return std::nullopt;
  }
  return Trimmed(line.substr(name.size()));
}

}  // namespace utm_prune::http
