#include "utm/json_document.h"

#include <simdjson.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utm/json_reference.h"
#include "utm/json_syntax.h"

namespace utm_prune::utm::json::detail {
namespace {

// The depths of the values the reader meets: an element of the top-level array, a field's
// value, an element of a field's array.
constexpr std::size_t kElementDepth = 2;
constexpr std::size_t kFieldDepth = 3;
constexpr std::size_t kListItemDepth = 4;

ValueType TypeOf(od::json_type type) {
  switch (type) {
    case od::json_type::null:
      return ValueType::kNull;
    case od::json_type::boolean:
      return ValueType::kBoolean;
    case od::json_type::number:
      return ValueType::kNumber;
    case od::json_type::string:
      return ValueType::kString;
    case od::json_type::object:
      return ValueType::kObject;
    case od::json_type::array:
      return ValueType::kArray;
  }
  return ValueType::kNull;
}

// Appended piece by piece: GCC 12 (mingw-w64's) wrongly warns of an overlapping copy in
// `"'" + std::string(...)` once this is inlined into its callers.
std::string Quoted(std::string_view literal) {
  constexpr std::size_t kLimit = 40;
  std::string quoted = "'";
  if (literal.size() > kLimit) {
    quoted.append(literal.substr(0, kLimit)).append("...");
  } else {
    quoted.append(literal);
  }
  quoted.push_back('\'');
  return quoted;
}

}  // namespace

DocumentReader::DocumentReader(std::vector<FieldRule> fields, std::string_view record_noun,
                               bool strict, RecordSink& sink)
    : fields_(std::move(fields)), record_noun_(record_noun), strict_(strict), sink_(sink) {
  // simdjson needs one level more than the deepest container it is asked to open, which is at
  // the reader's own limit. The capacity grows with the first document.
  if (parser_.allocate(0, kMaxDepth + 1) != simdjson::SUCCESS) {
    fault_ = "out of memory";
  }
}

bool DocumentReader::Read(const char* data, std::size_t length, std::size_t allocated,
                          std::size_t offset, char closer, bool tentative) {
  if (fault_) {
    return false;
  }
  const std::size_t records = sink_.Count();
  const bool mismatched = mismatch_.has_value();
  offset_ = offset;
  document_start_ = data;
  if (ReadDocument(data, length, allocated)) {
    return true;
  }
  if (tentative) {
    sink_.KeepFirst(records);
    if (!mismatched) {
      mismatch_.reset();
    }
    fault_.reset();
    return false;
  }
  // The reference reader says where the fault is, and what it is, better than simdjson does
  // (which knows neither for a fault found in its first stage). It reads the elements as they
  // stand in the body, the byte after them included, so that where the elements were cut
  // changes nothing in what it finds; the nesting limit is this reader's own, found in the
  // order of the text too, whichever fault simdjson met first.
  std::string text(data, length);
  text.back() = closer;
  const ReferenceReading reading = ReferenceReading::Limited(text);
  if (reading.fault) {
    fault_ = SyntaxFault(offset + reading.offset, *reading.fault);
  }
  return false;
}

bool DocumentReader::ReadDocument(const char* data, std::size_t length, std::size_t allocated) {
  od::document document;
  if (Failed(parser_.iterate(data, length, allocated).get(document))) {
    return false;
  }
  document_ = &document;
  od::array array;
  if (Failed(document.get_array().get(array), document)) {
    return false;
  }
  for (auto element : array) {
    od::value value;
    if (Failed(element.get(value), document)) {
      return false;
    }
    if (!ReadElement(value)) {
      LocateFault(document);
      return false;
    }
  }
  const char* at = nullptr;
  if (document.current_location().get(at) != simdjson::OUT_OF_BOUNDS) {
    Fault(simdjson::error_message(simdjson::TRAILING_CONTENT));
    LocateFault(document);
    return false;
  }
  return true;
}

// Records a simdjson failure, if `error` is one. Its place in the body is added when known.
bool DocumentReader::Failed(simdjson::error_code error) {
  if (error == simdjson::SUCCESS) {
    return false;
  }
  Fault(simdjson::error_message(error));
  return true;
}

// A syntax fault, placed at the start of the document until LocateFault knows better; false,
// for the reading functions to return.
bool DocumentReader::Fault(std::string reason) {
  reason_ = std::move(reason);
  fault_ = SyntaxFault(offset_, reason_);
  return false;
}

bool DocumentReader::Failed(simdjson::error_code error, od::document& document) {
  if (!Failed(error)) {
    return false;
  }
  LocateFault(document);
  return true;
}

void DocumentReader::LocateFault(od::document& document) {
  const char* at = nullptr;
  if (document.current_location().get(at) == simdjson::SUCCESS && at >= document_start_) {
    fault_ = SyntaxFault(offset_ + static_cast<std::size_t>(at - document_start_), reason_);
  }
}

// False on a syntax fault.
bool DocumentReader::ReadElement(od::value& value) {
  od::json_type type{};
  if (Failed(value.type().get(type))) {
    return false;
  }
  filling_ = false;
  if (type == od::json_type::object) {
    return ReadRecord(value);
  }
  if (type == od::json_type::null) {
    if (!ReadNull(value)) {
      return false;
    }
    if (Keeping()) {
      sink_.Add();
    }
    return true;
  }
  if (!Validate(value, kElementDepth)) {
    return false;
  }
  Mismatch(RecordMismatch(record_noun_, TypeOf(type)));
  return true;
}

bool DocumentReader::ReadRecord(od::value& value) {
  od::object object;
  if (Failed(value.get_object().get(object))) {
    return false;
  }
  if (Keeping()) {
    sink_.Add();
    filling_ = true;
  }
  std::size_t hint = 0;
  for (auto result : object) {
    od::field field;
    if (Failed(std::move(result).get(field))) {
      return false;
    }
    std::size_t index = 0;
    bool known = false;
    if (!Lookup(field, hint, index, known)) {
      return false;
    }
    od::value field_value = field.value();
    if (!(known ? ReadField(index, field_value) : Validate(field_value, kFieldDepth))) {
      return false;
    }
  }
  return true;
}

// Finds the field `field`'s key names (`known`, at `index`); false on a syntax fault.
bool DocumentReader::Lookup(od::field& field, std::size_t& hint, std::size_t& index, bool& known) {
  const char* raw = field.key().raw();
  // Records mostly repeat one key order, so the field after the last one found comes first;
  // a key with no escape in it is matched as it stands in the body.
  if (hint < fields_.size()) {
    const std::string_view key = fields_[hint].key;
    if (std::string_view(raw, key.size()) == key && raw[key.size()] == '"') {
      index = hint++;
      known = true;
      return true;
    }
  }
  std::size_t length = 0;
  while (raw[length] != '"' && raw[length] != '\\') {
    ++length;
  }
  std::string_view key(raw, length);
  if (raw[length] == '\\' && Failed(field.unescaped_key().get(key))) {
    return false;
  }
  const std::span<const FieldRule> fields(fields_);
  const FieldRule* found = FindField(fields, key, hint);
  known = found != nullptr;
  index = known ? static_cast<std::size_t>(found - fields.data()) : 0;
  return true;
}

bool DocumentReader::ReadField(std::size_t index, od::value& value) {
  const FieldRule& field = fields_[index];
  od::json_type type{};
  if (Failed(value.type().get(type))) {
    return false;
  }
  if (type == od::json_type::null) {
    // A null empties a list, but leaves a scalar as an earlier key for the same field set it.
    if (IsList(field.type) && Kept(index)) {
      sink_.ClearList(index);
    }
    return ReadNull(value);
  }
  const ValueType read = TypeOf(type);
  if (!Fits(field.type, read)) {
    if (!Validate(value, kFieldDepth)) {
      return false;
    }
    Mismatch(FieldMismatch(field.key, field.type, read));
    return true;
  }
  switch (field.type) {
    case FieldType::kText: {
      if (!Kept(index)) {
        return ReadString(value);
      }
      std::string_view text;
      if (Failed(value.get_string().get(text))) {
        return false;
      }
      sink_.SetText(index, text);
      return true;
    }
    case FieldType::kFlag: {
      bool flag = false;
      if (value.get_bool().get(flag) != simdjson::SUCCESS) {
        return InvalidLiteral(value);
      }
      if (Kept(index)) {
        sink_.SetFlag(index, flag);
      }
      return true;
    }
    case FieldType::kInteger:
      return ReadInteger(index, value);
    case FieldType::kTexts:
    case FieldType::kJsonTexts:
      return ReadList(index, value);
  }
  return true;
}

bool DocumentReader::ReadInteger(std::size_t index, od::value& value) {
  const std::string_view literal = TrimTrailingSpace(value.raw_json_token());
  if (!ReadNumber(value)) {
    return false;
  }
  bool integer = false;
  IsJsonNumber(literal, integer);
  std::int64_t number = 0;
  const auto [end, error] =
      std::from_chars(literal.data(), literal.data() + literal.size(), number);
  if (integer && error == std::errc() && end == literal.data() + literal.size()) {
    if (Kept(index)) {
      sink_.SetInteger(index, number);
    }
    return true;
  }
  Mismatch(NumberMismatch(fields_[index].key, fields_[index].type, literal));
  return true;
}

// An array field: read again, it is replaced.
bool DocumentReader::ReadList(std::size_t index, od::value& value) {
  const FieldRule& field = fields_[index];
  od::array array;
  if (Failed(value.get_array().get(array))) {
    return false;
  }
  if (Kept(index)) {
    sink_.ClearList(index);
  }
  for (auto result : array) {
    od::value element;
    if (Failed(result.get(element))) {
      return false;
    }
    if (!(field.type == FieldType::kTexts ? ReadText(index, element)
                                          : ReadJsonText(index, element))) {
      return false;
    }
  }
  return true;
}

// An element of an array of strings; a null one is the empty string.
bool DocumentReader::ReadText(std::size_t index, od::value& element) {
  od::json_type type{};
  if (Failed(element.type().get(type))) {
    return false;
  }
  if (Fits(FieldType::kText, TypeOf(type))) {
    if (!Kept(index)) {
      return ReadString(element);
    }
    std::string_view text;
    if (Failed(element.get_string().get(text))) {
      return false;
    }
    sink_.Append(index, text);
    return true;
  }
  if (type == od::json_type::null) {
    if (!ReadNull(element)) {
      return false;
    }
    if (Kept(index)) {
      sink_.Append(index, {});
    }
    return true;
  }
  if (!Validate(element, kListItemDepth)) {
    return false;
  }
  Mismatch(ElementMismatch(fields_[index].key, fields_[index].type, TypeOf(type)));
  return true;
}

// An element of an array of any values, kept as it stands in the body.
bool DocumentReader::ReadJsonText(std::size_t index, od::value& element) {
  od::json_type type{};
  if (Failed(element.type().get(type))) {
    return false;
  }
  const char* const start = element.raw_json_token().data();
  if (!Validate(element, kListItemDepth)) {
    return false;
  }
  if (!Kept(index)) {
    return true;
  }
  std::string_view text = element.raw_json_token();  // a scalar is one token
  if (type == od::json_type::object || type == od::json_type::array) {
    // A container ends where the iterator now stands: at the token after it.
    const char* end = nullptr;
    if (Failed(document_->current_location().get(end))) {
      return false;
    }
    text = std::string_view(start, static_cast<std::size_t>(end - start));
  }
  sink_.Append(index, TrimTrailingSpace(text));
  return true;
}

// Parses any value to its last token; false on a syntax fault.
bool DocumentReader::Validate(od::value& value, std::size_t depth) {
  if (depth > kMaxDepth) {
    return Fault(TooDeepReason());
  }
  od::json_type type{};
  if (Failed(value.type().get(type))) {
    return false;
  }
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (Failed(value.get_object().get(object))) {
        return false;
      }
      for (auto result : object) {
        od::field field;
        if (Failed(std::move(result).get(field))) {
          return false;
        }
        if (!ReadKey(field)) {
          return false;
        }
        od::value field_value = field.value();
        if (!Validate(field_value, depth + 1)) {
          return false;
        }
      }
      return true;
    }
    case od::json_type::array: {
      od::array array;
      if (Failed(value.get_array().get(array))) {
        return false;
      }
      for (auto result : array) {
        od::value element;
        if (Failed(result.get(element))) {
          return false;
        }
        if (!Validate(element, depth + 1)) {
          return false;
        }
      }
      return true;
    }
    case od::json_type::string:
      return ReadString(value);
    case od::json_type::number:
      return ReadNumber(value);
    case od::json_type::boolean:
      return ReadBoolean(value);
    case od::json_type::null:
      return ReadNull(value);
  }
  return true;
}

// A key that holds an escape is unescaped, which checks the escape.
bool DocumentReader::ReadKey(od::field& field) {
  const char* raw = field.key().raw();
  std::size_t length = 0;
  while (raw[length] != '"' && raw[length] != '\\') {
    ++length;
  }
  if (raw[length] == '"') {
    return true;
  }
  std::string_view key;
  return !Failed(field.unescaped_key().get(key));
}

// Stage 1 has checked the string's bytes (UTF-8, no control characters); only its escapes,
// if any, are left to check, by unescaping it. Either way the string is consumed: simdjson
// would skip a string left unread as a key if a ':' follows it, and read on.
bool DocumentReader::ReadString(od::value& value) {
  if (value.raw_json_token().find('\\') != std::string_view::npos) {
    std::string_view text;
    return !Failed(value.get_string().get(text));
  }
  od::raw_json_string raw;
  return !Failed(value.get_raw_json_string().get(raw));
}

// Numbers are checked here rather than by simdjson, which refuses integers beyond 64 bits
// that JSON and the reference reader accept.
bool DocumentReader::ReadNumber(od::value& value) {
  const std::string_view literal = TrimTrailingSpace(value.raw_json_token());
  bool integer = false;
  if (!IsJsonNumber(literal, integer)) {
    return Fault("invalid number " + Quoted(literal));
  }
  if (!IsFinite(literal)) {
    return Fault("number out of range " + Quoted(literal));
  }
  // Left unread: simdjson skips a number as the one token it is. (Its own reading refuses
  // some numbers that JSON allows, such as a long exponent.)
  return true;
}

// simdjson tells a literal by its first letter; the rest of it is checked here.
bool DocumentReader::ReadBoolean(od::value& value) {
  bool flag = false;
  if (value.get_bool().get(flag) == simdjson::SUCCESS) {
    return true;
  }
  return InvalidLiteral(value);
}

bool DocumentReader::ReadNull(od::value& value) {
  bool null = false;
  if (value.is_null().get(null) == simdjson::SUCCESS && null) {
    return true;
  }
  return InvalidLiteral(value);
}

bool DocumentReader::InvalidLiteral(od::value& value) {
  return Fault("invalid literal " + Quoted(TrimTrailingSpace(value.raw_json_token())));
}

}  // namespace utm_prune::utm::json::detail
