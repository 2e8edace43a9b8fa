/*
 * Runs nlohmann's SAX parser over a text without building a document, keeping only the type of the
 * first value and how the reading ended. Of hands the parser a Handler that writes into the
 * reading as events arrive. Limited runs Of first, then scans the part of the text the parser got
 * through for nesting that is too deep, and lets that replace the parser's own result.
 */
#include "utm/json_reference.h"

#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "utm/json_syntax.h"

namespace utm_prune::utm::json::detail {
namespace {

// Fills a ReferenceReading as nlohmann's SAX parser reads.
class Handler {
 public:
  using Json = nlohmann::json;

  Handler(ReferenceReading& reading, std::size_t size) : reading_(reading), size_(size) {}

  bool null() { return First(ValueType::kNull); }
  bool boolean(bool /*value*/) { return First(ValueType::kBoolean); }
  bool number_integer(Json::number_integer_t /*value*/) { return First(ValueType::kNumber); }
  bool number_unsigned(Json::number_unsigned_t /*value*/) { return First(ValueType::kNumber); }
  bool number_float(Json::number_float_t /*value*/, const Json::string_t& /*literal*/) {
    return First(ValueType::kNumber);
  }
  bool string(Json::string_t& /*value*/) { return First(ValueType::kString); }
  // JSON text has no binary values; the parser's interface demands the method all the same.
  bool binary(Json::binary_t& /*value*/) { return true; }
  bool start_object(std::size_t /*elements*/) { return First(ValueType::kObject); }
  bool key(Json::string_t& /*key*/) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t /*elements*/) { return First(ValueType::kArray); }
  bool end_array() { return true; }
  // The position counts characters read, so it is one past the offset: for "[x" it is 2 and the
  // offset becomes 1. For "[1" it is 3, more than the size of 2, so the text was cut and no fault
  // is set. Returning false ends the parse.
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const Json::exception& error) {
    // The reader counts the end of input as one more character read.
    if (position > size_) {
      reading_.cut = true;
    } else {
      reading_.fault = Reason(error.what());
      reading_.offset = position == 0 ? 0 : position - 1;
    }
    return false;
  }

 private:
  // A container is announced before its contents, so "[1]" records kArray and the later number
  // changes nothing.
  bool First(ValueType type) {
    if (!reading_.first_type) {
      reading_.first_type = type;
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

  ReferenceReading& reading_;
  std::size_t size_;
};

}  // namespace

ReferenceReading ReferenceReading::Of(std::string_view text) {
  ReferenceReading reading;
  Handler handler(reading, text.size());
  try {
    // Without strict the parser stops after the first value, so what follows it is no fault.
    Handler::Json::sax_parse(text.data(), text.data() + text.size(), &handler,
                             Handler::Json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception& error) {
    reading.fault = error.what();
  }
  return reading;
}

ReferenceReading ReferenceReading::Limited(std::string_view text) {
  ReferenceReading reading = Of(text);
  // The faulty byte itself is included, which lets the nesting limit win a tie: after 1024 opening
  // brackets, an "x" at offset 1024 is both a syntax fault and a value too deep, and the scan must
  // see it.
  const std::size_t valid = reading.fault ? reading.offset + 1 : text.size();
  if (const auto deep = FindTooDeep(text.substr(0, valid))) {
    reading.fault = TooDeepReason();
    reading.offset = *deep;
    reading.cut = false;
  }
  return reading;
}

}  // namespace utm_prune::utm::json::detail
