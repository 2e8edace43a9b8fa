#include "utm/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace utm_prune::utm {
namespace {

using Users = std::vector<UtmUser>;
using Outcome = std::expected<Users, std::string>;

Outcome ReadWhole(std::string_view body) {
  UserReader reader;
  reader.Feed(body);
  return reader.Finish();
}

// The outcome, of a syntax fault only that it is one: where the parser stops in a token, and
// how it words the fault there, may depend on where the pieces cut it; the fault never.
Outcome Unplaced(Outcome outcome) {
  constexpr std::string_view kFault = "malformed JSON";
  if (!outcome && outcome.error().starts_with(kFault)) {
    outcome.error() = kFault;
  }
  return outcome;
}

// The body fed in pieces of `size` bytes.
Outcome InPieces(std::string_view body, std::size_t size) {
  UserReader reader;
  for (std::size_t at = 0; at < body.size(); at += size) {
    reader.Feed(body.substr(at, size));
  }
  return reader.Finish();
}

// Reads `body` given at once, and checks that pieces of any size read it the same, to the
// failure's every word.
Outcome Read(std::string_view body) {
  const Outcome users = ReadWhole(body);
  for (const std::size_t size : {1U, 2U, 3U, 5U, 8U, 13U}) {
    EXPECT_EQ(Unplaced(InPieces(body, size)), Unplaced(users)) << body << " in pieces of " << size;
  }
  return users;
}

// The body fed in pieces, as they arrive.
Outcome ReadPieces(const std::vector<std::string>& pieces) {
  UserReader reader;
  for (const std::string& piece : pieces) {
    reader.Feed(piece);
  }
  return reader.Finish();
}

std::vector<ServerMessage> Messages(std::string_view body) { return DecodeServerMessages(body); }

UtmUser User(std::string ref, std::string authentication, std::string name) {
  return {std::move(ref), std::move(authentication), std::move(name)};
}

UtmUser Named(std::string name) {
  UtmUser user;
  user.name = std::move(name);
  return user;
}

// Decodes a body that must succeed and holds exactly one user.
UtmUser OnlyUser(std::string_view body) {
  auto users = Read(body);
  EXPECT_TRUE(users.has_value()) << body << " -> " << users.error();
  if (!users.has_value() || users->size() != 1) {
    ADD_FAILURE() << body << " did not give exactly one user";
    return {};
  }
  return users->front();
}

std::string FailureOf(std::string_view body) {
  auto users = Read(body);
  EXPECT_FALSE(users.has_value()) << body << " was accepted";
  return users.has_value() ? std::string() : users.error();
}

TEST(DecodeUsers, ReadsEveryFieldOfARecordAndKeepsWhatTheRunUses) {
  constexpr std::string_view kBody = R"([{
    "_locked": "user", "_type": "aaa/user", "_ref": "REF_AaaUseJohn",
    "acc_managed": true, "allowed_networks": ["REF_NetAny", "REF_NetLan"],
    "authentication": "remote", "backend_update": true, "clearpass": "secret",
    "comment": "a \"quoted\" \u00e9 comment\n", "email_primary": "john@example.com",
    "email_secondary": ["j@example.com"], "enabled": true, "lastauth_backend": "adirectory",
    "lastauth_facility": "webadmin", "lastauth_time": 1700000000, "loc": "en",
    "md4hash": "31d6cfe0", "name": "john", "network": "REF_NetHost", "pop3_accounts": ["pop"],
    "ras_ip": "10.0.0.1", "ras_online": true, "realname": "John Doe",
    "sender_blacklist": ["spam@example.com"], "sender_whitelist": ["ok@example.com", "b@c"],
    "status": true, "use_ras_ip": true, "user_preferences": "{}",
    "x509_cert": "REF_Cert", "x509_cert_gost": "REF_Gost"
  }, {"name": "second"}])";

  // Every field is read and type-checked; the record keeps what the run uses.
  auto users = Read(kBody);
  ASSERT_TRUE(users.has_value()) << users.error();
  EXPECT_EQ(*users, (Users{User("REF_AaaUseJohn", "remote", "john"), Named("second")}));
}

TEST(DecodeUsers, CollectionShapes) {
  const struct {
    std::string_view body;
    Users expected;
  } cases[] = {
      {"null", {}},
      {" \n[]", {}},
      {"[ ]", {}},
      {"[null]", {UtmUser{}}},
      {"\xEF\xBB\xBF[null]", {UtmUser{}}},
      {R"([{}, null, {"name": "c"}])", {UtmUser{}, UtmUser{}, Named("c")}},
      {R"([{"name": "b"}, {"name": "a"}, {"name": "b"}])", {Named("b"), Named("a"), Named("b")}},
      // Only the first value is read.
      {R"([{"name": "a"}] {"garbage)", {Named("a")}},
      {"nullx", {}},
      {"[]]", {}},
  };
  for (const auto& c : cases) {
    auto users = Read(c.body);
    ASSERT_TRUE(users.has_value()) << c.body << " -> " << users.error();
    EXPECT_EQ(*users, c.expected) << c.body;
  }
}

TEST(DecodeUsers, MatchesKeysExactlyElseIgnoringLetterCase) {
  const struct {
    std::string_view body;
    std::string name;
  } cases[] = {
      {R"([{"Name": "a"}])", "a"},
      {R"([{"NAME": "a"}])", "a"},
      // Each key fills its field in document order, whichever spelling it has.
      {R"([{"NAME": "folded", "name": "exact"}])", "exact"},
      {R"([{"name": "exact", "NAME": "folded"}])", "folded"},
      {R"([{"name": "first", "name": "last"}])", "last"},
      // Not the same letters: no match.
      {R"([{"name ": "a", "nam": "b", "names": "c"}])", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OnlyUser(c.body).name, c.name) << c.body;
  }

  EXPECT_EQ(OnlyUser(R"([{"_REF": "r", "AUTHENTICATION": "remote", "Name": "n"}])"),
            User("r", "remote", "n"));
  // Fields that are only checked are matched the same way: their type is checked.
  EXPECT_EQ(FailureOf(R"([{"LASTAUTH_TIME": "x"}])"),
            "cannot read string into field lastauth_time of type integer");
  EXPECT_EQ(FailureOf(R"([{"Allowed_Networks": [1]}])"),
            "cannot read number into an element of field allowed_networks of type array of "
            "strings");
  // The struct's own member names are not keys.
  EXPECT_EQ(OnlyUser(R"([{"ref": "r", "locked": "l", "type": "t"}])"), UtmUser{});
}

TEST(DecodeUsers, SkipsUnknownKeysWhateverTheirValue) {
  // Keys of known fields nested in unknown values must not reach the record.
  const UtmUser user = OnlyUser(R"([{
    "meta": {"name": "inner", "list": [{"name": "deeper"}, [[{"_ref": "x"}]]]},
    "tags": [1, "two", null, true, {"authentication": "remote"}],
    "count": 1.5e300, "zero": 0e999, "tiny": -0.0e-999, "flag": false, "nothing": null, "big": 123456789012345678901234567890,
    "name": "outer"
  }])");
  EXPECT_EQ(user, Named("outer"));
}

TEST(DecodeUsers, NullLeavesAFieldEmpty) {
  EXPECT_EQ(OnlyUser(R"([{"name": null, "_ref": null, "enabled": null, "lastauth_time": null,
                          "allowed_networks": null, "pop3_accounts": ["a", null, "b"]}])"),
            UtmUser{});
  // A later null leaves a value already read.
  EXPECT_EQ(OnlyUser(R"([{"name": "a", "name": null}])").name, "a");
}

// A stored field is held up to its bound, whatever the pieces; one past it ends the reading
// there. A field only checked is never held, so it has none.
TEST(DecodeUsers, HoldsAStoredFieldUpToItsBound) {
  const auto user = [](std::string_view key, std::size_t size) {
    return R"([{")" + std::string(key) + R"(": ")" + std::string(size, 'x') + R"("}])";
  };
  EXPECT_EQ(InPieces(user("name", json::kMaxFieldBytes), 16384),
            Outcome(Users{Named(std::string(json::kMaxFieldBytes, 'x'))}));
  EXPECT_EQ(InPieces(user("comment", 2 * json::kMaxFieldBytes), 16384), Outcome(Users{UtmUser{}}));
  UserReader reader;
  EXPECT_FALSE(reader.Feed(user("NAME", json::kMaxFieldBytes + 1)));
  EXPECT_EQ(reader.Finish(), Outcome(std::unexpected("field name holds more than 4194304 bytes")));
}

TEST(DecodeUsers, ReadsIntegersOnlyWithinSixtyFourBits) {
  for (const std::string_view body :
       {R"([{"lastauth_time": 9223372036854775807}])",
        R"([{"lastauth_time": -9223372036854775808}])", R"([{"lastauth_time": -0}])"}) {
    EXPECT_EQ(OnlyUser(body), UtmUser{}) << body;
  }
}

TEST(DecodeUsers, RefusesAValueOfTheWrongType) {
  const struct {
    std::string_view body;
    std::string_view failure;
  } cases[] = {
      {R"([{"name": 1}])", "cannot read number into field name of type string"},
      {R"([{"_ref": true}])", "cannot read boolean into field _ref of type string"},
      {R"([{"name": {"first": "a"}}])", "cannot read object into field name of type string"},
      {R"([{"name": ["a"]}])", "cannot read array into field name of type string"},
      {R"([{"enabled": "true"}])", "cannot read string into field enabled of type boolean"},
      {R"([{"status": 1}])", "cannot read number into field status of type boolean"},
      {R"([{"lastauth_time": "1700000000"}])",
       "cannot read string into field lastauth_time of type integer"},
      {R"([{"lastauth_time": false}])",
       "cannot read boolean into field lastauth_time of type integer"},
      {R"([{"lastauth_time": 1.0}])",
       "cannot read number 1.0 into field lastauth_time of type integer"},
      {R"([{"lastauth_time": 1e3}])",
       "cannot read number 1e3 into field lastauth_time of type integer"},
      {R"([{"lastauth_time": 9223372036854775808}])",
       "cannot read number 9223372036854775808 into field lastauth_time of type integer"},
      {R"([{"lastauth_time": -9223372036854775809}])",
       "cannot read number -9223372036854775809 into field lastauth_time of type integer"},
      {R"([{"lastauth_time": 123456789012345678901234567890}])",
       "cannot read number 123456789012345678901234567890 into field lastauth_time of type "
       "integer"},
      // Quoted whole up to 40 bytes; past them, its first 40 and an ellipsis.
      {R"([{"lastauth_time": 1234567890123456789012345678901234567890}])",
       "cannot read number 1234567890123456789012345678901234567890 into field lastauth_time of "
       "type integer"},
      {R"([{"lastauth_time": 12345678901234567890123456789012345678901}])",
       "cannot read number 1234567890123456789012345678901234567890... into field lastauth_time "
       "of type integer"},
      {R"([{"allowed_networks": {"0": "a"}}])",
       "cannot read object into field allowed_networks of type array of strings"},
      {R"([{"allowed_networks": "REF_NetAny"}])",
       "cannot read string into field allowed_networks of type array of strings"},
      {R"([{"email_secondary": ["a", 2]}])",
       "cannot read number into an element of field email_secondary of type array of strings"},
      {R"([{"sender_blacklist": [["a"]]}])",
       "cannot read array into an element of field sender_blacklist of type array of strings"},
      {R"([{"pop3_accounts": [{"a": 1}]}])",
       "cannot read object into an element of field pop3_accounts of type array of strings"},
      // The whole collection, or one of its elements, of another type.
      {R"({"name": "a"})", "cannot read a user collection from a JSON object"},
      {R"("users")", "cannot read a user collection from a JSON string"},
      {"42", "cannot read a user collection from a JSON number"},
      {"true", "cannot read a user collection from a JSON boolean"},
      {R"([{"name": "a"}, "b"])", "cannot read a user from a JSON string"},
      {R"([[{"name": "a"}]])", "cannot read a user from a JSON array"},
      {"[1]", "cannot read a user from a JSON number"},
      // The first mismatch is the one reported, however many follow, in this record or later.
      {R"([{"name": "ok"}, {"lastauth_time": "x", "name": 2}, {"enabled": 1}])",
       "cannot read string into field lastauth_time of type integer"},
      {R"([{"comment": 7}, 5])", "cannot read number into field comment of type string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf(c.body), c.failure) << c.body;
  }
}

TEST(DecodeUsers, EndOfInputFailures) {
  const struct {
    std::string_view body;
    std::string_view failure;
  } cases[] = {
      {"", "EOF"},
      {" \t\r\n ", "EOF"},
      {"[", "unexpected EOF"},
      {"[ ", "unexpected EOF"},
      {R"([{"name": "a"})", "unexpected EOF"},
      {R"([{"name": "a"},)", "unexpected EOF"},
      {R"([{"name": "a)", "unexpected EOF"},
      {R"([{"name")", "unexpected EOF"},
      {R"([{"name":)", "unexpected EOF"},
      {R"([{"lastauth_time": -)", "unexpected EOF"},
      {R"([{"enabled": tr)", "unexpected EOF"},
      {"nul", "unexpected EOF"},
      {"\"abc", "unexpected EOF"},
      {"[\"a\xF0\x90", "unexpected EOF"},
      {"[\"\\", "unexpected EOF"},
      // A type mismatch before the cut does not hide it.
      {R"([{"name": 1}, {"name": "b")", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf(c.body), c.failure) << '"' << c.body << '"';
  }
}

TEST(DecodeUsers, EveryCutOfAValidBodyIsAnUnexpectedEof) {
  // Cuts fall inside every kind of token: keys, escapes, numbers, literals, nesting.
  const std::string body =
      R"( [{"name": "a\"b\u00e9", "lastauth_time": -1234, "enabled": false, "x": {"y": [1.5e3, null,)"
      R"( true]}, "allowed_networks": ["n", null]}, null] )";
  ASSERT_TRUE(Read(body).has_value());
  const std::size_t end = body.find_last_of(']');
  // Read as a refusal, the same cuts keep the messages whole before them.
  const std::size_t first = body.find("}, null") + 1;
  const std::size_t second = body.rfind("null]") + 4;
  for (std::size_t size = 2; size <= end; ++size) {
    EXPECT_EQ(FailureOf(std::string_view(body).substr(0, size)), "unexpected EOF") << size;
    const std::size_t whole = size < first ? 0 : size < second ? 1 : 2;
    EXPECT_EQ(Messages(std::string_view(body).substr(0, size)).size(), whole) << size;
  }
}

// The pieces of `body`, split at each '|'.
std::vector<std::string> Split(std::string_view body) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (std::size_t bar = body.find('|'); bar != std::string_view::npos;
       at = bar + 1, bar = body.find('|', at)) {
    pieces.emplace_back(body.substr(at, bar - at));
  }
  pieces.emplace_back(body.substr(at));
  return pieces;
}

// The users' names, or the failure.
std::string Describe(const Outcome& users) {
  if (!users) {
    return users.error();
  }
  std::string names = "users:";
  for (const UtmUser& user : *users) {
    names += " " + user.name;
  }
  return names;
}

struct Fed {
  std::size_t first_false;  // the first piece answered false; the number of pieces if none
  Outcome users;
};

// Feeds every piece, and checks that once Feed has answered false it answers nothing else.
Fed FeedEach(const std::vector<std::string>& pieces) {
  UserReader reader;
  Fed fed{pieces.size(), {}};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!reader.Feed(pieces[i]) && fed.first_false == pieces.size()) {
      fed.first_false = i;
    }
    EXPECT_TRUE(i <= fed.first_false || !reader.Feed("[")) << "false is final";
  }
  fed.users = reader.Finish();
  return fed;
}

TEST(DecodeUsersInPieces, SaysWhenTheValueHasEnded) {
  const struct {
    std::string_view pieces;  // '|' between two
    int ends;                 // the piece that ends the reading; -1: none does
    std::string outcome;
  } cases[] = {
      // The closing bracket, at the end of a piece or inside one: nothing after is wanted,
      // whether more comes or nothing ever does.
      {R"([{"name": "a"}])", 0, "users: a"},
      {R"([{"name": "a"}] {"garbage|"}, [more)", 0, "users: a"},
      {R"([{"name": "a"}|, {"name": "b"}|]|[x)", 2, "users: a b"},
      {R"([{"name": "a"}, {"name|": "b"}]|)", 1, "users: a b"},
      {R"(["]"|, "\"]"|])", 2, "cannot read a user from a JSON string"},
      {"[[1, 2], [3]]|", 0, "cannot read a user from a JSON array"},
      // White space before, inside, after.
      {" \r\n|\t[| ]|  ", 2, "users:"},
      {"[]|  |  ", 0, "users:"},
      {" \r\n|  ", -1, "EOF"},
      // A literal ends at its last byte, or where a byte differs.
      {"null", 0, "users:"},
      {"nu|ll|x", 1, "users:"},
      {"n|u|l|l", 3, "users:"},
      {"nul", -1, "unexpected EOF"},
      {"nulx|l", 0, "malformed JSON at byte 0: syntax error"},
      {"fals|e|", 1, "cannot read a user collection from a JSON boolean"},
      // A number, at the first byte that cannot continue it.
      {"12", -1, "cannot read a user collection from a JSON number"},
      {"1|2| ", 2, "cannot read a user collection from a JSON number"},
      {"-1.5e|+3|]", 2, "cannot read a user collection from a JSON number"},
      {"0|1", 1, "cannot read a user collection from a JSON number"},
      {"1.|x", 1, "malformed JSON at byte 2: syntax error"},
      {"-", -1, "unexpected EOF"},
      // A string or an object, at its closing byte.
      {R"("a\"|"|])", 1, "cannot read a user collection from a JSON string"},
      {R"({"a": [1, {"b": "}"}]|}|)", 1, "cannot read a user collection from a JSON object"},
      {R"({"a" x})", 0, "malformed JSON at byte 5: syntax error"},
      // A byte-order mark first, whole or not.
      {"\xEF|\xBB\xBF|[]", 2, "users:"},
      {"\xEF\xBB\xBF null", 0, "users:"},
      {"\xEF\xBBx|[]", 0, "malformed JSON at byte 0: syntax error"},
      // A type mismatch does not end the reading before the value does; a syntax fault in an
      // element that is whole does.
      {R"([{"name": 1}|, {"name": "b"}|])", 2, "cannot read number into field name of type string"},
      {R"([{"name": "a"}, {"name" "b"}, |{"name": "c"}])", 0,
       "malformed JSON at byte 24: syntax error"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> split = Split(c.pieces);
    const Fed fed = FeedEach(split);
    const std::size_t ends = c.ends < 0 ? split.size() : static_cast<std::size_t>(c.ends);
    EXPECT_EQ(fed.first_false, ends) << c.pieces;
    EXPECT_EQ(Describe(fed.users), c.outcome) << c.pieces;

    // The same whatever the cut: the body whole (and in pieces of any size), byte by byte, at
    // every place in two, and only up to the piece that ended the reading.
    std::string body;
    for (const std::string& piece : split) {
      body += piece;
    }
    EXPECT_EQ(Read(body), fed.users) << c.pieces;
    std::vector<std::string> bytes;
    for (const char byte : body) {
      bytes.emplace_back(1, byte);
    }
    EXPECT_EQ(Unplaced(FeedEach(bytes).users), Unplaced(fed.users)) << c.pieces << " byte by byte";
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      EXPECT_EQ(Unplaced(ReadPieces({body.substr(0, cut), body.substr(cut)})), Unplaced(fed.users))
          << c.pieces << " cut at " << cut;
    }
    const std::vector<std::string> read(
        split.begin(),
        split.begin() + static_cast<std::ptrdiff_t>(std::min(ends + 1, split.size())));
    EXPECT_EQ(Unplaced(ReadPieces(read)), Unplaced(fed.users)) << c.pieces << " up to the end";
  }
}

// A value that never ends while what comes keeps it valid keeps the reader wanting more; one
// with a syntax fault or nesting too deep in it ends the reading there.
TEST(DecodeUsersInPieces, EndsAtAFaultInAValueThatNeverEnds) {
  constexpr std::size_t kMore = 16;  // times the start, and some
  const std::string deep = "[" + std::string(1100, '[');
  const struct {
    std::string start;
    std::string more;  // fed after it, again and again
    std::string failure;
  } cases[] = {
      {R"([{"name": "a"}, {"name": x)", "  ", "malformed JSON at byte 25: syntax error"},
      {R"({"a": [1, x)", "\n", "malformed JSON at byte 10: syntax error"},
      {"\"a\x01", "b", "malformed JSON at byte 2: syntax error"},
      {deep, "[", "malformed JSON at byte 1024: nested deeper than 1024 levels"},
      {R"([{"name": ")", "x", ""},
      {R"({"a": ")", "x", ""},
      {"-1", "2", ""},
  };
  for (const auto& c : cases) {
    UserReader reader;
    bool wanted = reader.Feed(c.start);
    std::size_t held = c.start.size();
    while (wanted && held < kMore * (c.start.size() + c.more.size())) {
      wanted = reader.Feed(c.more);
      held += c.more.size();
    }
    EXPECT_EQ(wanted, c.failure.empty()) << c.start;
    if (!c.failure.empty()) {
      const Outcome users = reader.Finish();
      EXPECT_EQ(users ? std::string("(read)") : users.error(), c.failure) << c.start;
    }
  }
}

// Long texts of two-byte letters, the pieces cutting letters in two again and again: each piece
// resumes a letter begun in the last one.
TEST(DecodeUsersInPieces, ReadsLongTextsOfLettersCutBetweenPieces) {
  std::string name;
  for (int i = 0; i < 20000; ++i) {
    name += "\u00e9a";
  }
  name += "\xF0\x9F\x98\x80";
  const std::string body = R"([{"name": ")" + name + R"(", "comment": ")" + name + R"("}])";
  for (const std::size_t size : {4095U, 4097U, 4099U, 16383U}) {
    EXPECT_EQ(InPieces(body, size), Outcome(Users{Named(name)})) << "pieces of " << size;
  }
}

// A body fed in pieces reads exactly as the same body whole, wherever the pieces split it:
// inside escapes and runs of backslashes, between the bytes of a UTF-8 letter, in a number.
TEST(DecodeUsersInPieces, ReadsAsTheWholeBodyWhereverItIsSplit) {
  const std::string_view bodies[] = {
      R"( [{"name": "a\"b\\", "realname": "\\\"x\\\\", "lastauth_time": 1234}, null,)"
      R"( {"comment": "é[{\"", "x": {"y": [1.5e3, "]}", {"z": "\\"}]}}, {}] trailing)",
      R"(null)",
      R"([])",
      R"([{"name": 1}, {"name": "b"}])",
      R"([{"name": "a"}, {"name": "b)",
      R"([{"name": "a"} {"name": "b"}])",
      " \r\n ",
      "\xEF\xBB\xBF[null]",
  };
  for (const std::string_view body : bodies) {
    const Outcome whole = Read(body);
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      EXPECT_EQ(
          Unplaced(ReadPieces({std::string(body.substr(0, cut)), std::string(body.substr(cut))})),
          Unplaced(whole))
          << body << " cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (const char c : body) {
      bytes.emplace_back(1, c);
    }
    EXPECT_EQ(Unplaced(ReadPieces(bytes)), Unplaced(whole)) << body << " byte by byte";
  }
  EXPECT_EQ(ReadPieces({}).error(), "EOF");
}

// The ways the tests below cut a body: whole, in two at every offset, and byte by byte.
std::vector<std::vector<std::string>> Cuts(std::string_view body) {
  std::vector<std::vector<std::string>> cuts = {{std::string(body)}};
  for (std::size_t at = 1; at < body.size(); ++at) {
    cuts.push_back({std::string(body.substr(0, at)), std::string(body.substr(at))});
  }
  std::vector<std::string> bytes;
  for (const char c : body) {
    bytes.emplace_back(1, c);
  }
  cuts.push_back(std::move(bytes));
  return cuts;
}

std::string Shown(const std::vector<std::string>& pieces) {
  return pieces.size() == 1 ? "whole"
                            : "first piece of " + std::to_string(pieces.front().size()) +
                                  " bytes, of " + std::to_string(pieces.size());
}

// A syntax fault's reason, without the byte where the parser stopped (see Unplaced).
Outcome Reason(Outcome outcome) {
  if (!outcome && outcome.error().starts_with("malformed JSON at byte ")) {
    outcome.error() = "malformed JSON" + outcome.error().substr(outcome.error().find(": "));
  }
  return outcome;
}

// Texts and keys alike are UTF-8, checked however the pieces cut them: no surrogate, nothing
// past U+10FFFF, no overlong form, no sequence left open at the text's end.
TEST(DecodeUsersInPieces, RefusesTextsAndKeysThatAreNotUtf8) {
  const struct {
    std::string_view what;
    std::string_view bytes;
    bool valid;
  } sequences[] = {
      {"U+0080", "\xC2\x80", true},
      {"U+07FF", "\xDF\xBF", true},
      {"U+0800", "\xE0\xA0\x80", true},
      {"U+D7FF, below the surrogates", "\xED\x9F\xBF", true},
      {"U+E000, above them", "\xEE\x80\x80", true},
      {"U+10000", "\xF0\x90\x80\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"the first surrogate", "\xED\xA0\x80", false},
      {"the last surrogate", "\xED\xBF\xBF", false},
      {"U+110000", "\xF4\x90\x80\x80", false},
      {"a lead byte past U+10FFFF", "\xF5\x80\x80\x80", false},
      {"U+0000 overlong in two bytes", "\xC0\x80", false},
      {"U+007F overlong in two bytes", "\xC1\xBF", false},
      {"U+07FF overlong in three bytes", "\xE0\x9F\xBF", false},
      {"U+FFFF overlong in four bytes", "\xF0\x8F\xBF\xBF", false},
      {"two bytes of three, then the text's end", "\xE2\x82", false},
      {"three bytes of four, then the text's end", "\xF0\x9F\x98", false},
      {"a sequence broken by a letter", "\xC3\x61\xA9", false},
      {"a continuation byte alone", "\x80", false},
      {"a byte no UTF-8 has", "\xFF", false},
  };
  const struct {
    std::string_view body;  // '@' for the bytes
    bool name;              // they are the user's name
  } places[] = {
      {R"([{"name": "@"}])", true},
      {R"([{"comment": "@"}])", false},  // checked, not stored
      {R"([{"allowed_networks": ["n", "@"]}])", false},
      {R"([{"extra": {"k": "@"}}])", false},  // in a value of no field
      {R"([{"@": 1}])", false},               // a record's key
      {R"([{"extra": {"k": 1, "@": 1}}])", false},
  };
  for (const auto& s : sequences) {
    for (const auto& p : places) {
      std::string body(p.body);
      body.replace(body.find('@'), 1, s.bytes);
      const Outcome expected =
          s.valid ? Outcome(Users{p.name ? Named(std::string(s.bytes)) : UtmUser{}})
                  : std::unexpected("malformed JSON: invalid UTF-8");
      for (const auto& pieces : Cuts(body)) {
        EXPECT_EQ(Reason(ReadPieces(pieces)), expected)
            << s.what << " in " << p.body << ", " << Shown(pieces);
      }
    }
    // A key inside a message's attrs, a field only checked.
    const std::string refusal =
        R"([{"name": "a", "attrs": [{")" + std::string(s.bytes) + R"(": 1}]}])";
    EXPECT_EQ(Messages(refusal).size(), s.valid ? 1U : 0U) << s.what;
  }
}

// A key is matched whole however the pieces cut it, whatever its length: one longer than every
// field's names none, even when it begins or ends with one. Each value here is of the wrong
// type for the field the key names, if any.
TEST(DecodeUsersInPieces, MatchesAKeyCutAnywhereWhateverItsLength) {
  const std::string longest = "lastauth_facility";  // of all the user's keys
  const struct {
    std::string key;
    std::string failure;  // empty: the key names no field
  } cases[] = {
      {"name", "cannot read number into field name of type string"},
      {"Name", "cannot read number into field name of type string"},
      {longest, "cannot read number into field lastauth_facility of type string"},
      {"LastAuth_Facility", "cannot read number into field lastauth_facility of type string"},
      {longest + "x", ""},
      {longest + std::string(40, 'x'), ""},
      {"names", ""},
      {"username", ""},
  };
  for (const auto& c : cases) {
    const Outcome expected =
        c.failure.empty() ? Outcome(Users{UtmUser{}}) : std::unexpected(c.failure);
    for (const auto& pieces : Cuts(R"([{")" + c.key + R"(": 5}])")) {
      EXPECT_EQ(ReadPieces(pieces), expected) << c.key << ", " << Shown(pieces);
    }
  }
}

// Where a fault is reported at the body's edges: in its very last byte, found only once the end
// is known for a number, and after a byte-order mark, whose bytes count. The same wherever the
// body is cut.
TEST(DecodeUsersInPieces, ReportsFaultsAtTheEdgesOfTheBody) {
  const std::string mark = "\xEF\xBB\xBF";
  const struct {
    std::string body;
    std::string failure;
  } cases[] = {
      {"]", "malformed JSON at byte 0: syntax error"},
      {"[1,]", "malformed JSON at byte 3: syntax error"},
      {"[\"a\x01", "malformed JSON at byte 3: syntax error"},
      {"[\"\xFF", "malformed JSON at byte 3: invalid UTF-8"},
      {"[\"\xC3\"", "malformed JSON at byte 3: invalid UTF-8"},
      {"1e400", "malformed JSON at byte 5: number out of range"},
      {"[1e400", "malformed JSON at byte 6: number out of range"},
      // The start of a mark, and nothing after: those bytes are the body.
      {"\xEF", "malformed JSON at byte 0: syntax error"},
      {"\xEF\xBB", "malformed JSON at byte 0: syntax error"},
      {mark, "EOF"},
      {mark + " [", "unexpected EOF"},
      {mark + "]", "malformed JSON at byte 3: syntax error"},
      {mark + mark + "[]", "malformed JSON at byte 3: syntax error"},
      {mark + "[1,]", "malformed JSON at byte 6: syntax error"},
      {mark + " \t[1 2]", "malformed JSON at byte 8: syntax error"},
      {mark + "[\"\xFF\"]", "malformed JSON at byte 6: invalid UTF-8"},
      {mark + "1e400", "malformed JSON at byte 8: number out of range"},
      {mark + std::string(1100, '['),
       "malformed JSON at byte 1027: nested deeper than 1024 levels"},
  };
  for (const auto& c : cases) {
    for (const auto& pieces : Cuts(c.body)) {
      EXPECT_EQ(ReadPieces(pieces), Outcome(std::unexpected(c.failure)))
          << c.body.substr(0, 12) << ", " << Shown(pieces);
    }
  }
}

TEST(DecodeUsers, ReportsSyntaxFaultsWhereTheyAreOnOneLine) {
  const struct {
    std::string_view body;
    std::string_view failure;
  } cases[] = {
      // The parser's description, at the byte where it stopped: a token that cannot stand
      // there, at its first byte.
      {R"([{"name": "a"}, tx])", "malformed JSON at byte 17: syntax error"},
      {R"([{"name": "a"}}])", "malformed JSON at byte 14: syntax error"},
      {R"([{18446744073709551616, "a": 1}])", "malformed JSON at byte 2: syntax error"},
      {R"([1 2345678901234567890])", "malformed JSON at byte 3: syntax error"},
      {R"({"a" 18446744073709551616})", "malformed JSON at byte 5: syntax error"},
      // A number beyond a double's range, after its last byte.
      {R"([{"x": 1e400}])", "malformed JSON at byte 12: number out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf(c.body), c.failure) << c.body;
  }

  // Whichever part of the reader finds them: one line, not a mismatch, not the end of input.
  const std::string long_token = "[\"" + std::string(5000, 'x') + "\n\"]";
  const std::string_view bodies[] = {
      R"([{"name" "a"}])",
      R"([{"name": "a"} {"name": "b"}])",
      R"([{"name": "a",}])",
      R"([{name: "a"}])",
      "[tx]",
      "[,1]",
      "[01]",
      R"([{"name": "a"}, {"x": nulx}])",
      "[1,,2]",
      "[1,]",
      R"([{"name": "a"}, , {"name": "b"}])",
      R"([{"name": "a"}, {"name": "b"}, ])",
      "[\"a\x01\"]",
      "[\"\\ud800\"]",
      "[\"\\x\"]",
      "[\"\xff\"]",
      // A UTF-8 sequence cut short by the end, that no byte could complete.
      "[\"a\xF3]",
      "[\"a\xE0\x80",
      "{]",
      "]",
      // A mismatch earlier in the value does not hide a syntax fault later in it.
      R"([{"lastauth_time": "x"}, {"name": "a"} oops])",
      R"([{"name": 1}, {"a" tx)",
      R"({"users": [}])",
      "\xEF\xBB[]",
      // A mark anywhere but at the very start is no mark.
      "\t\xEF\xBB\xBF[]",
      // A string followed by a ':' is no key outside an object, whatever follows.
      R"(["_ref": "a"}, {"name": "b"}])",
      long_token,
  };
  for (const std::string_view body : bodies) {
    const std::string failure = FailureOf(body);
    EXPECT_TRUE(failure.starts_with("malformed JSON at byte ")) << body << " -> " << failure;
    EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
    EXPECT_LT(failure.size(), 300U) << failure;
  }
}

// The reader's own limit, a fault where the first value too deep starts: whichever comes first
// in the body, it or a syntax fault, is the one reported, however the body is cut.
TEST(DecodeUsers, NestingDeeperThanTheLimitIsAFaultWhereItStarts) {
  const auto nested = [](std::size_t depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  const std::string deep = R"([{"x": )" + nested(1030, "") + "}";  // too deep from byte 1029
  const std::string too_deep = "malformed JSON at byte 1029: nested deeper than 1024 levels";
  const struct {
    std::string body;
    std::string failure;
  } cases[] = {
      {deep + "]", too_deep},
      {deep + ", \"a\x01\"]", too_deep},
      {deep + ", [1 2]]", too_deep},
      {deep, too_deep},
      {"[" + std::string(2000, '['), "malformed JSON at byte 1024: nested deeper than 1024 levels"},
      {"[tx, " + deep.substr(1), "malformed JSON at byte 1: syntax error"},
      // At the limit, and one past it: a value in the 1024th container, not its key; a scalar
      // is found at its last byte.
      {"[" + nested(1023, "") + "]", "cannot read a user from a JSON array"},
      {"[" + nested(1022, "{}") + "]", "cannot read a user from a JSON array"},
      {"[" + nested(1022, R"({"a": 1})") + "]",
       "malformed JSON at byte 1030: nested deeper than 1024 levels"},
      {"[" + nested(1023, R"("a")") + "]",
       "malformed JSON at byte 1026: nested deeper than 1024 levels"},
      // Whatever the top-level value: the parser's memory stays bounded.
      {R"({"a": )" + nested(2000, "") + "}",
       "malformed JSON at byte 1029: nested deeper than 1024 levels"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureOf(c.body), c.failure) << c.body.substr(0, 40);
    EXPECT_EQ(Unplaced(InPieces(c.body, 7)), Unplaced(std::unexpected(c.failure)))
        << c.body.substr(0, 40);
  }
}

// A collection large enough to come in many pieces. Each user's comment holds `comment`,
// and each record `extra` before its name.
std::string Collection(int users, std::string_view comment, std::string_view extra = "") {
  std::string body = "[\n";
  for (int i = 0; i < users; ++i) {
    if (i > 0) {
      body += ",\n";
    }
    body += R"({"_ref": "REF_)" + std::to_string(i) + R"(", "comment": ")" + std::string(comment) +
            R"(", )" + std::string(extra) + R"("authentication": "remote", "name": "user)" +
            std::to_string(i) + R"(", "lastauth_time": 1700000000})";
  }
  return body + "\n]\n";
}

Users Expected(int users) {
  Users expected;
  for (int i = 0; i < users; ++i) {
    expected.push_back(User("REF_" + std::to_string(i), "remote", "user" + std::to_string(i)));
  }
  return expected;
}

TEST(DecodeLargeCollections, ReadsThemExactly) {
  constexpr int kUsers = 3000;  // about 400 kB
  const struct {
    std::string_view what;
    std::string body;
  } cases[] = {
      {"plain", Collection(kUsers, "Synchronised from the directory")},
      // Text that looks like the end of a record, in a string: a record must never end there,
      // nor take the text for records.
      {"records in strings",
       Collection(kUsers, R"(x\"}, {\"name\": \"injected\", \"authentication\": \"remote\"}, {)")},
      {"backslashes", Collection(kUsers, R"(\\\\}, \\)")},
      // Objects nested in records: not every comma after a '}' ends a record.
      {"nested objects", Collection(kUsers, "n", R"("meta": {"a": {"b": 1}, "c": [{}, {}]}, )")},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.body.size(), 200'000U);
    const Users expected = Expected(kUsers);
    EXPECT_EQ(ReadWhole(c.body), Outcome(expected)) << c.what;
    for (const std::size_t piece : {7U, 4096U, 16384U, 100'000U}) {
      EXPECT_EQ(InPieces(c.body, piece), Outcome(expected)) << c.what << " in pieces of " << piece;
    }
  }
}

TEST(DecodeLargeCollections, FindsFaultsAndTheEndAnywhere) {
  const std::string body = Collection(3000, "c");
  const std::size_t early = 1000;
  const std::size_t late = body.size() - 1000;
  // `text` with the first `from` at or after `at` replaced by `to`.
  const auto change = [](std::string text, std::size_t at, std::string_view from,
                         std::string_view to) {
    const std::size_t found = text.find(from, at);
    EXPECT_NE(found, std::string::npos) << from;
    return text.replace(found, from.size(), to);
  };
  const std::string mismatch_early = change(body, early, "\"c\"", "7");
  EXPECT_EQ(FailureOf(mismatch_early), "cannot read number into field comment of type string");
  EXPECT_TRUE(FailureOf(change(body, late, "1700000000", "tx")).starts_with("malformed JSON"));
  // A syntax fault anywhere beats a mismatch earlier; so does the end of input.
  EXPECT_TRUE(
      FailureOf(change(mismatch_early, late, "1700000000", "1e999")).starts_with("malformed JSON"));
  EXPECT_EQ(FailureOf(std::string_view(mismatch_early).substr(0, late)), "unexpected EOF");
  // The array ends early: the rest, however long and whatever it holds, is not read.
  const Outcome users = ReadWhole(change(body, early, "},\n", "}],\n"));
  ASSERT_TRUE(users.has_value()) << users.error();
  EXPECT_EQ(users->size(), Expected(static_cast<int>(users->size())).size());
  EXPECT_LT(users->size(), 20U);
}

ServerMessage Message(std::string name, std::int64_t fatal) { return {std::move(name), fatal}; }

// Every field is read by its type; the message holds what the run uses.
TEST(DecodeServerMessages, ReadsEveryFieldAndHoldsWhatTheRunUses) {
  constexpr std::string_view kBody = R"([{
    "Oattrs": ["name", "type"],
    "attrs": ["a\"b", 1, -2, 1.50, 18446744073709551615, true, null,
              {"k": ["v", {"x": null}], "e": {}, "f": [], "g": false}, [1, [2, "3"]], "\n"],
    "class": "aaa", "del_object": "REF_X", "fatal": 1, "format": "fmt %s", "msgtype": "ERROR",
    "name": "Permission denied", "never_hide": 2, "objname": "john", "perms": "rw",
    "ref": "REF_AaaUseJohn", "rights": "admin", "type": "user"
  }])";
  EXPECT_EQ(Messages(kBody), std::vector<ServerMessage>{Message("Permission denied", 1)});
  EXPECT_EQ(Messages(R"([{"NAME": "n", "Fatal": 1, "OATTRS": ["o"], "ATTRS": [1]}])"),
            std::vector<ServerMessage>{Message("n", 1)});
}

TEST(DecodeServerMessages, IgnoresProblems) {
  const struct {
    std::string_view body;
    std::vector<ServerMessage> expected;
  } cases[] = {
      {"", {}},
      {"null", {}},
      {"[]", {}},
      {R"({"name": "a", "fatal": 1})", {}},
      {R"("denied")", {}},
      // Malformed anywhere in the value: no message is trusted.
      {R"([{"name": "a", "fatal": 1} x])", {}},
      {"[{", {}},
      // A field of the wrong type is left empty; the rest of its message counts.
      {R"([{"name": "a", "fatal": "1"}, {"name": 2, "fatal": 1}])",
       {Message("a", 0), Message("", 1)}},
      {R"([{"fatal": 1.0, "never_hide": true, "name": "a"}])", {Message("a", 0)}},
      {R"([{"name": "a", "attrs": "x", "Oattrs": [1, "o", null, {}]}])", {Message("a", 0)}},
      // An element that is no message is dropped; null is an empty one.
      {R"([1, "x", [], {"name": "b"}, null])", {Message("b", 0), ServerMessage{}}},
      // Trailing bytes after the value are not read.
      {R"([{"name": "a"}] trailing)", {Message("a", 0)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Messages(c.body), c.expected) << c.body;
  }
}

// The transport keeps a refusal's body up to a bound, and may cut it there.
TEST(DecodeServerMessages, KeepsTheMessagesWholeBeforeTheBodyIsCut) {
  const struct {
    std::string_view body;
    std::vector<ServerMessage> expected;
  } cases[] = {
      {R"([{"name": "a", "fatal": 1}, {"name": "b")", {Message("a", 1)}},
      {R"([{"name": "a", "fatal": 1})", {Message("a", 1)}},
      {R"([{"name": "a"}, {"name": "b"}, )", {Message("a", 0), Message("b", 0)}},
      {R"([{"name": "a"}, null)", {Message("a", 0), ServerMessage{}}},
      {R"([{"name": "a"}, nul)", {Message("a", 0)}},
      {R"([{"name": "a"}, "b)", {Message("a", 0)}},
      {R"([{"name": "a"}, {"attrs": [1, {"x": ["y")", {Message("a", 0)}},
      // After the last whole element, a token cut short: not an element.
      {R"([{"name": "a"}, 12)", {Message("a", 0)}},
      {R"([{"name": "a"}, {"name": "b"}, tr)", {Message("a", 0), Message("b", 0)}},
      // A token that cannot follow, however short: a fault before the cut.
      {R"([{"name": "a"}, {"name": "b"} "c)", {}},
      {R"([{"name": "a"}, nullnu)", {}},
      {"[", {}},
      {"[ ", {}},
      // A syntax fault before the cut, or no array: none.
      {R"([{"name": "a"}, {"name": "b", "x": tx)", {}},
      {R"([{"name": "a"} {"name": "b")", {}},
      {R"([{"name": "a"},, {"name": "b")", {}},
      {R"({"name": "a", "fatal": 1)", {}},
      {R"("a)", {}},
      {"nul", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Messages(c.body), c.expected) << c.body;
  }

  // Cut at the transport's bound, in the middle of a message.
  std::string body = "[";
  for (int i = 0; body.size() < (std::size_t{3} << 19); ++i) {
    body += R"({"name": "message )" + std::to_string(i) + R"(", "fatal": 0, "attrs": ["x"]}, )";
  }
  const std::string_view cut = std::string_view(body).substr(0, std::size_t{1} << 20);
  const std::vector<ServerMessage> messages = Messages(cut);
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(std::count(cut.begin(), cut.end(), '}')));
  EXPECT_EQ(messages.back().name, "message " + std::to_string(messages.size() - 1));
}

}  // namespace
}  // namespace utm_prune::utm
