#include "utm/records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace utm {
namespace {

using Json = nlohmann::json;

enum class JsonType { kNull, kBoolean, kNumber, kString, kObject, kArray };

std::string_view TypeName(JsonType type) {
  switch (type) {
    case JsonType::kNull:
      return "null";
    case JsonType::kBoolean:
      return "boolean";
    case JsonType::kNumber:
      return "number";
    case JsonType::kString:
      return "string";
    case JsonType::kObject:
      return "object";
    case JsonType::kArray:
      return "array";
  }
  return "value";
}

enum class FieldType { kText, kFlag, kInteger, kTexts, kJsonTexts };

std::string_view TypeName(FieldType type) {
  switch (type) {
    case FieldType::kText:
      return "string";
    case FieldType::kFlag:
      return "boolean";
    case FieldType::kInteger:
      return "integer";
    case FieldType::kTexts:
      return "array of strings";
    case FieldType::kJsonTexts:
      return "array";
  }
  return "value";
}

// The scalar JSON type a field takes; containers are handled on their own.
bool Fits(FieldType field, JsonType value) {
  switch (field) {
    case FieldType::kText:
      return value == JsonType::kString;
    case FieldType::kFlag:
      return value == JsonType::kBoolean;
    case FieldType::kInteger:
      return value == JsonType::kNumber;
    case FieldType::kTexts:
    case FieldType::kJsonTexts:
      return false;
  }
  return false;
}

bool IsList(FieldType type) { return type == FieldType::kTexts || type == FieldType::kJsonTexts; }

// One key of a record and the member it fills; exactly one of the member pointers is set,
// the one that `type` names.
template <typename Record>
struct Field {
  std::string_view key;
  FieldType type = FieldType::kText;
  std::string Record::*text = nullptr;
  bool Record::*flag = nullptr;
  std::int64_t Record::*integer = nullptr;
  std::vector<std::string> Record::*list = nullptr;
};

template <typename Record>
constexpr Field<Record> Text(std::string_view key, std::string Record::*member) {
  return {.key = key, .type = FieldType::kText, .text = member};
}

template <typename Record>
constexpr Field<Record> Flag(std::string_view key, bool Record::*member) {
  return {.key = key, .type = FieldType::kFlag, .flag = member};
}

template <typename Record>
constexpr Field<Record> Integer(std::string_view key, std::int64_t Record::*member) {
  return {.key = key, .type = FieldType::kInteger, .integer = member};
}

template <typename Record>
constexpr Field<Record> Texts(std::string_view key, std::vector<std::string> Record::*member) {
  return {.key = key, .type = FieldType::kTexts, .list = member};
}

template <typename Record>
constexpr Field<Record> JsonTexts(std::string_view key, std::vector<std::string> Record::*member) {
  return {.key = key, .type = FieldType::kJsonTexts, .list = member};
}

// In the order the appliance sends its keys, so that the lookup hint usually hits.
constexpr std::array kUserFields{
    Text("_locked", &UtmUser::locked),
    Text("_ref", &UtmUser::ref),
    Text("_type", &UtmUser::type),
    Flag("acc_managed", &UtmUser::acc_managed),
    Texts("allowed_networks", &UtmUser::allowed_networks),
    Text("authentication", &UtmUser::authentication),
    Flag("backend_update", &UtmUser::backend_update),
    Text("clearpass", &UtmUser::clearpass),
    Text("comment", &UtmUser::comment),
    Text("email_primary", &UtmUser::email_primary),
    Texts("email_secondary", &UtmUser::email_secondary),
    Flag("enabled", &UtmUser::enabled),
    Text("lastauth_backend", &UtmUser::lastauth_backend),
    Text("lastauth_facility", &UtmUser::lastauth_facility),
    Integer("lastauth_time", &UtmUser::lastauth_time),
    Text("loc", &UtmUser::loc),
    Text("md4hash", &UtmUser::md4hash),
    Text("name", &UtmUser::name),
    Text("network", &UtmUser::network),
    Texts("pop3_accounts", &UtmUser::pop3_accounts),
    Text("ras_ip", &UtmUser::ras_ip),
    Flag("ras_online", &UtmUser::ras_online),
    Text("realname", &UtmUser::realname),
    Texts("sender_blacklist", &UtmUser::sender_blacklist),
    Texts("sender_whitelist", &UtmUser::sender_whitelist),
    Flag("status", &UtmUser::status),
    Flag("use_ras_ip", &UtmUser::use_ras_ip),
    Text("user_preferences", &UtmUser::user_preferences),
    Text("x509_cert", &UtmUser::x509_cert),
    Text("x509_cert_gost", &UtmUser::x509_cert_gost),
};

constexpr std::array kMessageFields{
    Texts("Oattrs", &ServerMessage::Oattrs),
    JsonTexts("attrs", &ServerMessage::attrs),
    Text("class", &ServerMessage::class_),
    Text("del_object", &ServerMessage::del_object),
    Integer("fatal", &ServerMessage::fatal),
    Text("format", &ServerMessage::format),
    Text("msgtype", &ServerMessage::msgtype),
    Text("name", &ServerMessage::name),
    Integer("never_hide", &ServerMessage::never_hide),
    Text("objname", &ServerMessage::objname),
    Text("perms", &ServerMessage::perms),
    Text("ref", &ServerMessage::ref),
    Text("rights", &ServerMessage::rights),
    Text("type", &ServerMessage::type),
};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsBlank(std::string_view body) { return body.find_first_not_of(" \t\n\r") == body.npos; }

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[static_cast<unsigned char>(c) >> 4U]);
          out.push_back(kHex[static_cast<unsigned char>(c) & 0xFU]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// The JSON reader's description on one line: without its exception tag, and with the token it
// quotes shortened, since that token can be a whole string of the body.
std::string SyntaxFaultText(std::string_view what, const std::string& last_token) {
  static constexpr std::string_view kTag = "[json.exception.";
  static constexpr std::size_t kTokenLimit = 40;
  if (what.starts_with(kTag)) {
    if (const std::size_t end = what.find("] "); end != what.npos) what.remove_prefix(end + 2);
  }
  std::string text(what);
  if (last_token.size() > kTokenLimit) {
    const std::string quoted = "'" + last_token + "'";
    if (const std::size_t at = text.find(quoted); at != text.npos) {
      std::size_t cut = kTokenLimit;
      while (cut > 0 && (static_cast<unsigned char>(last_token[cut]) & 0xC0U) == 0x80U) --cut;
      text.replace(at, quoted.size(), "'" + last_token.substr(0, cut) + "...'");
    }
  }
  return text;
}

// The number of records a well-formed collection holds: the objects and nulls that open an element
// of the top-level array. Reserving them up front spares the collection's growth, which at its
// last step holds the old and the new storage together. A malformed body only makes the count
// wrong, and never larger than a well-formed body of its size would need. The body comes in
// pieces (a whole body is one piece), whose strings and escapes may span two pieces.
template <typename Pieces>
std::size_t CountRecords(const Pieces& pieces) {
  std::size_t depth = 0;  // 0 until the opening bracket
  std::size_t records = 0;
  bool element_starts = true;
  bool in_string = false;
  bool escaped = false;  // in a string, the last byte was a backslash that escapes the next
  for (const std::string_view piece : pieces) {
    const char* at = piece.data();
    const char* const end = at + piece.size();
    while (at < end) {
      if (in_string) {
        if (escaped) {
          escaped = false;
          ++at;
          continue;
        }
        // To the closing quote: the first one after an even run of backslashes.
        const char* const from = at;
        const auto* quote = static_cast<const char*>(std::memchr(at, '"', end - at));
        const char* const stop = quote == nullptr ? end : quote;
        const char* run = stop;
        while (run > from && run[-1] == '\\') --run;
        const bool odd = (stop - run) % 2 == 1;
        if (quote == nullptr) {
          escaped = odd;  // the next piece's first byte is escaped
          at = end;
        } else {
          in_string = odd;
          at = quote + 1;
        }
        continue;
      }
      const char c = *at++;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (depth == 0) {
        if (c != '[') return 0;
        depth = 1;
        continue;
      }
      if (depth == 1) {
        if (element_starts && (c == '{' || c == 'n')) ++records;
        element_starts = c == ',';
      }
      switch (c) {
        case '"':
          in_string = true;
          break;
        case '{':
        case '[':
          ++depth;
          break;
        case '}':
        case ']':
          if (depth == 1) return records;
          --depth;
          break;
        default:
          break;
      }
    }
  }
  return records;
}

enum class Strictness { kStrict, kLenient };

// Receives the JSON reader's events and writes each value straight into the record field it
// belongs to. A value of the wrong type is skipped, the first one remembered (strict) or not
// (lenient); the reader goes on to the end of the value so that a syntax fault further on
// still shows.
template <typename Record>
class RecordReader {
 public:
  RecordReader(std::span<const Field<Record>> fields, std::string_view record_noun,
               std::string_view collection_noun, Strictness strictness, std::size_t body_size)
      : fields_(fields),
        record_noun_(record_noun),
        collection_noun_(collection_noun),
        strict_(strictness == Strictness::kStrict),
        body_size_(body_size) {}

  const std::optional<std::string>& syntax_fault() const { return syntax_fault_; }
  const std::optional<std::string>& mismatch() const { return mismatch_; }
  void Reserve(std::size_t records) { records_.reserve(records); }
  std::vector<Record> TakeRecords() && { return std::move(records_); }

  // The JSON reader's event interface; the names are the ones it calls.
  bool null() {
    if (Absorbed([](std::string& out) { out += "null"; })) return true;
    switch (where_) {
      case Where::kTop:
        where_ = Where::kDone;
        break;
      case Where::kCollection:
        if (StillCollecting()) records_.emplace_back();
        break;
      case Where::kValue:
        // The usual convention of JSON record readers: null empties a list, but leaves a scalar
        // as an earlier key for the same field set it.
        where_ = Where::kRecord;
        if (field_ != nullptr && IsList(field_->type)) (Current().*field_->list).clear();
        break;
      case Where::kList:
        (Current().*field_->list).emplace_back();
        break;
      case Where::kJsonList:
        (Current().*field_->list).emplace_back("null");
        break;
      case Where::kRecord:
      case Where::kDone:
        break;
    }
    return true;
  }

  bool boolean(bool value) {
    const std::string_view json = value ? "true" : "false";
    if (Absorbed([json](std::string& out) { out += json; })) return true;
    switch (ScalarSlot(JsonType::kBoolean)) {
      case Slot::kField:
        Current().*field_->flag = value;
        break;
      case Slot::kJsonItem:
        (Current().*field_->list).emplace_back(json);
        break;
      case Slot::kListItem:  // strings only
      case Slot::kNone:
        break;
    }
    return true;
  }

  bool number_integer(Json::number_integer_t value) {
    if (Absorbed([value](std::string& out) { out += std::to_string(value); })) return true;
    switch (ScalarSlot(JsonType::kNumber)) {
      case Slot::kField:
        Current().*field_->integer = value;
        break;
      case Slot::kJsonItem:
        (Current().*field_->list).emplace_back(std::to_string(value));
        break;
      case Slot::kListItem:  // strings only
      case Slot::kNone:
        break;
    }
    return true;
  }

  bool number_unsigned(Json::number_unsigned_t value) {
    if (Absorbed([value](std::string& out) { out += std::to_string(value); })) return true;
    switch (ScalarSlot(JsonType::kNumber)) {
      case Slot::kField:
        if (value >
            static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
          NumberMismatch(std::to_string(value));
        } else {
          Current().*field_->integer = static_cast<std::int64_t>(value);
        }
        break;
      case Slot::kJsonItem:
        (Current().*field_->list).emplace_back(std::to_string(value));
        break;
      case Slot::kListItem:  // strings only
      case Slot::kNone:
        break;
    }
    return true;
  }

  // Reached for a fraction, an exponent, or an integer beyond 64 bits; `literal` is the number as
  // written in the body.
  bool number_float(Json::number_float_t /*value*/, const Json::string_t& literal) {
    if (Absorbed([&literal](std::string& out) { out += literal; })) return true;
    switch (ScalarSlot(JsonType::kNumber)) {
      case Slot::kField:
        NumberMismatch(literal);
        break;
      case Slot::kJsonItem:
        (Current().*field_->list).emplace_back(literal);
        break;
      case Slot::kListItem:  // strings only
      case Slot::kNone:
        break;
    }
    return true;
  }

  bool string(Json::string_t& value) {
    if (Absorbed([&value](std::string& out) { AppendJsonString(out, value); })) return true;
    switch (ScalarSlot(JsonType::kString)) {
      case Slot::kField:
        // A new string rather than assign(), which rounds a short string's capacity up to twice
        // the inline size: across a whole collection that is megabytes.
        Current().*field_->text = std::string(value);
        break;
      case Slot::kListItem:
        (Current().*field_->list).emplace_back(value);
        break;
      case Slot::kJsonItem:
        AppendJsonString((Current().*field_->list).emplace_back(), value);
        break;
      case Slot::kNone:
        break;
    }
    return true;
  }

  bool binary(Json::binary_t& /*value*/) { return true; }

  bool start_object(std::size_t /*elements*/) {
    if (Absorbed([](std::string& out) { out.push_back('{'); })) {
      ++Nesting();
      return true;
    }
    switch (where_) {
      case Where::kTop:
        TopMismatch(JsonType::kObject);
        where_ = Where::kDone;
        skip_depth_ = 1;
        break;
      case Where::kCollection:
        if (StillCollecting()) {
          records_.emplace_back();
          where_ = Where::kRecord;
        } else {
          skip_depth_ = 1;
        }
        break;
      case Where::kValue:
        where_ = Where::kRecord;
        if (field_ != nullptr) FieldMismatch(JsonType::kObject);
        skip_depth_ = 1;
        break;
      case Where::kList:
        ElementMismatch(JsonType::kObject);
        skip_depth_ = 1;
        break;
      case Where::kJsonList:
        (Current().*field_->list).emplace_back("{");
        capture_depth_ = 1;
        break;
      case Where::kRecord:
      case Where::kDone:
        break;
    }
    return true;
  }

  bool key(Json::string_t& key) {
    if (Absorbed([&key](std::string& out) {
          AppendJsonString(out, key);
          out.push_back(':');
        })) {
      return true;
    }
    field_ = Lookup(key);
    where_ = Where::kValue;
    return true;
  }

  bool end_object() {
    if (LeaveNested('}')) return true;
    where_ = Where::kCollection;
    return true;
  }

  bool start_array(std::size_t /*elements*/) {
    if (Absorbed([](std::string& out) { out.push_back('['); })) {
      ++Nesting();
      return true;
    }
    switch (where_) {
      case Where::kTop:
        where_ = Where::kCollection;
        break;
      case Where::kCollection:
        if (StillCollecting()) RecordMismatch(JsonType::kArray);
        skip_depth_ = 1;
        break;
      case Where::kValue:
        where_ = Where::kRecord;
        if (field_ == nullptr) {
          skip_depth_ = 1;
        } else if (IsList(field_->type)) {
          (Current().*field_->list).clear();
          where_ = field_->type == FieldType::kTexts ? Where::kList : Where::kJsonList;
        } else {
          FieldMismatch(JsonType::kArray);
          skip_depth_ = 1;
        }
        break;
      case Where::kList:
        ElementMismatch(JsonType::kArray);
        skip_depth_ = 1;
        break;
      case Where::kJsonList:
        (Current().*field_->list).emplace_back("[");
        capture_depth_ = 1;
        break;
      case Where::kRecord:
      case Where::kDone:
        break;
    }
    return true;
  }

  bool end_array() {
    if (LeaveNested(']')) return true;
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

  std::size_t& Nesting() { return skip_depth_ > 0 ? skip_depth_ : capture_depth_; }

  // Takes the event when it belongs to a value being skipped (dropped) or captured as JSON text
  // (written by `write`).
  template <typename Write>
  bool Absorbed(Write&& write) {
    if (skip_depth_ > 0) return true;
    if (capture_depth_ == 0) return false;
    std::string& out = (Current().*field_->list).back();
    if (const char last = out.back(); last != '{' && last != '[' && last != ':') out.push_back(',');
    std::forward<Write>(write)(out);
    return true;
  }

  // Closes a skipped or captured container, if the end belongs to one.
  bool LeaveNested(char closer) {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (capture_depth_ == 0) return false;
    (Current().*field_->list).back().push_back(closer);
    --capture_depth_;
    return true;
  }

  Slot ScalarSlot(JsonType type) {
    switch (where_) {
      case Where::kTop:
        where_ = Where::kDone;
        TopMismatch(type);
        return Slot::kNone;
      case Where::kCollection:
        if (StillCollecting()) RecordMismatch(type);
        return Slot::kNone;
      case Where::kValue:
        where_ = Where::kRecord;
        if (field_ == nullptr) return Slot::kNone;
        if (Fits(field_->type, type)) return Slot::kField;
        FieldMismatch(type);
        return Slot::kNone;
      case Where::kList:
        if (type == JsonType::kString) return Slot::kListItem;
        ElementMismatch(type);
        return Slot::kNone;
      case Where::kJsonList:
        return Slot::kJsonItem;
      case Where::kRecord:
      case Where::kDone:
        break;
    }
    return Slot::kNone;
  }

  const Field<Record>* Lookup(std::string_view key) {
    // Records mostly repeat one key order, so the field after the last one found comes first.
    if (hint_ < fields_.size() && EqualIgnoringAsciiCase(fields_[hint_].key, key)) {
      return &fields_[hint_++];
    }
    // No two keys of a record differ only in letter case, so an exact match and a match ignoring
    // case find the same field.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (EqualIgnoringAsciiCase(fields_[i].key, key)) {
        hint_ = i + 1;
        return &fields_[i];
      }
    }
    return nullptr;
  }

  // Once a strict read has failed, the records read so far are of no use: they are dropped,
  // and later ones are skipped rather than built.
  bool StillCollecting() {
    if (!strict_ || !mismatch_) return true;
    if (records_.capacity() > 0) records_ = {};
    return false;
  }

  void Mismatch(std::string text) {
    if (strict_ && !mismatch_) mismatch_ = std::move(text);
  }

  void TopMismatch(JsonType type) {
    if (type == JsonType::kNull) return;
    Mismatch("cannot read " + std::string(collection_noun_) + " from a JSON " +
             std::string(TypeName(type)));
  }

  void RecordMismatch(JsonType type) {
    Mismatch("cannot read a " + std::string(record_noun_) + " from a JSON " +
             std::string(TypeName(type)));
  }

  void FieldMismatch(JsonType type) {
    Mismatch("cannot read " + std::string(TypeName(type)) + " into field " +
             std::string(field_->key) + " of type " + std::string(TypeName(field_->type)));
  }

  void NumberMismatch(std::string_view literal) {
    Mismatch("cannot read number " + std::string(literal) + " into field " +
             std::string(field_->key) + " of type " + std::string(TypeName(field_->type)));
  }

  void ElementMismatch(JsonType type) {
    Mismatch("cannot read " + std::string(TypeName(type)) + " into an element of field " +
             std::string(field_->key) + " of type " + std::string(TypeName(field_->type)));
  }

  std::span<const Field<Record>> fields_;
  std::string_view record_noun_;
  std::string_view collection_noun_;
  bool strict_;
  std::size_t body_size_;

  std::vector<Record> records_;
  Where where_ = Where::kTop;
  const Field<Record>* field_ = nullptr;
  std::size_t hint_ = 0;
  std::size_t skip_depth_ = 0;
  std::size_t capture_depth_ = 0;
  std::optional<std::string> mismatch_;
  std::optional<std::string> syntax_fault_;
};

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
  explicit PieceCursor(std::deque<std::string>* pieces) : pieces_(pieces) { Settle(); }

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
    while (!pieces_->empty() && pieces_->front().empty()) pieces_->pop_front();
    at_ = pieces_->empty() ? nullptr : pieces_->front().data();
    end_ = at_ == nullptr ? nullptr : at_ + pieces_->front().size();
  }

  std::deque<std::string>* pieces_ = nullptr;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
};

template <typename Record, typename Cursor>
void Read(Cursor first, Cursor last, RecordReader<Record>& reader) {
  // Not strict: one value is read and whatever follows it is left alone.
  Json::sax_parse(std::move(first), std::move(last), &reader, Json::input_format_t::json,
                  /*strict=*/false);
}

template <typename Record>
void Read(std::string_view body, RecordReader<Record>& reader) {
  Read(body.data(), body.data() + body.size(), reader);
}

// `records`: how many to make room for up front.
template <typename Cursor>
std::expected<std::vector<UtmUser>, std::string> DecodeUsersFrom(Cursor first, Cursor last,
                                                                 std::size_t size,
                                                                 std::size_t records) {
  try {
    RecordReader<UtmUser> reader(kUserFields, "user", "a user collection", Strictness::kStrict,
                                 size);
    reader.Reserve(records);
    Read(std::move(first), std::move(last), reader);
    if (const auto& fault = reader.syntax_fault()) return std::unexpected(*fault);
    if (const auto& mismatch = reader.mismatch()) return std::unexpected(*mismatch);
    return std::move(reader).TakeRecords();
  } catch (const std::exception& error) {
    // Only running out of memory gets here; the reader reports everything else as values.
    return std::unexpected(std::string("cannot read the user collection: ") + error.what());
  }
}

}  // namespace

std::expected<std::vector<UtmUser>, std::string> DecodeUsers(std::string_view body) {
  if (IsBlank(body)) return std::unexpected("EOF");
  return DecodeUsersFrom(body.data(), body.data() + body.size(), body.size(),
                         CountRecords(std::array{body}));
}

std::expected<std::vector<UtmUser>, std::string> DecodeUsers(std::deque<std::string> pieces) {
  std::size_t size = 0;
  bool blank = true;
  for (const std::string& piece : pieces) {
    size += piece.size();
    blank = blank && IsBlank(piece);
  }
  if (blank) return std::unexpected("EOF");
  const std::size_t records = CountRecords(pieces);
  return DecodeUsersFrom(PieceCursor(&pieces), PieceCursor(), size, records);
}

std::vector<ServerMessage> DecodeServerMessages(std::string_view body) {
  if (IsBlank(body)) return {};
  try {
    RecordReader<ServerMessage> reader(kMessageFields, "server message", "server messages",
                                       Strictness::kLenient, body.size());
    Read(body, reader);
    // A malformed body is not trusted for any of its messages.
    if (reader.syntax_fault()) return {};
    return std::move(reader).TakeRecords();
  } catch (const std::exception&) {
    return {};
  }
}

std::string RefusalText(std::string_view status_text, std::string_view body) {
  const std::vector<ServerMessage> messages = DecodeServerMessages(body);
  if (messages.empty()) return "client do: error from server: " + std::string(status_text);
  for (const ServerMessage& message : messages) {
    if (message.fatal == 1) return "client do: FATAL error from UTM server: " + message.name;
  }
  return "client do: error from UTM server: " + messages.front().name;
}

}  // namespace utm
