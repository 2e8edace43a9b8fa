// The keep-list reader (DecodeKeepList, SplitEntries). Text that is UTF-8 already passes
// unchanged (a UTF-8 byte-order mark aside); UTF-16 with its mark decodes to text that encodes
// back to the same bytes; anything else is refused with its first bad line; and the entries
// are the lines, without their line ends, none holding a line feed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "keep_list.h"

namespace {

using fuzz::Require;

constexpr std::string_view kPath = "comptes.csv";

// The offset of the first byte that does not start a well-formed UTF-8 sequence of a code point
// other than U+0000, or npos. Decodes each sequence to its code point and checks that rather
// than the table of valid byte ranges.
std::size_t FirstBadUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    if (lead < 0x80) {
      length = 1;
      code_point = lead;
    } else if ((lead & 0xE0U) == 0xC0U) {
      length = 2;
      code_point = lead & 0x1FU;
    } else if ((lead & 0xF0U) == 0xE0U) {
      length = 3;
      code_point = lead & 0x0FU;
    } else if ((lead & 0xF8U) == 0xF0U) {
      length = 4;
      code_point = lead & 0x07U;
    } else {
      return at;
    }
    if (text.size() - at < length) {
      return at;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0U) != 0x80U) {
        return at;
      }
      code_point = (code_point << 6U) | (next & 0x3FU);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point == 0 || code_point < kSmallest[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return at;
    }
    at += length;
  }
  return std::string_view::npos;
}

// UTF-8 (already checked) as UTF-16 with its byte-order mark.
std::string ToUtf16(std::string_view text, bool big_endian) {
  std::string out;
  const auto put = [&](std::uint32_t unit) {
    const char high = static_cast<char>(unit >> 8U);
    const char low = static_cast<char>(unit & 0xFFU);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  };
  put(0xFEFF);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t code_point = length == 1   ? lead
                               : length == 2 ? lead & 0x1FU
                               : length == 3 ? lead & 0x0FU
                                             : lead & 0x07U;
    for (std::size_t k = 1; k < length; ++k) {
      code_point = (code_point << 6U) | (static_cast<unsigned char>(text[at + k]) & 0x3FU);
    }
    if (code_point >= 0x10000) {
      put(0xD800 + ((code_point - 0x10000) >> 10U));
      put(0xDC00 + ((code_point - 0x10000) & 0x3FFU));
    } else {
      put(code_point);
    }
    at += length;
  }
  return out;
}

// The line of the first unit of `data` (UTF-16 after its mark) that is U+0000 or an unpaired
// surrogate, or of an odd last byte; 0 when it is all well formed.
std::size_t FirstBadUtf16Line(std::string_view data, bool big_endian) {
  const auto unit = [&](std::size_t index) -> std::uint32_t {
    const auto first = static_cast<unsigned char>(data[2 * index]);
    const auto second = static_cast<unsigned char>(data[2 * index + 1]);
    return big_endian ? (first << 8U) | second : (second << 8U) | first;
  };
  const std::size_t units = data.size() / 2;
  std::size_t line = 1;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = unit(i);
    if (u == 0) {
      return line;
    }
    if (u == '\n') {
      ++line;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      return line;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == units || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF) {
        return line;
      }
      ++i;
    }
  }
  return data.size() % 2 == 0 ? 0 : line;
}

std::string Refusal(std::size_t line) {
  return "keep list " + std::string(kPath) + " is not UTF-8 text (line " + std::to_string(line) +
         ")";
}

// The entries of `text` joined by line feeds: the text with each CR LF made a lone LF.
void CheckEntries(std::string_view text) {
  const std::vector<std::string> entries = utm_prune::SplitEntries(text);
  Require(
      entries.size() == 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
      "one entry per line, and the text after the last line end");
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Require(entries[i].find('\n') == std::string::npos, "no entry holds a line feed");
    if (i > 0) {
      joined += '\n';
    }
    joined += entries[i];
  }
  std::string lines(text);
  for (std::size_t at = 0; (at = lines.find("\r\n", at)) != std::string::npos;) {
    lines.erase(at, 1);
  }
  Require(joined == lines, "entries are the lines, a CR before a line feed dropped");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto text = utm_prune::DecodeKeepList(bytes, kPath);

  const bool little = bytes.starts_with("\xFF\xFE");
  const bool big = bytes.starts_with("\xFE\xFF");
  if (little || big) {
    if (const std::size_t line = FirstBadUtf16Line(bytes.substr(2), big); line != 0) {
      Require(!text && text.error() == Refusal(line), "malformed UTF-16 is refused at its line");
    } else {
      Require(text.has_value(), "well-formed UTF-16 decodes");
      Require(FirstBadUtf8(*text) == std::string_view::npos, "UTF-16 decodes to UTF-8 text");
      Require(ToUtf16(*text, big) == bytes, "the text encodes back to the same UTF-16");
    }
  } else {
    std::string_view content = bytes;
    if (content.starts_with("\xEF\xBB\xBF")) {
      content.remove_prefix(3);
    }
    const std::size_t bad = FirstBadUtf8(content);
    if (bad == std::string_view::npos) {
      Require(text.has_value() && *text == content, "UTF-8 text passes unchanged");
    } else {
      const auto line =
          1 + static_cast<std::size_t>(std::count(
                  content.begin(), content.begin() + static_cast<std::ptrdiff_t>(bad), '\n'));
      Require(!text && text.error() == Refusal(line), "anything else is refused at its line");
    }
  }
  if (text) {
    CheckEntries(*text);
  }
  return 0;
}
