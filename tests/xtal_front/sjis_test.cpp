#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xtal/front/sjis.h"

namespace xtal::sjis {
namespace {

struct LengthCase {
  std::string text;
  size_t chars;
};

class SjisLength : public testing::TestWithParam<LengthCase> {};

TEST_P(SjisLength, CountsCharacters) { EXPECT_EQ(length(GetParam().text), GetParam().chars); }

INSTANTIATE_TEST_SUITE_P(Text, SjisLength, testing::Values(
    LengthCase{"", 0}, LengthCase{"abc", 3},
    LengthCase{"\x95\x5C\x8E\xA6", 2},        // 表示
    LengthCase{"a\xB1\x95\x5C", 3},           // a, half-width kana, 表
    LengthCase{"\x81", 1},                    // lead byte at the end
    LengthCase{"\x81\x22", 2},                // lead byte without a trail
    LengthCase{"\xE0\x40\xFC\xFC", 2},        // highest lead/trail bytes
    LengthCase{"\xA0\xFD\xFF", 3}));          // never lead bytes

TEST(Sjis, IteratesCharacters) {
  std::vector<std::string> got;
  for (CharIter it("a\x95\x5C\xB1" "b\x83\x5C"); !it.done(); it.next()) got.emplace_back(it.current());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "\x95\x5C", "\xB1", "b", "\x83\x5C"}));
}

TEST(Sjis, SingleCharacterAndCodes) {
  EXPECT_TRUE(is_single_char("\x95\x5C"));
  EXPECT_TRUE(is_single_char("a"));
  EXPECT_FALSE(is_single_char("ab"));
  EXPECT_FALSE(is_single_char(""));
  EXPECT_EQ(char_code("\x95\x5C"), 0x955Cu);
  EXPECT_EQ(char_code("az"), uint32_t('a'));
  EXPECT_EQ(encode(0x955C), "\x95\x5C");
  EXPECT_EQ(encode('z'), "z");
}

TEST(Sjis, ComparesByCharacterCode) {
  EXPECT_LT(compare_char("a", "b"), 0);
  EXPECT_GT(compare_char("\x95\x5C", "z"), 0);
  EXPECT_EQ(compare_char("\x95\x5Cx", "\x95\x5Cy"), 0);  // first characters only
  EXPECT_LT(compare_char("", "a"), 0);
}

TEST(Sjis, NextCodeSkipsNonCharacters) {
  EXPECT_EQ(next_code('a'), uint32_t('b'));
  EXPECT_EQ(next_code(0x80), 0xA0u);      // 0x81-0x9F lead two-byte characters
  EXPECT_EQ(next_code(0xDF), 0x8140u);    // single bytes end, double bytes begin
  EXPECT_EQ(next_code(0x817E), 0x8180u);  // 0x7F is never a trail byte
  EXPECT_EQ(next_code(0x81FC), 0x8240u);
  EXPECT_EQ(next_code(0x9FFC), 0xE040u);
  EXPECT_EQ(next_code(0xFCFC), 0u);
}

}  // namespace
}  // namespace xtal::sjis
