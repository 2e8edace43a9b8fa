#pragma once

// The UTF-8 check of JSON texts and keys, as their bytes arrive in parts cut anywhere: no
// overlong form, surrogate or code point past U+10FFFF, no text ending inside a sequence.

#include <string_view>

namespace utm_prune::utm::json {

inline bool IsAscii(std::string_view text) {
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

}  // namespace utm_prune::utm::json
