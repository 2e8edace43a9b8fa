#pragma once

// The appliance's two records, as read from its answers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "utm/json_reader.h"

namespace utm_prune::utm {

// One element of the appliance's user collection: what the run uses of it. Every other field
// of the element is still read and type-checked (records.cpp lists them all); keys: "_ref",
// "authentication", "name".
struct UtmUser {
  std::string ref;
  std::string authentication;
  std::string name;

  bool operator==(const UtmUser&) const = default;
};

// One element of the array the appliance sends with a refusal: what the run uses of it (`fatal`
// equal to 1 marks a fatal message). Every other field of the element is still read by the
// same rules (records.cpp lists them all); keys: "name", "fatal".
struct ServerMessage {
  std::string name;
  std::int64_t fatal = 0;

  bool operator==(const ServerMessage&) const = default;
};

// Reads a successful answer's body as the user collection, as it arrives: the first JSON value,
// null for none and an array for one user per element, by the rules of json::Reader, strictly.
// Feed says when that value has ended, or the reading is known to fail: nothing after is read.
// Fails with one line: "EOF", "unexpected EOF", a syntax fault, a stored field too long,
// another top-level type, or the first field of the wrong JSON type. Only the users' stored
// fields are held, never the body.
class UserReader {
 public:
  UserReader();
  // True while more bytes are wanted: see json::Reader::Feed.
  bool Feed(std::string_view bytes) noexcept { return reader_.Feed(bytes); }
  std::expected<std::vector<UtmUser>, std::string> Finish() noexcept { return reader_.Finish(); }

 private:
  json::RecordReader<UtmUser> reader_;
};

// Reads a refusal's body as an array of messages, leniently: a field of the wrong type is left
// empty and its message still counts; a body that is empty, malformed or not an array gives
// none. The body may have been cut short: one that ends inside the array gives the messages
// whole before its end, unless a syntax fault comes before it.
std::vector<ServerMessage> DecodeServerMessages(std::string_view body);

}  // namespace utm_prune::utm
