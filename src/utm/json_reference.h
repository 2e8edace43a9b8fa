#pragma once

// The reference reading of a JSON text, by nlohmann's reader: what its first value is, or where
// and what its first syntax fault is. The fast reader leaves it the rare cases where its own
// reading says less: a top-level value that is no array, a body's unread rest, and where a
// fault is.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "utm/json_records.h"

namespace utm_prune::utm::json::detail {

struct ReferenceReading {
  std::optional<ValueType> first_type;  // the JSON type of the first value
  std::optional<std::string> fault;     // the reader's description, without its position
  std::size_t offset = 0;               // of the fault, in the text read
  bool cut = false;                     // the text ended inside the value

  static ReferenceReading Of(std::string_view text);
  // As Of, with the reader's nesting limit (json_syntax.h) as a fault where it comes first, in
  // the order of the text; the nesting limit wins a tie, as the reader checks a value's depth
  // before the value.
  static ReferenceReading Limited(std::string_view text);
};

}  // namespace utm_prune::utm::json::detail
