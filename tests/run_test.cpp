#include "run.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace utm_prune
