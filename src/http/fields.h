#pragma once

// The text rules of HTTP header fields, as every part of the transport reads them: names match
// whatever their ASCII letter case, and a value goes without the white space around it.

#include <optional>
#include <string_view>

namespace utm_prune::http {

// a == b, ASCII letters compared without regard to their case.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// `text` without the spaces and tabs at either end, nor a line's CR LF.
std::string_view Trimmed(std::string_view text);

// The value of the header line `line` when it is a field called `name` (written with its colon:
// "location:"), trimmed; nothing for another field.
std::optional<std::string_view> FieldValue(std::string_view line, std::string_view name);

}  // namespace utm_prune::http
