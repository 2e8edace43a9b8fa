#pragma once

// The appliance's two records, as read from its answers.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "http/sender.h"

namespace utm_prune::utm {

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

// Reads a successful answer's body as the user collection: the first JSON value, null for none
// and an array for one user per element, by the rules of json::ReadRecords, strictly. Fails
// with one line: "EOF", "unexpected EOF", a syntax fault, another top-level type, or the first
// field of the wrong JSON type. Each piece of the body is let go once read, so that a large
// collection and the records made from it are never both held whole.
std::expected<std::vector<UtmUser>, std::string> DecodeUsers(http::Body body);

// Reads a refusal's body as an array of messages, leniently: a field of the wrong type is left
// empty and its message still counts; a body that is empty, malformed or not an array gives
// none.
std::vector<ServerMessage> DecodeServerMessages(http::Body body);

}  // namespace utm_prune::utm
