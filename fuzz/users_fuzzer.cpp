// The user collection reader (DecodeUsers) against an independent reading of the same
// body: a failure is one non-empty line; records hold exactly what the JSON said, by the
// collection's rules; the body read in pieces gives the same; and the records written back as
// JSON read back the same.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.h"
#include "utm/records.h"

namespace {

using fuzz::Json;
using fuzz::Require;
using utm_prune::utm::UtmUser;

using Member = std::variant<std::string UtmUser::*, bool UtmUser::*, std::int64_t UtmUser::*,
                            std::vector<std::string> UtmUser::*>;

struct Field {
  std::string_view key;
  Member member;
};

const Field kFields[] = {
    {"_locked", &UtmUser::locked},
    {"_type", &UtmUser::type},
    {"_ref", &UtmUser::ref},
    {"acc_managed", &UtmUser::acc_managed},
    {"allowed_networks", &UtmUser::allowed_networks},
    {"authentication", &UtmUser::authentication},
    {"backend_update", &UtmUser::backend_update},
    {"clearpass", &UtmUser::clearpass},
    {"comment", &UtmUser::comment},
    {"email_primary", &UtmUser::email_primary},
    {"email_secondary", &UtmUser::email_secondary},
    {"enabled", &UtmUser::enabled},
    {"lastauth_backend", &UtmUser::lastauth_backend},
    {"lastauth_facility", &UtmUser::lastauth_facility},
    {"lastauth_time", &UtmUser::lastauth_time},
    {"loc", &UtmUser::loc},
    {"md4hash", &UtmUser::md4hash},
    {"name", &UtmUser::name},
    {"network", &UtmUser::network},
    {"pop3_accounts", &UtmUser::pop3_accounts},
    {"ras_ip", &UtmUser::ras_ip},
    {"ras_online", &UtmUser::ras_online},
    {"realname", &UtmUser::realname},
    {"sender_blacklist", &UtmUser::sender_blacklist},
    {"sender_whitelist", &UtmUser::sender_whitelist},
    {"status", &UtmUser::status},
    {"use_ras_ip", &UtmUser::use_ras_ip},
    {"user_preferences", &UtmUser::user_preferences},
    {"x509_cert", &UtmUser::x509_cert},
    {"x509_cert_gost", &UtmUser::x509_cert_gost},
};

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Fills `user`'s field from `value` (neither absent nor null); false when the JSON type does
// not fit the field.
bool Fill(UtmUser& user, const Member& member, const Json& value) {
  return std::visit(
      Overloaded{
          [&](std::string UtmUser::*text) {
            if (!value.is_string()) {
              return false;
            }
            user.*text = value.get<std::string>();
            return true;
          },
          [&](bool UtmUser::*flag) {
            if (!value.is_boolean()) {
              return false;
            }
            user.*flag = value.get<bool>();
            return true;
          },
          [&](std::int64_t UtmUser::*integer) {
            if (value.type() == Json::value_t::number_integer) {
              user.*integer = value.get<std::int64_t>();
              return true;
            }
            if (value.type() == Json::value_t::number_unsigned &&
                value.get<std::uint64_t>() <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
              user.*integer = static_cast<std::int64_t>(value.get<std::uint64_t>());
              return true;
            }
            return false;  // a fraction, an exponent, out of range, or not a number
          },
          [&](std::vector<std::string> UtmUser::*list) {
            if (!value.is_array()) {
              return false;
            }
            for (const Json& element : value) {
              if (element.is_null()) {
                (user.*list).emplace_back();
              } else if (element.is_string()) {
                (user.*list).push_back(element.get<std::string>());
              } else {
                return false;
              }
            }
            return true;
          },
      },
      member);
}

// What the collection must decode to, or nullopt where it must fail.
std::optional<std::vector<UtmUser>> Expected(const Json& collection) {
  if (collection.is_null()) {
    return std::vector<UtmUser>{};
  }
  if (!collection.is_array()) {
    return std::nullopt;
  }
  std::vector<UtmUser> users;
  for (const Json& element : collection) {
    UtmUser& user = users.emplace_back();
    if (element.is_null()) {
      continue;
    }
    if (!element.is_object()) {
      return std::nullopt;
    }
    for (const Field& field : kFields) {
      const Json* value = fuzz::FindKey(element, field.key);
      if (value == nullptr || value->is_null()) {
        continue;
      }
      if (!Fill(user, field.member, *value)) {
        return std::nullopt;
      }
    }
  }
  return users;
}

// Every key of every record, those of every other record in upper case.
Json ToJson(const std::vector<UtmUser>& users) {
  Json collection = Json::array();
  for (std::size_t i = 0; i < users.size(); ++i) {
    Json& object = collection.emplace_back(Json::object());
    for (const Field& field : kFields) {
      std::string key(field.key);
      if (i % 2 == 1) {
        for (char& c : key) {
          c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
      }
      std::visit([&](auto member) { object[key] = users[i].*member; }, field.member);
    }
  }
  return collection;
}

// The body cut into pieces of 1 to 16 bytes, the lengths taken from the body's own bytes, with
// an empty piece where a length comes out as 0.
utm_prune::http::Body Pieces(std::string_view body) {
  utm_prune::http::Body pieces;
  std::size_t at = 0;
  for (std::size_t i = 0; at < body.size(); ++i) {
    const std::size_t length = static_cast<unsigned char>(body[i % body.size()]) % 17;
    if (length == 0) {
      pieces.emplace_back();
    }
    pieces.emplace_back(body.substr(at, length == 0 ? 1 : length));
    at += length == 0 ? 1 : length;
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto users = utm_prune::utm::DecodeUsers({std::string(body)});

  // A body read in pieces, as a large one is, reads the same as in one.
  const auto pieced = utm_prune::utm::DecodeUsers(Pieces(body));
  Require(pieced.has_value() == users.has_value(), "in pieces: the same outcome");
  Require(users ? *pieced == *users : pieced.error() == users.error(),
          "in pieces: the same records, or the same failure");

  if (!users) {
    const std::string& text = users.error();
    Require(!text.empty(), "a failure has a text");
    Require(text.find_first_of("\r\n") == std::string::npos, "a failure is one line");
    Require(text.size() <= 512, "a failure does not quote the body at length");
  } else {
    for (const UtmUser& user : *users) {
      fuzz::CheckConsoleText(user.name);
    }
    // Written back as JSON, the records read the same.
    std::string again;
    try {
      again = ToJson(*users).dump();
    } catch (const Json::exception&) {
      Require(false, "the records hold valid UTF-8");
    }
    const auto reread = utm_prune::utm::DecodeUsers({std::move(again)});
    Require(reread.has_value() && *reread == *users, "records written back read the same");
  }

  const fuzz::FirstValue first = fuzz::ReadFirstValue(body);
  if (!first.read) {
    Require(!users, "a body that does not parse fails");
    return 0;
  }
  if (first.ambiguous_keys) {
    return 0;
  }
  const auto expected = Expected(first.value);
  if (!expected) {
    Require(!users, "a value of the wrong JSON type fails the whole collection");
  } else {
    Require(users.has_value(), "a collection of the right JSON types reads");
    Require(*users == *expected, "each record holds exactly what the JSON said");
  }
  return 0;
}
