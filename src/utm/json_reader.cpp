#include "utm/json_reader.h"

#include <cstring>

namespace utm_prune::utm::json::detail {

bool IsBlank(const http::Body& body) {
  for (const std::string& piece : body) {
    if (piece.find_first_not_of(" \t\n\r") != std::string::npos) {
      return false;
    }
  }
  return true;
}

std::size_t SizeOf(const http::Body& body) {
  std::size_t size = 0;
  for (const std::string& piece : body) {
    size += piece.size();
  }
  return size;
}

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

std::string SyntaxFaultText(std::string_view what, const std::string& last_token) {
  static constexpr std::string_view kTag = "[json.exception.";
  static constexpr std::size_t kTokenLimit = 40;
  if (what.starts_with(kTag)) {
    if (const std::size_t end = what.find("] "); end != what.npos) {
      what.remove_prefix(end + 2);
    }
  }
  std::string text(what);
  if (last_token.size() > kTokenLimit) {
    const auto quote = [](std::string_view token, std::string_view end) {
      std::string quoted(1, '\'');
      quoted += token;
      quoted += end;
      return quoted;
    };
    const std::string quoted = quote(last_token, "'");
    if (const std::size_t at = text.find(quoted); at != text.npos) {
      std::size_t cut = kTokenLimit;
      while (cut > 0 && (static_cast<unsigned char>(last_token[cut]) & 0xC0U) == 0x80U) {
        --cut;
      }
      text.replace(at, quoted.size(), quote(std::string_view(last_token).substr(0, cut), "...'"));
    }
  }
  return text;
}

// Strings and escapes may span two pieces.
std::size_t CountRecords(const http::Body& pieces) {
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
        while (run > from && run[-1] == '\\') {
          --run;
        }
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
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        continue;
      }
      if (depth == 0) {
        if (c != '[') {
          return 0;
        }
        depth = 1;
        continue;
      }
      if (depth == 1) {
        if (element_starts && (c == '{' || c == 'n')) {
          ++records;
        }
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
          if (depth == 1) {
            return records;
          }
          --depth;
          break;
        default:
          break;
      }
    }
  }
  return records;
}

}  // namespace utm_prune::utm::json::detail
