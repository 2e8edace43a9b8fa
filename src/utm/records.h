#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace utm {

// One element of the appliance's user collection. Keys: the field names, with `locked`,
// `type` and `ref` under "_locked", "_type" and "_ref".
struct UtmUser {
  std::string locked;
  std::string type;
  std::string ref;
  bool acc_managed = false;
  std::vector<std::string> allowed_networks;
  std::string authentication;
  bool backend_update = false;
  std::string clearpass;
  std::string comment;
  std::string email_primary;
  std::vector<std::string> email_secondary;
  bool enabled = false;
  std::string lastauth_backend;
  std::string lastauth_facility;
  std::int64_t lastauth_time = 0;
  std::string loc;
  std::string md4hash;
  std::string name;
  std::string network;
  std::vector<std::string> pop3_accounts;
  std::string ras_ip;
  bool ras_online = false;
  std::string realname;
  std::vector<std::string> sender_blacklist;
  std::vector<std::string> sender_whitelist;
  bool status = false;
  bool use_ras_ip = false;
  std::string user_preferences;
  std::string x509_cert;
  std::string x509_cert_gost;

  bool operator==(const UtmUser&) const = default;
};

// One element of the array the appliance sends with a refusal. `attrs` holds any JSON values,
// kept as their JSON text.
struct ServerMessage {
  std::vector<std::string> Oattrs;
  std::vector<std::string> attrs;
  std::string class_;  // key "class"
  std::string del_object;
  std::int64_t fatal = 0;
  std::string format;
  std::string msgtype;
  std::string name;
  std::int64_t never_hide = 0;
  std::string objname;
  std::string perms;
  std::string ref;
  std::string rights;
  std::string type;

  bool operator==(const ServerMessage&) const = default;
};

// Reads the first JSON value of `body` as the user collection: null gives none, an array one
// user per element. Keys match exactly, else ignoring letter case; unknown keys are skipped;
// missing keys and nulls leave a field empty. Fails on an empty body ("EOF"), a cut-off one
// ("unexpected EOF"), a syntax fault, another top-level type, or the first field of the wrong
// JSON type.
std::expected<std::vector<UtmUser>, std::string> DecodeUsers(std::string_view body);

// The same, from a body kept in pieces (in order). Each piece is released as soon as it has been
// read, so that a large collection and the records made from it are never both held whole.
std::expected<std::vector<UtmUser>, std::string> DecodeUsers(std::deque<std::string> pieces);

// Reads the first JSON value of `body` as an array of messages, leniently: a field of the wrong
// type is left empty and its message still counts; a body that is empty, malformed or not an
// array gives none.
std::vector<ServerMessage> DecodeServerMessages(std::string_view body);

// The text for a refusal (status 400 to 422): the first fatal message, else the first one, as
// "client do: FATAL error from UTM server: <name>" or "client do: error from UTM server: <name>";
// with no message, "client do: error from server: <status_text>".
std::string RefusalText(std::string_view status_text, std::string_view body);

}  // namespace utm
