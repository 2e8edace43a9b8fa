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

// a == b, inline and a word at a time: for keys of a few bytes a call to memcmp costs more than
// the comparison, and the reader compares every key it reads.
inline bool SameBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) {
    return false;
  }
  const auto word = [](const char* at, auto width) {
    decltype(width) value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (word(p + i, std::uint64_t{}) != word(q + i, std::uint64_t{})) {
        return false;
      }
    }
    return word(p + n - 8, std::uint64_t{}) == word(q + n - 8, std::uint64_t{});
  }
  if (n >= 4) {
    return word(p, std::uint32_t{}) == word(q, std::uint32_t{}) &&
           word(p + n - 4, std::uint32_t{}) == word(q + n - 4, std::uint32_t{});
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) {
      return false;
    }
  }
  return true;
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
