#pragma once

// JSON records as tables of fields, and the tool's rules for matching their keys and checking
// their types. A record type is described by a Schema: each key names the JSON type its value
// must have and the member it fills. Reading a body by a schema is json_reader.h's job; the
// tables and these rules hold whatever engine reads the JSON.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace utm_prune::utm::json {

// The type of a JSON value as read.
enum class ValueType { kNull, kBoolean, kNumber, kString, kObject, kArray };

// The JSON type a field takes.
enum class FieldType {
  kText,       // a string
  kFlag,       // true or false
  kInteger,    // a number without fraction or exponent, within 64 bits
  kTexts,      // an array of strings, a null element as the empty string
  kJsonTexts,  // an array of any values, each kept as its JSON text
};

// The member a field's value fills; std::monostate: the value is checked, then dropped.
template <typename Record>
using Member = std::variant<std::monostate, std::string Record::*, bool Record::*,
                            std::int64_t Record::*, std::vector<std::string> Record::*>;

template <typename Record>
struct Field {
  std::string_view key;
  FieldType type;
  Member<Record> member;
};

// A field whose value is type-checked, then dropped.
template <typename Record>
constexpr Field<Record> Checked(std::string_view key, FieldType type) {
  return {key, type, std::monostate{}};
}

template <typename Record>
constexpr Field<Record> Text(std::string_view key, std::string Record::*member) {
  return {key, FieldType::kText, member};
}

template <typename Record>
constexpr Field<Record> Flag(std::string_view key, bool Record::*member) {
  return {key, FieldType::kFlag, member};
}

template <typename Record>
constexpr Field<Record> Integer(std::string_view key, std::int64_t Record::*member) {
  return {key, FieldType::kInteger, member};
}

template <typename Record>
constexpr Field<Record> Texts(std::string_view key, std::vector<std::string> Record::*member) {
  return {key, FieldType::kTexts, member};
}

template <typename Record>
constexpr Field<Record> JsonTexts(std::string_view key, std::vector<std::string> Record::*member) {
  return {key, FieldType::kJsonTexts, member};
}

// A record type's fields, and the nouns its failure texts use.
template <typename Record>
struct Schema {
  std::span<const Field<Record>> fields;
  std::string_view record_noun;      // "user": "cannot read a user from a JSON string"
  std::string_view collection_noun;  // "a user collection"
};

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// a == b, inline and 8 bytes at a time: the reader compares every key it reads, and for keys of
// a few bytes a call to memcmp costs more than the comparison.
inline bool SameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  std::size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      return false;
    }
  }
  while (i < a.size() && a[i] == b[i]) {
    ++i;
  }
  return i == a.size();
}

// The field that `key` names: its exact key, else one that differs only in ASCII letter case
// (no two keys of a record differ only so, so both find the same field); null for none.
// Records mostly repeat one key order and spelling, so the field after the last one found
// (`hint`) is tried first, exactly first.
template <typename Rule>
const Rule* FindField(std::span<const Rule> fields, std::string_view key, std::size_t& hint) {
  if (hint < fields.size() &&
      (SameBytes(fields[hint].key, key) || EqualIgnoringAsciiCase(fields[hint].key, key))) {
    return &fields[hint++];
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (EqualIgnoringAsciiCase(fields[i].key, key)) {
      hint = i + 1;
      return &fields[i];
    }
  }
  return nullptr;
}

// Whether a value of type `value`, not null, fits a field of type `field`: for a list, any array
// (its elements are checked one by one, each as a kText field's value for kTexts). Inline: the
// reader asks it of every value of a field.
constexpr bool Fits(FieldType field, ValueType value) {
  switch (field) {
    case FieldType::kText:
      return value == ValueType::kString;
    case FieldType::kFlag:
      return value == ValueType::kBoolean;
    case FieldType::kInteger:
      return value == ValueType::kNumber;
    case FieldType::kTexts:
    case FieldType::kJsonTexts:
      return value == ValueType::kArray;
  }
  return false;
}

bool IsList(FieldType type);

// The failure texts of a value of the wrong type:
// "cannot read a user collection from a JSON object" (the top-level value),
std::string TopMismatch(std::string_view collection_noun, ValueType value);
// "cannot read a user from a JSON string" (an element of the top-level array),
std::string RecordMismatch(std::string_view record_noun, ValueType value);
// "cannot read number into field name of type string",
std::string FieldMismatch(std::string_view key, FieldType field, ValueType value);
// "cannot read number 1.5 into field lastauth_time of type integer" (a number that is no
// 64-bit integer),
std::string NumberMismatch(std::string_view key, FieldType field, std::string_view literal);
// "cannot read number into an element of field email_secondary of type array of strings".
std::string ElementMismatch(std::string_view key, FieldType field, ValueType value);

}  // namespace utm_prune::utm::json
