// The user collection reader (UserReader) against an independent reading of the same body by
// nlohmann's DOM, the oracle: a failure is one non-empty line; a fault where the oracle finds
// one and nowhere else; every field's JSON type is checked by the collection's rules and records
// hold exactly what the JSON said of the fields the run uses; the body read in pieces of any
// sizes gives the same, to the failure's every word (of a fault, that it is one); Feed's false is
// final, comes by the end of a whole value, and the pieces up to it read as the whole body does;
// and the records written back as JSON read back the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "utm/records.h"

namespace {

using fuzz::Json;
using fuzz::Require;
using utm_prune::utm::UserReader;
using utm_prune::utm::UtmUser;

enum class Type { kText, kFlag, kInteger, kTexts };

struct Field {
  std::string_view key;
  Type type;
  std::string UtmUser::*stored = nullptr;  // the member that stores its text, if any
};

const Field kFields[] = {
    {"_locked", Type::kText},
    {"_type", Type::kText},
    {"_ref", Type::kText, &UtmUser::ref},
    {"acc_managed", Type::kFlag},
    {"allowed_networks", Type::kTexts},
    {"authentication", Type::kText, &UtmUser::authentication},
    {"backend_update", Type::kFlag},
    {"clearpass", Type::kText},
    {"comment", Type::kText},
    {"email_primary", Type::kText},
    {"email_secondary", Type::kTexts},
    {"enabled", Type::kFlag},
    {"lastauth_backend", Type::kText},
    {"lastauth_facility", Type::kText},
    {"lastauth_time", Type::kInteger},
    {"loc", Type::kText},
    {"md4hash", Type::kText},
    {"name", Type::kText, &UtmUser::name},
    {"network", Type::kText},
    {"pop3_accounts", Type::kTexts},
    {"ras_ip", Type::kText},
    {"ras_online", Type::kFlag},
    {"realname", Type::kText},
    {"sender_blacklist", Type::kTexts},
    {"sender_whitelist", Type::kTexts},
    {"status", Type::kFlag},
    {"use_ras_ip", Type::kFlag},
    {"user_preferences", Type::kText},
    {"x509_cert", Type::kText},
    {"x509_cert_gost", Type::kText},
};

// Whether `value` (neither absent nor null) has the JSON type of a field of type `type`.
bool Fits(Type type, const Json& value) {
  switch (type) {
    case Type::kText:
      return value.is_string();
    case Type::kFlag:
      return value.is_boolean();
    case Type::kInteger:
      return value.type() == Json::value_t::number_integer ||
             (value.type() == Json::value_t::number_unsigned &&
              value.get<std::uint64_t>() <=
                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case Type::kTexts:
      if (!value.is_array()) {
        return false;
      }
      for (const Json& element : value) {
        if (!element.is_null() && !element.is_string()) {
          return false;
        }
      }
      return true;
  }
  return false;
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
      if (!Fits(field.type, *value)) {
        return std::nullopt;
      }
      if (field.stored != nullptr) {
        user.*field.stored = value->get<std::string>();
      }
    }
  }
  return users;
}

// The stored fields of every record, those of every other record in upper case.
Json ToJson(const std::vector<UtmUser>& users) {
  Json collection = Json::array();
  for (std::size_t i = 0; i < users.size(); ++i) {
    Json& object = collection.emplace_back(Json::object());
    for (const Field& field : kFields) {
      if (field.stored == nullptr) {
        continue;
      }
      std::string key(field.key);
      if (i % 2 == 1) {
        for (char& c : key) {
          c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
      }
      object[key] = users[i].*field.stored;
    }
  }
  return collection;
}

using Outcome = std::expected<std::vector<UtmUser>, std::string>;

// A reading, and what Feed answered.
struct Reading {
  Outcome users;
  bool wanted = true;    // Feed answered true to every piece
  std::size_t read = 0;  // bytes fed up to the first false, that piece included
};

Reading Read(std::string_view body) {
  UserReader reader;
  Reading reading;
  reading.wanted = reader.Feed(body);
  reading.read = body.size();
  reading.users = reader.Finish();
  return reading;
}

// The body cut into pieces of 1 to `longest` bytes, the lengths taken from the body's own bytes
// from `seed` on, with an empty piece where a length comes out as 0; when `stop`, fed only up to
// the first piece answered false. Checks that false is final.
Reading ReadInPieces(std::string_view body, std::size_t seed, std::size_t longest, bool stop) {
  UserReader reader;
  Reading reading;
  std::size_t at = 0;
  const auto feed = [&](std::string_view piece) {
    const bool wanted = reader.Feed(piece);
    at += piece.size();
    Require(!wanted || reading.wanted, "false is final");
    if (!wanted && reading.wanted) {
      reading.wanted = false;
      reading.read = at;
    }
  };
  for (std::size_t i = seed; at < body.size() && (reading.wanted || !stop); ++i) {
    const std::size_t length = static_cast<unsigned char>(body[i % body.size()]) % (longest + 1);
    if (length == 0) {
      feed({});
    }
    feed(body.substr(at, std::max<std::size_t>(length, 1)));
  }
  if (reading.wanted) {
    reading.read = body.size();
  }
  reading.users = reader.Finish();
  return reading;
}

// A failure's text, of a syntax fault only that it is one: where the parser stops in a token,
// and how it words the fault there, may depend on where the pieces cut it; the fault never.
std::string Unplaced(std::string text) {
  constexpr std::string_view kFault = "malformed JSON";
  return text.starts_with(kFault) ? std::string(kFault) : text;
}

bool Same(const Outcome& a, const Outcome& b) {
  return a.has_value() == b.has_value() &&
         (a ? *a == *b : Unplaced(a.error()) == Unplaced(b.error()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const Reading whole = Read(body);
  const Outcome& users = whole.users;

  // However the body is cut in pieces as it arrives, it reads the same; and once the reader has
  // said false, feeding it the rest changes nothing.
  const std::size_t seed = size == 0 ? 0 : data[0];
  const Reading pieced = ReadInPieces(body, seed, 16, /*stop=*/false);
  Require(Same(pieced.users, users), "in pieces: the same records, or the same failure");
  const Reading stopped = ReadInPieces(body, seed, 16, /*stop=*/true);
  Require(Same(stopped.users, users), "up to the first false: the same as the whole body");
  Require(stopped.read == pieced.read && pieced.wanted == whole.wanted,
          "the same pieces say false at the same place, whatever follows");
  const Reading small = ReadInPieces(body, seed + 1, 3, /*stop=*/false);
  Require(Same(small.users, users), "in small pieces: the same outcome");
  if (!pieced.wanted) {
    // The body up to where false came, given whole, is read the same and says false too.
    const Reading prefix = Read(body.substr(0, pieced.read));
    Require(!prefix.wanted && Same(prefix.users, users), "the value ends where false came");
  }
  Require(whole.wanted || !users || (users.error() != "EOF" && users.error() != "unexpected EOF"),
          "false only once the value has ended or is malformed");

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
    const Outcome reread = Read(again).users;
    Require(reread.has_value() && *reread == *users, "records written back read the same");
  }

  const fuzz::FirstValue first = fuzz::ReadFirstValue(body);
  if (!first.read) {
    Require(!users, "a body that does not parse fails");
    return 0;
  }
  // Whole in the body, the value is known whole by its last byte; a number, by the byte after.
  Require(!whole.wanted || first.value.is_number(), "false by the end of a whole value");
  if ((!users && users.error().find("nested deeper than") != std::string::npos) ||
      first.long_exponent) {
    return 0;  // the reader's own limits, which the oracle has not: nesting, and an exponent
               // beyond 32 bits (1e-99999999999 is 0 to the oracle)
  }
  Require(users || users.error() != "EOF", "EOF only where there is no value");
  Require(users || users.error() != "unexpected EOF", "unexpected EOF only for a cut value");
  Require(users || !users.error().starts_with("malformed JSON"), "a fault only where there is one");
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
