/*
 * Checks that MethodTitle keeps a method's first letter and lowercases the others.
 */
#include "http/transport.h"

#include <gtest/gtest.h>

namespace utm_prune::http {
namespace {

TEST(MethodTitle, KeepsTheFirstLetterAndLowersTheRest) {
  EXPECT_EQ(MethodTitle("GET"), "Get");
  EXPECT_EQ(MethodTitle("DELETE"), "Delete");
}

}  // namespace
}  // namespace utm_prune::http
