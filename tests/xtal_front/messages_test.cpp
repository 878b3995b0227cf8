/*
 * Checks the message table. Each expected code must appear exactly once, with Japanese text in
 * well-formed Shift-JIS and English text, both starting with "CODE:" and naming the same
 * placeholders. Five texts are compared byte for byte, and format_message is tested for how it
 * fills, drops or keeps placeholders. message and format_diagnostic are then checked for how they
 * build a code's text and a diagnostic line.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "xtal/front/messages.h"
#include "xtal/front/sjis.h"

namespace xtal::front {
namespace {

// The five texts other parts of the system quote, as Shift-JIS bytes.
const std::map<std::string, std::string> kExact = {
    {"XRE1001",
     "\x58\x52\x45\x31\x30\x30\x31\x3A\x27\x25\x28\x6F\x62\x6A\x65\x63\x74\x29\x73\x27\x20\x8A\xD6\x90\x94\x8C\xC4"
     "\x82\xD1\x8F\x6F\x82\xB5\x82\xCC\x20\x27\x25\x28\x6E\x6F\x29\x73\x27\x94\xD4\x96\xDA\x82\xCC\x88\xF8\x90\x94"
     "\x82\xCC\x8C\x5E\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7\x81\x42\x27\x25\x28\x72\x65\x71\x75\x69\x72\x65\x64"
     "\x29\x73\x27\x8C\x5E\x82\xF0\x97\x76\x8B\x81\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x82\xAA\x81\x41\x27\x25"
     "\x28\x74\x79\x70\x65\x29\x73\x27\x8C\x5E\x82\xCC\x92\x6C\x82\xAA\x93\x6E\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82"
     "\xBD\x81\x42"},
    {"XRE1006",
     "\x58\x52\x45\x31\x30\x30\x36\x3A\x27\x25\x28\x6F\x62\x6A\x65\x63\x74\x29\x73\x27\x20\x8A\xD6\x90\x94\x8C\xC4"
     "\x82\xD1\x8F\x6F\x82\xB5\x82\xCC\x88\xF8\x90\x94\x82\xCC\x90\x94\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7\x81"
     "\x42\x27\x25\x28\x6D\x69\x6E\x29\x73\x27\x88\xC8\x8F\xE3\x81\x41\x27\x25\x28\x6D\x61\x78\x29\x73\x27\x88\xC8"
     "\x89\xBA\x82\xCC\x88\xF8\x90\x94\x82\xF0\x8E\xF3\x82\xAF\x8E\xE6\x82\xE9\x8A\xD6\x90\x94\x82\xC9\x81\x41\x27"
     "\x25\x28\x76\x61\x6C\x75\x65\x29\x73\x27\x8C\xC2\x82\xCC\x88\xF8\x90\x94\x82\xF0\x93\x6E\x82\xB5\x82\xDC\x82"
     "\xB5\x82\xBD\x81\x42"},
    {"XRE1007",
     "\x58\x52\x45\x31\x30\x30\x37\x3A\x27\x25\x28\x6F\x62\x6A\x65\x63\x74\x29\x73\x27\x20\x8A\xD6\x90\x94\x8C\xC4"
     "\x82\xD1\x8F\x6F\x82\xB5\x82\xCC\x88\xF8\x90\x94\x82\xCC\x90\x94\x82\xAA\x95\x73\x90\xB3\x82\xC5\x82\xB7\x81"
     "\x42\x88\xF8\x90\x94\x82\xF0\x8E\xE6\x82\xE7\x82\xC8\x82\xA2\x8A\xD6\x90\x94\x82\xC9\x81\x41\x27\x25\x28\x76"
     "\x61\x6C\x75\x65\x29\x73\x27\x8C\xC2\x82\xCC\x88\xF8\x90\x94\x82\xF0\x93\x6E\x82\xB5\x82\xDC\x82\xB5\x82\xBD"
     "\x81\x42"},
    {"XRE1011",
     "\x58\x52\x45\x31\x30\x31\x31\x3A\x25\x28\x6F\x62\x6A\x65\x63\x74\x29\x73\x20\x3A\x3A\x20\x27\x25\x28\x6E\x61"
     "\x6D\x65\x29\x73\x27\x20\x82\xCD\x8A\xF9\x82\xC9\x92\xE8\x8B\x60\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82"
     "\xB7\x81\x42"},
    {"XRE1013",
     "\x58\x52\x45\x31\x30\x31\x33\x3A\x25\x28\x6F\x62\x6A\x65\x63\x74\x29\x73\x20\x82\xC9\x83\x52\x83\x93\x83\x58"
     "\x83\x67\x83\x89\x83\x4E\x83\x5E\x82\xAA\x93\x6F\x98\x5E\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x82"
     "\xBD\x82\xDF\x81\x41\x83\x43\x83\x93\x83\x58\x83\x5E\x83\x93\x83\x58\x82\xF0\x90\xB6\x90\xAC\x82\xC5\x82\xAB"
     "\x82\xDC\x82\xB9\x82\xF1\x81\x42"},
};

// Each of the five codes must exist, and its text must equal the stored bytes exactly.
TEST(Messages, FiveQuotedTextsAreByteExact) {
  for (const auto& [code, bytes] : kExact) {
    const Message* m = find_message(code);
    ASSERT_NE(m, nullptr) << code;
    EXPECT_EQ(std::string(m->text), bytes) << code;
  }
}

// Placeholders each code carries; codes not listed carry none.
const std::map<std::string, std::set<std::string>> kPlaceholders = {
    {"XCE1002", {"required", "char"}}, {"XCE1009", {"name"}}, {"XCE1015", {"n"}},
    {"XCE1019", {"name"}}, {"XCE1023", {"name"}}, {"XCE1024", {"name"}}, {"XCE1026", {"name"}},
    {"XRE1001", {"object", "no", "required", "type"}}, {"XRE1004", {"required", "type"}},
    {"XRE1005", {"object", "min", "value"}}, {"XRE1006", {"object", "min", "max", "value"}},
    {"XRE1007", {"object", "value"}}, {"XRE1008", {"object"}}, {"XRE1011", {"object", "name"}},
    {"XRE1013", {"object"}}, {"XRE1014", {"name"}}, {"XRE1015", {"object"}}, {"XRE1016", {"name"}},
    {"XRE1017", {"object", "primary_key", "secondary_key", "accessibility"}},
    {"XRE1021", {"object", "pick"}}, {"XRE1028", {"name"}}, {"XRE1029", {"name"}},
    {"XRE1030", {"name"}}, {"XRE1032", {"name"}},
};

// Collects the name between each "%(" and the next ')', so "%(n)d-%(n)s" yields the single name n.
std::set<std::string> placeholders(std::string_view text) {
  std::set<std::string> out;
  for (size_t i = text.find("%("); i != std::string_view::npos; i = text.find("%(", i + 1)) {
    size_t close = text.find(')', i);
    out.insert(std::string(text.substr(i + 2, close - i - 2)));
  }
  return out;
}

// XCE1001 to XCE1029 without 1007 and 1020 gives 27 codes, and XRE1001 to XRE1034 without 1022
// gives 33, making 60. The 8-character prefix is the 7-character code plus ':'. Walking the text
// by Shift-JIS characters, any one-byte character must be below 0x80, so stray lead bytes and
// half-width kana fail. At least one two-byte character must appear.
TEST(Messages, TableHasTheSixtyCodesWithTheirPlaceholders) {
  std::set<std::string> expected;
  for (int n = 1001; n <= 1029; ++n)
    if (n != 1007 && n != 1020) expected.insert("XCE" + std::to_string(n));
  for (int n = 1001; n <= 1034; ++n)
    if (n != 1022) expected.insert("XRE" + std::to_string(n));
  ASSERT_EQ(expected.size(), 60u);

  std::set<std::string> seen;
  for (const Message& m : messages()) {
    std::string code = m.code;
    EXPECT_TRUE(seen.insert(code).second) << code;
    EXPECT_EQ(std::string_view(m.text).substr(0, 8), code + ":");
    EXPECT_EQ(std::string_view(m.english).substr(0, 8), code + ":");
    auto it = kPlaceholders.find(code);
    std::set<std::string> want = it == kPlaceholders.end() ? std::set<std::string>{} : it->second;
    EXPECT_EQ(placeholders(m.text), want) << code;
    EXPECT_EQ(placeholders(m.english), want) << code;
    // Japanese wording, well-formed Shift-JIS: every non-ASCII byte pairs up.
    bool wide = false;
    for (sjis::CharIter c(m.text); !c.done(); c.next()) {
      wide |= c.current().size() == 2;
      if (c.current().size() == 1) {
        EXPECT_LT(uint8_t(c.current()[0]), 0x80) << code;
      }
    }
    EXPECT_TRUE(wide) << code;
  }
  EXPECT_EQ(seen, expected);
}

TEST(Messages, KeepsTrailBytesThatLookLikeBackslashes) {
  // 構 (8D 5C) in XCE1001 and ソ (83 5C) in XRE1002 end in 0x5C.
  EXPECT_NE(std::string(find_message("XCE1001")->text).find("\x8D\x5C"), std::string::npos);
  EXPECT_NE(std::string(find_message("XRE1002")->text).find("\x83\x5C"), std::string::npos);
}

struct FormatCase {
  const char* format;
  MessageArgs args;
  const char* expected;
};

class Formatting : public testing::TestWithParam<FormatCase> {};

TEST_P(Formatting, FillsPlaceholders) {
  EXPECT_EQ(format_message(GetParam().format, GetParam().args), GetParam().expected);
}

// %(n)d prints a number and non-numeric text as "0", while %% prints '%'. A missing name prints
// "undefined", and an unknown conversion letter is copied as is ("1q"). A bare %s takes the
// arguments named "0", "1" in order, and a trailing lone '%' is dropped. Shift-JIS characters
// ending in 0x5C pass through unchanged.
INSTANTIATE_TEST_SUITE_P(Messages, Formatting, testing::Values(
    FormatCase{"X:%(object)s::%(name)s", {{"object", "lib"}, {"name", "Foo"}}, "X:lib::Foo"},
    FormatCase{"%(n)d-%(n)s", {{"n", "16"}}, "16-16"},
    FormatCase{"%(n)d", {{"n", "abc"}}, "0"},
    FormatCase{"100%%", {}, "100%"},
    FormatCase{"[%(missing)s]", {}, "[undefined]"},
    FormatCase{"%(a)q", {{"a", "1"}}, "1q"},
    FormatCase{"%s %s", {{"0", "a"}, {"1", "b"}}, "a b"},
    FormatCase{"end%", {}, "end"},
    FormatCase{"\x95\x5C%(x)s\x83\x5C", {{"x", "\x94\x5C"}}, "\x95\x5C\x94\x5C\x83\x5C"}));

// The language defaults to Japanese, English can be chosen, and an unknown code formats to just
// the code.
TEST(Messages, MessageOfACodeIsFormattedInEitherLanguage) {
  MessageArgs args = {{"object", "lib"}, {"name", "Foo"}};
  std::string ja = message("XRE1011", args);
  EXPECT_EQ(ja, "XRE1011:lib :: 'Foo' \x82\xCD\x8A\xF9\x82\xC9\x92\xE8\x8B\x60\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7\x81\x42");
  EXPECT_EQ(message("XRE1011", args, Language::English), "XRE1011:lib :: 'Foo' is already defined.");
  EXPECT_EQ(message("XRE9999", args), "XRE9999");
}

// The line is "source:line:" followed by the message; an empty source still leaves the leading
// ':', and without a language the Japanese text follows.
TEST(Messages, DiagnosticLineNamesSourceAndLine) {
  Diagnostic d{"XCE1002", 7, {{"required", ")"}, {"char", ";"}}};
  EXPECT_EQ(format_diagnostic(d, "a.xtal", Language::English), "a.xtal:7:XCE1002:Expected ')' but found ';'.");
  EXPECT_EQ(format_diagnostic(d, "").substr(0, 16), ":7:XCE1002:')'\x82\xAA");
}

}  // namespace
}  // namespace xtal::front
