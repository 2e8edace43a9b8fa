#include "utm/json_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How a body is read. A collection can be tens of megabytes, and the records made from it
// are a small part of that, so the body is read as it arrives and never held whole:
//
// - The top-level array is cut at a top-level comma every batch (64 kB) or so. Everything
//   between two cuts, wrapped in brackets, is one small JSON document. The cut is guessed (the
//   last comma after a '}') and proved by reading the batch; only when that fails does a byte
//   scanner follow the batch's strings, escapes and nesting to find a top-level comma.
// - simdjson (On-Demand) reads each document and walks every value in it: the fields of a record
//   are type-checked and those with a member are kept; everything else, unknown keys
//   included, is still parsed to the last token, so that a syntax fault anywhere is found.
// - Two rare cases go to nlohmann's reader, the reference for what the first value of a body
//   is: a top-level value that is not an array (it is a failure or null), and the unread rest
//   of a body that ended inside the array (a syntax fault in it, else "unexpected EOF").
namespace utm_prune::utm::json::detail {
namespace {

namespace od = simdjson::ondemand;

// Deeper nesting than any record needs; the limit keeps the walk's recursion bounded.
constexpr int kMaxDepth = 1024;

// The depths of the values the reader meets: an element of the top-level array, a field's
// value, an element of a field's array.
constexpr int kElementDepth = 2;
constexpr int kFieldDepth = 3;
constexpr int kListItemDepth = 4;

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

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsBlank(std::string_view text) {
  for (const char c : text) {
    if (!IsJsonSpace(c)) {
      return false;
    }
  }
  return true;
}

std::string_view TrimTrailingSpace(std::string_view text) {
  while (!text.empty() && IsJsonSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// JSON's number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
// `integer` tells whether it has neither a fraction nor an exponent.
bool IsJsonNumber(std::string_view text, bool& integer) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < n && IsDigit(text[i])) {
      ++i;
    }
    return i > from;
  };
  if (i < n && text[i] == '-') {
    ++i;
  }
  if (i < n && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  integer = true;
  if (i < n && text[i] == '.') {
    ++i;
    if (!digits()) {
      return false;
    }
    integer = false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    if (!digits()) {
      return false;
    }
    integer = false;
  }
  return i == n;
}

// A number the reference reader takes as a finite double. Short literals without an exponent
// always are; only the others are worth converting.
bool IsFinite(std::string_view literal) {
  constexpr std::size_t kShort = 300;
  if (literal.size() < kShort && literal.find_first_of("eE") == std::string_view::npos) {
    return true;
  }
  const std::string copy(literal);
  return std::isfinite(std::strtod(copy.c_str(), nullptr));
}

// The classification of a top-level value, or the fault in a body's unread rest, by nlohmann's
// reader.
class ReferenceReading {
 public:
  using Json = nlohmann::json;

  std::optional<ValueType> first_type;  // the JSON type of the first value
  std::optional<std::string> fault;     // the reader's description
  bool cut = false;                     // the body ended inside the value

  bool null() { return First(ValueType::kNull); }
  bool boolean(bool /*value*/) { return First(ValueType::kBoolean); }
  bool number_integer(Json::number_integer_t /*value*/) { return First(ValueType::kNumber); }
  bool number_unsigned(Json::number_unsigned_t /*value*/) { return First(ValueType::kNumber); }
  bool number_float(Json::number_float_t /*value*/, const Json::string_t& /*literal*/) {
    return First(ValueType::kNumber);
  }
  bool string(Json::string_t& /*value*/) { return First(ValueType::kString); }
  bool binary(Json::binary_t& /*value*/) { return true; }
  bool start_object(std::size_t /*elements*/) { return First(ValueType::kObject); }
  bool key(Json::string_t& /*key*/) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t /*elements*/) { return First(ValueType::kArray); }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const Json::exception& error) {
    // The reader counts the end of input as one more character read.
    if (position > size_) {
      cut = true;
    } else {
      fault = Reason(error.what());
      offset = position == 0 ? 0 : position - 1;
    }
    return false;
  }

  static ReferenceReading Of(std::string_view text) {
    ReferenceReading reading;
    reading.size_ = text.size();
    try {
      Json::sax_parse(text.data(), text.data() + text.size(), &reading, Json::input_format_t::json,
                      /*strict=*/false);
    } catch (const std::exception& error) {
      reading.fault = error.what();
    }
    return reading;
  }

  std::size_t offset = 0;  // of the fault, in the text read

 private:
  bool First(ValueType type) {
    if (!first_type) {
      first_type = type;
    }
    return true;
  }

  // The description without its exception tag, its position (given apart) or the token it last
  // read, which can be a whole string of the body.
  static std::string Reason(std::string_view what) {
    if (const std::size_t tag = what.find("] ");
        what.starts_with("[json.exception.") && tag != std::string_view::npos) {
      what.remove_prefix(tag + 2);
    }
    if (const std::size_t column = what.find(", column "); column != std::string_view::npos) {
      if (const std::size_t colon = what.find(": ", column); colon != std::string_view::npos) {
        what.remove_prefix(colon + 2);
      }
    }
    if (const std::size_t token = what.find("; last read: "); token != std::string_view::npos) {
      what = what.substr(0, token);
    }
    return std::string(what);
  }

  std::size_t size_ = 0;
};

std::string SyntaxFault(std::size_t offset, std::string_view reason) {
  return "malformed JSON at byte " + std::to_string(offset) + ": " + std::string(reason);
}

// Reads the documents cut from the collection and keeps what they hold; remembers the first
// type mismatch and stops at the first syntax fault.
class DocumentReader {
 public:
  DocumentReader(std::vector<FieldRule> fields, std::string_view record_noun, bool strict,
                 RecordSink& sink)
      : fields_(std::move(fields)), record_noun_(record_noun), strict_(strict), sink_(sink) {}

  const std::optional<std::string>& mismatch() const { return mismatch_; }
  const std::optional<std::string>& fault() const { return fault_; }

  // Reads `data[0, length)`, an array of elements ('[' first, ']' last) whose byte `data[i]`
  // stands at `offset + i` in the body; `allocated` bytes are readable. False on a syntax fault,
  // or when the array ends before `length`. A tentative read leaves no trace when it fails.
  bool Read(const char* data, std::size_t length, std::size_t allocated, std::size_t offset,
            bool tentative) {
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
    // (which knows neither for a fault found in its first stage). The nesting limit is this
    // reader's own.
    const ReferenceReading reading = ReferenceReading::Of(std::string_view(data, length));
    if (reading.fault) {
      fault_ = SyntaxFault(offset + reading.offset, *reading.fault);
    }
    return false;
  }

  // A syntax fault found by the reference reader.
  void SetFault(std::string text) {
    if (!fault_) {
      fault_ = std::move(text);
    }
  }

  // The first type mismatch of a strict reading; records are no longer made after it. A
  // lenient reading leaves the value out.
  void Mismatch(std::string text) {
    if (strict_ && !mismatch_) {
      mismatch_ = std::move(text);
    }
  }

 private:
  bool ReadDocument(const char* data, std::size_t length, std::size_t allocated) {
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
  bool Failed(simdjson::error_code error) {
    if (error == simdjson::SUCCESS) {
      return false;
    }
    Fault(simdjson::error_message(error));
    return true;
  }

  // A syntax fault, placed at the start of the document until LocateFault knows better; false,
  // for the reading functions to return.
  bool Fault(std::string reason) {
    reason_ = std::move(reason);
    fault_ = SyntaxFault(offset_, reason_);
    return false;
  }
  bool Failed(simdjson::error_code error, od::document& document) {
    if (!Failed(error)) {
      return false;
    }
    LocateFault(document);
    return true;
  }
  void LocateFault(od::document& document) {
    const char* at = nullptr;
    if (document.current_location().get(at) == simdjson::SUCCESS && at >= document_start_) {
      fault_ = SyntaxFault(offset_ + static_cast<std::size_t>(at - document_start_), reason_);
    }
  }

  // Whether values go into records: not after a strict reading's first mismatch.
  bool Keeping() const { return !mismatch_; }

  // False on a syntax fault.
  bool ReadElement(od::value& value) {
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

  bool ReadRecord(od::value& value) {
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
  bool Lookup(od::field& field, std::size_t& hint, std::size_t& index, bool& known) {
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

  // Whether a member of the current record takes the value of field `index`.
  bool Kept(std::size_t index) const { return filling_ && Keeping() && fields_[index].kept; }

  bool ReadField(std::size_t index, od::value& value) {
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
    switch (field.type) {
      case FieldType::kText:
        if (type != od::json_type::string) {
          break;
        }
        if (!Kept(index)) {
          return ReadString(value);
        }
        {
          std::string_view text;
          if (Failed(value.get_string().get(text))) {
            return false;
          }
          sink_.SetText(index, text);
        }
        return true;
      case FieldType::kFlag:
        if (type != od::json_type::boolean) {
          break;
        }
        {
          bool flag = false;
          if (value.get_bool().get(flag) != simdjson::SUCCESS) {
            return InvalidLiteral(value);
          }
          if (Kept(index)) {
            sink_.SetFlag(index, flag);
          }
        }
        return true;
      case FieldType::kInteger:
        if (type != od::json_type::number) {
          break;
        }
        return ReadInteger(index, value);
      case FieldType::kTexts:
      case FieldType::kJsonTexts:
        if (type != od::json_type::array) {
          break;
        }
        return ReadList(index, value);
    }
    if (!Validate(value, kFieldDepth)) {
      return false;
    }
    Mismatch(FieldMismatch(field.key, field.type, TypeOf(type)));
    return true;
  }

  bool ReadInteger(std::size_t index, od::value& value) {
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
  bool ReadList(std::size_t index, od::value& value) {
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
  bool ReadText(std::size_t index, od::value& element) {
    od::json_type type{};
    if (Failed(element.type().get(type))) {
      return false;
    }
    if (type == od::json_type::string) {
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
  bool ReadJsonText(std::size_t index, od::value& element) {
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
  bool Validate(od::value& value, int depth) {
    if (depth > kMaxDepth) {
      return Fault("nested deeper than " + std::to_string(kMaxDepth) + " levels");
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
  bool ReadKey(od::field& field) {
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
  bool ReadString(od::value& value) {
    if (value.raw_json_token().find('\\') != std::string_view::npos) {
      std::string_view text;
      return !Failed(value.get_string().get(text));
    }
    od::raw_json_string raw;
    return !Failed(value.get_raw_json_string().get(raw));
  }

  // Numbers are checked here rather than by simdjson, which refuses integers beyond 64 bits
  // that JSON and the reference reader accept.
  bool ReadNumber(od::value& value) {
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
  bool ReadBoolean(od::value& value) {
    bool flag = false;
    if (value.get_bool().get(flag) == simdjson::SUCCESS) {
      return true;
    }
    return InvalidLiteral(value);
  }

  bool ReadNull(od::value& value) {
    bool null = false;
    if (value.is_null().get(null) == simdjson::SUCCESS && null) {
      return true;
    }
    return InvalidLiteral(value);
  }

  bool InvalidLiteral(od::value& value) {
    return Fault("invalid literal " + Quoted(TrimTrailingSpace(value.raw_json_token())));
  }

  static std::string Quoted(std::string_view literal) {
    constexpr std::size_t kLimit = 40;
    if (literal.size() > kLimit) {
      return "'" + std::string(literal.substr(0, kLimit)) + "...'";
    }
    return "'" + std::string(literal) + "'";
  }

  std::vector<FieldRule> fields_;
  std::string_view record_noun_;
  bool strict_;
  RecordSink& sink_;
  od::parser parser_;
  od::document* document_ = nullptr;  // the one being read
  const char* document_start_ = nullptr;
  std::size_t offset_ = 0;
  std::string reason_;    // of the syntax fault
  bool filling_ = false;  // the current element is a record made to be filled
  std::optional<std::string> mismatch_;
  std::optional<std::string> fault_;
};

}  // namespace

struct StreamReader::State {
  enum class Phase {
    kStart,  // white space so far, and perhaps a byte-order mark
    kArray,  // in the top-level array
    kOther,  // a top-level value that is not an array: kept whole for the reference reader
    kDone,   // the value is read, or known to be malformed
  };

  State(std::vector<FieldRule> fields, std::string_view record_noun,
        std::string_view collection_noun, bool strict, RecordSink& sink, std::size_t batch)
      : batch_bytes(batch),
        collection_noun(collection_noun),
        reader(std::move(fields), record_noun, strict, sink) {}

  std::size_t batch_bytes;
  std::string_view collection_noun;
  Phase phase = Phase::kStart;
  std::size_t fed = 0;           // bytes of the body so far
  std::string start;             // the body's first bytes while they may be a byte-order mark
  bool mark = false;             // a byte-order mark came first
  std::string other;             // Phase::kOther: the value so far, after the mark if any
  std::size_t other_offset = 0;  // where `other` would start in the body

  // Phase::kArray: '[' and the elements since the last cut, which stand in the body from
  // `pending_offset` on.
  std::string pending = "[";
  std::size_t pending_offset = 0;
  bool after_cut = false;  // the pending elements follow a comma rather than the bracket
  // The exact scan of `pending` from its first element: how far it went, its state there, and
  // the last top-level comma it passed. Only needed when no cut could be guessed.
  std::size_t scanned = 1;
  std::size_t depth = 1;
  bool in_string = false;
  bool escaped = false;
  std::size_t last_comma = 0;  // 0: none yet
  DocumentReader reader;

  void Feed(std::string_view bytes);
  void Drain(bool last);
  bool GuessCut();
  bool ScanToEnd(std::size_t& end);
  bool Cut(std::size_t at, bool closing);
  std::expected<void, std::string> Finish();
};

void StreamReader::State::Feed(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && phase == Phase::kStart) {
    // The reference reader skips a UTF-8 byte-order mark at the very start, and refuses any
    // other start with its first byte.
    static constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if ((fed + at == 0 && bytes[at] == kMark[0]) || (!start.empty() && !mark)) {
      start.push_back(bytes[at++]);
      if (!kMark.starts_with(start)) {
        phase = Phase::kOther;
        other = start;
      } else if (start.size() == kMark.size()) {
        mark = true;
      }
    } else if (IsJsonSpace(bytes[at])) {
      ++at;
    } else if (bytes[at] == '[') {
      phase = Phase::kArray;
      pending_offset = fed + at + 1;
      ++at;
    } else {
      // White space before the value does not change its reading, but one space stands for
      // it: a value that starts like a mark is one only at the very start.
      phase = Phase::kOther;
      other = fed + at == 0 || mark ? start : " ";
      other_offset = fed + at - other.size();
    }
  }
  const std::string_view rest = bytes.substr(at);
  fed += bytes.size();
  if (phase == Phase::kOther) {
    other.append(rest);
  }
  // A batch at a time, so that a body given at once is not copied whole.
  for (std::size_t from = 0; from < rest.size() && phase == Phase::kArray; from += batch_bytes) {
    pending.append(rest.substr(from, batch_bytes));
    Drain(/*last=*/false);
  }
}

// Reads the pending elements that can be read: batches of batch_bytes or more while the body
// goes on, everything once it is over (`last`).
void StreamReader::State::Drain(bool last) {
  while (phase == Phase::kArray) {
    const std::size_t size = pending.size() - 1;
    if (!last && size < batch_bytes) {
      return;
    }
    // Usually the batch ends at a guessed cut, and simdjson reads it in one go.
    if (!last && scanned == 1 && GuessCut()) {
      continue;
    }
    std::size_t end = 0;
    if (ScanToEnd(end)) {
      Cut(end, /*closing=*/true);
      phase = Phase::kDone;
      return;
    }
    if (last || last_comma == 0 || last_comma - 1 < batch_bytes) {
      return;
    }
    if (!Cut(last_comma, /*closing=*/false)) {
      phase = Phase::kDone;
      return;
    }
  }
}

// Tries the last comma that follows a '}' as the end of the batch. simdjson's reading of the
// batch, wrapped in brackets, proves the guess: the batch starts outside any string and at
// the top level, so it reads as a whole array, to its last byte, only if that comma is a
// top-level one. A wrong guess (or a fault in the batch) is undone, and the exact scan decides.
bool StreamReader::State::GuessCut() {
  std::size_t comma = pending.size();
  while (true) {
    comma = pending.rfind(',', comma - 1);
    if (comma == std::string::npos || comma <= 1) {
      return false;
    }
    std::size_t before = comma - 1;
    while (before > 0 && IsJsonSpace(pending[before])) {
      --before;
    }
    if (pending[before] == '}') {
      break;
    }
  }
  const std::size_t length = comma + 1;
  if (pending.capacity() < length + simdjson::SIMDJSON_PADDING) {
    pending.reserve(length + simdjson::SIMDJSON_PADDING);
  }
  pending[comma] = ']';
  const bool read = reader.Read(pending.data(), length, pending.capacity(), pending_offset - 1,
                                /*tentative=*/true);
  pending[comma] = ',';
  if (!read) {
    return false;
  }
  pending.erase(1, comma);
  pending_offset += comma;
  after_cut = true;
  return true;
}

// Follows `pending` byte by byte from where the scan stopped; true when it finds the array's
// closing bracket, at `end`. Remembers the last top-level comma on the way.
bool StreamReader::State::ScanToEnd(std::size_t& end) {
  const char* const begin = pending.data();
  const char* p = begin + scanned;
  const char* const stop = begin + pending.size();
  std::size_t level = depth;
  bool quoted = in_string;
  bool escape = escaped;
  for (; p < stop; ++p) {
    const char c = *p;
    if (quoted) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        quoted = true;
        break;
      case '[':
      case '{':
        ++level;
        break;
      case ']':
      case '}':
        if (--level == 0) {
          end = static_cast<std::size_t>(p - begin);
          return true;
        }
        break;
      case ',':
        if (level == 1) {
          last_comma = static_cast<std::size_t>(p - begin);
        }
        break;
      default:
        break;
    }
  }
  scanned = pending.size();
  depth = level;
  in_string = quoted;
  escaped = escape;
  return false;
}

// Reads the pending elements up to `pending[at]`, a top-level comma or the closing bracket, and
// keeps the rest; false on a syntax fault.
bool StreamReader::State::Cut(std::size_t at, bool closing) {
  const char closer = pending[at];
  // Between two cuts, or a cut and the closing bracket, there is at least one element: a
  // comma with nothing before or after it is a fault.
  if (IsBlank(std::string_view(pending).substr(1, at - 1)) && (after_cut || !closing)) {
    reader.SetFault(SyntaxFault(pending_offset + at - 1, "a value was expected"));
    return false;
  }
  if (pending.capacity() < at + 1 + simdjson::SIMDJSON_PADDING) {
    pending.reserve(at + 1 + simdjson::SIMDJSON_PADDING);
  }
  pending[at] = ']';
  if (!reader.Read(pending.data(), at + 1, pending.capacity(), pending_offset - 1,
                   /*tentative=*/false)) {
    return false;
  }
  if (closing && closer != ']') {
    reader.SetFault(SyntaxFault(pending_offset + at - 1, "'}' where the array ends"));
    return false;
  }
  pending.erase(1, at);
  pending_offset += at;
  after_cut = true;
  scanned = 1;
  depth = 1;
  in_string = false;
  escaped = false;
  last_comma = 0;
  return true;
}

std::expected<void, std::string> StreamReader::State::Finish() {
  if (phase == Phase::kArray) {
    Drain(/*last=*/true);
  }
  if (const auto& fault = reader.fault()) {
    return std::unexpected(*fault);
  }
  switch (phase) {
    case Phase::kStart:
      return std::unexpected(start.empty() ? "EOF" : "unexpected EOF");
    case Phase::kOther: {
      const ReferenceReading reading = ReferenceReading::Of(other);
      if (reading.fault) {
        return std::unexpected(SyntaxFault(other_offset + reading.offset, *reading.fault));
      }
      if (reading.cut) {
        return std::unexpected("unexpected EOF");
      }
      const ValueType type = reading.first_type.value_or(ValueType::kNull);
      if (type != ValueType::kNull) {
        reader.Mismatch(TopMismatch(collection_noun, type));
      }
      break;
    }
    case Phase::kArray: {
      // The body ended inside the array: a syntax fault in its unread rest comes first.
      const ReferenceReading reading = ReferenceReading::Of(pending);
      if (reading.fault) {
        return std::unexpected(SyntaxFault(pending_offset - 1 + reading.offset, *reading.fault));
      }
      return std::unexpected("unexpected EOF");
    }
    case Phase::kDone:
      break;
  }
  if (const auto& mismatch = reader.mismatch()) {
    return std::unexpected(*mismatch);
  }
  return {};
}

StreamReader::StreamReader(std::vector<FieldRule> fields, std::string_view record_noun,
                           std::string_view collection_noun, Strictness strictness,
                           RecordSink& sink, std::size_t batch_bytes)
    : state_(std::make_unique<State>(std::move(fields), record_noun, collection_noun,
                                     strictness == Strictness::kStrict, sink,
                                     std::max<std::size_t>(batch_bytes, 1))) {}
StreamReader::StreamReader(StreamReader&&) noexcept = default;
StreamReader& StreamReader::operator=(StreamReader&&) noexcept = default;
StreamReader::~StreamReader() = default;

void StreamReader::Feed(std::string_view bytes) noexcept {
  try {
    state_->Feed(bytes);
  } catch (const std::bad_alloc&) {
    state_->reader.SetFault("out of memory");
    state_->phase = State::Phase::kDone;
  } catch (...) {
    state_->reader.SetFault("unexpected failure while reading the body");
    state_->phase = State::Phase::kDone;
  }
}

std::expected<void, std::string> StreamReader::Finish() noexcept {
  try {
    return state_->Finish();
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory");
  } catch (...) {
    return std::unexpected("unexpected failure while reading the body");
  }
}

}  // namespace utm_prune::utm::json::detail
