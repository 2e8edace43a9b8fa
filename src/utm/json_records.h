#pragma once

// JSON records as tables of fields, and the tool's rules for matching their keys and checking
// their types. A record type is described by a Table: each key names the JSON type its value
// must have and, for the few the run reads, the member of the record that stores it. Reading a
// body by a table is json_reader.h's job; the tables and these rules hold whatever engine reads
// the JSON.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace utm_prune::utm::json {

// The type of a JSON value as read.
enum class ValueType { kNull, kBoolean, kNumber, kString, kObject, kArray };

// The JSON type a field takes.
enum class FieldType {
  kText,     // a string
  kFlag,     // true or false
  kInteger,  // a number without fraction or exponent, within 64 bits
  kTexts,    // an array of strings and nulls
  kValues,   // an array of any values
};

// A field's member: a number of the record type's own, which the reader hands to the type's
// store function with the value (json_reader.h); kDropped for a field whose value is checked,
// then dropped.
inline constexpr int kDropped = -1;

// A field: its key, its JSON type, and the member that stores its value. Only a kText or a
// kInteger field has a member.
struct Field {
  std::string_view key;
  FieldType type;
  int member = kDropped;
};

// A record type's fields, and the nouns its failure texts use.
struct Table {
  std::span<const Field> fields;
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
inline const Field* FindField(std::span<const Field> fields, std::string_view key,
                              std::size_t& hint) {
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
// (a kTexts field's elements are checked one by one, each as a string or null). Inline: the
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
    case FieldType::kValues:
      return value == ValueType::kArray;
  }
  return false;
}

// Of a number that is no 64-bit integer, a failure text quotes this much.
inline constexpr std::size_t kQuotedDigits = 40;

// The failure texts of a value of the wrong type:
// "cannot read a user collection from a JSON object" (the top-level value),
std::string TopMismatch(std::string_view collection_noun, ValueType value);
// "cannot read a user from a JSON string" (an element of the top-level array),
std::string RecordMismatch(std::string_view record_noun, ValueType value);
// "cannot read number into field name of type string",
std::string FieldMismatch(std::string_view key, FieldType field, ValueType value);
// "cannot read number 1.5 into field lastauth_time of type integer" (a number that is no
// 64-bit integer; of a longer one, its first kQuotedDigits bytes and "..."),
std::string NumberMismatch(std::string_view key, FieldType field, std::string_view literal);
// "cannot read number into an element of field email_secondary of type array of strings".
std::string ElementMismatch(std::string_view key, FieldType field, ValueType value);

}  // namespace utm_prune::utm::json
