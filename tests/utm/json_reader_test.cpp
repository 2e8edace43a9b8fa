// The generic reader with a schema of its own: a field may be checked and not kept.

#include "utm/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace utm_prune::utm::json {
namespace {

struct Kept {
  std::string name;
  bool operator==(const Kept&) const = default;
};

constexpr Field<Kept> kFields[] = {
    Text("name", &Kept::name),
    {"comment", FieldType::kText, {}},
    {"tags", FieldType::kTexts, {}},
    {"attrs", FieldType::kJsonTexts, {}},
};
constexpr Schema<Kept> kSchema{kFields, "record", "records"};

TEST(ReadRecords, ChecksAFieldWithoutAMemberAndKeepsNothingOfIt) {
  const auto read = [](std::string body, Strictness strictness = Strictness::kStrict) {
    return ReadRecords(kSchema, strictness, http::Body{std::move(body)});
  };
  const auto kept = read(R"([{"comment": "c", "name": "a", "tags": ["x", null],
                              "attrs": [{"k": [1]}, "v"]}, {"COMMENT": null}])");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, (std::vector<Kept>{{"a"}, {}}));

  EXPECT_EQ(read(R"([{"comment": 1}])").error(),
            "cannot read number into field comment of type string");
  EXPECT_EQ(read(R"([{"tags": ["x", 2]}])").error(),
            "cannot read number into an element of field tags of type array of strings");
  EXPECT_EQ(read(R"([{"attrs": "x"}])").error(),
            "cannot read string into field attrs of type array");
  // Leniently, the mismatch is only left out.
  EXPECT_EQ(read(R"([{"comment": 1, "name": "b"}])", Strictness::kLenient).value(),
            std::vector<Kept>{{"b"}});
}

}  // namespace
}  // namespace utm_prune::utm::json
