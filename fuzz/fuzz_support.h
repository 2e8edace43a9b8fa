#pragma once

// What the fuzz targets share: a check that stops the run with the failing input, and an
// independent reading of a JSON body to compare the tool's readers with.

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
  Json value;
  // An element of the top-level array holds two keys equal but for ASCII letter case (or twice
  // the same key). Which one fills a field then depends on their order, which the document
  // loses, so such a body says nothing certain about the records.
  bool ambiguous_keys = false;
};

namespace detail {

class FirstValueReader {
 public:
  explicit FirstValueReader(Json& value) : dom_(value, /*allow_exceptions=*/false) {}

  bool ambiguous_keys() const { return ambiguous_keys_; }

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& literal) {
    return dom_.number_float(value, literal);
  }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t elements) {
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
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t elements) {
    ++depth_;
    return dom_.start_array(elements);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const Json::exception& error) {
    return dom_.parse_error(position, last_token, error);
  }

 private:
  struct Keys {
    explicit Keys(bool is_record) : record(is_record) {}
    bool record;
    std::set<std::string> seen;
  };
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<Keys> keys_;
  std::size_t depth_ = 0;
  bool ambiguous_keys_ = false;
};

}  // namespace detail

inline FirstValue ReadFirstValue(std::string_view body) {
  FirstValue first;
  detail::FirstValueReader reader(first.value);
  first.read = Json::sax_parse(body.data(), body.data() + body.size(), &reader,
                               Json::input_format_t::json, /*strict=*/false);
  first.ambiguous_keys = reader.ambiguous_keys();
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
