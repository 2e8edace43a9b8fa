#pragma once

// Reads a body as JSON records by a Schema (json_records.h), with nlohmann's SAX reader: the
// first JSON value only, null as no record and an array as one record per element.

#include <cstddef>
#include <deque>
#include <expected>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/sender.h"
#include "utm/json_records.h"

namespace utm_prune::utm::json {

enum class Strictness {
  kStrict,   // the first value of the wrong type fails the whole reading
  kLenient,  // a value of the wrong type is left out; its record still counts
};

// Reads the first JSON value of `body` (whatever follows it is not read) as records by
// `schema`: null gives none, an array one record per element, a null element an empty record.
// Keys are matched by FindField and unknown ones skipped; a missing key or a null leaves a
// field empty (a null empties a list, and leaves a scalar as an earlier key set it). Fails with
// "EOF" for a body of white space only, "unexpected EOF" for one that ends inside the value,
// the JSON reader's description of a syntax fault, on one line; and, when strict, the first
// value of the wrong type (a syntax fault further on still comes first). Each piece of the
// body is let go once read. Throws only when memory runs out.
template <typename Record>
std::expected<std::vector<Record>, std::string> ReadRecords(const Schema<Record>& schema,
                                                            Strictness strictness, http::Body body);

namespace detail {

using Json = nlohmann::json;

bool IsBlank(const http::Body& body);
std::size_t SizeOf(const http::Body& body);
// The number of records a well-formed body holds: the objects and nulls that open an element of
// its top-level array. Reserving them up front spares the records' growth, which at its last
// step holds the old and the new storage together (at 100,000 users, 38 MiB more at the peak).
// A malformed body only makes the count wrong, and never larger than a well-formed body of its
// size would need.
std::size_t CountRecords(const http::Body& body);
void AppendJsonString(std::string& out, std::string_view text);
// The JSON reader's description on one line: without its exception tag, and with the token it
// quotes shortened, since that token can be a whole string of the body.
std::string SyntaxFaultText(std::string_view what, const std::string& last_token);

// The bytes of a body kept in pieces, in order, for the JSON reader; each piece is dropped once
// read past. A default-made cursor is the end.
class PieceCursor {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  PieceCursor() = default;
  explicit PieceCursor(http::Body* pieces) : pieces_(pieces) { Settle(); }

  reference operator*() const { return *at_; }
  PieceCursor& operator++() {
    if (++at_ == end_) {
      pieces_->pop_front();
      Settle();
    }
    return *this;
  }
  // Only ever compared with the end, where `at_` is null.
  bool operator==(const PieceCursor& other) const { return at_ == other.at_; }

 private:
  void Settle() {
    while (!pieces_->empty() && pieces_->front().empty()) {
      pieces_->pop_front();
    }
    at_ = pieces_->empty() ? nullptr : pieces_->front().data();
    end_ = at_ == nullptr ? nullptr : at_ + pieces_->front().size();
  }

  http::Body* pieces_ = nullptr;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
};

// Receives the JSON reader's events and writes each value straight into the record member it
// belongs to. A value of the wrong type is skipped, the first one remembered (strict) or not
// (lenient); the reader goes on to the end of the value so that a syntax fault further on
// still shows.
template <typename Record>
class RecordReader {
 public:
  RecordReader(const Schema<Record>& schema, Strictness strictness, std::size_t body_size)
      : schema_(schema), strict_(strictness == Strictness::kStrict), body_size_(body_size) {}

  const std::optional<std::string>& syntax_fault() const { return syntax_fault_; }
  const std::optional<std::string>& mismatch() const { return mismatch_; }
  void Reserve(std::size_t records) { records_.reserve(records); }
  std::vector<Record> TakeRecords() && { return std::move(records_); }

  // The JSON reader's event interface; the names are the ones it calls.
  bool null() {
    if (Absorbed([](std::string& out) { out += "null"; })) {
      return true;
    }
    switch (where_) {
      case Where::kTop:
        where_ = Where::kDone;
        break;
      case Where::kCollection:
        if (StillCollecting()) {
          records_.emplace_back();
        }
        break;
      case Where::kValue:
        // The usual convention of JSON record readers: null empties a list, but leaves a scalar
        // as an earlier key for the same field set it.
        where_ = Where::kRecord;
        if (field_ != nullptr && IsList(field_->type)) {
          List().clear();
        }
        break;
      case Where::kList:
        List().emplace_back();
        break;
      case Where::kJsonList:
        List().emplace_back("null");
        break;
      case Where::kRecord:
      case Where::kDone:
        break;
    }
    return true;
  }

  bool boolean(bool value) {
    const std::string_view json = value ? "true" : "false";
    return Scalar(
        ValueType::kBoolean, [json](std::string& out) { out += json; }, [&] { Store(value); });
  }

  bool number_integer(Json::number_integer_t value) {
    return Scalar(
        ValueType::kNumber, [value](std::string& out) { out += std::to_string(value); },
        [&] { Store(std::int64_t{value}); });
  }

  bool number_unsigned(Json::number_unsigned_t value) {
    return Scalar(
        ValueType::kNumber, [value](std::string& out) { out += std::to_string(value); },
        [&] {
          if (value >
              static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            Mismatch(NumberMismatch(field_->key, field_->type, std::to_string(value)));
          } else {
            Store(static_cast<std::int64_t>(value));
          }
        });
  }

  // Reached for a fraction, an exponent, or an integer beyond 64 bits; `literal` is the number as
  // written in the body.
  bool number_float(Json::number_float_t /*value*/, const Json::string_t& literal) {
    return Scalar(
        ValueType::kNumber, [&literal](std::string& out) { out += literal; },
        [&] { Mismatch(NumberMismatch(field_->key, field_->type, literal)); });
  }

  bool string(Json::string_t& value) {
    if (Absorbed([&value](std::string& out) { AppendJsonString(out, value); })) {
      return true;
    }
    switch (ScalarSlot(ValueType::kString)) {
      case Slot::kField:
        // A new string rather than assign(), which rounds a short string's capacity up to twice
        // the inline size: across a whole collection that is megabytes.
        Store(std::string(value));
        break;
      case Slot::kListItem:
        List().emplace_back(value);
        break;
      case Slot::kJsonItem:
        AppendJsonString(List().emplace_back(), value);
        break;
      case Slot::kNone:
        break;
    }
    return true;
  }

  bool binary(Json::binary_t& /*value*/) { return true; }

  bool start_object(std::size_t /*elements*/) { return Open(ValueType::kObject); }

  bool key(Json::string_t& key) {
    if (Absorbed([&key](std::string& out) {
          AppendJsonString(out, key);
          out.push_back(':');
        })) {
      return true;
    }
    field_ = FindField(schema_.fields, key, hint_);
    where_ = Where::kValue;
    return true;
  }

  bool end_object() {
    if (LeaveNested('}')) {
      return true;
    }
    where_ = Where::kCollection;
    return true;
  }

  bool start_array(std::size_t /*elements*/) { return Open(ValueType::kArray); }

  bool end_array() {
    if (LeaveNested(']')) {
      return true;
    }
    where_ = where_ == Where::kCollection ? Where::kDone : Where::kRecord;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const Json::exception& error) {
    // The reader counts the end of input as one more character read.
    syntax_fault_ =
        position > body_size_ ? "unexpected EOF" : SyntaxFaultText(error.what(), last_token);
    return false;
  }

 private:
  // Where the next event falls: the state outside any skipped or captured value.
  enum class Where {
    kTop,         // before the top-level value
    kCollection,  // in the top-level array, between records
    kRecord,      // in a record, before a key or its end
    kValue,       // after a key: its value comes next (`field_` null for an unknown key)
    kList,        // in an array of strings, the field `field_`
    kJsonList,    // in an array of any values, the field `field_`
    kDone,        // after the top-level value
  };

  // What a scalar at the current place fills.
  enum class Slot { kNone, kField, kListItem, kJsonItem };

  Record& Current() { return records_.back(); }

  // Sets the current field's member, if the field has one of that type.
  template <typename Value>
  void Store(Value value) {
    if (const auto* member = std::get_if<Value Record::*>(&field_->member)) {
      Current().** member = std::move(value);
    }
  }

  // The list the current field fills: its member, or one that is dropped.
  std::vector<std::string>& List() {
    if (const auto* member = std::get_if<std::vector<std::string> Record::*>(&field_->member)) {
      return Current().**member;
    }
    return dropped_;
  }

  std::size_t& Nesting() { return skip_depth_ > 0 ? skip_depth_ : capture_depth_; }

  // A value other than a string or a container: `write` writes it as JSON text (for a value
  // captured whole, or an element of an array of any values), `fill` fills the field it is the
  // value of.
  template <typename Write, typename Fill>
  bool Scalar(ValueType type, Write&& write, Fill&& fill) {
    if (Absorbed(write)) {
      return true;
    }
    switch (ScalarSlot(type)) {
      case Slot::kField:
        std::forward<Fill>(fill)();
        break;
      case Slot::kJsonItem:
        write(List().emplace_back());
        break;
      case Slot::kListItem:  // strings only
      case Slot::kNone:
        break;
    }
    return true;
  }

  // An object or an array begins.
  bool Open(ValueType type) {
    const char opener = type == ValueType::kObject ? '{' : '[';
    if (Absorbed([opener](std::string& out) { out.push_back(opener); })) {
      ++Nesting();
      return true;
    }
    switch (where_) {
      case Where::kTop:
        if (type == ValueType::kArray) {
          where_ = Where::kCollection;
        } else {
          TopMismatch(type);
          where_ = Where::kDone;
          skip_depth_ = 1;
        }
        break;
      case Where::kCollection:
        if (!StillCollecting()) {
          skip_depth_ = 1;
        } else if (type == ValueType::kObject) {
          records_.emplace_back();
          where_ = Where::kRecord;
        } else {
          Mismatch(RecordMismatch(schema_.record_noun, type));
          skip_depth_ = 1;
        }
        break;
      case Where::kValue:
        where_ = Where::kRecord;
        if (field_ == nullptr) {
          skip_depth_ = 1;
        } else if (type == ValueType::kArray && IsList(field_->type)) {
          List().clear();
          where_ = field_->type == FieldType::kTexts ? Where::kList : Where::kJsonList;
        } else {
          Mismatch(FieldMismatch(field_->key, field_->type, type));
          skip_depth_ = 1;
        }
        break;
      case Where::kList:
        Mismatch(ElementMismatch(field_->key, field_->type, type));
        skip_depth_ = 1;
        break;
      case Where::kJsonList:
        List().emplace_back(1, opener);
        capture_depth_ = 1;
        break;
      case Where::kRecord:
      case Where::kDone:
        break;
    }
    return true;
  }

  // Takes the event when it belongs to a value being skipped (dropped) or captured as JSON text
  // (written by `write`).
  template <typename Write>
  bool Absorbed(Write&& write) {
    if (skip_depth_ > 0) {
      return true;
    }
    if (capture_depth_ == 0) {
      return false;
    }
    std::string& out = List().back();
    if (const char last = out.back(); last != '{' && last != '[' && last != ':') {
      out.push_back(',');
    }
    std::forward<Write>(write)(out);
    return true;
  }

  // Closes a skipped or captured container, if the end belongs to one.
  bool LeaveNested(char closer) {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (capture_depth_ == 0) {
      return false;
    }
    List().back().push_back(closer);
    --capture_depth_;
    return true;
  }

  Slot ScalarSlot(ValueType type) {
    switch (where_) {
      case Where::kTop:
        where_ = Where::kDone;
        TopMismatch(type);
        return Slot::kNone;
      case Where::kCollection:
        if (StillCollecting()) {
          Mismatch(RecordMismatch(schema_.record_noun, type));
        }
        return Slot::kNone;
      case Where::kValue:
        where_ = Where::kRecord;
        if (field_ == nullptr) {
          return Slot::kNone;
        }
        if (Fits(field_->type, type)) {
          return Slot::kField;
        }
        Mismatch(FieldMismatch(field_->key, field_->type, type));
        return Slot::kNone;
      case Where::kList:
        if (type == ValueType::kString) {
          return Slot::kListItem;
        }
        Mismatch(ElementMismatch(field_->key, field_->type, type));
        return Slot::kNone;
      case Where::kJsonList:
        return Slot::kJsonItem;
      case Where::kRecord:
      case Where::kDone:
        break;
    }
    return Slot::kNone;
  }

  // Once a strict read has failed, the records read so far are of no use: they are dropped,
  // and later ones are skipped rather than built.
  bool StillCollecting() {
    if (!strict_ || !mismatch_) {
      return true;
    }
    if (records_.capacity() > 0) {
      records_ = {};
    }
    return false;
  }

  void Mismatch(std::string text) {
    if (strict_ && !mismatch_) {
      mismatch_ = std::move(text);
    }
  }

  void TopMismatch(ValueType type) {
    if (type != ValueType::kNull) {
      Mismatch(json::TopMismatch(schema_.collection_noun, type));
    }
  }

  const Schema<Record>& schema_;
  bool strict_;
  std::size_t body_size_;

  std::vector<Record> records_;
  std::vector<std::string> dropped_;  // the values of a list field that has no member
  Where where_ = Where::kTop;
  const Field<Record>* field_ = nullptr;
  std::size_t hint_ = 0;
  std::size_t skip_depth_ = 0;
  std::size_t capture_depth_ = 0;
  std::optional<std::string> mismatch_;
  std::optional<std::string> syntax_fault_;
};

}  // namespace detail

template <typename Record>
std::expected<std::vector<Record>, std::string> ReadRecords(const Schema<Record>& schema,
                                                            Strictness strictness,
                                                            http::Body body) {
  if (detail::IsBlank(body)) {
    return std::unexpected("EOF");
  }
  detail::RecordReader<Record> reader(schema, strictness, detail::SizeOf(body));
  reader.Reserve(detail::CountRecords(body));
  // Not strict: one value is read and whatever follows it is left alone.
  detail::Json::sax_parse(detail::PieceCursor(&body), detail::PieceCursor(), &reader,
                          detail::Json::input_format_t::json, /*strict=*/false);
  if (const auto& fault = reader.syntax_fault()) {
    return std::unexpected(*fault);
  }
  if (const auto& mismatch = reader.mismatch()) {
    return std::unexpected(*mismatch);
  }
  return std::move(reader).TakeRecords();
}

}  // namespace utm_prune::utm::json
