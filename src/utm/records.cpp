#include "utm/records.h"

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "utm/json_records.h"

namespace utm_prune::utm {
namespace {

using enum json::FieldType;

// The members of a UtmUser that the table's fields name.
enum UserMember { kRef, kAuthentication, kName };

// In the order the appliance sends its keys, so that the lookup hint usually hits.
constexpr json::Field kUserFields[] = {
    {"_locked", kText},
    {"_ref", kText, kRef},
    {"_type", kText},
    {"acc_managed", kFlag},
    {"allowed_networks", kTexts},
    {"authentication", kText, kAuthentication},
    {"backend_update", kFlag},
    {"clearpass", kText},
    {"comment", kText},
    {"email_primary", kText},
    {"email_secondary", kTexts},
    {"enabled", kFlag},
    {"lastauth_backend", kText},
    {"lastauth_facility", kText},
    {"lastauth_time", kInteger},
    {"loc", kText},
    {"md4hash", kText},
    {"name", kText, kName},
    {"network", kText},
    {"pop3_accounts", kTexts},
    {"ras_ip", kText},
    {"ras_online", kFlag},
    {"realname", kText},
    {"sender_blacklist", kTexts},
    {"sender_whitelist", kTexts},
    {"status", kFlag},
    {"use_ras_ip", kFlag},
    {"user_preferences", kText},
    {"x509_cert", kText},
    {"x509_cert_gost", kText},
};

void StoreUser(UtmUser& user, int member, json::Value value) {
  std::string& text = member == kRef              ? user.ref
                      : member == kAuthentication ? user.authentication
                                                  : user.name;
  text = std::get<std::string>(std::move(value));
}

// The members of a ServerMessage that the table's fields name.
enum MessageMember { kMessageName, kFatal };

constexpr json::Field kMessageFields[] = {
    {"Oattrs", kTexts},
    {"attrs", kValues},
    {"class", kText},
    {"del_object", kText},
    {"fatal", kInteger, kFatal},
    {"format", kText},
    {"msgtype", kText},
    {"name", kText, kMessageName},
    {"never_hide", kInteger},
    {"objname", kText},
    {"perms", kText},
    {"ref", kText},
    {"rights", kText},
    {"type", kText},
};

void StoreMessage(ServerMessage& message, int member, json::Value value) {
  if (member == kFatal) {
    message.fatal = std::get<std::int64_t>(value);
  } else {
    message.name = std::get<std::string>(std::move(value));
  }
}

constexpr json::Table kUsers{kUserFields, "user", "a user collection"};
constexpr json::Table kMessages{kMessageFields, "server message", "server messages"};

}  // namespace

UserReader::UserReader() : reader_(kUsers, json::Strictness::kStrict, StoreUser) {}

std::vector<ServerMessage> DecodeServerMessages(std::string_view body) {
  try {
    json::RecordReader<ServerMessage> reader(kMessages, json::Strictness::kLenient, StoreMessage);
    reader.Feed(body);
    auto messages = reader.FinishKeepingCompleted();
    // A malformed body is not trusted for any of its messages.
    return messages ? std::move(*messages) : std::vector<ServerMessage>{};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace utm_prune::utm
