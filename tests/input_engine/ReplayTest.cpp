// Replays: recording key presses frame by frame with the random seed, the
// file byte for byte, playing it back in a fresh Input, and files that
// must be refused.
#include <map>
#include <random>
#include <vector>

#include "InputFixture.h"
#include "core/Norvi.h"
#include "script/util/Random.h"

namespace inputtest {
namespace {

// Appends v as four little-endian bytes, the byte order of every field that ReplayFile writes.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// Writes the seed, the event count, one start count per entry of starts, then Key, PressFrame and
// ReleaseFrame for each event. The count is written as given rather than taken from events, so
// damaged files can claim more events than they hold.
std::string ReplayFile(uint32_t seed, uint32_t count, const std::vector<int>& starts,
                       const std::vector<NRV_REPLAYDATA>& events) {
  std::string bytes;
  PutU32(bytes, seed);
  PutU32(bytes, count);
  for (int s : starts) PutU32(bytes, uint32_t(s));
  for (const NRV_REPLAYDATA& e : events) {
    PutU32(bytes, e.Key);
    PutU32(bytes, e.PressFrame);
    PutU32(bytes, e.ReleaseFrame);
  }
  return bytes;
}

// Keys 10 (A), 11 (S) and 13 (F) are replay keys; 12 (D) is not.
void DefineKeys(Input& in) {
  // The extra arguments keep joypad code -1 and target joypad 0 and set UsedByReplay to false, so
  // D's presses are neither recorded nor replayed.
  in.SetVirtualKey(10, 0x41);
  in.SetVirtualKey(11, 0x53);
  in.SetVirtualKey(12, 0x44, -1, 0, false);
  in.SetVirtualKey(13, 0x46);
}

// The counts of A, S and D plus one draw from the scripts' random generator, compared field by
// field between recording and playback.
struct FrameState {
  int a, s, d, random;
  friend bool operator==(const FrameState&, const FrameState&) = default;
};

class ReplayTest : public InputTest {
 protected:
  // The random draw comes after the update, so a replay that restores the seed must reproduce the
  // same draw in each frame.
  FrameState Step() {
    Frame();
    return {input->GetKey(10), input->GetKey(11), input->GetKey(12),
            norvi::util::Rand(1000000)};
  }
};

// Physical key changes before the update of each record frame.
const std::map<int, std::vector<std::pair<SDL_Scancode, bool>>> kPlay = {
    {2, {{SDL_SCANCODE_A, false}}},
    {5, {{SDL_SCANCODE_S, true}}},
    {7, {{SDL_SCANCODE_A, true}}},
    {9, {{SDL_SCANCODE_S, false}}},
    {11, {{SDL_SCANCODE_D, true}}},
    {12, {{SDL_SCANCODE_A, false}}},
    {14, {{SDL_SCANCODE_S, true}}},
    {15, {{SDL_SCANCODE_S, false}}},
    {16, {{SDL_SCANCODE_D, false}}},
};
constexpr int kFrames = 20;

TEST_F(ReplayTest, ARecordingPlaysBackFrameByFrameInAnotherInput) {
  Input& rec = MakeInput();
  DefineKeys(rec);
  // A is already held for three updates when recording starts.
  PushKey(SDL_SCANCODE_A, true);
  // These updates bring A's count to 3, so record frame 0 reads 4 and the file stores 3 as A's
  // start count.
  for (int i = 0; i < 3; ++i) Frame();
  Norvi::SetRandomSeed(4242);
  rec.StartRecordingReplay();
  std::vector<FrameState> recorded;
  for (int f = 0; f < kFrames; ++f) {
    if (auto it = kPlay.find(f); it != kPlay.end())
      for (auto [key, down] : it->second) PushKey(key, down);
    recorded.push_back(Step());
  }
  rec.StopRecordingReplay();
  // Pressed in frame 5 and released in frame 9: down in 5..8.
  for (int f = 5; f <= 9; ++f) EXPECT_EQ(recorded[f].s, f < 9 ? f - 4 : 0) << f;
  EXPECT_EQ(recorded[0].a, 4) << "the count goes on from before the recording";
  rec.SaveReplay("run.rpl");

  // Frames are record frames: A, held from before, is released in frame 2; S is down from 5 to 9,
  // A again from 7 to 12, and S from 14 to 15; D is absent.
  const std::vector<NRV_REPLAYDATA> events = {
      {10, 0, 2}, {11, 5, 9}, {10, 7, 12}, {11, 14, 15}};
  // There is one start count per replay key in handle order (10, 11, 13), so A's three held
  // updates come first.
  EXPECT_EQ(ReadFile("run.rpl"), ReplayFile(4242, 4, {3, 0, 0}, events));

  // Another run: other keys held, another seed, until the replay starts.
  ReleaseEverything();
  Input& play = MakeInput();
  DefineKeys(play);
  // A different seed and an extra draw make sure the matching random values below come from the
  // seed that the replay restores.
  Norvi::SetRandomSeed(1);
  norvi::util::Rand(10);
  play.LoadReplay("run.rpl");
  EXPECT_EQ(play.GetEventCount(), 4u);
  // A and S, held for real, must not show through while the replay drives them.
  PushKey(SDL_SCANCODE_A, true);
  PushKey(SDL_SCANCODE_S, true);
  Frame();
  play.PlayReplay();
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    if (f == 3) PushKey(SDL_SCANCODE_D, true);
    if (f == 6) PushKey(SDL_SCANCODE_D, false);
    const bool playing = play.IsPlaying();
    const FrameState now = Step();
    EXPECT_EQ(now.random, recorded[f].random);
    if (f <= 15) {
      // All events have started by 14; in 15 no key is held any more.
      EXPECT_TRUE(playing);
      EXPECT_EQ(now.a, recorded[f].a);
      EXPECT_EQ(now.s, recorded[f].s);
      EXPECT_EQ(now.d, f >= 3 && f < 6 ? f - 2 : 0) << "a key outside the replay stays live";
    } else {
      EXPECT_FALSE(playing);
      // A is still physically held from before PlayReplay, so its count restarts at 1 in frame 16.
      EXPECT_EQ(now.a, f - 15) << "the devices decide again";
    }
  }
}

TEST_F(ReplayTest, SavingRightAfterTheStartWritesSeedAndStartCounts) {
  Input& in = MakeInput();
  DefineKeys(in);
  in.SetVirtualKey(20, 0x47);
  in.SetKeyState(13, KeyStatePressHold);
  in.SetKeyState(20, KeyStatePressHold);
  // Five held updates give key 13 a count of 5; key 20 is removed before the start, so it adds no
  // start count.
  for (int i = 0; i < 5; ++i) Frame();
  in.RemoveVirtualKey(20);
  Norvi::SetRandomSeed(0xDEADBEEF);
  in.StartRecordingReplay();
  // Saving before any recorded frame writes zero events but still writes the start counts.
  in.SaveReplay("start.rpl");
  EXPECT_EQ(ReadFile("start.rpl"), ReplayFile(0xDEADBEEF, 0, {0, 0, 5}, {}));
  EXPECT_EQ(in.GetReplayRandomSeed(), 0xDEADBEEFu);
}

TEST_F(ReplayTest, AKeyStillDownWhenRecordingStopsEndsAtTheStop) {
  Input& in = MakeInput();
  DefineKeys(in);
  in.StartRecordingReplay();
  Frame();
  PushKey(SDL_SCANCODE_A, true);
  Frame();  // record frame 1: A goes down
  Frame();
  in.PauseRecordingReplay();
  Frame();  // not counted
  Frame();
  in.ResumeRecordingReplay();
  Frame();  // record frame 3, A still down
  // Stopping closes A's open event one past the last record frame, 3, so the event runs from 1 to
  // 4.
  in.StopRecordingReplay();
  in.SaveReplay("stop.rpl");
  EXPECT_EQ(ReadFile("stop.rpl"), ReplayFile(in.GetReplayRandomSeed(), 1, {0, 0, 0},
                                             {{10, 1, 4}}));
  // Resumed, the open event goes on and ends when the key is up.
  in.ResumeRecordingReplay();
  Frame();  // record frame 4
  PushKey(SDL_SCANCODE_A, false);
  Frame();  // record frame 5: up
  // The real release at frame 5 replaces the stop's end frame 4 instead of adding a second event.
  in.StopRecordingReplay();
  ASSERT_EQ(in.GetEventCount(), 1u);
  EXPECT_EQ(in.GetReplayEvents()[0].ReleaseFrame, 5u);
}

TEST_F(ReplayTest, TheEventListStopsRecordingAtItsLimit) {
  Input& in = MakeInput();
  DefineKeys(in);
  in.StartRecordingReplay();
  MarkLog();
  // Each pass presses key 10 for one update and leaves it up for the next, so event n runs from
  // frame 2n to 2n+1.
  for (uint32_t n = 0; n < Input::kReplayCapacity; ++n) {
    in.SetKeyState(10, KeyStatePressOnce);
    Frame();
    Frame();
  }
  EXPECT_EQ(in.GetEventCount(), Input::kReplayCapacity);
  EXPECT_FALSE(in.IsRecording());
  EXPECT_EQ(LogSinceMark(), LogBytes("#リプレイデータが容量の限界に達しました。記録を停止します"));
  const NRV_REPLAYDATA last = in.GetReplayEvents()[Input::kReplayCapacity - 1];
  EXPECT_EQ(last.Key, 10u);
  EXPECT_EQ(last.PressFrame, 2 * (Input::kReplayCapacity - 1));
  EXPECT_EQ(last.ReleaseFrame, last.PressFrame + 1) << "the last event ends where recording stopped";
  in.ResumeRecordingReplay();
  in.SetKeyState(11, KeyStatePressOnce);
  Frame();
  EXPECT_EQ(in.GetEventCount(), Input::kReplayCapacity) << "no press is recorded any more";
  EXPECT_FALSE(in.IsRecording());
  EXPECT_EQ(in.GetReplayEvents().size(), Input::kReplayCapacity);
}

TEST_F(ReplayTest, AFileWithoutEventsReleasesTheReplayKeysOnceAndEnds) {
  Input& in = MakeInput();
  DefineKeys(in);
  // The start counts 1, 2 and -1 go to keys 10, 11 and 13.
  WriteFile("empty.rpl", ReplayFile(7, 0, {1, 2, -1}, {}));
  in.LoadReplay("empty.rpl");
  EXPECT_EQ(in.GetReplayEvents().size(), 0u);
  EXPECT_EQ(in.GetVirtualKeyData(13)->FramesAtRecordStart, 0) << "a negative count reads as up";
  PushKey(SDL_SCANCODE_A, true);
  PushKey(SDL_SCANCODE_D, true);
  in.PlayReplay();
  // PlayReplay sets the counts from the file at once, before any update.
  EXPECT_EQ(in.GetKey(11), 2) << "the start count of the file";
  Frame();
  EXPECT_FALSE(in.IsPlaying());
  // With no events, the replay ends at the first update and releases every replay key for that
  // update, even A held for real; D, which is not a replay key, counts from its physical press.
  EXPECT_EQ(in.GetKey(10), 0);
  EXPECT_EQ(in.GetKey(11), 0);
  EXPECT_EQ(in.GetKey(12), 1);
  Frame();
  EXPECT_EQ(in.GetKey(10), 1);
  // Recording afterwards grows the empty list.
  in.StartRecordingReplay();
  Frame();
  EXPECT_EQ(in.GetEventCount(), 1u);
  // The first recorded event grows the list by kReplayGrowth records rather than by one.
  EXPECT_EQ(in.GetReplayEvents().size(), Input::kReplayGrowth);
}

TEST_F(ReplayTest, ScriptPathsGoThroughThePathMapper) {
  Input& in = MakeInput();
  DefineKeys(in);
  std::filesystem::create_directory("Replays");
  WriteFile("Replays/Run.rpl", ReplayFile(99, 1, {0, 7, 0}, {{11, 0, 3}}));
  // Backslashes and a different letter case still find Replays/Run.rpl, and saving maps its path
  // the same way.
  in.LoadReplay("replays\\RUN.RPL");
  EXPECT_EQ(in.GetReplayRandomSeed(), 99u);
  EXPECT_EQ(in.GetEventCount(), 1u);
  EXPECT_EQ(in.GetVirtualKeyData(11)->FramesAtRecordStart, 7);
  in.SaveReplay("Replays\\copy.rpl");
  EXPECT_EQ(ReadFile("Replays/copy.rpl"), ReadFile("Replays/Run.rpl"));
}

TEST_F(ReplayTest, DamagedFilesAreRefusedAndChangeNothing) {
  const std::string good = ReplayFile(5, 2, {0, 0, 0}, {{10, 0, 2}, {11, 1, 3}});
  std::filesystem::create_directory("folder.rpl");
  struct Case {
    const char* name;
    std::string bytes;  // not written when empty and the name is not meant to exist
    bool write;
  } cases[] = {
      {"missing.rpl", "", false},
      {"folder.rpl", "", false},
      {"empty.rpl", "", true},
      {"seven.rpl", good.substr(0, 7), true},
      {"nostarts.rpl", ReplayFile(5, 0, {0, 0}, {}), true},  // one start count short
      {"short.rpl", good.substr(0, good.size() - 1), true},
      {"huge.rpl", ReplayFile(5, 0xFFFFFFFF, {0, 0, 0}, {{10, 0, 2}}), true},
      {"toomany.rpl", ReplayFile(5, Input::kReplayCapacity + 1, {0, 0, 0}, {}) +
                          std::string(12 * (Input::kReplayCapacity + 1), '\0'), true},
      {"key33.rpl", ReplayFile(5, 1, {0, 0, 0}, {{33, 0, 2}}), true},
      {"keyneg.rpl", ReplayFile(5, 1, {0, 0, 0}, {{0xFFFFFFFF, 0, 2}}), true},
  };
  Input& in = MakeInput();
  DefineKeys(in);
  Norvi::SetRandomSeed(77);
  // Every refused load must leave this state untouched: seed 77 and one event on key 11.
  in.StartRecordingReplay();
  in.SetKeyState(11, KeyStatePressOnce);
  Frame();
  Frame();
  in.StopRecordingReplay();
  const std::vector<NRV_REPLAYDATA> before = in.GetReplayEvents();
  ASSERT_EQ(in.GetEventCount(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.write) WriteFile(c.name, c.bytes);
    MarkLog();
    in.LoadReplay(c.name);
    EXPECT_EQ(LogSinceMark(),
              LogBytes(std::string("リプレイデータの読み込みに失敗しました:FileName= ") + c.name));
    EXPECT_EQ(in.GetReplayRandomSeed(), 77u);
    EXPECT_EQ(in.GetEventCount(), 1u);
    EXPECT_EQ(in.GetReplayEvents().size(), before.size());
    EXPECT_EQ(in.GetReplayEvents()[0].Key, 11u);
  }
  // Refusals are only logged; no error box is raised.
  EXPECT_EQ(BoxesShown(), 0u);
  // Bytes after the last event are ignored.
  WriteFile("tail.rpl", good + "trailing");
  MarkLog();
  in.LoadReplay("tail.rpl");
  EXPECT_EQ(LogSinceMark(), "");
  EXPECT_EQ(in.GetEventCount(), 2u);
  EXPECT_EQ(in.GetReplayEvents().size(), 2u);
}

TEST_F(ReplayTest, AFileThatCannotBeCreatedIsLoggedAndChangesNothing) {
  Input& in = MakeInput();
  DefineKeys(in);
  in.StartRecordingReplay();
  Frame();
  MarkLog();
  EXPECT_FALSE(in.WriteReplay("no/such/folder/run.rpl"));
  EXPECT_EQ(LogSinceMark(),
            LogBytes("リプレイデータの保存に失敗しました:FileName= no/such/folder/run.rpl\n"));
  // A failed write leaves recording running at record frame 1 and creates no folders.
  EXPECT_TRUE(in.IsRecording());
  EXPECT_EQ(in.GetRecordFrame(), 1u);
  EXPECT_FALSE(std::filesystem::exists("no"));
}

TEST_F(ReplayTest, AKeyRemovedWhileDownEndsItsEventThere) {
  Input& in = MakeInput();
  DefineKeys(in);
  in.StartRecordingReplay();
  in.SetKeyState(11, KeyStatePressHold);
  Frame();
  Frame();
  Frame();
  // Removing key 11 while it is held ends its event at record frame 3; binding the key again
  // afterwards does not reopen the event.
  in.RemoveVirtualKey(11);
  Frame();
  in.SetVirtualKey(11, 0x53);
  Frame();
  in.StopRecordingReplay();
  ASSERT_EQ(in.GetEventCount(), 1u);
  EXPECT_EQ(in.GetReplayEvents()[0].PressFrame, 0u);
  EXPECT_EQ(in.GetReplayEvents()[0].ReleaseFrame, 3u);
}

TEST_F(ReplayTest, AnEventOnAKeyThatIsNoLongerAReplayKeyHoldsItDown) {
  Input& in = MakeInput();
  in.SetVirtualKey(10, 0x41);
  in.SetVirtualKey(11, 0x53, -1, 0, false);  // recorded as a replay key, played as none
  // Only key 10 is a replay key here, so the file holds a single start count.
  WriteFile("other.rpl", ReplayFile(3, 1, {0}, {{11, 1, 2}}));
  in.LoadReplay("other.rpl");
  in.PlayReplay();
  std::vector<int> counts;
  for (int f = 0; f < 6; ++f) {
    Frame();
    counts.push_back(in.GetKey(11));
  }
  // Key 11 is pressed at frame 1 and never released, because the player releases only replay keys;
  // its count keeps climbing and playback does not end.
  EXPECT_EQ(counts, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(in.IsPlaying()) << "only replay keys are released by the player";
  in.StopReplay();
  in.SetKeyState(11, KeyStateNone);
  Frame();
  EXPECT_EQ(in.GetKey(11), 0);
}

// Damaged copies of a good file, played for a while: refused or read, the
// Input never reads or writes out of bounds (the debug build checks).
TEST_F(ReplayTest, DamagedCopiesOfAReplayNeverBreakLoadingOrPlayback) {
  Input& in = MakeInput();
  DefineKeys(in);
  std::vector<NRV_REPLAYDATA> events;
  for (uint32_t i = 0; i < 40; ++i) events.push_back({10 + i % 4, i * 3, i * 3 + 2});
  const std::string good = ReplayFile(1, uint32_t(events.size()), {1, 2, 3}, events);
  // A fixed seed makes the 300 damaged copies the same on every run.
  std::mt19937 random(20261214);
  int accepted = 0;
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    // There are three kinds of damage: a cut at a random length, one to eight random bytes
    // overwritten, or one byte of the event count changed.
    switch (random() % 3) {
      case 0:
        bytes.resize(random() % bytes.size());
        break;
      case 1:
        for (int n = random() % 8; n >= 0; --n) bytes[random() % bytes.size()] = char(random());
        break;
      default:
        bytes[4 + random() % 4] = char(random());  // the count
        break;
    }
    WriteFile("fuzz.rpl", bytes);
    if (in.ReadReplay("fuzz.rpl")) {
      ++accepted;
      // An accepted file must hold the 8-byte header, three start counts and 12 bytes for each
      // event it claims.
      EXPECT_LE(8 + 4 * 3 + 12 * uint64_t(in.GetEventCount()), bytes.size());
      EXPECT_EQ(in.GetReplayEvents().size(), in.GetEventCount());
      in.PlayReplay();
      for (int f = 0; f < 5; ++f) Frame();
      in.StopReplay();
      // Recording over a loaded list, then closing it, stays in bounds too.
      in.ResumeRecordingReplay();
      in.SetKeyState(10, KeyStatePressOnce);
      Frame();
      in.StopRecordingReplay();
      // Forced states are cleared so that the next round starts with no key held by the test.
      for (int k = 10; k <= 13; ++k) in.SetKeyState(k, KeyStateNone);
    }
  }
  // Some copies must load and some must be refused, so that both paths are exercised.
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 300);
}

}  // namespace
}  // namespace inputtest
