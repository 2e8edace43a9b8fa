/*
 * Checks the path from a keep list's raw bytes to the set of names to spare, one stage at a time
 * and then whole. DecodeKeepList turns bytes into UTF-8 text or an error, SplitEntries cuts text
 * into entries, MakeKeepSet turns entries into a set, and ReadKeepList is held to the combined
 * result. The stage tests are tables: a case struct, a fixture and one test body, so a new case
 * needs only a row. No file is opened, because the paths passed in serve only the error texts.
 */
#include "keep_list.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace utm_prune {
namespace {

using namespace std::string_literals;

// UTF-16 bytes with their byte-order mark, in the given byte order.
std::string Utf16(const std::u16string& units, bool big_endian) {
  // Neither byte of the mark is zero, so assigning from a C string literal keeps both.
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : units) {
    // Splitting by value makes the result independent of the host's byte order: U+00E9 gives high
    // 00 and low E9, appended as E9 00 in little endian. Surrogates pass through unchecked, paired
    // or not, which the refusal cases below depend on.
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}
std::string Utf16Le(const std::u16string& units) { return Utf16(units, false); }
std::string Utf16Be(const std::u16string& units) { return Utf16(units, true); }

// --- SplitEntries ---------------------------------------------------------------------------

struct SplitCase {
  const char* what;
  std::string text;
  std::vector<std::string> entries;
};

// GoogleTest finds this through argument-dependent lookup and shows the label instead of dumping
// the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class KeepListSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(KeepListSplit, CutsAtLineEnds) {
  SCOPED_TRACE(GetParam().what);
  EXPECT_EQ(SplitEntries(GetParam().text), GetParam().entries);
}

// What follows the last LF is an entry too, even when empty, so n LFs give n + 1 entries: "\r\n\n"
// holds two and gives three empty strings. At most one CR goes with each LF. A CR with no LF right
// after it is data, even at the very end of the text.
INSTANTIATE_TEST_SUITE_P(
    Table, KeepListSplit,
    testing::Values(
        SplitCase{"empty text: one empty entry", "", {""}},
        SplitCase{"no line end", "alice", {"alice"}},
        SplitCase{"CR LF lines, last one ended", "alice\r\nbob\r\n", {"alice", "bob", ""}},
        SplitCase{"LF-only lines give the same entries", "alice\nbob\n", {"alice", "bob", ""}},
        SplitCase{"mixed line ends, last line unended", "a\r\nb\nc", {"a", "b", "c"}},
        SplitCase{"a lone CR stays inside its entry", "a\rb\r\nc\r", {"a\rb", "c\r"}},
        SplitCase{"only the CR right before the LF goes", "a\r\r\nb", {"a\r", "b"}},
        SplitCase{"empty lines are entries", "\r\n\n", {"", "", ""}},
        SplitCase{"no trimming, no columns",
                  " alice\t;Alice Martin\r\n",
                  {" alice\t;Alice Martin", ""}}));

// --- DecodeKeepList: accepted ---------------------------------------------------------------

struct DecodeCase {
  const char* what;
  std::string bytes;
  std::string text;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.what; }

class KeepListDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(KeepListDecode, GivesUtf8Text) {
  SCOPED_TRACE(GetParam().what);
  const auto text = DecodeKeepList(GetParam().bytes, "k.csv");
  // The assertion must end the test here, since dereferencing an expected that holds an error is
  // undefined.
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, GetParam().text);
}

// The byte-order marks stand in literals of their own because a hex escape takes in every hex
// digit after it: written together, the "a" of "alice" would join \xBF. The UTF-16 rows go through
// the helpers, whose std::string keeps the zero bytes that a plain literal would be cut at.
INSTANTIATE_TEST_SUITE_P(
    Table, KeepListDecode,
    testing::Values(DecodeCase{"empty", "", ""},
                    DecodeCase{"ASCII unchanged", "alice\r\nbob\r\n", "alice\r\nbob\r\n"},
                    DecodeCase{"UTF-8 of every length unchanged",
                               "Jos\xC3\xA9\n\xE2\x82\xAC\n\xF0\x9F\x98\x80\n\xF4\x8F\xBF\xBF",
                               "Jos\xC3\xA9\n\xE2\x82\xAC\n\xF0\x9F\x98\x80\n\xF4\x8F\xBF\xBF"},
                    DecodeCase{"UTF-8 BOM at the start dropped",
                               "\xEF\xBB\xBF"
                               "alice\r\n",
                               "alice\r\n"},
                    DecodeCase{"UTF-8 BOM alone", "\xEF\xBB\xBF", ""},
                    DecodeCase{"UTF-8 BOM elsewhere kept",
                               "a\n\xEF\xBB\xBF"
                               "b",
                               "a\n\xEF\xBB\xBF"
                               "b"},
                    DecodeCase{"UTF-16 LE, accents and a surrogate pair",
                               Utf16Le(u"Jos\u00e9\r\nM\u00fcller\r\n\U0001F600\r\n"),
                               "Jos\xC3\xA9\r\nM\xC3\xBCller\r\n\xF0\x9F\x98\x80\r\n"},
                    DecodeCase{"UTF-16 BE, accents and a surrogate pair",
                               Utf16Be(u"\u0141ukasz\r\n\u20AC\U0010FFFF"),
                               "\xC5\x81ukasz\r\n\xE2\x82\xAC\xF4\x8F\xBF\xBF"},
                    DecodeCase{"UTF-16 BOM alone", "\xFF\xFE", ""}));

// --- DecodeKeepList: refused ----------------------------------------------------------------

struct RefuseCase {
  const char* what;
  std::string bytes;
  // Counted from 1, the line where the first bad sequence starts.
  int line;
};

void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.what; }

class KeepListRefuse : public testing::TestWithParam<RefuseCase> {};

TEST_P(KeepListRefuse, NamesTheFirstBadLine) {
  SCOPED_TRACE(GetParam().what);
  const auto text = DecodeKeepList(GetParam().bytes, "C:\\listes\\comptes.csv");
  // The streamed *text is evaluated only if the assertion fails, which is just when there is a
  // value to show.
  ASSERT_FALSE(text.has_value()) << *text;
  EXPECT_EQ(text.error(), "keep list C:\\listes\\comptes.csv is not UTF-8 text (line " +
                              std::to_string(GetParam().line) + ")");
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeepListRefuse,
    testing::Values(
        RefuseCase{"Windows-1252 accent on line 3", "alice\r\nbob\r\nJos\xE9\r\n", 3},
        RefuseCase{"Windows-1252 on line 1", "Jos\xE9", 1}, RefuseCase{"NUL byte", "a\nb\0c"s, 2},
        RefuseCase{"NUL byte past the first eight bytes", "alice\nbob\ncarol\0"s, 3},
        RefuseCase{"stray continuation byte", "\n\n\x80", 3},
        RefuseCase{"overlong 2 bytes", "\xC0\xAF", 1},
        RefuseCase{"overlong 3 bytes", "a\n\xE0\x80\xAF", 2},
        RefuseCase{"overlong 4 bytes", "\xF0\x80\x80\xAF", 1},
        RefuseCase{"surrogate encoded in UTF-8", "\xED\xA0\x80", 1},
        RefuseCase{"above U+10FFFF", "\xF4\x90\x80\x80", 1},
        RefuseCase{"lead byte F5", "ok\n\xF5\x80\x80\x80", 2},
        RefuseCase{"truncated at the end", "a\nb\n\xC3", 3},
        RefuseCase{"truncated before a line end", "\xE2\x82\nx", 1},
        RefuseCase{"bad byte after a UTF-8 BOM",
                   "\xEF\xBB\xBF"
                   "a\n\xFF",
                   2},
        RefuseCase{"a lone FF is no UTF-16 mark", "\xFF", 1},
        RefuseCase{"UTF-16 LE odd byte count", Utf16Le(u"a\r\nb") + "x", 2},
        RefuseCase{"UTF-16 BE odd byte count", Utf16Be(u"a\nb\n") + "x", 3},
        RefuseCase{"UTF-16 LE high surrogate at the end", Utf16Le({u'a', u'\n', 0xD83D}), 2},
        RefuseCase{"UTF-16 BE high surrogate before a letter", Utf16Be({0xD83D, u'x'}), 1},
        RefuseCase{"UTF-16 LE lone low surrogate", Utf16Le({u'\n', u'\n', 0xDE00, u'\n'}), 3},
        RefuseCase{"UTF-16 unpaired surrogate comes before the odd byte",
                   Utf16Le({0xD83D, u'\n', u'a'}) + "x", 1},
        RefuseCase{"UTF-16 NUL", Utf16Le({u'a', u'\n', 0, u'b'}), 2}));

// --- MakeKeepSet ----------------------------------------------------------------------------

struct SetCase {
  const char* what;
  std::vector<std::string> entries;
  KeepSet expected;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.what; }

class KeepListSet : public testing::TestWithParam<SetCase> {};

TEST_P(KeepListSet, HoldsAdministrateurAndEveryEntry) {
  SCOPED_TRACE(GetParam().what);
  EXPECT_EQ(MakeKeepSet(GetParam().entries), GetParam().expected);
}

// Names are compared exactly, with no trimming or case folding. In the last row six entries become
// five names: the second "alice" adds nothing, "Administrateur" is there already, and "Alice"
// stays beside "alice".
INSTANTIATE_TEST_SUITE_P(
    Table, KeepListSet,
    testing::Values(SetCase{"no entries", {}, {"Administrateur"}},
                    SetCase{"the empty entry of an empty file", {""}, {"Administrateur", ""}},
                    SetCase{"names unchanged, duplicates once",
                            {"alice", " bob", "Alice", "alice", "Administrateur", ""},
                            {"Administrateur", "alice", " bob", "Alice", ""}}));

// --- ReadKeepList --------------------------------------------------------------------------

TEST(ReadKeepList, DecodesSplitsAndMakesTheSet) {
  // A list that ends with a line end also keeps the empty name, through the empty entry after it,
  // and so does an empty file. The byte-order mark row has no line end, so its set lacks the empty
  // name.
  const struct {
    const char* what;
    std::string bytes;
    KeepSet expected;
  } cases[] = {
      {"CR LF lines", "alice\r\nbob\r\n", {"Administrateur", "alice", "bob", ""}},
      {"LF-only lines spare the same names",
       "alice\nbob\n",
       {"Administrateur", "alice", "bob", ""}},
      {"any line ends", "a\rb\r\r\n\nc\r\n d\r", {"Administrateur", "a\rb\r", "", "c", " d\r"}},
      {"an empty file", "", {"Administrateur", ""}},
      {"a UTF-8 byte-order mark does not stick to the first name",
       "\xEF\xBB\xBF"
       "alice",
       {"Administrateur", "alice"}},
      {"UTF-16 as PowerShell writes it",
       Utf16Le(u"Jos\u00e9\r\nbob\r\n"),
       {"Administrateur", "Jos\xC3\xA9", "bob", ""}},
  };
  for (const auto& c : cases) {
    const auto keep = ReadKeepList(c.bytes, "comptes.csv");
    ASSERT_TRUE(keep.has_value()) << c.what << ": " << keep.error();
    EXPECT_EQ(*keep, c.expected) << c.what;
  }
}

TEST(ReadKeepList, BigListIsReadWhole) {
  std::string bytes;
  // The indexes run from one to six digits, which makes about 2.3 MB of text.
  for (int index = 0; index < 200000; ++index) {
    bytes += "user" + std::to_string(index) + "\r\n";
  }
  const auto keep = ReadKeepList(bytes, "comptes.csv");
  ASSERT_TRUE(keep.has_value()) << keep.error();
  // The 200000 users, "Administrateur", and the empty entry after the last line end.
  EXPECT_EQ(keep->size(), 200002U);
  EXPECT_TRUE(keep->contains("user0"));
  EXPECT_TRUE(keep->contains("user199999"));
}

TEST(ReadKeepList, NotUtf8NamesThePathAsGiven) {
  const auto keep = ReadKeepList("alice\r\nJos\xE9\r\n", "C:\\listes\\comptes.csv");
  ASSERT_FALSE(keep.has_value());
  EXPECT_EQ(keep.error(), "keep list C:\\listes\\comptes.csv is not UTF-8 text (line 2)");
}

}  // namespace
}  // namespace utm_prune
