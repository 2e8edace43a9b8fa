#include "utm/json_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utm/json_document.h"
#include "utm/json_reference.h"
#include "utm/json_syntax.h"

// How a body is read. A collection can be tens of megabytes, and the records made from it
// are a small part of that, so the body is read as it arrives and never held whole:
//
// - Here, the top-level array is cut at a top-level comma every batch (64 kB) or so.
//   Everything between two cuts, wrapped in brackets, is one small JSON document. The cut is
//   guessed (the last comma after a '}') and proved by reading the batch; only when that fails
//   does a byte scanner follow the batch's strings, escapes and nesting to find a top-level
//   comma.
// - simdjson (On-Demand) reads each document and walks every value in it (json_document.h): the
//   fields of a record are type-checked and those with a member are kept; everything else,
//   unknown keys included, is still parsed to the last token, so that a syntax fault anywhere
//   is found.
// - Two rare cases go to nlohmann's reader (json_reference.h), the reference for what the first
//   value of a body is: a top-level value that is not an array (it is a failure or null), and
//   the unread rest of a body that ended inside the array (a syntax fault in it, else
//   "unexpected EOF").
namespace utm_prune::utm::json::detail {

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
  const bool read = reader.Read(pending.data(), length, pending.capacity(), pending_offset - 1, ',',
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
  // comma with nothing before or after it is a fault, worded as the reference reader words it.
  if (IsBlank(std::string_view(pending).substr(1, at - 1)) && (after_cut || !closing)) {
    const std::string context = after_cut ? "[0," : "[";
    const ReferenceReading reading = ReferenceReading::Of(context + closer);
    reader.SetFault(SyntaxFault(pending_offset + at - 1, reading.fault.value_or("")));
    return false;
  }
  if (pending.capacity() < at + 1 + simdjson::SIMDJSON_PADDING) {
    pending.reserve(at + 1 + simdjson::SIMDJSON_PADDING);
  }
  pending[at] = ']';
  if (!reader.Read(pending.data(), at + 1, pending.capacity(), pending_offset - 1, closer,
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
      // The body ended inside the array: a fault in its unread rest comes first.
      const ReferenceReading reading = ReferenceReading::Limited(pending);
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
