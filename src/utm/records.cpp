#include "utm/records.h"

#include <array>
#include <exception>
#include <utility>

#include "utm/json_reader.h"
#include "utm/json_records.h"

namespace utm_prune::utm {
namespace {

using json::Flag;
using json::Integer;
using json::JsonTexts;
using json::Text;
using json::Texts;

// In the order the appliance sends its keys, so that the lookup hint usually hits.
constexpr std::array kUserFields{
    Text("_locked", &UtmUser::locked),
    Text("_ref", &UtmUser::ref),
    Text("_type", &UtmUser::type),
    Flag("acc_managed", &UtmUser::acc_managed),
    Texts("allowed_networks", &UtmUser::allowed_networks),
    Text("authentication", &UtmUser::authentication),
    Flag("backend_update", &UtmUser::backend_update),
    Text("clearpass", &UtmUser::clearpass),
    Text("comment", &UtmUser::comment),
    Text("email_primary", &UtmUser::email_primary),
    Texts("email_secondary", &UtmUser::email_secondary),
    Flag("enabled", &UtmUser::enabled),
    Text("lastauth_backend", &UtmUser::lastauth_backend),
    Text("lastauth_facility", &UtmUser::lastauth_facility),
    Integer("lastauth_time", &UtmUser::lastauth_time),
    Text("loc", &UtmUser::loc),
    Text("md4hash", &UtmUser::md4hash),
    Text("name", &UtmUser::name),
    Text("network", &UtmUser::network),
    Texts("pop3_accounts", &UtmUser::pop3_accounts),
    Text("ras_ip", &UtmUser::ras_ip),
    Flag("ras_online", &UtmUser::ras_online),
    Text("realname", &UtmUser::realname),
    Texts("sender_blacklist", &UtmUser::sender_blacklist),
    Texts("sender_whitelist", &UtmUser::sender_whitelist),
    Flag("status", &UtmUser::status),
    Flag("use_ras_ip", &UtmUser::use_ras_ip),
    Text("user_preferences", &UtmUser::user_preferences),
    Text("x509_cert", &UtmUser::x509_cert),
    Text("x509_cert_gost", &UtmUser::x509_cert_gost),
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

std::expected<std::vector<UtmUser>, std::string> DecodeUsers(http::Body body) {
  try {
    return json::ReadRecords(kUsers, json::Strictness::kStrict, std::move(body));
  } catch (const std::exception& error) {
    // Only running out of memory gets here; the reader reports everything else as values.
    return std::unexpected(std::string("cannot read the user collection: ") + error.what());
  }
}

std::vector<ServerMessage> DecodeServerMessages(http::Body body) {
  try {
    auto messages = json::ReadRecords(kMessages, json::Strictness::kLenient, std::move(body));
    // A malformed body is not trusted for any of its messages.
    return messages ? std::move(*messages) : std::vector<ServerMessage>{};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace utm_prune::utm
