#include "utm/json_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "utm/utf8.h"

// Boost.JSON's push parser, header-only, so that every target builds it from the same headers.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

namespace utm_prune::utm::json {
namespace {

namespace bj = boost::json;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The decoder's own depth limit, which counts scalars, comes first. The decoder checks UTF-8
// itself (utf8.h): Boost 1.81's check of a sequence cut between two pieces can write past the
// end of its buffer (it appends the bytes kept from the last piece to a buffer filled as far as
// the new piece allows).
constexpr bj::parse_options kOptions{.max_depth = kMaxDepth + 1, .allow_invalid_utf8 = true};

// How a handler stops the parser: false, with an error code. The decoder holds the reason.
bool Go(bool go, bj::error_code& ec) {
  if (!go) {
    ec = bj::error::exception;
  }
  return go;
}

// The tool's rules, as Boost.JSON's handler: each event of the body, in order. `depth_` counts
// the containers open: the top-level value starts at 0, an element at 1, a record's field at 2,
// a list's element at 3. An event that fails returns false and leaves its text in `fault` (a
// reason for the syntax fault line) or `failure` (a whole line).
class Decoder {
 public:
  using Ec = bj::error_code;
  using Sv = bj::string_view;
  static constexpr std::size_t max_array_size = kNone;
  static constexpr std::size_t max_object_size = kNone;
  static constexpr std::size_t max_string_size = kNone;
  static constexpr std::size_t max_key_size = kNone;

  Decoder(const Table& table, Strictness strictness, Records& records)
      : table_(table), strictness_(strictness), records_(records) {
    for (const Field& field : table.fields) {
      longest_key_ = std::max(longest_key_, field.key.size());
    }
  }

  bool on_document_begin(Ec&) { return true; }
  bool on_document_end(Ec&) { return true; }
  bool on_array_begin(Ec& ec) { return Go(Start(ValueType::kArray), ec); }
  bool on_array_end(std::size_t, Ec&) { return End(); }
  bool on_object_begin(Ec& ec) { return Go(Start(ValueType::kObject), ec); }
  bool on_object_end(std::size_t, Ec&) { return End(); }
  bool on_string_part(Sv s, std::size_t, Ec& ec) { return Go(StringPart(s, false), ec); }
  bool on_string(Sv s, std::size_t, Ec& ec) { return Go(StringPart(s, true), ec); }
  bool on_key_part(Sv s, std::size_t, Ec& ec) { return Go(KeyPart(s, false), ec); }
  bool on_key(Sv s, std::size_t, Ec& ec) { return Go(KeyPart(s, true), ec); }
  bool on_number_part(Sv s, Ec& ec) { return Go(NumberPart(s), ec); }
  bool on_int64(std::int64_t i, Sv s, Ec& ec) { return Go(Number(s, i, true), ec); }
  bool on_uint64(std::uint64_t, Sv s, Ec& ec) { return Go(Number(s, std::nullopt, true), ec); }
  // Beyond a double's range, Boost reads a number as infinite, or as NaN if it is 0 (0e999).
  bool on_double(double d, Sv s, Ec& ec) { return Go(Number(s, std::nullopt, !std::isinf(d)), ec); }
  bool on_bool(bool, Ec& ec) { return Go(Start(ValueType::kBoolean), ec); }
  bool on_null(Ec& ec) { return Go(Start(ValueType::kNull), ec); }
  bool on_comment_part(Sv, Ec&) { return true; }
  bool on_comment(Sv, Ec&) { return true; }

  std::optional<std::string> fault;
  std::optional<std::string> failure;
  std::optional<std::string> mismatch;  // the first, when strict
  bool mismatch_whole = false;          // and an element has ended since
  bool collection = false;              // the top-level value is an array
  std::size_t records_made = 0;
  std::size_t records_whole = 0;  // made of the elements that have ended

 private:
  bool Start(ValueType type);
  std::size_t Decide(ValueType type);
  void Element(ValueType type);
  std::size_t FieldValue(ValueType type);
  void Mismatch(std::string text);
  bool End();
  bool Append(std::string_view part);
  bool StringPart(std::string_view part, bool last);
  bool NumberPart(std::string_view part);
  bool Number(std::string_view last, std::optional<std::int64_t> integer, bool in_range);
  bool KeyPart(std::string_view part, bool last);
  bool Match(std::string_view key);
  bool Valid(std::string_view part, bool last) {
    if (utf8_.Take(part) && (!last || utf8_.Whole())) {
      return true;
    }
    fault = "invalid UTF-8";
    return false;
  }
  // Whether the field's value goes to the record being made.
  bool Stores(std::size_t field) const {
    return filling_ && !mismatch && table_.fields[field].member != kDropped;
  }

  const Table& table_;
  Strictness strictness_;
  Records& records_;
  std::size_t longest_key_ = 0;

  std::size_t depth_ = 0;
  bool record_ = false;              // an element that is an object is open
  bool filling_ = false;             // and a record is made of it
  std::size_t hint_ = 0;             // FindField's
  std::size_t key_field_ = kNone;    // the field the last key named
  std::size_t list_field_ = kNone;   // the kTexts field whose array is open
  std::size_t value_field_ = kNone;  // the field the scalar under way is read for
  bool in_scalar_ = false;           // a string or number is under way
  std::string text_;                 // of the scalar under way, when it is read for a field
  std::string key_;                  // of the key under way, up to one byte longer than any field's
  Utf8Check utf8_;
};

// The start of any value: a container is one more open, a string or a number is under way.
inline bool Decoder::Start(ValueType type) {
  if (depth_ >= kMaxDepth) {
    fault = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  value_field_ = Decide(type);
  text_.clear();
  in_scalar_ = type == ValueType::kString || type == ValueType::kNumber;
  if (type == ValueType::kArray || type == ValueType::kObject) {
    ++depth_;
  }
  return true;
}

// What a value of `type` starting here says, by where it is; and the field its text is read
// for, if any: a kText field that has a member, or a kInteger field (to check it whole).
inline std::size_t Decoder::Decide(ValueType type) {
  if (depth_ == 0) {
    if (type == ValueType::kArray) {
      collection = true;
    } else if (type != ValueType::kNull) {
      Mismatch(TopMismatch(table_.collection_noun, type));
    }
  } else if (depth_ == 1 && collection) {
    Element(type);
  } else if (depth_ == 2 && record_) {
    return FieldValue(type);
  } else if (depth_ == 3 && list_field_ != kNone && type != ValueType::kString &&
             type != ValueType::kNull) {
    Mismatch(ElementMismatch(table_.fields[list_field_].key, FieldType::kTexts, type));
  }
  return kNone;
}

inline void Decoder::Element(ValueType type) {
  if (type != ValueType::kObject && type != ValueType::kNull) {
    Mismatch(RecordMismatch(table_.record_noun, type));
    mismatch_whole = mismatch.has_value();  // the element is dropped, or the reading fails
    return;
  }
  filling_ = !mismatch;
  if (filling_) {
    records_.Add();
    ++records_made;
  }
  record_ = type == ValueType::kObject;
  hint_ = 0;
  if (!record_) {
    records_whole = records_made;
    mismatch_whole = mismatch.has_value();
  }
}

inline std::size_t Decoder::FieldValue(ValueType type) {
  const std::size_t field = std::exchange(key_field_, kNone);
  if (field == kNone || type == ValueType::kNull) {
    return kNone;
  }
  const Field& rule = table_.fields[field];
  if (!Fits(rule.type, type)) {
    Mismatch(FieldMismatch(rule.key, rule.type, type));
    return kNone;
  }
  if (rule.type == FieldType::kTexts) {
    list_field_ = field;
  }
  return rule.type == FieldType::kInteger || (rule.type == FieldType::kText && Stores(field))
             ? field
             : kNone;
}

void Decoder::Mismatch(std::string text) {
  if (strictness_ == Strictness::kStrict && !mismatch) {
    mismatch = std::move(text);
  }
}

inline bool Decoder::End() {
  if (depth_ == 3) {
    list_field_ = kNone;
  } else if (depth_ == 2 && record_) {
    record_ = false;
    records_whole = records_made;
    mismatch_whole = mismatch.has_value();
  }
  --depth_;
  return true;
}

// Adds to the text of the scalar under way, if it is read for a field, as far as it may grow.
inline bool Decoder::Append(std::string_view part) {
  if (value_field_ == kNone) {
    return true;
  }
  const Field& field = table_.fields[value_field_];
  if (field.type == FieldType::kInteger) {
    // Enough for the failure text to say whether it quotes the number whole.
    text_.append(part.substr(0, kQuotedDigits + 1 - std::min(text_.size(), kQuotedDigits + 1)));
    return true;
  }
  text_.append(part);
  if (text_.size() > kMaxFieldBytes) {
    failure = "field " + std::string(field.key) + " holds more than " +
              std::to_string(kMaxFieldBytes) + " bytes";
    return false;
  }
  return true;
}

inline bool Decoder::StringPart(std::string_view part, bool last) {
  if (!Valid(part, last) || (!in_scalar_ && !Start(ValueType::kString)) || !Append(part)) {
    return false;
  }
  if (last) {
    in_scalar_ = false;
    if (value_field_ != kNone) {
      records_.Store(table_.fields[value_field_].member, std::string(text_));
    }
  }
  return true;
}

inline bool Decoder::NumberPart(std::string_view part) {
  return (in_scalar_ || Start(ValueType::kNumber)) && Append(part);
}

// The end of a number: a kInteger field's value is checked whole here.
inline bool Decoder::Number(std::string_view last, std::optional<std::int64_t> integer,
                            bool in_range) {
  if (!NumberPart(last)) {
    return false;
  }
  in_scalar_ = false;
  if (!in_range) {
    fault = "number out of range";
    return false;
  }
  if (value_field_ == kNone) {
    return true;
  }
  const Field& field = table_.fields[value_field_];
  if (!integer) {
    Mismatch(NumberMismatch(field.key, field.type, text_));
  } else if (Stores(value_field_)) {
    records_.Store(field.member, *integer);
  }
  return true;
}

inline bool Decoder::KeyPart(std::string_view part, bool last) {
  if (depth_ != 2 || !record_) {
    return Valid(part, last);
  }
  if (last && !in_scalar_) {
    // A key whole in one part, most keys: one that names a field is ASCII, so valid.
    return Match(part) || Valid(part, last);
  }
  if (!Valid(part, last)) {
    return false;
  }
  if (!in_scalar_) {
    in_scalar_ = true;
    key_.clear();
  }
  key_.append(part.substr(0, longest_key_ + 1 - std::min(key_.size(), longest_key_ + 1)));
  if (last) {
    in_scalar_ = false;
    Match(key_);
  }
  return true;
}

// The field that `key` names, if any, for the value that follows.
inline bool Decoder::Match(std::string_view key) {
  const Field* field = key.size() > longest_key_ ? nullptr : FindField(table_.fields, key, hint_);
  key_field_ = field == nullptr ? kNone : static_cast<std::size_t>(field - table_.fields.data());
  return field != nullptr;
}

}  // namespace

// The parser, its handler the decoder, where it is in the body, and the outcome once known.
struct Reader::Reading {
  Reading(const Table& table, Strictness strictness, Records& records)
      : parser(kOptions, table, strictness, records) {}

  // Gives `bytes` to the parser, unless the reading is over, past a byte-order mark at the very
  // start however the pieces cut it; `more`: more may follow. Memory run out is a failure.
  void Write(std::string_view bytes, bool more) noexcept {
    try {
      if (!started && !over) {
        while (!bytes.empty() && mark < kByteOrderMark.size() &&
               bytes.front() == kByteOrderMark[mark]) {
          ++mark;
          bytes.remove_prefix(1);
        }
        if (mark < kByteOrderMark.size() && bytes.empty() && more) {
          return;  // what came may still be one
        }
        started = true;
        if (mark == kByteOrderMark.size()) {
          offset = mark;
        } else if (mark > 0) {
          Parse(kByteOrderMark.substr(0, mark), true);  // no mark: those bytes are the body's
        }
      }
      if (!over && (!bytes.empty() || !more)) {
        Parse(bytes, more);
      }
    } catch (const std::bad_alloc&) {
      over = true;
      failure = "out of memory";
    }
  }

  void Parse(std::string_view bytes, bool more) {
    seen = seen || bytes.find_first_not_of(" \t\r\n") != std::string_view::npos;
    bj::error_code ec;
    const std::size_t used = parser.write_some(more, bytes.data(), bytes.size(), ec);
    const Decoder& decoder = parser.handler();
    over = ec || parser.done();
    // With more to come the parser took every byte as the start of a value: a fault found only
    // at the end, say in a number cut short, is the end.
    cut = ec && !more && !decoder.fault && !decoder.failure;
    if (ec && !cut) {
      failure = decoder.failure ? *decoder.failure
                                : "malformed JSON at byte " + std::to_string(offset + used) + ": " +
                                      decoder.fault.value_or(ec.message());
    }
    offset += used;
  }

  // The outcome, after the last bytes. Nothing here allocates: the texts are moved, or short.
  std::expected<std::size_t, std::string> Finish(bool cut_short_too) noexcept {
    Write({}, false);
    Decoder& d = parser.handler();
    if (failure) {
      return std::unexpected(std::move(*failure));
    }
    if (cut && (!cut_short_too || !d.collection)) {
      return std::unexpected(seen ? "unexpected EOF" : "EOF");
    }
    if (d.mismatch && (!cut || d.mismatch_whole)) {
      return std::unexpected(std::move(*d.mismatch));
    }
    return cut ? d.records_whole : d.records_made;  // not the one cut short
  }

  bj::basic_parser<Decoder> parser;
  std::size_t offset = 0;  // in the body, of the parser's next byte
  std::size_t mark = 0;    // bytes of a byte-order mark taken so far
  bool started = false;    // past where a mark may be
  bool seen = false;       // a byte other than white space has come
  bool over = false;       // the value has ended, or the reading failed
  bool cut = false;        // the body ended inside the value
  std::optional<std::string> failure;
};

Reader::Reader(const Table& table, Strictness strictness, Records& records)
    : reading_(std::make_unique<Reading>(table, strictness, records)) {}
Reader::~Reader() = default;

bool Reader::Feed(std::string_view bytes) noexcept {
  reading_->Write(bytes, true);
  return !reading_->over;
}

std::expected<std::size_t, std::string> Reader::Finish(bool cut_short_too) noexcept {
  return reading_->Finish(cut_short_too);
}

}  // namespace utm_prune::utm::json
