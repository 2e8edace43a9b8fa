// The generic reader with tables of its own: a field may be checked and not stored, and every
// kind of member is filled.

#include "utm/json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace utm_prune::utm::json {
namespace {

struct Named {
  std::string name;
  bool operator==(const Named&) const = default;
};

constexpr Field kFields[] = {
    {"name", FieldType::kText, 0},
    {"comment", FieldType::kText},
    {"tags", FieldType::kTexts},
    {"attrs", FieldType::kValues},
};
constexpr Table kTable{kFields, "record", "records"};

void StoreNamed(Named& record, int /*member*/, Value value) {
  record.name = std::get<std::string>(std::move(value));
}

TEST(ReadRecords, ChecksAFieldWithoutAMemberAndKeepsNothingOfIt) {
  const auto read = [](std::string body, Strictness strictness = Strictness::kStrict) {
    RecordReader<Named> reader(kTable, strictness, StoreNamed);
    reader.Feed(body);
    return reader.Finish();
  };
  const auto kept = read(R"([{"comment": "c", "name": "a", "tags": ["x", null],
                              "attrs": [{"k": [1]}, "v"]}, {"COMMENT": null}])");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, (std::vector<Named>{{"a"}, {}}));

  EXPECT_EQ(read(R"([{"comment": 1}])").error(),
            "cannot read number into field comment of type string");
  EXPECT_EQ(read(R"([{"tags": ["x", 2]}])").error(),
            "cannot read number into an element of field tags of type array of strings");
  EXPECT_EQ(read(R"([{"attrs": "x"}])").error(),
            "cannot read string into field attrs of type array");
  // Leniently, the mismatch is only left out.
  EXPECT_EQ(read(R"([{"comment": 1, "name": "b"}])", Strictness::kLenient).value(),
            std::vector<Named>{{"b"}});
}

struct Full {
  std::string text;
  std::int64_t number = 0;
  bool operator==(const Full&) const = default;
};

enum FullMember { kText, kNumber };

constexpr Field kFullFields[] = {
    {"text", FieldType::kText, kText},  // stored
    {"number", FieldType::kInteger, kNumber},
    {"flag", FieldType::kFlag},  // only checked
    {"list", FieldType::kTexts},
    {"values", FieldType::kValues},
};
constexpr Table kFull{kFullFields, "full", "fulls"};

void StoreFull(Full& record, int member, Value value) {
  if (member == kText) {
    record.text = std::get<std::string>(std::move(value));
  } else {
    record.number = std::get<std::int64_t>(value);
  }
}

Full Only(std::string_view body, Strictness strictness = Strictness::kStrict) {
  RecordReader<Full> reader(kFull, strictness, StoreFull);
  for (std::size_t at = 0; at < body.size(); at += 3) {
    reader.Feed(body.substr(at, 3));
  }
  auto read = reader.Finish();
  if (!read || read->size() != 1) {
    ADD_FAILURE() << body << " -> " << (read ? std::to_string(read->size()) : read.error());
    return {};
  }
  return read->front();
}

// The fields without a member are only checked: of these, that the values of the right types
// are read past.
TEST(ReadRecords, FillsEveryKindOfMember) {
  const Full full = Only(R"([{"flag": true, "number": -9223372036854775808, "list": ["a", null],
                              "values": [1.50, "x\"", {"k": [1, {}]} , [ ], null],
                              "text": "a\"b\u00e9"}])");
  EXPECT_EQ(full.text, "a\"b\u00e9");
  EXPECT_EQ(full.number, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Only(R"([{"number": 9223372036854775807}])").number,
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(Only(R"([{"number": -0}])").number, 0);
}

TEST(ReadRecords, NullAndRepeatedKeys) {
  // A null leaves a member as an earlier key set it.
  EXPECT_EQ(Only(R"([{"text": "a", "text": null, "number": 5, "NUMBER": null, "flag": null,
                     "list": null, "values": null}])"),
            (Full{"a", 5}));
  // A key read again replaces the value.
  EXPECT_EQ(Only(R"([{"text": "a", "Text": "b", "number": 1, "number": 2}])"), (Full{"b", 2}));
}

TEST(ReadRecords, LenientlyLeavesOutWhatHasTheWrongType) {
  EXPECT_EQ(Only(R"([{"flag": 1, "number": 1.0, "list": [1, "o", null, {}], "values": "v",
                     "text": 2}])",
                 Strictness::kLenient),
            Full{});
  RecordReader<Full> reader(kFull, Strictness::kLenient, StoreFull);
  reader.Feed(R"([1, "x", [], {"number": 2}, null])");
  EXPECT_EQ(reader.Finish().value(), (std::vector<Full>{Full{"", 2}, Full{}}));
}

// A body cut short, when the reader is asked to keep what came whole: the elements before the
// cut, by the same rules; a syntax fault before the cut, or a value that is no array, still
// fails it.
TEST(ReadRecords, KeepsTheElementsWholeBeforeACutWhenAsked) {
  const auto numbers = [](std::vector<std::int64_t> values) {
    std::vector<Full> records;
    for (const std::int64_t value : values) {
      records.push_back({"", value});
    }
    return records;
  };
  using Read = std::expected<std::vector<Full>, std::string>;
  const struct {
    std::string_view body;
    Strictness strictness;
    Read kept;
  } cases[] = {
      {R"([{"number": 1}, {"number": 2}, {"num)", Strictness::kStrict, numbers({1, 2})},
      {R"([{"number": 1}, {"number": 2})", Strictness::kStrict, numbers({1, 2})},
      {R"([{"number": 1}, null, )", Strictness::kLenient, numbers({1, 0})},
      {R"([{"number": 1}, {"flag": 3}, {"number": 2)", Strictness::kStrict,
       std::unexpected("cannot read number into field flag of type boolean")},
      {R"([{"number": 1}, {"flag": 3}, {"number": 2)", Strictness::kLenient, numbers({1, 0})},
      {R"([{"number": 1}, {"flag": tx)", Strictness::kLenient,
       std::unexpected("malformed JSON at byte 26: syntax error")},
      {R"({"number": 1)", Strictness::kLenient, std::unexpected("unexpected EOF")},
      {"", Strictness::kLenient, std::unexpected("EOF")},
  };
  for (const auto& c : cases) {
    RecordReader<Full> reader(kFull, c.strictness, StoreFull);
    RecordReader<Full> whole(kFull, c.strictness, StoreFull);
    // The body ends inside the value: more is wanted, unless a fault came before.
    const bool fault = !c.kept && c.kept.error().starts_with("malformed");
    EXPECT_EQ(reader.Feed(c.body), !fault) << c.body;
    whole.Feed(c.body);
    EXPECT_EQ(reader.FinishKeepingCompleted(), c.kept) << c.body;
    // Without being asked, the cut fails the reading.
    const Read read = whole.Finish();
    EXPECT_FALSE(read.has_value()) << c.body;
    if (!read && c.kept) {
      EXPECT_EQ(read.error(), "unexpected EOF") << c.body;
    }
  }
}

}  // namespace
}  // namespace utm_prune::utm::json
