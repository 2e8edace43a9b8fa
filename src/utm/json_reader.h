#pragma once

// Reads a body as JSON records by a field table (json_records.h), as its bytes arrive: the
// first JSON value only, null as no record and an array as one record per element, and says
// when that value has ended. Nothing is held but the values of the fields that have a member,
// each up to kMaxFieldBytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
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

// The field limit: the most a field with a member may hold; past it the reading fails.
inline constexpr std::size_t kMaxFieldBytes = std::size_t{4} << 20;

// The reader's nesting limit: deeper than any record needs. The top-level value is at depth 1.
inline constexpr std::size_t kMaxDepth = 1024;

// A field's value, for its member: a kText field's text, made to its size (to be moved into
// the member: assigning a view to a string would round its capacity up), a kInteger field's
// number.
using Value = std::variant<std::string, std::int64_t>;

// The records a reading makes, whatever their type.
class Records {
 public:
  virtual void Add() = 0;                           // the next record, empty
  virtual void Store(int member, Value value) = 0;  // into the last one

 protected:
  ~Records() = default;
};

// The reader, fed the body in pieces, in order; a null element gives an empty record. Keys are
// matched by FindField and unknown ones skipped (their values still read to the end); a missing
// key or a null leaves a field empty, or as an earlier key set it. A UTF-8 byte-order mark
// before the value is skipped. Fails with "EOF" for a body of white space only, "unexpected
// EOF" for one that ends inside the value, "malformed JSON at byte <n>: <reason>" for a syntax
// fault or a value nested deeper than kMaxDepth, "field <key> holds more than 4194304 bytes"
// for a field with a member past kMaxFieldBytes (whichever comes first in the body); and, when
// strict, the first value of the wrong type (a fault anywhere in the value still comes first).
// The outcome does not depend on how the body is cut into pieces. The table and the records
// outlive the reader.
class Reader {
 public:
  Reader(const Table& table, Strictness strictness, Records& records);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next bytes of the body; true while more are wanted. False, for good, once the value
  // has ended (a literal at its last byte, a number at the first byte that cannot continue it,
  // a string, an object or the array at its closing byte), or the reading is known to fail
  // whatever follows: a fault, or memory run out. A type mismatch alone does not end the
  // reading before the value ends. Bytes fed after false are ignored.
  bool Feed(std::string_view bytes) noexcept;

  // After the last bytes: how many of the records made count (the first ones), or the one
  // failure text. When `cut_short_too`, a body that ends inside the array, with no fault before
  // its end, counts the records of the elements whole by then, and fails with the first type
  // mismatch among them when strict.
  std::expected<std::size_t, std::string> Finish(bool cut_short_too) noexcept;

 private:
  struct Reading;  // json_reader.cpp: the parser, its handler, where it is in the body
  std::unique_ptr<Reading> reading_;
};

// The reader for records of one type, made in order: `store` puts a field's value in the member
// of the record that the field names.
template <typename Record>
class RecordReader final : private Records {
 public:
  using StoreFunction = void (*)(Record& record, int member, Value value);

  RecordReader(const Table& table, Strictness strictness, StoreFunction store)
      : store_(store), reader_(table, strictness, *this) {}

  bool Feed(std::string_view bytes) noexcept { return reader_.Feed(bytes); }

  // After the last bytes: the records in the order sent, or the one failure text.
  std::expected<std::vector<Record>, std::string> Finish() noexcept { return Result(false); }

  // As Finish, for a body that may have been cut short (see Reader::Finish).
  std::expected<std::vector<Record>, std::string> FinishKeepingCompleted() noexcept {
    return Result(true);
  }

 private:
  std::expected<std::vector<Record>, std::string> Result(bool cut_short_too) noexcept {
    auto count = reader_.Finish(cut_short_too);
    if (!count) {
      records_ = {};  // a failed reading lets its records go at once
      return std::unexpected(std::move(count.error()));
    }
    records_.resize(*count);  // never more: nothing to allocate
    return std::move(records_);
  }

  void Add() override { records_.emplace_back(); }
  void Store(int member, Value value) override {
    store_(records_.back(), member, std::move(value));
  }

  StoreFunction store_;
  std::vector<Record> records_;
  Reader reader_;  // last: it fills the records
};

}  // namespace utm_prune::utm::json
