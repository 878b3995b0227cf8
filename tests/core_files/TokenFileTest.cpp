// The token file: the protected form under the per-user key, the plain form.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/Scramble.h"
#include "core/TokenFile.h"
#include "tests/core/TestSupport.h"
#include "tests/support/EngineSeams.h"

namespace {

namespace tf = tokenfile;

// Keeps only the permission bits, so 0600 compares without the file-type bits. If stat fails, the
// test is marked failed and 0 is returned.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Binary and truncating, so the file holds exactly these bytes even where a longer file stood.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class TokenFileTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  // Each fixture test points the key path into its scratch home, so saves create the key directory
  // and key file there.
  std::string keyDir = (dir.Path() / "home/share/norvi").string();
  std::string keyPath = keyDir + "/token.key";
  norvi::seams::TokenKeyPath keyPathSeam{keyPath};
};

// Lengths 19, 18 and 7 fit the 256, 256 and 8-byte fields of the record.
const tf::Token kToken{"123-accesstokentext", "secretsecretsecret", "1234567"};

TEST_F(TokenFileTest, ProtectedRoundTripHidesTheTexts) {
  ASSERT_EQ(tf::Save("token.dat", kToken), tf::Result::Ok);
  const std::string bytes = test::ReadBytes("token.dat");
  // The protected form has a fixed 556-byte length and opens with the 8-byte magic "NRVPROT1".
  ASSERT_EQ(bytes.size(), 556u);
  EXPECT_EQ(bytes.substr(0, 8), "NRVPROT1");
  for (const std::string& text : {kToken.token, kToken.secret, kToken.verifier}) {
    EXPECT_EQ(bytes.find(text), std::string::npos);
    std::string scrambled = text;
    // The scrambled texts are checked too, so the protected form is shown to be more than the
    // plain form under the mask.
    ScrambleBytes(scrambled.data(), scrambled.size());
    EXPECT_EQ(bytes.find(scrambled), std::string::npos);
  }
  EXPECT_EQ(ModeOf("token.dat"), 0600u);
  tf::Token back;
  ASSERT_EQ(tf::Load("token.dat", back), tf::Result::Ok);
  EXPECT_EQ(back.token, kToken.token);
  EXPECT_EQ(back.secret, kToken.secret);
  EXPECT_EQ(back.verifier, kToken.verifier);
}

TEST_F(TokenFileTest, KeyFileIsPrivateAndMadeOnce) {
  ASSERT_EQ(tf::Save("a.dat", kToken), tf::Result::Ok);
  // The key is 32 bytes in a private file within a private directory. A second save keeps the same
  // inode and bytes, so the key is made only once.
  EXPECT_EQ(ModeOf(keyPath), 0600u);
  EXPECT_EQ(ModeOf(keyDir), 0700u);
  const std::string key = test::ReadBytes(keyPath);
  EXPECT_EQ(key.size(), 32u);
  struct stat first {};
  stat(keyPath.c_str(), &first);
  ASSERT_EQ(tf::Save("b.dat", kToken), tf::Result::Ok);
  struct stat second {};
  stat(keyPath.c_str(), &second);
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(test::ReadBytes(keyPath), key);
  // Two saves of one record differ (fresh nonces) and both read back.
  EXPECT_NE(test::ReadBytes("a.dat"), test::ReadBytes("b.dat"));
  tf::Token back;
  EXPECT_EQ(tf::Load("a.dat", back), tf::Result::Ok);
}

TEST_F(TokenFileTest, SaveOverAnOpenFileMakesItPrivate) {
  // A file that already existed with mode 0644 must end up 0600 after the save writes over it.
  WriteBytes("token.dat", "old");
  chmod("token.dat", 0644);
  ASSERT_EQ(tf::Save("token.dat", kToken), tf::Result::Ok);
  EXPECT_EQ(ModeOf("token.dat"), 0600u);
}

TEST_F(TokenFileTest, TamperedOrForeignFilesAreRefused) {
  ASSERT_EQ(tf::Save("token.dat", kToken), tf::Result::Ok);
  const std::string good = test::ReadBytes("token.dat");
  // Magic, nonce, cipher text and tag.
  for (size_t at : {size_t(3), size_t(8), size_t(20), size_t(300), size_t(539), size_t(555)}) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 1);
    WriteBytes("bad.dat", bad);
    tf::Token back{"unchanged", "", ""};
    EXPECT_EQ(tf::Load("bad.dat", back), tf::Result::BadFile) << at;
    EXPECT_EQ(back.token, "unchanged");
  }
  // Another user's key.
  WriteBytes(keyPath, std::string(32, 'k'));
  tf::Token back;
  EXPECT_EQ(tf::Load("token.dat", back), tf::Result::BadFile);
}

TEST_F(TokenFileTest, FilesOfOtherLengthsAreRefused) {
  ASSERT_EQ(tf::Save("token.dat", kToken), tf::Result::Ok);
  const std::string good = test::ReadBytes("token.dat");
  // Lengths 0, 555, 557, 519 and 521 are each neither the protected 556 nor the plain 520. A
  // missing file gives CannotOpen, not BadFile.
  for (const std::string& bytes : {std::string(), good.substr(0, 555), good + "x", std::string(519, 'a'),
                                   std::string(521, 'a')}) {
    WriteBytes("bad.dat", bytes);
    tf::Token back;
    EXPECT_EQ(tf::Load("bad.dat", back), tf::Result::BadFile) << bytes.size();
  }
  tf::Token back;
  EXPECT_EQ(tf::Load("none.dat", back), tf::Result::CannotOpen);
}

TEST_F(TokenFileTest, KeyFileOthersCanReadIsNotUsed) {
  ASSERT_EQ(tf::Save("token.dat", kToken), tf::Result::Ok);
  // A key that others can read is never used: load and save both give NoKey, and the save writes
  // no file.
  chmod(keyPath.c_str(), 0644);
  tf::Token back;
  EXPECT_EQ(tf::Load("token.dat", back), tf::Result::NoKey);
  EXPECT_EQ(tf::Save("other.dat", kToken), tf::Result::NoKey);
  EXPECT_FALSE(std::filesystem::exists("other.dat"));
}

// Builds the plain form as in AuthTest, with fields placed at offsets 0, 256 and 512 of a zeroed
// 520-byte record, then scrambled as a whole.
std::string PlainFile(const std::string& token, const std::string& secret, const std::string& verifier) {
  std::string record(520, '\0');
  record.replace(0, token.size(), token);
  record.replace(256, secret.size(), secret);
  record.replace(512, verifier.size(), verifier);
  ScrambleBytes(record.data(), record.size());
  return record;
}

TEST_F(TokenFileTest, PlainFormIsRead) {
  struct Case {
    std::string token, secret, verifier;
  } cases[] = {
      {"tok", "sec", "1234567"},
      {std::string(256, 't'), std::string(256, 's'), "12345678"},  // full fields, no zero
      {"", "", ""},
  };
  for (const Case& c : cases) {
    WriteBytes("plain.dat", PlainFile(c.token, c.secret, c.verifier));
    // Prefilled with "x", "y" and "z", so the empty case proves that every field is overwritten.
    tf::Token back{"x", "y", "z"};
    ASSERT_EQ(tf::Load("plain.dat", back), tf::Result::Ok);
    EXPECT_EQ(back.token, c.token);
    EXPECT_EQ(back.secret, c.secret);
    EXPECT_EQ(back.verifier, c.verifier);
  }
  // Reading needs no key.
  EXPECT_FALSE(std::filesystem::exists(keyPath));
}

TEST(TokenRecord, FieldsAndLimits) {
  std::string record;
  // Each field is zero-terminated where it has room. An 8-digit verifier fills its field with no
  // zero and still parses back whole.
  ASSERT_EQ(tf::MakeRecord({"ab", "cd", "1234567"}, record), tf::Result::Ok);
  ASSERT_EQ(record.size(), 520u);
  EXPECT_EQ(record.substr(0, 3), std::string("ab\0", 3));
  EXPECT_EQ(record.substr(256, 3), std::string("cd\0", 3));
  EXPECT_EQ(record.substr(512), std::string("1234567\0", 8));
  const tf::Token back = tf::ParseRecord(record);
  EXPECT_EQ(back.verifier, "1234567");
  ASSERT_EQ(tf::MakeRecord({"", "", "12345678"}, record), tf::Result::Ok);
  EXPECT_EQ(record.substr(512), "12345678");
  EXPECT_EQ(tf::ParseRecord(record).verifier, "12345678");
  struct Case {
    tf::Token token;
    tf::Result result;
  } cases[] = {
      {{std::string(256, 'a'), std::string(256, 'b'), "12345678"}, tf::Result::Ok},
      {{std::string(257, 'a'), "", ""}, tf::Result::TooLong},
      {{"", std::string(257, 'b'), ""}, tf::Result::TooLong},
      {{"", "", "123456789"}, tf::Result::TooLong},
  };
  for (const Case& c : cases) EXPECT_EQ(tf::MakeRecord(c.token, record), c.result);
}

TEST_F(TokenFileTest, TooLongIsNotSaved) {
  // A token that is too long yields TooLong before any file is created.
  EXPECT_EQ(tf::Save("token.dat", {std::string(300, 'a'), "", ""}), tf::Result::TooLong);
  EXPECT_FALSE(std::filesystem::exists("token.dat"));
}

TEST(TokenKeyPath, DefaultIsInTheUsersHomeFromThePasswordDatabase) {
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // This test uses no fixture, so the default path applies. It is expected under the home
  // directory from the current user's password entry, not from the environment.
  EXPECT_EQ(tf::KeyPath(), std::string(pw->pw_dir) + "/.local/share/norvi/token.key");
}

}  // namespace
