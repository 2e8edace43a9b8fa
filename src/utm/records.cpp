#include "utm/records.h"

#include <array>
#include <new>
#include <string_view>
#include <utility>

#include "utm/json_records.h"

namespace utm_prune::utm {
namespace {

using json::Flag;
using json::Integer;
using json::JsonTexts;
using json::Text;
using json::Texts;

using json::FieldType;

constexpr json::Field<UtmUser> Checked(std::string_view key, FieldType type) {
  return json::Checked<UtmUser>(key, type);
}

// In the order the appliance sends its keys, so that the lookup hint usually hits.
constexpr std::array kUserFields{
    Checked("_locked", FieldType::kText),
    Text("_ref", &UtmUser::ref),
    Checked("_type", FieldType::kText),
    Checked("acc_managed", FieldType::kFlag),
    Checked("allowed_networks", FieldType::kTexts),
    Text("authentication", &UtmUser::authentication),
    Checked("backend_update", FieldType::kFlag),
    Checked("clearpass", FieldType::kText),
    Checked("comment", FieldType::kText),
    Checked("email_primary", FieldType::kText),
    Checked("email_secondary", FieldType::kTexts),
    Checked("enabled", FieldType::kFlag),
    Checked("lastauth_backend", FieldType::kText),
    Checked("lastauth_facility", FieldType::kText),
    Checked("lastauth_time", FieldType::kInteger),
    Checked("loc", FieldType::kText),
    Checked("md4hash", FieldType::kText),
    Text("name", &UtmUser::name),
    Checked("network", FieldType::kText),
    Checked("pop3_accounts", FieldType::kTexts),
    Checked("ras_ip", FieldType::kText),
    Checked("ras_online", FieldType::kFlag),
    Checked("realname", FieldType::kText),
    Checked("sender_blacklist", FieldType::kTexts),
    Checked("sender_whitelist", FieldType::kTexts),
    Checked("status", FieldType::kFlag),
    Checked("use_ras_ip", FieldType::kFlag),
    Checked("user_preferences", FieldType::kText),
    Checked("x509_cert", FieldType::kText),
    Checked("x509_cert_gost", FieldType::kText),
};

constexpr std::array kMessageFields{
    Texts("Oattrs", &ServerMessage::Oattrs),
    JsonTexts("attrs", &ServerMessage::attrs),
    Text("class", &ServerMessage::class_),
    Text("del_object", &ServerMessage::del_object),
    Integer("fatal", &ServerMessage::fatal),
    Text("format", &ServerMessage::format),
    Text("msgtype", &ServerMessage::msgtype),
    Text("name", &ServerMessage::name),
    Integer("never_hide", &ServerMessage::never_hide),
    Text("objname", &ServerMessage::objname),
    Text("perms", &ServerMessage::perms),
    Text("ref", &ServerMessage::ref),
    Text("rights", &ServerMessage::rights),
    Text("type", &ServerMessage::type),
};

constexpr json::Schema<UtmUser> kUsers{kUserFields, "user", "a user collection"};
constexpr json::Schema<ServerMessage> kMessages{kMessageFields, "server message",
                                                "server messages"};

}  // namespace

UserReader::UserReader() : reader_(kUsers, json::Strictness::kStrict) {}

std::vector<ServerMessage> DecodeServerMessages(std::string_view body) {
  try {
    json::RecordReader<ServerMessage> reader(kMessages, json::Strictness::kLenient);
    reader.Feed(body);
    auto messages = reader.FinishKeepingCompleted();
    // A malformed body is not trusted for any of its messages.
    return messages ? std::move(*messages) : std::vector<ServerMessage>{};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace utm_prune::utm
