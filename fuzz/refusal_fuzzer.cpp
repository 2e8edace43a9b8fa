// The refusal reader (DecodeServerMessages, FailureText) against an independent reading of the
// same body by nlohmann's DOM, the oracle: lenient, so a field of the wrong JSON type is left
// empty and a non-object element dropped while the others count, and each message holds what
// the JSON said of its name and fatal; a malformed body gives no message, and a body cut short
// inside the array those of the elements whole before the cut (or none, where the oracle's
// reader only sees the cut at a token that could not stand there); and the refusal text names
// the first fatal message, else the first one, else the status.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "utm/json_reader.h"
#include "utm/records.h"
#include "utm/status.h"

namespace {

using fuzz::Json;
using fuzz::Require;
using utm_prune::utm::ServerMessage;

constexpr std::string_view kStatus = "403 Forbidden";

std::string TextOf(const Json& message, std::string_view key) {
  const Json* value = fuzz::FindKey(message, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::int64_t IntegerOf(const Json& message, std::string_view key) {
  const Json* value = fuzz::FindKey(message, key);
  if (value == nullptr) {
    return 0;
  }
  if (value->type() == Json::value_t::number_integer) {
    return value->get<std::int64_t>();
  }
  if (value->type() == Json::value_t::number_unsigned &&
      value->get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  return 0;
}

ServerMessage ExpectedMessage(const Json& object) {
  return {TextOf(object, "name"), IntegerOf(object, "fatal")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::vector<ServerMessage> messages = utm_prune::utm::DecodeServerMessages(body);
  const std::string text = utm_prune::utm::FailureText({403, "", std::string(body), {}});

  if (messages.empty()) {
    Require(text == "client do: error from server: " + std::string(kStatus),
            "no message: the status text");
  } else {
    const ServerMessage* shown = &messages.front();
    for (const ServerMessage& message : messages) {
      if (message.fatal == 1) {
        shown = &message;
        break;
      }
    }
    Require(text == (shown->fatal == 1 ? "client do: FATAL error from UTM server: "
                                       : "client do: error from UTM server: ") +
                        shown->name,
            "the first fatal message, else the first one");
  }
  fuzz::CheckConsoleText(text);

  const fuzz::FirstValue first = fuzz::ReadFirstValue(body);
  if (!(first.read || first.cut) || !first.value.is_array() ||
      first.deepest > utm_prune::utm::json::kMaxDepth) {
    Require(messages.empty(),
            "no message from a malformed body, one that is not an array, or one nested too deep");
    return 0;
  }
  if (first.ambiguous_keys || first.long_exponent) {
    return 0;  // the order of two keys lost; an exponent past the reader's limit
  }
  // The elements that make a message (null for a null one): of a body cut short, only those
  // whole before the cut.
  const std::size_t whole = first.read ? first.value.size() : first.whole_elements;
  std::vector<const Json*> objects;
  for (std::size_t i = 0; i < whole; ++i) {
    const Json& element = first.value[i];
    if (element.is_object()) {
      objects.push_back(&element);
    }
    if (element.is_null()) {
      objects.push_back(nullptr);
    }
  }
  if (first.cut && messages.empty()) {
    return 0;  // the oracle's reader reads a whole token before it checks where it stands
  }
  Require(messages.size() == objects.size(), "one message per object or null element");
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (objects[i] == nullptr) {
      Require(messages[i] == ServerMessage{}, "a null element is an empty message");
      continue;
    }
    Require(messages[i] == ExpectedMessage(*objects[i]),
            "a message holds what the JSON said, wrong types left empty");
  }
  return 0;
}
