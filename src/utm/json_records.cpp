#include "utm/json_records.h"

namespace utm_prune::utm::json {
namespace {

// In the enums' order.
constexpr std::string_view kValueTypeNames[] = {"null",   "boolean", "number",
                                                "string", "object",  "array"};
constexpr std::string_view kFieldTypeNames[] = {"string", "boolean", "integer", "array of strings",
                                                "array"};

std::string_view TypeName(ValueType type) { return kValueTypeNames[static_cast<int>(type)]; }
std::string_view TypeName(FieldType type) { return kFieldTypeNames[static_cast<int>(type)]; }

// Works without the locale, and leaves bytes of multi-byte UTF-8 characters alone, since none of
// them lies between A and Z.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// " into field <key> of type <type>", and the like for an element.
std::string IntoField(std::string_view where, std::string_view key, FieldType field) {
  return std::string(where).append(key).append(" of type ").append(TypeName(field));
}

}  // namespace

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Equal sizes keep b[i] in range below.
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

std::string TopMismatch(std::string_view collection_noun, ValueType value) {
  return "cannot read " + std::string(collection_noun) + " from a JSON " +
         std::string(TypeName(value));
}

std::string RecordMismatch(std::string_view record_noun, ValueType value) {
  return TopMismatch("a " + std::string(record_noun), value);
}

std::string FieldMismatch(std::string_view key, FieldType field, ValueType value) {
  return "cannot read " + std::string(TypeName(value)) + IntoField(" into field ", key, field);
}

std::string NumberMismatch(std::string_view key, FieldType field, std::string_view literal) {
  const std::string quoted = literal.size() > kQuotedDigits
                                 ? std::string(literal.substr(0, kQuotedDigits)) + "..."
                                 : std::string(literal);
  return "cannot read number " + quoted + IntoField(" into field ", key, field);
}

// The type named is the whole field's, not the one wanted of the element.
std::string ElementMismatch(std::string_view key, FieldType field, ValueType value) {
  return "cannot read " + std::string(TypeName(value)) +
         IntoField(" into an element of field ", key, field);
}

}  // namespace utm_prune::utm::json
