// Data files of "SaveFile"/"LoadFile", the random seed and the cursor rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/Norvi.h"
#include "core/Scramble.h"
#include "script/util/Random.h"
#include "tests/core/TestSupport.h"

namespace {

// XORs every byte with kScrambleMask, the expected on-disk form. XOR twice gives back the input,
// so the same helper also describes what a load undoes.
std::string Scrambled(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(c ^ kScrambleMask);
  return bytes;
}

// All 256 byte values in order, zero included, so that no value may be dropped, translated or
// taken as an end.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

class DataFileTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  void SetUp() override { Norvi::OpenLog("Log.txt"); }
};

// A mask of zero would leave every byte as it is, and files would then equal their streams.
TEST(ScrambleMask, ChangesEveryByte) { EXPECT_NE(kScrambleMask, 0); }

TEST_F(DataFileTest, SavedBytesAreTheStreamUnderTheMaskAndLoadBack) {
  // Empty, short, every byte value, and 5000 newlines, which must pass with no line-ending
  // conversion.
  for (const std::string& stream : {std::string(), std::string("abc"), AllBytes(), std::string(5000, '\n')}) {
    ASSERT_TRUE(Norvi::SaveFile("data.dat", stream));
    EXPECT_EQ(test::ReadBytes("data.dat"), Scrambled(stream)) << stream.size();
    std::string loaded;
    ASSERT_TRUE(Norvi::LoadFile("data.dat", loaded));
    EXPECT_EQ(loaded, stream);
  }
  // Successful saves and loads write nothing to the log.
  EXPECT_EQ(test::ReadBytes("Log.txt"), "");
}

TEST_F(DataFileTest, LoadOverwritesFromTheStartWithoutShortening) {
  // Load copies the file over the stream from offset 0 and keeps the tail: "xyz" over "0123456789"
  // gives "xyz3456789".
  std::ofstream("short.dat", std::ios::binary) << Scrambled("xyz");
  std::string stream = "0123456789";
  ASSERT_TRUE(Norvi::LoadFile("short.dat", stream));
  EXPECT_EQ(stream, "xyz3456789");
}

TEST_F(DataFileTest, MissingFileLogsAndLeavesTheStream) {
  std::string stream = "kept";
  EXPECT_FALSE(Norvi::LoadFile("none.dat", stream));
  EXPECT_EQ(stream, "kept");
  // The stream is left as it was, and the log gets one CRLF-ended line that names the file.
  EXPECT_EQ(test::ReadBytes("Log.txt"),
            platform::ToSjisFromUtf8("ファイルの読み込みに失敗しました(Name:none.dat)\r\n"));
}

TEST_F(DataFileTest, SaveReplacesALongerFileWhole) {
  ASSERT_TRUE(Norvi::SaveFile("data.dat", std::string(100, 'a')));
  ASSERT_TRUE(Norvi::SaveFile("data.dat", "b"));
  // The file holds only the new byte, with nothing left of the earlier 100.
  EXPECT_EQ(test::ReadBytes("data.dat"), Scrambled("b"));
}

TEST_F(DataFileTest, SaveThatCannotCreateReportsAndLeavesNothing) {
  EXPECT_FALSE(Norvi::SaveFile("missing/dir/data.dat", "abc"));
  EXPECT_EQ(test::ReadBytes("Log.txt"),
            platform::ToSjisFromUtf8("#ファイルの書き込みに失敗しました(Name:missing/dir/data.dat)\r\n"));
  // Log.txt only: no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator{}), 1);
}

TEST_F(DataFileTest, AFailedSaveKeepsThePreviousFile) {
  ASSERT_TRUE(Norvi::SaveFile("data.dat", "old"));
  // A directory where the temporary file goes makes the write fail.
  std::filesystem::create_directory("data.dat.norvi-tmp");
  EXPECT_FALSE(Norvi::SaveFile("data.dat", "new"));
  EXPECT_EQ(test::ReadBytes("data.dat"), Scrambled("old"));
}

TEST_F(DataFileTest, ScriptPathsUseBackslashesAndAnyCase) {
  std::filesystem::create_directory("Save");
  ASSERT_TRUE(Norvi::SaveFile("Save\\slot1.dat", "abc"));
  EXPECT_EQ(test::ReadBytes("Save/slot1.dat"), Scrambled("abc"));
  std::string stream;
  // Backslashes act as separators and case is ignored, so "SAVE\SLOT1.DAT" finds Save/slot1.dat.
  ASSERT_TRUE(Norvi::LoadFile("SAVE\\SLOT1.DAT", stream));
  EXPECT_EQ(stream, "abc");
}

// SFMT-19937's reference: seeded with 1234, the first output is 3440181298.
TEST(RandomSeed, SeedsTheScriptGenerator) {
  Norvi::SetRandomSeed(1234);
  EXPECT_EQ(Norvi::GetRandomSeed(), 1234u);
  // NextUniform divides the 32-bit output by 2^32: 3440181298 / 4294967296 is about 0.801.
  EXPECT_EQ(norvi::util::NextUniform(), 3440181298.0 / 4294967296.0);
  Norvi::SetRandomSeed(1234);
  EXPECT_EQ(norvi::util::NextUniform(), 3440181298.0 / 4294967296.0);
}

TEST_F(DataFileTest, StartUpSeedsAndSendsTheRandomMessageToTheLog) {
  // Initialize picks a seed of its own. Reseeding with it must replay the same first draw.
  Norvi::Initialize();
  const uint32_t seed = Norvi::GetRandomSeed();
  const double first = norvi::util::NextUniform();
  Norvi::SetRandomSeed(seed);
  EXPECT_EQ(norvi::util::NextUniform(), first);
  EXPECT_EQ(norvi::util::Rand(0), 0);
  Norvi::Release();
  // Release logs RAND_COUNT_MESSAGE with a CR put before its last character, so the message is
  // expected to end in a newline that the log writes as CRLF.
  std::string expected = norvi::util::RAND_COUNT_MESSAGE;
  expected.insert(expected.size() - 1, "\r");
  EXPECT_NE(test::ReadBytes("Log.txt").find(expected), std::string::npos);
}

TEST(CursorShowMode, Rule) {
  struct Case {
    int mode;
    bool windowed, shown;
  } cases[] = {{0, true, true},  {0, false, true},  {1, true, true},  {1, false, false},
               {2, true, false}, {2, false, false}, {-1, true, false}};
  for (const Case& c : cases)
    EXPECT_EQ(Norvi::IsCursorShownFor(c.mode, c.windowed), c.shown) << c.mode << c.windowed;
  // The mode is global, so it is saved and restored. A value of 7 is stored as given.
  const int old = Norvi::GetCursorShowMode();
  Norvi::SetCursorShowMode(7);
  EXPECT_EQ(Norvi::GetCursorShowMode(), 7);
  Norvi::SetCursorShowMode(old);
}

}  // namespace
