#pragma once

// What the fuzz targets share: a check that stops the run with the failing input, and an
// independent reading of a JSON body to compare the tool's readers with.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "run.h"

namespace fuzz {

using Json = nlohmann::json;

// A broken property is a crash for libFuzzer, which then keeps the input.
inline void Require(bool holds, std::string_view property) {
  if (holds) {
    return;
  }
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()),
               property.data());
  std::abort();
}

inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = LowerAscii(c);
  }
  return lower;
}

// The first JSON value of a body, whatever follows it, as a plain document.
struct FirstValue {
  bool read = false;  // false: a syntax fault, or nothing but white space
  bool cut = false;   // not read: the body ended inside the value, with no fault before
  Json value;         // when cut, what was read of it
  // Of an array at the top level: how many of its elements were whole (the first ones of
  // `value`, whose last one may be one cut short).
  std::size_t whole_elements = 0;
  std::size_t deepest = 0;  // the depth of the deepest value, the top-level one at 1
  // An element of the top-level array holds two keys equal but for ASCII letter case (or twice
  // the same key). Which one fills a field then depends on their order, which the document
  // loses, so such a body says nothing certain about the records.
  bool ambiguous_keys = false;
  // A number's exponent has ten digits or more, past the tool's reader's limit (32 bits).
  bool long_exponent = false;
};

namespace detail {

class FirstValueReader {
 public:
  FirstValueReader(Json& value, std::size_t size)
      : dom_(value, /*allow_exceptions=*/false), size_(size) {}

  bool ambiguous_keys() const { return ambiguous_keys_; }
  bool long_exponent() const { return long_exponent_; }
  bool cut() const { return cut_; }
  std::size_t whole_elements() const { return whole_elements_; }
  std::size_t deepest() const { return deepest_; }

  bool null() { return Scalar(dom_.null()); }
  bool boolean(bool value) { return Scalar(dom_.boolean(value)); }
  bool number_integer(Json::number_integer_t value) { return Scalar(dom_.number_integer(value)); }
  bool number_unsigned(Json::number_unsigned_t value) {
    return Scalar(dom_.number_unsigned(value));
  }
  bool number_float(Json::number_float_t value, const Json::string_t& literal) {
    if (const std::size_t e = literal.find_first_of("eE"); e != std::string::npos) {
      const std::size_t digits = literal.find_first_not_of("+-0", e + 1);
      long_exponent_ =
          long_exponent_ || (digits != std::string::npos && literal.size() - digits >= 10);
    }
    return Scalar(dom_.number_float(value, literal));
  }
  bool string(Json::string_t& value) { return Scalar(dom_.string(value)); }
  bool binary(Json::binary_t& value) { return Scalar(dom_.binary(value)); }
  bool start_object(std::size_t elements) {
    Deeper();
    keys_.emplace_back(++depth_ == 2);
    return dom_.start_object(elements);
  }
  bool key(Json::string_t& key) {
    if (Keys& keys = keys_.back(); keys.record && !keys.seen.insert(LowerAscii(key)).second) {
      ambiguous_keys_ = true;
    }
    return dom_.key(key);
  }
  bool end_object() {
    keys_.pop_back();
    Ended();
    return dom_.end_object();
  }
  bool start_array(std::size_t elements) {
    Deeper();
    ++depth_;
    return dom_.start_array(elements);
  }
  bool end_array() {
    Ended();
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const Json::exception& error) {
    cut_ = position > size_;  // the reader counts the end of the body as one more byte
    return dom_.parse_error(position, last_token, error);
  }

 private:
  // A value starts inside the containers open.
  void Deeper() { deepest_ = std::max(deepest_, depth_ + 1); }
  // A container ends; an element of the top level if that is where it ends.
  void Ended() {
    if (--depth_ == 1) {
      ++whole_elements_;
    }
  }
  bool Scalar(bool more) {
    Deeper();
    if (depth_ == 1) {
      ++whole_elements_;
    }
    return more;
  }

  struct Keys {
    explicit Keys(bool is_record) : record(is_record) {}
    bool record;
    std::set<std::string> seen;
  };
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t size_;
  std::vector<Keys> keys_;
  std::size_t depth_ = 0;  // of the containers open
  bool ambiguous_keys_ = false;
  bool long_exponent_ = false;
  bool cut_ = false;
  std::size_t whole_elements_ = 0;
  std::size_t deepest_ = 0;
};

}  // namespace detail

inline FirstValue ReadFirstValue(std::string_view body) {
  FirstValue first;
  detail::FirstValueReader reader(first.value, body.size());
  first.read = Json::sax_parse(body.data(), body.data() + body.size(), &reader,
                               Json::input_format_t::json, /*strict=*/false);
  first.cut = !first.read && reader.cut();
  first.ambiguous_keys = reader.ambiguous_keys();
  first.long_exponent = reader.long_exponent();
  first.whole_elements = reader.whole_elements();
  first.deepest = reader.deepest();
  return first;
}

// The key of `object` that names `field`, exactly or but for ASCII letter case.
inline const Json* FindKey(const Json& object, std::string_view field) {
  for (const auto& [key, value] : object.items()) {
    if (LowerAscii(key) == LowerAscii(field)) {
      return &value;
    }
  }
  return nullptr;
}

inline bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Text from the appliance as the console gets it: every byte but the control bytes in place,
// each control byte as an escape that names it, and nothing else.
inline void CheckConsoleText(std::string_view raw) {
  const std::string shown = utm_prune::ConsoleText(raw);
  const auto hex = [](char digit) -> int {
    if (digit >= '0' && digit <= '9') {
      return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
      return digit - 'a' + 10;
    }
    return -1;
  };
  std::size_t at = 0;
  for (const char c : raw) {
    Require(at < shown.size(), "ConsoleText drops nothing");
    if (!IsControl(c)) {
      Require(shown[at] == c, "ConsoleText keeps other bytes as they are");
      ++at;
      continue;
    }
    Require(shown[at] == '\\' && at + 1 < shown.size(), "ConsoleText escapes a control byte");
    const char kind = shown[at + 1];
    if (c == '\n' || c == '\r' || c == '\t') {
      Require(kind == (c == '\n' ? 'n' : c == '\r' ? 'r' : 't'), "ConsoleText: \\n, \\r, \\t");
      at += 2;
      continue;
    }
    Require(kind == 'x' && at + 3 < shown.size() && hex(shown[at + 2]) >= 0 &&
                hex(shown[at + 3]) >= 0 &&
                hex(shown[at + 2]) * 16 + hex(shown[at + 3]) == static_cast<unsigned char>(c),
            "ConsoleText: \\xHH names the byte");
    at += 4;
  }
  Require(at == shown.size(), "ConsoleText adds nothing else");
}

}  // namespace fuzz
