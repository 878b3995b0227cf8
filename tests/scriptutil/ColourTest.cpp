/*
 * Checks the colour helpers on packed 32-bit ARGB values: splitting out each channel, and packing
 * into a 16-bit ARGB4444 texel.
 */
#include "script/util/Colour.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace nu = norvi::util;

namespace {

// Alpha is the top byte and blue the bottom: 0x7F123456 splits into 127, 18, 52, 86. A negative
// script integer cast to uint32_t keeps its bits, so -1 reads as 255 in every channel.
TEST(Colour, Channels) {
  struct Row {
    uint32_t argb;
    uint32_t a, r, g, b;
  } const rows[] = {
      {0x7F123456u, 127, 18, 52, 86},
      {uint32_t(int32_t(-16777216)), 255, 0, 0, 0}, // a negative script Int
      {uint32_t(int32_t(-1)), 255, 255, 255, 255},
      {0x00000000u, 0, 0, 0, 0},
      {0x00FFFFFFu, 0, 255, 255, 255},
      {0x80010203u, 128, 1, 2, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.argb);
    EXPECT_EQ(r.a, nu::GetAlpha(r.argb));
    EXPECT_EQ(r.r, nu::GetRed(r.argb));
    EXPECT_EQ(r.g, nu::GetGreen(r.argb));
    EXPECT_EQ(r.b, nu::GetBlue(r.argb));
  }
}

// Each channel keeps its high four bits, packed from the top nibble down in A, R, G, B order:
// 0x10203040 gives 1, 2, 3, 4, hence 0x1234.
TEST(Colour, Argb4444KeepsTopNibbles) {
  struct Row {
    uint32_t argb, texel;
  } const rows[] = {
      {0xFF7F8081u, 0xF788u}, // 255, 127, 128, 129 -> 15, 7, 8, 8: truncated
      {0xFFFFFFFFu, 0xFFFFu},
      {0x0F0F0F0Fu, 0x0000u}, // low nibbles are dropped, not rounded
      {0x10203040u, 0x1234u},
      {0xF0000000u, 0xF000u},
      {0x000000F0u, 0x000Fu},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.texel, nu::ConvertToARGB4444(r.argb)) << std::hex << r.argb;
}

} // namespace
