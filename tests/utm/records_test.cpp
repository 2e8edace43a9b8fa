#include "utm/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace utm_prune::utm {
namespace {

using Users = std::vector<UtmUser>;

// A body that arrived in one piece.
std::expected<Users, std::string> Read(std::string_view body) {
  return DecodeUsers(http::Body{std::string(body)});
}

std::vector<ServerMessage> Messages(std::string_view body) {
  return DecodeServerMessages(http::Body{std::string(body)});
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

TEST(DecodeUsers, ReadsEveryFieldOfARecord) {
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

  UtmUser expected;
  expected.locked = "user";
  expected.type = "aaa/user";
  expected.ref = "REF_AaaUseJohn";
  expected.acc_managed = true;
  expected.allowed_networks = {"REF_NetAny", "REF_NetLan"};
  expected.authentication = "remote";
  expected.backend_update = true;
  expected.clearpass = "secret";
  expected.comment = "a \"quoted\" \xC3\xA9 comment\n";
  expected.email_primary = "john@example.com";
  expected.email_secondary = {"j@example.com"};
  expected.enabled = true;
  expected.lastauth_backend = "adirectory";
  expected.lastauth_facility = "webadmin";
  expected.lastauth_time = 1700000000;
  expected.loc = "en";
  expected.md4hash = "31d6cfe0";
  expected.name = "john";
  expected.network = "REF_NetHost";
  expected.pop3_accounts = {"pop"};
  expected.ras_ip = "10.0.0.1";
  expected.ras_online = true;
  expected.realname = "John Doe";
  expected.sender_blacklist = {"spam@example.com"};
  expected.sender_whitelist = {"ok@example.com", "b@c"};
  expected.status = true;
  expected.use_ras_ip = true;
  expected.user_preferences = "{}";
  expected.x509_cert = "REF_Cert";
  expected.x509_cert_gost = "REF_Gost";

  auto users = Read(kBody);
  ASSERT_TRUE(users.has_value()) << users.error();
  EXPECT_EQ(*users, (Users{expected, Named("second")}));
}

TEST(DecodeUsers, CollectionShapes) {
  const struct {
    std::string_view body;
    Users expected;
  } cases[] = {
      {"null", {}},
      {" \n[]", {}},
      {"[null]", {UtmUser{}}},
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

  const UtmUser user = OnlyUser(
      R"([{"_REF": "r", "_Type": "t", "_LOCKED": "l", "Allowed_Networks": ["n"],
           "LASTAUTH_TIME": 5, "Enabled": true, "X509_CERT_GOST": "g"}])");
  EXPECT_EQ(user.ref, "r");
  EXPECT_EQ(user.type, "t");
  EXPECT_EQ(user.locked, "l");
  EXPECT_EQ(user.allowed_networks, std::vector<std::string>{"n"});
  EXPECT_EQ(user.lastauth_time, 5);
  EXPECT_TRUE(user.enabled);
  EXPECT_EQ(user.x509_cert_gost, "g");
  // The struct's own member names are not keys.
  EXPECT_EQ(OnlyUser(R"([{"ref": "r", "locked": "l", "type": "t"}])"), UtmUser{});
}

TEST(DecodeUsers, SkipsUnknownKeysWhateverTheirValue) {
  // Keys of known fields nested in unknown values must not reach the record.
  const UtmUser user = OnlyUser(R"([{
    "meta": {"name": "inner", "list": [{"name": "deeper"}, [[{"_ref": "x"}]]]},
    "tags": [1, "two", null, true, {"authentication": "remote"}],
    "count": 1.5e300, "flag": false, "nothing": null, "big": 123456789012345678901234567890,
    "name": "outer"
  }])");
  EXPECT_EQ(user, Named("outer"));
}

TEST(DecodeUsers, NullLeavesAFieldEmpty) {
  EXPECT_EQ(OnlyUser(R"([{"name": null, "enabled": null, "lastauth_time": null,
                          "allowed_networks": null}])"),
            UtmUser{});
  // A null element of an array of strings is an empty string.
  EXPECT_EQ(OnlyUser(R"([{"pop3_accounts": ["a", null, "b"]}])").pop3_accounts,
            (std::vector<std::string>{"a", "", "b"}));
  // A later null leaves a value already read, but empties a list.
  const UtmUser user = OnlyUser(
      R"([{"name": "a", "name": null, "allowed_networks": ["x"], "allowed_networks": null}])");
  EXPECT_EQ(user.name, "a");
  EXPECT_TRUE(user.allowed_networks.empty());
  // A repeated list is replaced, not appended to.
  EXPECT_EQ(
      OnlyUser(R"([{"email_secondary": ["a", "b"], "email_secondary": ["c"]}])").email_secondary,
      std::vector<std::string>{"c"});
}

TEST(DecodeUsers, ReadsIntegersOnlyWithinSixtyFourBits) {
  EXPECT_EQ(OnlyUser(R"([{"lastauth_time": 9223372036854775807}])").lastauth_time,
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(OnlyUser(R"([{"lastauth_time": -9223372036854775808}])").lastauth_time,
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(OnlyUser(R"([{"lastauth_time": -0}])").lastauth_time, 0);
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
  for (std::size_t size = 2; size <= end; ++size) {
    EXPECT_EQ(FailureOf(std::string_view(body).substr(0, size)), "unexpected EOF") << size;
    EXPECT_TRUE(Messages(std::string_view(body).substr(0, size)).empty()) << size;
  }
}

// A body kept in pieces reads exactly as the same body whole, wherever the pieces split it:
// inside escapes and runs of backslashes, between the bytes of a UTF-8 letter, in a number.
// The room made up front (the capacity) shows that the count of records agrees too.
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
  };
  const auto same = [](const std::expected<Users, std::string>& whole,
                       const std::expected<Users, std::string>& pieces) {
    if (whole.has_value() != pieces.has_value()) {
      return false;
    }
    if (!whole.has_value()) {
      return whole.error() == pieces.error();
    }
    return *whole == *pieces && whole->capacity() == pieces->capacity() &&
           whole->capacity() == whole->size();
  };
  for (const std::string_view body : bodies) {
    const auto whole = Read(body);
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      std::deque<std::string> pieces{std::string(body.substr(0, cut)),
                                     std::string(body.substr(cut))};
      EXPECT_TRUE(same(whole, DecodeUsers(std::move(pieces)))) << body << " cut at " << cut;
    }
    std::deque<std::string> bytes;
    for (const char c : body) {
      bytes.emplace_back(1, c);
    }
    EXPECT_TRUE(same(whole, DecodeUsers(std::move(bytes)))) << body << " byte by byte";
  }
  EXPECT_EQ(DecodeUsers(std::deque<std::string>{}).error(), "EOF");
}

TEST(DecodeUsers, ReportsSyntaxFaultsOnOneLine) {
  const std::string long_token = "[\"" + std::string(5000, 'x') + "\n\"]";
  const std::string_view bodies[] = {
      R"([{"name" "a"}])",
      R"([{"name": "a"} {"name": "b"}])",
      R"([{"name": "a",}])",
      R"([{name: "a"}])",
      "[01]",
      "[tx]",
      "[\"a\x01\"]",
      "{]",
      "]",
      // A mismatch earlier in the value does not hide a syntax fault later in it.
      R"([{"lastauth_time": "x"}, {"name": "a"} oops])",
      R"({"users": [}])",
      long_token,
  };
  for (const std::string_view body : bodies) {
    const std::string failure = FailureOf(body);
    EXPECT_FALSE(failure.empty()) << body;
    EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
    EXPECT_LT(failure.size(), 300U) << failure;
    EXPECT_NE(failure, "EOF");
    EXPECT_NE(failure, "unexpected EOF") << body;
    EXPECT_EQ(failure.find("cannot read"), std::string::npos) << failure;
  }
  // The reader's own description, without its exception tag.
  EXPECT_EQ(FailureOf("[tx]"),
            "parse error at line 1, column 3: syntax error while parsing value - invalid literal; "
            "last read: '[tx'");
}

ServerMessage Message(std::string name, std::int64_t fatal, std::vector<std::string> oattrs = {}) {
  ServerMessage message;
  message.name = std::move(name);
  message.fatal = fatal;
  message.Oattrs = std::move(oattrs);
  return message;
}

TEST(DecodeServerMessages, ReadsEveryField) {
  constexpr std::string_view kBody = R"([{
    "Oattrs": ["name", "type"],
    "attrs": ["a\"b", 1, -2, 1.50, 18446744073709551615, true, null,
              {"k": ["v", {"x": null}], "e": {}, "f": [], "g": false}, [1, [2, "3"]], "\n"],
    "class": "aaa", "del_object": "REF_X", "fatal": 1, "format": "fmt %s", "msgtype": "ERROR",
    "name": "Permission denied", "never_hide": 2, "objname": "john", "perms": "rw",
    "ref": "REF_AaaUseJohn", "rights": "admin", "type": "user"
  }])";
  ServerMessage expected;
  expected.Oattrs = {"name", "type"};
  expected.attrs = {R"("a\"b")",
                    "1",
                    "-2",
                    "1.50",
                    "18446744073709551615",
                    "true",
                    "null",
                    R"({"k":["v",{"x":null}],"e":{},"f":[],"g":false})",
                    R"([1,[2,"3"]])",
                    R"("\n")"};
  expected.class_ = "aaa";
  expected.del_object = "REF_X";
  expected.fatal = 1;
  expected.format = "fmt %s";
  expected.msgtype = "ERROR";
  expected.name = "Permission denied";
  expected.never_hide = 2;
  expected.objname = "john";
  expected.perms = "rw";
  expected.ref = "REF_AaaUseJohn";
  expected.rights = "admin";
  expected.type = "user";
  EXPECT_EQ(Messages(kBody), std::vector<ServerMessage>{expected});

  const auto folded = Messages(R"([{"OATTRS": ["o"], "ATTRS": [1], "Class": "c"}])");
  ASSERT_EQ(folded.size(), 1U);
  EXPECT_EQ(folded[0].Oattrs, std::vector<std::string>{"o"});
  EXPECT_EQ(folded[0].attrs, std::vector<std::string>{"1"});
  EXPECT_EQ(folded[0].class_, "c");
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
      {R"([{"name": "a", "fatal": 1}, {"name": "b")", {}},
      {R"([{"name": "a", "fatal": 1} x])", {}},
      {"[{", {}},
      // A field of the wrong type is left empty; the rest of its message counts.
      {R"([{"name": "a", "fatal": "1"}, {"name": 2, "fatal": 1}])",
       {Message("a", 0), Message("", 1)}},
      {R"([{"fatal": 1.0, "never_hide": true, "name": "a"}])", {Message("a", 0)}},
      {R"([{"name": "a", "attrs": "x", "Oattrs": [1, "o", null, {}]}])",
       {Message("a", 0, {"o", ""})}},
      // An element that is no message is dropped; null is an empty one.
      {R"([1, "x", [], {"name": "b"}, null])", {Message("b", 0), ServerMessage{}}},
      // Trailing bytes after the value are not read.
      {R"([{"name": "a"}] trailing)", {Message("a", 0)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Messages(c.body), c.expected) << c.body;
  }
}

}  // namespace
}  // namespace utm_prune::utm
