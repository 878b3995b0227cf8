// Which face a name finds: the Windows Japanese names, fonts added from
// files, and GDI's fallback for names no font has.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/font/FontTestSupport.h"

namespace fonttest {
namespace {

struct NameCase {
  const char* faceUtf8;
  DWORD pitchAndFamily;
  const char* expectedFamily;
};

TEST(FaceLookup, WindowsNamesFindTheIpaFaces) {
  const NameCase cases[] = {
      {"ＭＳ ゴシック", FIXED_PITCH | FF_MODERN, "IPAGothic"},
      {"MS Gothic", FIXED_PITCH | FF_MODERN, "IPAGothic"},
      {"ms gothic", FIXED_PITCH | FF_MODERN, "IPAGothic"},
      {"ＭＳ Ｐゴシック", FIXED_PITCH | FF_MODERN, "IPAPGothic"},
      {"MS UI Gothic", FIXED_PITCH | FF_MODERN, "IPAPGothic"},
      {"ＭＳ 明朝", FIXED_PITCH | FF_MODERN, "IPAMincho"},
      {"MS Mincho", FIXED_PITCH | FF_MODERN, "IPAMincho"},
      {"ＭＳ Ｐ明朝", FIXED_PITCH | FF_MODERN, "IPAPMincho"},
      {"IPAMincho", FIXED_PITCH | FF_MODERN, "IPAMincho"},
      // Names no installed font has: the default for the pitch and family.
      {"No Such Face", FIXED_PITCH | FF_MODERN, "IPAGothic"},
      {"", FIXED_PITCH | FF_MODERN, "IPAGothic"},
      {"存在しない書体", FIXED_PITCH | FF_MODERN, "IPAGothic"},
      {"No Such Face", VARIABLE_PITCH | FF_ROMAN, "IPAMincho"},
  };
  for (const NameCase& c : cases) {
    SelectedFont font(24, sjis(c.faceUtf8), c.pitchAndFamily);
    ASSERT_TRUE(font.ok()) << c.faceUtf8;
    EXPECT_EQ(font.face(), c.expectedFamily) << "face \"" << c.faceUtf8 << "\"";
  }
}

TEST(FaceLookup, DefaultCharsetFindsTheSameFace) {
  HFONT font = createFont(24, sjis("ＭＳ 明朝"), DEFAULT_CHARSET);
  ASSERT_NE(font, nullptr);
  HDC dc = GetDC(nullptr);
  SelectObject(dc, font);
  char face[64] = {};
  EXPECT_GT(GetTextFaceA(dc, sizeof face, face), 0);
  EXPECT_STREQ(face, "IPAMincho");
  SelectObject(dc, nullptr);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
}

TEST(FaceLookup, LongNamesAreCutAsLogfontDoes) {
  // 31 bytes are kept; a lead byte cut from its trail must not spoil the
  // name, and a name that is still unknown falls back.
  std::string longName = sjis("ＭＳ ゴシック") + std::string(40, 'x');
  SelectedFont font(24, longName);
  ASSERT_TRUE(font.ok());
  EXPECT_EQ(font.face(), "IPAGothic");
  std::string cutInCharacter = std::string(30, 'a') + sjis("ゴ");
  SelectedFont other(24, cutInCharacter);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.face(), "IPAGothic");
}

class PrivateFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(IPA_GOTHIC_FILE)) << "run scripts/setup.sh";
    m_dir = makeTempDir();
    ASSERT_FALSE(m_dir.empty());
  }
  void TearDown() override {
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }
  std::string m_dir;
};

// Added fonts stay for the process: each run needs a family of its own.
std::string uniqueFamily(const std::string& prefix, const std::string& dir) {
  return prefix + dir.substr(dir.size() - 6);
}

std::string lowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

TEST_F(PrivateFonts, AddedFileIsFoundByItsFamilyOnly) {
  const std::string path = m_dir + "/private.ttf";
  const std::string family = uniqueFamily("NorviPrivate", m_dir);
  ASSERT_TRUE(writeRenamedFont(IPA_GOTHIC_FILE, path, family));

  {
    SelectedFont before(24, family);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(before.face(), "IPAGothic") << "found before it was added";
  }

  EXPECT_EQ(AddFontResourceExA(path.c_str(), FR_PRIVATE, nullptr), 1);

  for (const std::string& name : {family, lowerCase(family)}) {
    SelectedFont after(24, name);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.face(), family) << name;
    // It is a working face: metrics and glyphs come from it.
    EXPECT_EQ(after.metrics().tmHeight, 24);
    Glyph a = getGlyph(after.dc(), 0x82A0, GGO_GRAY8_BITMAP);  // あ
    EXPECT_GT(a.size, 0u);
    EXPECT_NE(a.size, GDI_ERROR);
  }
  // Other names still find their own faces.
  SelectedFont gothic(24, sjis("ＭＳ ゴシック"));
  EXPECT_EQ(gothic.face(), "IPAGothic");
}

TEST_F(PrivateFonts, AddedFileWinsOverAnInstalledFaceOfTheSameName) {
  // An installed face without Japanese glyphs, then a Japanese file added
  // under its name: the added one answers from then on.
  const std::string name = "DejaVu Sans";
  // Added fonts stay: a repeated run cannot see the installed face again.
  static bool addedBefore = false;
  if (addedBefore) GTEST_SKIP() << "the file was added earlier in this process";
  {
    SelectedFont installed(24, name);
    if (installed.face() != name) GTEST_SKIP() << "DejaVu Sans is not installed";
    EXPECT_EQ(getGlyph(installed.dc(), 0x82A0, GGO_GRAY4_BITMAP).size, GDI_ERROR);
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  }
  ASSERT_TRUE(writeRenamedFont(IPA_GOTHIC_FILE, m_dir + "/same-name.ttf", name));
  ASSERT_EQ(AddFontResourceExA((m_dir + "/same-name.ttf").c_str(), FR_PRIVATE, nullptr), 1);
  addedBefore = true;
  SelectedFont added(24, name);
  Glyph a = getGlyph(added.dc(), 0x82A0, GGO_GRAY4_BITMAP);
  EXPECT_NE(a.size, GDI_ERROR);
  EXPECT_GT(a.size, 0u);
}

TEST_F(PrivateFonts, RelativePathStaysValidAfterTheFolderChanges) {
  const std::string family = uniqueFamily("NorviRelative", m_dir);
  ASSERT_TRUE(writeRenamedFont(IPA_GOTHIC_FILE, m_dir + "/relative.ttf", family));
  std::string previous = std::filesystem::current_path();
  ASSERT_EQ(chdir(m_dir.c_str()), 0);
  int added = AddFontResourceExA("relative.ttf", FR_PRIVATE, nullptr);
  ASSERT_EQ(chdir(previous.c_str()), 0);
  EXPECT_EQ(added, 1);

  SelectedFont font(24, family);
  ASSERT_TRUE(font.ok());
  EXPECT_EQ(font.face(), family);
  EXPECT_NE(getGlyph(font.dc(), 'A', GGO_GRAY4_BITMAP).size, GDI_ERROR);
}

// A damaged file (found by fuzzing) on which fontconfig copies overlapping
// bytes while reading its names: adding it ends cleanly either way, also in
// the sanitized build.
TEST_F(PrivateFonts, AFileThatTripsFontconfigsNameReadingEndsCleanly) {
  const std::string path = std::string(NORVI_FONT_DATA_DIR) + "/names-overlap.ttf";
  ASSERT_TRUE(std::filesystem::exists(path));
  const int added = AddFontResourceExA(path.c_str(), FR_PRIVATE, nullptr);
  EXPECT_TRUE(added == 0 || added == 1) << added;
}

TEST_F(PrivateFonts, FilesThatAreNotFontsAreRefused) {
  const std::string text = m_dir + "/notes.ttf";
  std::ofstream(text) << "not a font\n";
  const std::string truncated = m_dir + "/truncated.ttf";
  {
    std::ifstream in(IPA_GOTHIC_FILE, std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    std::ofstream(truncated, std::ios::binary).write(head.data(), std::streamsize(head.size()));
  }
  struct Case {
    const char* what;
    std::string path;
    void* reserved;
  };
  int dummy = 0;
  const Case cases[] = {
      {"missing file", m_dir + "/missing.ttf", nullptr},
      {"text file", text, nullptr},
      {"truncated font", truncated, nullptr},
      {"folder", m_dir, nullptr},
      {"empty path", "", nullptr},
      {"reserved pointer set", IPA_GOTHIC_FILE, &dummy},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddFontResourceExA(c.path.c_str(), FR_PRIVATE, c.reserved), 0) << c.what;
    EXPECT_NE(GetLastError(), ERROR_SUCCESS) << c.what;
  }
  EXPECT_EQ(AddFontResourceExA(nullptr, FR_PRIVATE, nullptr), 0);
}

}  // namespace
}  // namespace fonttest
