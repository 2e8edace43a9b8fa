#include "utm/json_reader.h"

// Boost.JSON's push parser, header-only, so that every target builds it from the same headers.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace utm_prune::utm::json::detail {
namespace {

namespace bj = boost::json;

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Of a number that is no integer, the failure text quotes this much.
constexpr std::size_t kQuotedDigits = 40;

// `text` as a JSON string's contents, escaped as Boost's serializer escapes it.
void AppendEscaped(std::string& json, std::string_view text) {
  const std::string quoted = bj::serialize(bj::string_view(text.data(), text.size()));
  json.append(quoted, 1, quoted.size() - 2);
}

bool IsAscii(std::string_view text) {
  unsigned char bits = 0;
  for (const char c : text) {
    bits |= static_cast<unsigned char>(c);  // a loop the compiler does 16 or 32 bytes at a time
  }
  return bits < 0x80;
}

// Checks UTF-8 as a string's bytes arrive, in parts cut anywhere.
class Utf8Check {
 public:
  // False at the first byte that no UTF-8 text can have there.
  bool Take(std::string_view part) {
    if (needed_ == 0 && IsAscii(part)) {
      return true;  // most parts, at the cost of a few loads
    }
    for (const char c : part) {
      if (!Byte(static_cast<unsigned char>(c))) {
        return false;
      }
    }
    return true;
  }
  // At the string's end: whether its last sequence is whole.
  bool Whole() const { return needed_ == 0; }

 private:
  bool Byte(unsigned char c) {
    if (needed_ > 0) {
      if (c < low_ || c > high_) {
        return false;
      }
      --needed_;
      low_ = 0x80;
      high_ = 0xBF;
      return true;
    }
    if (c < 0x80) {
      return true;
    }
    if (c < 0xC2 || c > 0xF4) {
      return false;
    }
    needed_ = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    // No overlong form, surrogate or code point past U+10FFFF.
    low_ = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    high_ = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    return true;
  }

  int needed_ = 0;  // continuation bytes to come
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
};

// What a scalar fills, decided where it starts.
enum class Target { kNothing, kText, kFlag, kInteger, kListText, kJson };

// The tool's rules, applied to the parser's events in the order of the body. `depth_` counts
// the containers open: the top-level value starts at 0, an element at 1, a record's field at
// 2, a list's element at 3. A failure returns false and leaves its text in `fault` (a reason
// for the syntax fault line) or `failure` (a whole line).
class Decoder {
 public:
  Decoder(Rules rules, RecordSink& sink);
  Decoder(const Decoder&) = delete;  // `fields_` points into its own `rules_`
  Decoder& operator=(const Decoder&) = delete;

  bool Begin(ValueType type);  // of an array or an object
  bool End(char closer);
  bool StringPart(std::string_view part, bool last);
  bool KeyPart(std::string_view part, bool last);
  bool NumberPart(std::string_view part);
  bool Number(std::string_view last, std::optional<std::int64_t> integer, bool finite);
  bool Flag(bool value) {
    return Start(ValueType::kBoolean) && Close(value, value ? "true" : "false");
  }
  bool Null() { return Start(ValueType::kNull) && Close(false, "null"); }
  void KeepRecords(std::size_t count) { sink_.Resize(count); }

  std::optional<std::string> fault;
  std::optional<std::string> failure;
  std::optional<std::string> mismatch;   // the first, when strict
  std::size_t mismatch_element = kNone;  // the element it is in
  bool collection = false;               // the top-level value is an array
  std::size_t elements_whole = 0;
  std::size_t records_whole = 0;

 private:
  bool Start(ValueType type);
  Target Decide(ValueType type);
  Target Element(ValueType type);
  Target Field(ValueType type);
  Target ListElement(ValueType type);
  void Mismatch(std::string text);
  bool Match(std::string_view key);
  bool Append(std::string_view part, bool escaped);
  bool Close(bool flag, std::string_view literal);
  bool Valid(std::string_view part, bool last) {
    if (utf8_.Take(part) && (!last || utf8_.Whole())) {
      return true;
    }
    fault = "invalid UTF-8";
    return false;
  }
  bool Kept(std::size_t field) const { return filling_ && !mismatch && fields_[field].kept; }

  Rules rules_;
  std::span<const FieldRule> fields_{rules_.fields};
  std::size_t longest_key_ = 0;
  RecordSink& sink_;

  std::size_t depth_ = 0;
  std::size_t records_made_ = 0;     // records added to the sink
  bool record_ = false;              // an element that is an object is open
  bool filling_ = false;             // and a record is made of it
  std::size_t hint_ = 0;             // FindField's
  std::size_t key_field_ = kNone;    // the field the last key named
  std::size_t list_field_ = kNone;   // the list field whose array is open
  std::size_t value_field_ = kNone;  // the field the scalar under way fills
  std::size_t json_depth_ = 0;       // of the kJsonTexts element being written, if a container
  bool in_scalar_ = false;           // a string or number is under way
  bool significant_ = false;         // a digit other than 0 before the number's exponent
  bool exponent_ = false;            // the number's exponent has begun
  Target target_ = Target::kNothing;
  std::string text_;  // of the value under way, when it is kept
  std::string key_;   // of the key under way, up to one byte longer than any field's
  Utf8Check utf8_;
};

Decoder::Decoder(Rules rules, RecordSink& sink) : rules_(std::move(rules)), sink_(sink) {
  for (const FieldRule& field : fields_) {
    longest_key_ = std::max(longest_key_, field.key.size());
  }
}

inline bool Decoder::Start(ValueType type) {
  if (depth_ >= kMaxDepth) {
    fault = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  if (json_depth_ != 0) {
    if (const char last = text_.back(); last != '[' && last != '{' && last != ':') {
      text_ += ',';
    }
  } else {
    target_ = Decide(type);
    text_.clear();
  }
  if (target_ == Target::kJson && type == ValueType::kString) {
    text_ += '"';
  }
  return true;
}

inline Target Decoder::Decide(ValueType type) {
  switch (depth_) {
    case 0:
      if (type == ValueType::kArray) {
        collection = true;
      } else if (type != ValueType::kNull) {
        Mismatch(TopMismatch(rules_.collection_noun, type));
      }
      return Target::kNothing;
    case 1:
      return collection ? Element(type) : Target::kNothing;
    case 2:
      return record_ ? Field(type) : Target::kNothing;
    case 3:
      return list_field_ != kNone ? ListElement(type) : Target::kNothing;
    default:
      return Target::kNothing;
  }
}

inline Target Decoder::Element(ValueType type) {
  if (type != ValueType::kObject && type != ValueType::kNull) {
    Mismatch(RecordMismatch(rules_.record_noun, type));
    ++elements_whole;  // dropped, or the reading fails
    return Target::kNothing;
  }
  filling_ = !mismatch;
  if (filling_) {
    sink_.Resize(++records_made_);
  }
  record_ = type == ValueType::kObject;
  key_field_ = kNone;
  hint_ = 0;
  if (!record_) {
    ++elements_whole;
    records_whole = records_made_;
  }
  return Target::kNothing;
}

inline Target Decoder::Field(ValueType type) {
  const std::size_t field = std::exchange(key_field_, kNone);
  if (field == kNone) {
    return Target::kNothing;
  }
  const FieldRule& rule = fields_[field];
  if (type == ValueType::kNull) {
    if (IsList(rule.type) && Kept(field)) {
      sink_.ClearList(field);
    }
    return Target::kNothing;
  }
  if (!Fits(rule.type, type)) {
    Mismatch(FieldMismatch(rule.key, rule.type, type));
    return Target::kNothing;
  }
  value_field_ = field;
  switch (rule.type) {
    case FieldType::kText:
      return Kept(field) ? Target::kText : Target::kNothing;
    case FieldType::kFlag:
      return Kept(field) ? Target::kFlag : Target::kNothing;
    case FieldType::kInteger:
      return Target::kInteger;  // checked whole at its end
    case FieldType::kTexts:
    case FieldType::kJsonTexts:
      if (Kept(field)) {
        sink_.ClearList(field);
      }
      list_field_ = field;
      return Target::kNothing;
  }
  return Target::kNothing;
}

inline Target Decoder::ListElement(ValueType type) {
  const FieldRule& rule = fields_[list_field_];
  value_field_ = list_field_;
  if (rule.type == FieldType::kJsonTexts) {
    return Kept(list_field_) ? Target::kJson : Target::kNothing;
  }
  if (type == ValueType::kNull) {
    if (Kept(list_field_)) {
      sink_.Append(list_field_, "");
    }
    return Target::kNothing;
  }
  if (type != ValueType::kString) {
    Mismatch(ElementMismatch(rule.key, rule.type, type));
    return Target::kNothing;
  }
  return Kept(list_field_) ? Target::kListText : Target::kNothing;
}

void Decoder::Mismatch(std::string text) {
  if (rules_.strictness == Strictness::kStrict && !mismatch) {
    mismatch = std::move(text);
    mismatch_element = elements_whole;
  }
}

inline bool Decoder::Begin(ValueType type) {
  if (!Start(type)) {
    return false;
  }
  ++depth_;
  if (target_ == Target::kJson) {
    text_ += type == ValueType::kArray ? '[' : '{';
    if (json_depth_ == 0) {
      json_depth_ = depth_;
    }
  }
  return true;
}

inline bool Decoder::End(char closer) {
  if (json_depth_ != 0) {
    text_ += closer;
    if (depth_ == json_depth_) {
      json_depth_ = 0;
      target_ = Target::kNothing;
      sink_.Append(list_field_, text_);
    }
  } else if (depth_ == 3 && list_field_ != kNone) {
    list_field_ = kNone;
  } else if (depth_ == 2 && record_) {
    record_ = false;
    ++elements_whole;
    records_whole = records_made_;
  }
  --depth_;
  return true;
}

// Adds to the kept text of the value under way, if it is kept, and as far as it may grow.
inline bool Decoder::Append(std::string_view part, bool escaped) {
  switch (target_) {
    case Target::kNothing:
      return true;
    case Target::kInteger:
      text_.append(part.substr(0, kQuotedDigits + 1 - std::min(text_.size(), kQuotedDigits + 1)));
      return true;
    case Target::kJson:
      if (escaped) {
        AppendEscaped(text_, part);
      } else {
        text_.append(part);
      }
      break;
    default:
      text_.append(part);
  }
  if (text_.size() > kMaxKeptBytes) {
    failure = "field " + std::string(fields_[value_field_].key) + " holds more than " +
              std::to_string(kMaxKeptBytes) + " bytes";
    return false;
  }
  return true;
}

inline bool Decoder::StringPart(std::string_view part, bool last) {
  if (!Valid(part, last)) {
    return false;
  }
  if (!in_scalar_) {
    in_scalar_ = true;
    if (!Start(ValueType::kString)) {
      return false;
    }
  }
  return Append(part, /*escaped=*/true) && (!last || Close(false, "\""));
}

inline bool Decoder::NumberPart(std::string_view part) {
  if (!in_scalar_) {
    in_scalar_ = true;
    significant_ = false;
    exponent_ = false;
    if (!Start(ValueType::kNumber)) {
      return false;
    }
  }
  for (const char c : part) {
    exponent_ = exponent_ || c == 'e' || c == 'E';
    significant_ = significant_ || (!exponent_ && c >= '1' && c <= '9');
  }
  return Append(part, /*escaped=*/false);
}

inline bool Decoder::Number(std::string_view last, std::optional<std::int64_t> integer,
                            bool finite) {
  if (!NumberPart(last)) {
    return false;
  }
  if (!finite && significant_) {  // 0e999 is 0
    fault = "number out of range";
    return false;
  }
  if (target_ == Target::kInteger) {
    if (!integer) {
      const std::string literal =
          text_.size() > kQuotedDigits ? text_.substr(0, kQuotedDigits) + "..." : text_;
      const FieldRule& rule = fields_[value_field_];
      Mismatch(NumberMismatch(rule.key, rule.type, literal));
    } else if (Kept(value_field_)) {
      sink_.Set(value_field_, *integer);
    }
  }
  return Close(false, {});
}

// The end of a scalar: what it fills takes it.
inline bool Decoder::Close(bool flag, std::string_view literal) {
  in_scalar_ = false;
  switch (target_) {
    case Target::kText:
      sink_.Set(value_field_, std::string_view(text_));
      break;
    case Target::kFlag:
      sink_.Set(value_field_, flag);
      break;
    case Target::kListText:
      sink_.Append(list_field_, text_);
      break;
    case Target::kJson:
      text_ += literal;
      if (json_depth_ == 0) {
        sink_.Append(list_field_, text_);
      }
      break;
    default:
      break;
  }
  if (json_depth_ == 0) {
    target_ = Target::kNothing;
  }
  return true;
}

// The field that `key` names, if any, for the value that follows.
inline bool Decoder::Match(std::string_view key) {
  const FieldRule* rule = key.size() > longest_key_ ? nullptr : FindField(fields_, key, hint_);
  key_field_ = rule == nullptr ? kNone : static_cast<std::size_t>(rule - fields_.data());
  return rule != nullptr;
}

inline bool Decoder::KeyPart(std::string_view part, bool last) {
  if (json_depth_ == 0 && depth_ == 2 && record_ && last && !in_scalar_) {
    // A key whole in one part, most keys: one that names a field is ASCII, so valid.
    return Match(part) || Valid(part, last);
  }
  if (!Valid(part, last)) {
    return false;
  }
  if (json_depth_ != 0) {
    if (!in_scalar_) {
      in_scalar_ = true;
      if (const char before = text_.back(); before != '{') {
        text_ += ',';
      }
      text_ += '"';
    }
    if (!Append(part, /*escaped=*/true)) {
      return false;
    }
    if (last) {
      in_scalar_ = false;
      text_ += "\":";
    }
    return true;
  }
  if (depth_ != 2 || !record_) {
    return true;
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

// Boost.JSON's handler: each event to the decoder. Its errors are only a signal to stop; the
// decoder holds the reason.
class Handler {
 public:
  using Ec = bj::error_code;
  using Sv = bj::string_view;
  static constexpr std::size_t max_array_size = kNone;
  static constexpr std::size_t max_object_size = kNone;
  static constexpr std::size_t max_string_size = kNone;
  static constexpr std::size_t max_key_size = kNone;

  explicit Handler(Decoder& decoder) : d_(decoder) {}

  bool on_document_begin(Ec&) { return true; }
  bool on_document_end(Ec&) { return true; }
  bool on_array_begin(Ec& ec) { return Go(d_.Begin(ValueType::kArray), ec); }
  bool on_array_end(std::size_t, Ec& ec) { return Go(d_.End(']'), ec); }
  bool on_object_begin(Ec& ec) { return Go(d_.Begin(ValueType::kObject), ec); }
  bool on_object_end(std::size_t, Ec& ec) { return Go(d_.End('}'), ec); }
  bool on_string_part(Sv s, std::size_t, Ec& ec) { return Go(d_.StringPart(s, false), ec); }
  bool on_string(Sv s, std::size_t, Ec& ec) { return Go(d_.StringPart(s, true), ec); }
  bool on_key_part(Sv s, std::size_t, Ec& ec) { return Go(d_.KeyPart(s, false), ec); }
  bool on_key(Sv s, std::size_t, Ec& ec) { return Go(d_.KeyPart(s, true), ec); }
  bool on_number_part(Sv s, Ec& ec) { return Go(d_.NumberPart(s), ec); }
  bool on_int64(std::int64_t i, Sv s, Ec& ec) { return Go(d_.Number(s, i, true), ec); }
  bool on_uint64(std::uint64_t, Sv s, Ec& ec) { return Go(d_.Number(s, std::nullopt, true), ec); }
  bool on_double(double d, Sv s, Ec& ec) {
    return Go(d_.Number(s, std::nullopt, std::isfinite(d)), ec);
  }
  bool on_bool(bool b, Ec& ec) { return Go(d_.Flag(b), ec); }
  bool on_null(Ec& ec) { return Go(d_.Null(), ec); }
  bool on_comment_part(Sv, Ec&) { return true; }
  bool on_comment(Sv, Ec&) { return true; }

 private:
  static bool Go(bool go, Ec& ec) {
    if (!go) {
      ec = bj::error::exception;
    }
    return go;
  }
  Decoder& d_;
};

bj::parse_options Options() {
  bj::parse_options options;
  options.max_depth = kMaxDepth + 1;  // the decoder's own limit, which counts scalars, comes first
  // The decoder checks UTF-8 itself: Boost 1.81's check of a sequence cut between two pieces
  // can write past the end of its buffer (it appends the bytes kept from the last piece to a
  // buffer filled as far as the new piece allows).
  options.allow_invalid_utf8 = true;
  return options;
}

}  // namespace

// The parser, where it is in the body, and the outcome once known.
struct Reading {
  Reading(Rules rules, RecordSink& sink)
      : decoder(std::move(rules), sink), parser(Options(), decoder) {}

  // Write, unless the reading is over; memory run out is its failure.
  void Take(std::string_view bytes, bool more) noexcept {
    try {
      if (!over) {
        Write(bytes, more);
      }
    } catch (const std::bad_alloc&) {
      over = true;
      failure = "out of memory";
    }
  }

  // Gives `bytes` to the parser, past a byte-order mark at the very start however the pieces
  // cut it; `more`: more may follow.
  void Write(std::string_view bytes, bool more) {
    if (!started) {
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
  }

  void Parse(std::string_view bytes, bool more) {
    seen = seen || bytes.find_first_not_of(" \t\r\n") != std::string_view::npos;
    bj::error_code ec;
    const std::size_t used = parser.write_some(more, bytes.data(), bytes.size(), ec);
    if (ec && !more && !decoder.fault && !decoder.failure) {
      // With more to come the parser took every byte as the start of a value: a fault found
      // only at the end, say in a number cut short, is the end.
      over = true;
      cut = true;
    } else if (ec) {
      over = true;
      failure = decoder.failure ? *decoder.failure
                                : "malformed JSON at byte " + std::to_string(offset + used) + ": " +
                                      decoder.fault.value_or(ec.message());
    } else if (parser.done()) {
      over = true;
    }
    offset += used;
  }

  Decoder decoder;
  bj::basic_parser<Handler> parser;
  std::size_t offset = 0;  // in the body, of the parser's next byte
  std::size_t mark = 0;    // bytes of a byte-order mark taken so far
  bool started = false;    // past where a mark may be
  bool seen = false;       // a byte other than white space has come
  bool over = false;       // the value has ended, or the reading failed
  bool cut = false;        // the body ended inside the value
  std::optional<std::string> failure;
};

StreamReader::StreamReader(Rules rules, RecordSink& sink)
    : reading_(std::make_unique<Reading>(std::move(rules), sink)) {}
StreamReader::~StreamReader() = default;

bool StreamReader::Feed(std::string_view bytes) noexcept {
  reading_->Take(bytes, true);
  return !reading_->over;
}

std::expected<void, std::string> StreamReader::Finish(bool keep_completed) noexcept {
  Reading& r = *reading_;
  r.Take({}, false);
  Decoder& d = r.decoder;
  std::optional<std::string> failure = std::move(r.failure);
  if (!failure && r.cut) {
    if (!keep_completed || !d.collection) {
      failure = r.seen ? "unexpected EOF" : "EOF";
    } else if (d.mismatch && d.mismatch_element < d.elements_whole) {
      failure = d.mismatch;
    } else {
      d.KeepRecords(d.records_whole);  // not the one cut short
    }
  } else if (!failure && d.mismatch) {
    failure = d.mismatch;
  }
  if (failure) {
    d.KeepRecords(0);
    return std::unexpected(std::move(*failure));
  }
  return {};
}

}  // namespace utm_prune::utm::json::detail
