#include "keep_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace utm_prune {
namespace {

constexpr std::size_t kNoError = std::string_view::npos;

std::string NotUtf8(std::string_view path, std::size_t line) {
  std::string text = "keep list ";
  text += path;
  text += " is not UTF-8 text (line ";
  text += std::to_string(line);
  text += ')';
  return text;
}

// 1 + the number of line feeds in `text` before `offset`.
std::size_t LineAt(std::string_view text, std::size_t offset) {
  return 1 + static_cast<std::size_t>(std::count(
                 text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// True when one of the eight bytes of `word` is NUL or has its high bit set.
bool NeedsCloseLook(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t has_zero = (word - kOnes) & ~word & kHighs;
  return ((word & kHighs) | has_zero) != 0;
}

// The offset of the first byte that starts an ill-formed UTF-8 sequence (overlong, surrogate,
// above U+10FFFF, truncated, stray continuation) or is NUL; kNoError if there is none.
std::size_t FirstBadUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    // Plain ASCII without NUL, eight bytes at a time.
    while (at + 8 <= size) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + at, sizeof word);
      if (NeedsCloseLook(word)) {
        break;
      }
      at += 8;
    }
    if (at >= size) {
      break;
    }
    const unsigned lead = bytes[at];
    if (lead < 0x80) {
      if (lead == 0) {
        return at;
      }
      ++at;
      continue;
    }
    // Well-formed sequences as in the Unicode standard's table 3-7.
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3;
      low = 0xA0;
    } else if (lead == 0xED) {
      length = 3;
      high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      length = 3;
    } else if (lead == 0xF0) {
      length = 4;
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4;
      high = 0x8F;
    } else {
      return at;
    }
    if (size - at < length || bytes[at + 1] < low || bytes[at + 1] > high) {
      return at;
    }
    for (std::size_t k = 2; k < length; ++k) {
      if ((bytes[at + k] & 0xC0U) != 0x80U) {
        return at;
      }
    }
    at += length;
  }
  return kNoError;
}

void AppendUtf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Decodes UTF-16 (without its byte-order mark) into UTF-8. Refuses an odd byte count, an unpaired
// surrogate and U+0000, with the line of the first bad unit (a trailing odd byte comes last).
std::expected<std::string, std::string> DecodeUtf16(std::string_view data, bool big_endian,
                                                    std::string_view path) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t units = data.size() / 2;
  const auto unit_at = [bytes, big_endian](std::size_t index) -> std::uint32_t {
    const std::uint32_t first = bytes[2 * index];
    const std::uint32_t second = bytes[2 * index + 1];
    return big_endian ? ((first << 8) | second) : ((second << 8) | first);
  };

  std::string out;
  out.reserve(data.size() + data.size() / 2);  // at most 3 bytes of UTF-8 for 2 of UTF-16
  std::size_t line = 1;
  for (std::size_t index = 0; index < units; ++index) {
    const std::uint32_t unit = unit_at(index);
    if (unit == 0) {
      return std::unexpected(NotUtf8(path, line));
    }
    if (unit == '\n') {
      ++line;
    }
    if (unit < 0xD800 || unit > 0xDFFF) {
      AppendUtf8(out, unit);
      continue;
    }
    if (unit <= 0xDBFF && index + 1 < units) {
      const std::uint32_t low = unit_at(index + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++index;
        continue;
      }
    }
    return std::unexpected(NotUtf8(path, line));
  }
  if (data.size() % 2 != 0) {
    return std::unexpected(NotUtf8(path, line));
  }
  return out;
}

// Calls `take` with every entry of `text`, in order: an entry ends at a line feed, a CR just
// before it belonging to the line end; the text after the last line feed is an entry too.
template <typename Take>
void ForEachEntry(std::string_view text, Take take) {
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      take(text.substr(start));
      return;
    }
    std::size_t end = feed;
    if (end > start && text[end - 1] == '\r') {
      --end;
    }
    take(text.substr(start, end - start));
    start = feed + 1;
  }
}

std::size_t CountEntries(std::string_view text) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

std::expected<std::string, std::string> DecodeKeepList(std::string_view bytes,
                                                       std::string_view path) {
  if (bytes.starts_with("\xFF\xFE")) {
    return DecodeUtf16(bytes.substr(2), /*big_endian=*/false, path);
  }
  if (bytes.starts_with("\xFE\xFF")) {
    return DecodeUtf16(bytes.substr(2), /*big_endian=*/true, path);
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  }
  if (const std::size_t bad = FirstBadUtf8(bytes); bad != kNoError) {
    return std::unexpected(NotUtf8(path, LineAt(bytes, bad)));
  }
  return std::string(bytes);
}

std::vector<std::string> SplitEntries(std::string_view text) {
  std::vector<std::string> entries;
  entries.reserve(CountEntries(text));
  ForEachEntry(text, [&entries](std::string_view entry) { entries.emplace_back(entry); });
  return entries;
}

KeepSet MakeKeepSet(const std::vector<std::string>& entries) {
  KeepSet keep;
  keep.reserve(entries.size() + 1);
  keep.emplace("Administrateur");
  keep.insert(entries.begin(), entries.end());
  return keep;
}

std::expected<KeepSet, std::string> ReadKeepList(std::string bytes, std::string_view path) {
  // g++ 12's std::expected has no and_then/transform yet.
  auto text = DecodeKeepList(bytes, path);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  bytes = {};  // the decoded text is a copy
  return MakeKeepSet(SplitEntries(*text));
}

}  // namespace utm_prune
