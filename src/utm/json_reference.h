#pragma once

// The reference reading of a JSON text, by nlohmann's reader: what its first value is, or where
// and what its first syntax fault is. The fast reader leaves it the rare cases where its own
// reading says less: a top-level value that is no array, and a body's unread rest.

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
};

}  // namespace utm_prune::utm::json::detail
