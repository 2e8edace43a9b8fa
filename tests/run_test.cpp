#include "run.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace std::string_view_literals;

namespace utm_prune {
namespace {

TEST(ShouldDelete, OnlyRemoteUsersWhoseNameIsNotKept) {
  const KeepSet keep = MakeKeepSet({"alice", " bob", ""});
  const struct {
    std::string authentication;
    std::string name;
    bool deleted;
  } cases[] = {
      {"remote", "carol", true},   {"remote", "alice", false},
      {"remote", "Alice", true},  // letter case counts
      {"remote", "bob", true},    // " bob" is kept, not "bob"
      {"remote", " bob", false},   {"remote", "Administrateur", false},
      {"remote", "", false},  // the empty name is kept here
      {"local", "carol", false},   {"Remote", "carol", false},
      {"remote ", "carol", false}, {"", "carol", false},
  };
  for (const auto& c : cases) {
    utm::UtmUser user;
    user.authentication = c.authentication;
    user.name = c.name;
    EXPECT_EQ(ShouldDelete(user, keep), c.deleted) << c.authentication << "/" << c.name;
  }
}

TEST(ShouldDelete, AnEmptyNameGoesWhenTheEmptyNameIsNotKept) {
  utm::UtmUser user;
  user.authentication = "remote";
  EXPECT_TRUE(ShouldDelete(user, MakeKeepSet({"alice"})));
}

TEST(ConsoleText, EscapesControlBytesAndNothingElse) {
  const struct {
    std::string_view name;
    std::string_view shown;
  } cases[] = {
      {"plain name", "plain name"},
      {"x\nended !", "x\\nended !"},  // cannot forge the closing line
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[2J\x1b]0;pwned\x07", "\\x1b[2J\\x1b]0;pwned\\x07"},  // terminal sequences
      {"nul\0byte"sv, "nul\\x00byte"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {" ~", " ~"},  // the bytes around the control ranges
      {"Fran\xC3\xA7oise M\xC3\xBCller \xF0\x9F\x98\x80",
       "Fran\xC3\xA7oise M\xC3\xBCller \xF0\x9F\x98\x80"},
      {"\xC2\x85\xFF", "\xC2\x85\xFF"},  // C1 controls and stray bytes are not ASCII controls
      {"back\\slash\\n", "back\\slash\\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConsoleText(c.name), c.shown) << testing::PrintToString(std::string(c.name));
  }
}

}  // namespace
}  // namespace utm_prune
