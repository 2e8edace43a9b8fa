#pragma once

// Reads a body as JSON records by a Schema (json_records.h), as its bytes arrive: the first JSON
// value only, null as no record and an array as one record per element, and says when that
// value has ended. Nothing is held but the fields that have a member, each up to kMaxKeptBytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utm/json_records.h"

namespace utm_prune::utm::json {

enum class Strictness {
  kStrict,   // the first value of the wrong type fails the whole reading
  kLenient,  // a value of the wrong type is left out; its record still counts
};

// The most a kept field may hold (a list's element, each): past it the reading fails.
inline constexpr std::size_t kMaxKeptBytes = std::size_t{4} << 20;

// The reader's nesting limit: deeper than any record needs. The top-level value is at depth 1.
inline constexpr std::size_t kMaxDepth = 1024;

namespace detail {

// The records being made, whatever their type: what the reader calls to fill the last one.
// `field` is an index into the schema's fields, of one that has a member.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void Resize(std::size_t count) = 0;
  virtual void Set(std::size_t field, std::string_view text) = 0;
  virtual void Set(std::size_t field, bool value) = 0;
  virtual void Set(std::size_t field, std::int64_t value) = 0;
  virtual void ClearList(std::size_t field) = 0;
  virtual void Append(std::size_t field, std::string_view text) = 0;
};

// A field as the reader sees it: its key and type, and whether a member takes its value.
struct FieldRule {
  std::string_view key;
  FieldType type;
  bool kept;
};

// A schema as the reader sees it, and how strictly to read by it.
struct Rules {
  std::vector<FieldRule> fields;
  std::string_view record_noun;
  std::string_view collection_noun;
  Strictness strictness;
};

struct Reading;  // json_reader.cpp: the push parser and what it tells of the value so far

// The reader itself, for any record type.
class StreamReader {
 public:
  StreamReader(Rules rules, RecordSink& sink);
  ~StreamReader();

  bool Feed(std::string_view bytes) noexcept;
  std::expected<void, std::string> Finish(bool keep_completed) noexcept;

 private:
  std::unique_ptr<Reading> reading_;
};

}  // namespace detail

// The reader, fed the body in pieces, in order; a null element gives an empty record. Keys are
// matched by FindField and unknown ones skipped (their values still read to the end); a missing
// key or a null leaves a field empty (a null empties a list, and leaves a scalar as an earlier
// key set it); a list field read again is replaced. A kJsonTexts field's element is kept as
// compact JSON text. A UTF-8 byte-order mark before the value is skipped. Fails with "EOF" for
// a body of white space only, "unexpected EOF" for one that ends inside the value, "malformed
// JSON at byte <n>: <reason>" for a syntax fault or a value nested deeper than kMaxDepth, "field
// <key> holds more than 4194304 bytes" for a kept field past kMaxKeptBytes (whichever comes
// first in the body); and, when strict, the first value of the wrong type (a fault anywhere in
// the value still comes first). The outcome does not depend on how the body is cut into pieces.
template <typename Record>
class RecordReader final : private detail::RecordSink {
 public:
  RecordReader(const Schema<Record>& schema, Strictness strictness)
      : fields_(schema.fields), reader_(RulesOf(schema, strictness), *this) {}
  RecordReader(const RecordReader&) = delete;  // the reader points to it
  RecordReader& operator=(const RecordReader&) = delete;

  // The next bytes of the body; true while more are wanted. False, for good, once the value
  // has ended (a literal at its last byte, a number at the first byte that cannot continue it,
  // a string, an object or the array at its closing byte), or the reading is known to fail
  // whatever follows: a fault, or memory run out. A type mismatch alone does not end the
  // reading before the value ends. Bytes fed after false are ignored.
  bool Feed(std::string_view bytes) noexcept { return reader_.Feed(bytes); }

  // After the last bytes: the records in the order sent, or the one failure text.
  std::expected<std::vector<Record>, std::string> Finish() noexcept { return Result(false); }

  // As Finish, for a body that may have been cut short: one that ends inside the array, with
  // no fault before its end, gives the records of the elements whole by then, and the first
  // type mismatch among them when strict.
  std::expected<std::vector<Record>, std::string> FinishKeepingCompleted() noexcept {
    return Result(true);
  }

 private:
  std::expected<std::vector<Record>, std::string> Result(bool keep_completed) noexcept {
    auto read = reader_.Finish(keep_completed);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    return std::move(records_);
  }

  static detail::Rules RulesOf(const Schema<Record>& schema, Strictness strictness) {
    detail::Rules rules{{}, schema.record_noun, schema.collection_noun, strictness};
    rules.fields.reserve(schema.fields.size());
    for (const Field<Record>& field : schema.fields) {
      rules.fields.push_back(
          {field.key, field.type, !std::holds_alternative<std::monostate>(field.member)});
    }
    return rules;
  }

  void Resize(std::size_t count) override {
    if (count == 0) {
      records_ = {};  // a failed strict reading lets its records go at once
    } else {
      records_.resize(count);
    }
  }
  void Set(std::size_t field, std::string_view text) override { Fill(field, std::string(text)); }
  void Set(std::size_t field, bool value) override { Fill(field, value); }
  void Set(std::size_t field, std::int64_t value) override { Fill(field, value); }
  template <typename Value>
  void Fill(std::size_t field, Value value) {
    records_.back().*std::get<Value Record::*>(fields_[field].member) = std::move(value);
  }
  void ClearList(std::size_t field) override { List(field).clear(); }
  void Append(std::size_t field, std::string_view text) override { List(field).emplace_back(text); }
  std::vector<std::string>& List(std::size_t field) {
    return records_.back().*std::get<std::vector<std::string> Record::*>(fields_[field].member);
  }

  std::span<const Field<Record>> fields_;
  std::vector<Record> records_;
  detail::StreamReader reader_;  // last: it points to the records
};

}  // namespace utm_prune::utm::json
