// "CArchive" as scripts see it: "LoadArchive" reads an index into the
// manager it is called on and answers 1 or 0.
#include <string>

#include "ScriptFixture.h"
#include "core/ArchiveManager.h"
#include "core/Scramble.h"

namespace {

// An archive with one packed file "a.txt" holding "xy", every byte
// scrambled.
std::string OneFileArchive() {
  // Built here as a 4-byte count, one entry of kEntrySize bytes with the name at its start, then
  // the packed data.
  std::string bytes(4 + ArchiveManager::kEntrySize + 2, '\0');
  bytes[0] = 1;
  bytes.replace(4, 5, "a.txt");
  // Byte 260 of the entry holds the size, 2; the offset bytes stay zero, the start of the data
  // after the entry.
  bytes[4 + 260] = 2;  // size; offset 0
  bytes.replace(4 + ArchiveManager::kEntrySize, 2, "xy");
  // Index and data alike are scrambled, and LoadArchive reads the result back.
  ScrambleBytes(bytes.data(), bytes.size());
  return bytes;
}

class ArchiveClass : public scripttest::ScriptFixture {};

TEST_F(ArchiveClass, LoadArchiveAnswersWhetherTheIndexWasRead) {
  norvitest::WriteBytes("one.arc", OneFileArchive());
  // Cut at 100 bytes, before the entry's size byte at 264, so the index is incomplete.
  norvitest::WriteBytes("short.arc", OneFileArchive().substr(0, 100));
  struct Row {
    const char* path;
    const char* result;
    const char* line;  // the new log text
  } rows[] = {
      {"missing.arc", "0", "#アーカイブファイルの読み込みに失敗しました(FileName:missing.arc)\r\n"},
      {"short.arc", "0", "#アーカイブファイルの形式が不正です(FileName:short.arc)\r\n"},
      {"one.arc", "1", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // The log is compared from its old length, so only what this call wrote counts.
    const size_t before = Log().size();
    xtal::Value result = Eval(std::string("Archive.LoadArchive(\"") + r.path + "\")");
    ASSERT_TRUE(result.is_int());
    EXPECT_EQ(Text(result), r.result);
    EXPECT_EQ(Log().substr(before), r.line);
    EXPECT_EQ(TakeError(), "");
  }
  ArchiveManager& archive = *Norvi::GetArchiveManager();
  EXPECT_EQ(archive.GetArchiveName(), "one.arc");
  uint8_t* data = nullptr;
  // The lookup uses a "./" prefix while the index holds "a.txt"; GetFile returns the size and a
  // buffer the caller frees with FreeFile.
  ASSERT_EQ(archive.GetFile("./a.txt", &data), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 2), "xy");
  ArchiveManager::FreeFile(data);
}

TEST_F(ArchiveClass, AScriptMadeManagerKeepsItsOwnIndex) {
  norvitest::WriteBytes("one.arc", OneFileArchive());
  EXPECT_EQ(EvalText("CArchive().LoadArchive(\"one.arc\")"), "1");
  // The script-made manager loaded the file, yet the engine's manager gained no name and no
  // entries.
  EXPECT_EQ(Norvi::GetArchiveManager()->GetArchiveName(), "");
  EXPECT_EQ(Norvi::GetArchiveManager()->GetCount(), 0u);
}

TEST_F(ArchiveClass, ArgumentsAreCheckedFirst) {
  struct Row {
    const char* call;
    const char* code;
  } rows[] = {
      {"Archive.LoadArchive(1)", "XRE1001"},
      {"Archive.LoadArchive()", "XRE1006"},
      {"Archive.LoadArchive(\"a\", 1)", "XRE1006"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    const size_t before = Log().size();
    // Bad arguments are caught before any file is touched, so the call adds nothing to the log.
    Eval(r.call);
    const std::string error = TakeError();
    EXPECT_NE(error.find(r.code), std::string::npos) << error;
    EXPECT_EQ(Log().substr(before), "");
  }
}

}  // namespace
