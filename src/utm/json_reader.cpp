#include "utm/json_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utm/json_document.h"
#include "utm/json_reference.h"
#include "utm/json_syntax.h"

// How a body is read. A collection can be tens of megabytes, and the records made from it
// are a small part of that, so the body is read as it arrives and never held whole; and only
// its first value is read, so the reading stops where that value ends, with the piece that
// holds its last byte, and keeps nothing past it:
//
// - Here, the top-level array is cut at a top-level comma at the end of every piece (and every
//   batch, 64 kB, of a larger one). Everything between two cuts, wrapped in brackets, is one
//   small JSON document. The cut is guessed (the last comma after a '}') and proved by reading
//   the batch; only when that fails does a byte scanner follow the batch's strings, escapes and
//   nesting to find a top-level comma. What follows the cut, most often part of one element,
//   is followed by that scanner too, to see whether the array ends in it: so each byte is read
//   once by simdjson, and only that short rest a second time.
// - simdjson (On-Demand) reads each document and walks every value in it (json_document.h): the
//   fields of a record are type-checked and those with a member are kept; everything else,
//   unknown keys included, is still parsed to the last token, so that a syntax fault anywhere
//   is found.
// - A top-level value that is not an array (a failure, or null) is kept whole, up to its end and
//   no further, for nlohmann's reader (json_reference.h), the reference for what the first value
//   of a body is; which also reads the unread rest of a body that ended inside the array (a
//   syntax fault in it, else "unexpected EOF"), and says where a fault is.
// - An element that grows without end is checked by the reference reader each time it doubles,
//   so that a syntax fault in it ends the reading before memory does.
namespace utm_prune::utm::json::detail {
namespace {

constexpr std::size_t kNone = std::string::npos;

constexpr std::string_view kLiterals[] = {"null", "true", "false"};

// Follows a JSON text for its structure only (strings, escapes, nesting), as it arrives: enough
// to find where a value ends, and the commas of an array's top level; not to check the text.
struct Structure {
  std::size_t depth = 0;  // of the containers open
  bool in_string = false;
  bool escaped = false;
  std::size_t string_start = 0;  // of the string last opened

  // Follows `text` from `from`; the index of the byte that ends the value (the bracket that
  // closes the outermost container, or a string's closing quote outside any), or kNone, the
  // state then that of the text's end. `last_comma`: set to each comma at depth 1 passed.
  std::size_t Follow(std::string_view text, std::size_t from, std::size_t& last_comma);
};

std::size_t Structure::Follow(std::string_view text, std::size_t from, std::size_t& last_comma) {
  const char* const begin = text.data();
  const char* const stop = begin + text.size();
  const char* p = begin + from;
  std::size_t level = depth;
  bool quoted = in_string;
  bool escape = escaped;
  std::size_t end = kNone;
  while (p < stop) {
    if (quoted) {
      if (escape) {
        escape = false;
        ++p;
        continue;
      }
      while (p < stop && *p != '"' && *p != '\\') {
        ++p;
      }
      if (p == stop) {
        break;
      }
      if (*p++ == '\\') {
        escape = true;
        continue;
      }
      quoted = false;
      if (level == 0) {
        end = static_cast<std::size_t>(p - 1 - begin);
        break;
      }
      continue;
    }
    const char c = *p++;
    switch (c) {
      case '"':
        quoted = true;
        string_start = static_cast<std::size_t>(p - 1 - begin);
        break;
      case '[':
      case '{':
        ++level;
        break;
      case ']':
      case '}':
        if (level <= 1) {
          level = 0;
          end = static_cast<std::size_t>(p - 1 - begin);
        } else {
          --level;
        }
        break;
      case ',':
        if (level == 1) {
          last_comma = static_cast<std::size_t>(p - 1 - begin);
        }
        break;
      default:
        break;
    }
    if (end != kNone) {
      break;
    }
  }
  depth = level;
  in_string = quoted;
  escaped = escape;
  return end;
}

// The start of `text`, a JSON text held while more is to come, whose reading more bytes cannot
// change: without the number it may end in (outside a string), as where a fault is said to be
// can depend on where that number ends.
std::string_view Settled(std::string_view text, bool in_string) {
  if (in_string) {
    return text;
  }
  const std::size_t last = text.find_last_not_of("0123456789+-.eE");
  return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// A top-level value that is not an array, as far as it has come: where it ends is all that is
// sought here; the reference reader checks it.
class TopValue {
 public:
  // Takes the next bytes of the value; how many belong to it (up to, and with, the byte that ends
  // it or shows it malformed).
  std::size_t Take(std::string_view bytes);
  // Whether the value has ended, or is known to be malformed: no byte after is needed.
  bool Over() const { return over_; }
  // Whether what has come ends inside a string.
  bool InString() const { return kind_ == Kind::kStructure && structure_.in_string; }

 private:
  void First(char c);

  enum class Kind { kFirst, kLiteral, kNumber, kStructure };
  Kind kind_ = Kind::kFirst;
  bool over_ = false;
  std::string_view literal_;  // the literal the first letter names
  std::size_t matched_ = 0;   // of its bytes
  std::optional<NumberPrefix> number_;
  Structure structure_;  // an object or a string
};

void TopValue::First(char c) {
  for (const std::string_view literal : kLiterals) {
    if (c == literal.front()) {
      kind_ = Kind::kLiteral;
      literal_ = literal;
      matched_ = 1;
      return;
    }
  }
  if (NumberPrefix::Starts(c)) {
    kind_ = Kind::kNumber;
    number_.emplace(c);
  } else if (c == '{' || c == '"') {
    kind_ = Kind::kStructure;
    structure_.depth = c == '{' ? 1 : 0;
    structure_.in_string = c == '"';
  } else {
    over_ = true;  // no value starts so
  }
}

std::size_t TopValue::Take(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size() && !over_) {
    if (kind_ == Kind::kStructure) {
      std::size_t no_comma = 0;
      const std::size_t end = structure_.Follow(bytes, taken, no_comma);
      if (end == kNone) {
        return bytes.size();
      }
      over_ = true;
      return end + 1;
    }
    const char c = bytes[taken++];
    switch (kind_) {
      case Kind::kFirst:
        First(c);
        break;
      case Kind::kLiteral:
        // A literal is whole at its last byte; at a byte that differs, malformed.
        if (c != literal_[matched_]) {
          over_ = true;
          break;
        }
        ++matched_;
        over_ = matched_ == literal_.size();
        break;
      case Kind::kNumber:
        // A number ends at the first byte that cannot continue it: the reference reader reads
        // that byte to know, and no further.
        over_ = !number_->Continue(c);
        break;
      case Kind::kStructure:
        break;
    }
  }
  return taken;
}

// The bytes a literal or a number is made of.
constexpr std::string_view kTokenBytes =
    "0123456789+-.abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// How much of `run`, literals and numbers that end a text with no syntax fault in it, is whole
// tokens: all of it but the token cut short at its end, if any. A literal is whole at its last
// letter, a number only at a byte that cannot continue it.
std::size_t WholeTokens(std::string_view run) {
  std::size_t at = 0;
  while (at < run.size()) {
    if (NumberPrefix::Starts(run[at])) {
      NumberPrefix number(run[at]);
      std::size_t end = at + 1;
      while (end < run.size() && number.Continue(run[end])) {
        ++end;
      }
      if (end == run.size()) {
        return at;
      }
      at = end;
      continue;
    }
    const std::string_view* literal =
        std::find_if(std::begin(kLiterals), std::end(kLiterals),
                     [&](std::string_view word) { return run.substr(at).starts_with(word); });
    if (literal == std::end(kLiterals)) {
      return at;
    }
    at += literal->size();
  }
  return at;
}

}  // namespace

struct StreamReader::State {
  enum class Phase {
    kStart,  // white space so far, and perhaps a byte-order mark
    kArray,  // in the top-level array
    kOther,  // a top-level value that is not an array: kept whole for the reference reader
  };

  State(std::vector<FieldRule> fields, std::string_view record_noun,
        std::string_view collection_noun, bool strict, RecordSink& sink, std::size_t batch)
      : batch_bytes(batch),
        check_bytes(2 * batch),
        next_check(check_bytes),
        collection_noun(collection_noun),
        reader(std::move(fields), record_noun, strict, sink) {}

  std::size_t batch_bytes;
  std::size_t check_bytes;  // held unread, a first check for a syntax fault
  std::size_t next_check;   // the size held unread at which the next check comes
  std::string_view collection_noun;
  Phase phase = Phase::kStart;
  // The value has ended, or the reading is known to fail: nothing more is wanted.
  bool over = false;
  std::size_t fed = 0;           // bytes of the body so far
  std::string start;             // the body's first bytes while they may be a byte-order mark
  bool mark = false;             // a byte-order mark came first
  std::string other;             // Phase::kOther: the value so far, after the mark if any
  std::size_t other_offset = 0;  // where `other` would start in the body
  TopValue top;

  // Phase::kArray: '[' and the elements since the last cut, which stand in the body from
  // `pending_offset` on.
  std::string pending = "[";
  std::size_t pending_offset = 0;
  bool after_cut = false;  // the pending elements follow a comma rather than the bracket
  // The exact scan of `pending` from its first element: how far it went, its state there, and
  // the last top-level comma it passed.
  std::size_t scanned = 1;
  Structure structure{.depth = 1};
  std::size_t last_comma = 0;  // 0: none yet
  bool guess_failed = false;   // since the last cut: the scan alone finds the next one
  DocumentReader reader;

  bool Feed(std::string_view bytes);
  void TakeOther(std::string_view bytes);
  void Advance();
  bool GuessCut();
  bool Read(std::size_t at, bool tentative);
  bool Cut(std::size_t at, bool closing);
  void CutDone(std::size_t at);
  void CheckPending();
  void ReadCompleted();
  std::expected<void, std::string> Finish(bool keep_completed);
};

bool StreamReader::State::Feed(std::string_view bytes) {
  if (over) {
    return false;
  }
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
        over = true;  // malformed at this byte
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
  if (phase == Phase::kOther && !over) {
    TakeOther(rest);
  }
  // A batch at a time, so that a body given at once is not copied whole.
  for (std::size_t from = 0; from < rest.size() && phase == Phase::kArray && !over;
       from += batch_bytes) {
    pending.append(rest.substr(from, batch_bytes));
    Advance();
  }
  if (over && phase == Phase::kArray) {
    pending = {};  // read, or not worth reading
  }
  return !over;
}

void StreamReader::State::TakeOther(std::string_view bytes) {
  other.append(bytes.substr(0, top.Take(bytes)));
  over = top.Over();
  // A value that grows without end may hold a syntax fault already: then it is over there.
  if (!over && other.size() >= next_check) {
    const ReferenceReading reading = ReferenceReading::Of(Settled(other, top.InString()));
    over = reading.fault.has_value();
    next_check = 2 * other.size();
  }
}

// Reads what the bytes just added to `pending` complete: the elements before a cut, or the
// array to its end.
void StreamReader::State::Advance() {
  if (!guess_failed && scanned < pending.size() && !GuessCut()) {
    guess_failed = true;
  }
  const std::size_t end = structure.Follow(pending, scanned, last_comma);
  scanned = pending.size();
  if (end != kNone) {
    Cut(end, /*closing=*/true);
    over = true;
    return;
  }
  if (last_comma != 0 && !Cut(last_comma, /*closing=*/false)) {
    over = true;
    return;
  }
  // White space between two elements is not kept, however much of it comes.
  if (IsBlank(std::string_view(pending).substr(1))) {
    pending_offset += pending.size() - 1;
    pending.resize(1);
    scanned = 1;
  }
  CheckPending();
}

// Tries the last comma that follows a '}', among the bytes not yet scanned, as the end of the
// batch. simdjson's reading of the batch, wrapped in brackets, proves the guess: the batch
// starts outside any string and at the top level, so it reads as a whole array, to its last
// byte, only if that comma is a top-level one. A wrong guess (or a fault in the batch) is
// undone, and the exact scan decides. True when there was nothing to guess, or a cut was made.
bool StreamReader::State::GuessCut() {
  std::size_t comma = pending.size();
  while (true) {
    comma = pending.rfind(',', comma - 1);
    if (comma == std::string::npos || comma < scanned || comma <= 1) {
      return true;
    }
    std::size_t before = comma - 1;
    while (before > 0 && IsJsonSpace(pending[before])) {
      --before;
    }
    if (pending[before] == '}') {
      break;
    }
  }
  if (!Read(comma, /*tentative=*/true)) {
    return false;
  }
  CutDone(comma);
  scanned = 1;
  structure = Structure{.depth = 1};
  return true;
}

// Reads the pending elements up to `pending[at]`, a top-level comma or the closing bracket, as
// one document; false on a syntax fault.
bool StreamReader::State::Read(std::size_t at, bool tentative) {
  if (pending.capacity() < at + 1 + simdjson::SIMDJSON_PADDING) {
    pending.reserve(at + 1 + simdjson::SIMDJSON_PADDING);
  }
  const char closer = pending[at];
  pending[at] = ']';
  const bool read = reader.Read(pending.data(), at + 1, pending.capacity(), pending_offset - 1,
                                closer, tentative);
  pending[at] = closer;
  return read;
}

// Reads the pending elements up to `pending[at]`, a top-level comma or the closing bracket, and
// keeps the rest; false on a syntax fault.
bool StreamReader::State::Cut(std::size_t at, bool closing) {
  const char closer = pending[at];
  // Between two cuts, or a cut and the closing bracket, there is at least one element: a
  // comma with nothing before or after it is a fault, worded as the reference reader words it.
  if (IsBlank(std::string_view(pending).substr(1, at - 1)) && (after_cut || !closing)) {
    const std::string context = after_cut ? "[0," : "[";
    const ReferenceReading reading = ReferenceReading::Of(context + closer);
    reader.SetFault(SyntaxFault(pending_offset + at - 1, reading.fault.value_or("")));
    return false;
  }
  if (!Read(at, /*tentative=*/false)) {
    return false;
  }
  if (closing && closer != ']') {
    reader.SetFault(SyntaxFault(pending_offset + at - 1, "'}' where the array ends"));
    return false;
  }
  CutDone(at);
  // The scan went past the cut: what it found after it still holds, and no comma comes after.
  scanned -= at;
  structure.string_start -= std::min(at, structure.string_start);
  last_comma = 0;
  return true;
}

// Drops the elements read, up to `pending[at]`.
void StreamReader::State::CutDone(std::size_t at) {
  pending.erase(1, at);
  pending_offset += at;
  after_cut = true;
  guess_failed = false;
  next_check = std::max(check_bytes, 2 * pending.size());
}

// An element that grows without end may hold a syntax fault already: then the reading is over.
// Checked each time what is held doubles, so that memory stays within twice the valid part.
void StreamReader::State::CheckPending() {
  if (pending.size() < next_check) {
    return;
  }
  const ReferenceReading reading = ReferenceReading::Limited(Settled(pending, structure.in_string));
  if (reading.fault) {
    reader.SetFault(SyntaxFault(pending_offset - 1 + reading.offset, *reading.fault));
    over = true;
  }
  next_check = 2 * pending.size();
}

// The body ended inside the array, with no fault before its end: reads the elements whole by
// then. After the last one there can only be white space and a token cut short (anything else
// would be a fault): a string, a literal, or a number, which is not whole either until a byte
// that cannot continue it comes. Without that token, the last element is whole if it reads so,
// closed by the bracket that never came.
void StreamReader::State::ReadCompleted() {
  std::size_t keep = structure.string_start;
  if (!structure.in_string) {
    const std::size_t run = pending.find_last_not_of(kTokenBytes) + 1;
    keep = run + WholeTokens(std::string_view(pending).substr(run));
  }
  pending.resize(keep);
  if (last_comma != 0 && !Cut(last_comma, /*closing=*/false)) {
    return;
  }
  if (!IsBlank(std::string_view(pending).substr(1))) {
    pending.push_back(']');
    Read(pending.size() - 1, /*tentative=*/true);
  }
}

std::expected<void, std::string> StreamReader::State::Finish(bool keep_completed) {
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
    case Phase::kArray:
      if (over) {
        break;
      }
      {
        // The body ended inside the array: a fault in its unread rest comes first.
        const ReferenceReading reading = ReferenceReading::Limited(pending);
        if (reading.fault) {
          return std::unexpected(SyntaxFault(pending_offset - 1 + reading.offset, *reading.fault));
        }
      }
      if (!keep_completed) {
        return std::unexpected("unexpected EOF");
      }
      ReadCompleted();
      if (const auto& fault = reader.fault()) {
        return std::unexpected(*fault);
      }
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

bool StreamReader::Feed(std::string_view bytes) noexcept {
  try {
    return state_->Feed(bytes);
  } catch (const std::bad_alloc&) {
    state_->reader.SetFault("out of memory");
  } catch (...) {
    state_->reader.SetFault("unexpected failure while reading the body");
  }
  state_->over = true;
  state_->pending = {};
  state_->other = {};
  return false;
}

std::expected<void, std::string> StreamReader::Finish() noexcept { return End(false); }

std::expected<void, std::string> StreamReader::FinishKeepingCompleted() noexcept {
  return End(true);
}

std::expected<void, std::string> StreamReader::End(bool keep_completed) noexcept {
  try {
    return state_->Finish(keep_completed);
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory");
  } catch (...) {
    return std::unexpected("unexpected failure while reading the body");
  }
}

}  // namespace utm_prune::utm::json::detail
