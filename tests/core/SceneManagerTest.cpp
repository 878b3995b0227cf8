#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Norvi.h"
#include "core/SceneManager.h"
#include "core/ThreadManager.h"
#include "platform/clock.h"
#include "platform/testing/seams.h"

namespace {

// Stands in for the game thread: a slot whose stop flag the scene manager
// sets through "Exit" and the error box.
unsigned WaitForStop(void*) {
  // Polls every millisecond until the scene manager's error path sets the flag to 1; a test that
  // raises no error leaves the loop running until engine release.
  while (Norvi::GetThreadManager()->GetStopFlag(Norvi::GetGameThreadIndex()) != 1)
    platform::Sleep(1);
  return 1;
}

class SceneManagerTest : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  test::FakeHost host;
  platform::seams::MessageBoxes boxes;
  std::vector<std::string> calls;  // outlives the scenes' last "Release"
  SceneManager scenes;
  size_t logStart = 0;

  void SetUp() override {
    script::SetHost(&host);
    Norvi::Initialize();
    platform::LockHolder hold(Norvi::GetCriticalSection());
    // The slot index CreateThread hands out becomes the game thread index that StopFlag reads
    // back.
    Norvi::SetGameThreadIndex(Norvi::GetThreadManager()->CreateThread(&WaitForStop, nullptr));
    ASSERT_TRUE(scenes.Initialize());
    // Taken after Initialize, so log lines written during setup never reach NewLog.
    logStart = test::ReadLog().size();
  }
  void TearDown() override {
    Norvi::Release();
    script::SetHost(nullptr);
  }

  // Each callback captures the name by value, so two scenes made with different names stay
  // distinguishable in calls.
  std::shared_ptr<test::FnScene> MakeScene(const std::string& name) {
    auto scene = std::make_shared<test::FnScene>();
    scene->onUpdate = [this, name] { calls.push_back(name + ".Update"); };
    scene->onDraw = [this, name] { calls.push_back(name + ".Draw"); };
    scene->onRelease = [this, name] { calls.push_back(name + ".Release"); };
    return scene;
  }
  std::string NewLog() const { return test::ReadLog().substr(logStart); }
  int StopFlag() const {
    return Norvi::GetThreadManager()->GetStopFlag(Norvi::GetGameThreadIndex());
  }
};

// The scene under handle 2 is never targeted, so only b's calls appear; the first Update and Draw,
// with no target, reach nothing and raise no error.
TEST_F(SceneManagerTest, UpdateAndDrawReachTheCurrentScene) {
  scenes.SetScene(2, MakeScene("a"));
  scenes.SetScene(7, MakeScene("b"));
  scenes.Update();  // nothing is current yet
  scenes.Draw();
  scenes.SetTargetScene(7);
  scenes.Update();
  scenes.Draw();
  EXPECT_EQ(calls, (std::vector<std::string>{"b.Update", "b.Draw"}));
  EXPECT_EQ(NewLog(), "");
  EXPECT_TRUE(boxes.Shown().empty());
}

// The second SetScene on handle 3 logs the handle, shows one box and sets the game thread's stop
// flag. Because Update then reaches "first", the first registration is the one kept.
TEST_F(SceneManagerTest, ADuplicateHandleKeepsTheFirstSceneAndRaisesTheError) {
  scenes.SetScene(3, MakeScene("first"));
  scenes.SetScene(3, MakeScene("second"));
  EXPECT_EQ(NewLog(), "#シーンハンドルが重複しています(Handle:3)\r\n");
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, "エラーが発生しました。\n動作ログを参照してください。");
  EXPECT_EQ(boxes.Shown()[0].caption, "Error");
  EXPECT_EQ(StopFlag(), 1);
  scenes.SetTargetScene(3);
  scenes.Update();
  EXPECT_EQ(calls, std::vector<std::string>{"first.Update"});
}

// Targeting an empty handle still records 5 as the target and shows a box at once. The second log
// line and the stop flag come from Update finding no scene.
TEST_F(SceneManagerTest, AnEmptyTargetIsCurrentAllTheSameAndStopsTheGameAtUpdate) {
  scenes.SetTargetScene(5);
  EXPECT_EQ(scenes.GetTargetScene(), 5);
  EXPECT_EQ(boxes.Shown().size(), 1u);
  scenes.Update();
  scenes.Draw();
  EXPECT_EQ(NewLog(),
            "#存在しないシーンを使用しようとしました(Handle:5)\r\n"
            "SceneManagerにSceneが登録されていません。落ちます。\r\n");
  EXPECT_EQ(StopFlag(), 1);
  // "Draw" on the empty value leaves the environment's error pending.
  EXPECT_TRUE(host.TakePendingError().has_value());
}

// A null value is not stored, so a later SetScene on the same handle raises no duplicate error;
// releasing an empty slot calls nothing and logs nothing.
TEST_F(SceneManagerTest, EmptyValuesAndEmptySlots) {
  scenes.SetScene(4, nullptr);  // the value false: the slot stays empty
  EXPECT_EQ(scenes.GetScene(4), nullptr);
  scenes.SetScene(4, MakeScene("a"));  // so this is no duplicate
  scenes.ReleaseScene(9);              // empty: nothing is called
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(NewLog(), "");
  EXPECT_EQ(StopFlag(), 0);
}

// A value whose IsEmpty is true is kept and returned by GetScene. For targeting and Update it
// counts as missing, yet Draw still calls it, ReleaseScene does not call its Release, and a new
// SetScene on the handle is no duplicate.
TEST_F(SceneManagerTest, AnEmptyValueIsKeptButTheSlotCountsAsEmpty) {
  auto empty = MakeScene("e");
  empty->empty = true;
  scenes.SetScene(4, empty);
  EXPECT_EQ(scenes.GetScene(4), empty);  // given back as it was stored
  scenes.SetTargetScene(4);
  EXPECT_EQ(boxes.Shown().size(), 1u);
  scenes.Update();
  scenes.Draw();  // not tested: the value gets the call
  scenes.ReleaseScene(4);
  EXPECT_EQ(calls, std::vector<std::string>{"e.Draw"});
  EXPECT_EQ(NewLog(),
            "#存在しないシーンを使用しようとしました(Handle:4)\r\n"
            "SceneManagerにSceneが登録されていません。落ちます。\r\n");
  scenes.SetScene(4, MakeScene("a"));  // no duplicate
  EXPECT_EQ(boxes.Shown().size(), 1u);
  scenes.Update();
  EXPECT_EQ(calls, (std::vector<std::string>{"e.Draw", "a.Update"}));
}

// The error raised inside Release is taken from the host and written to the log. ReleaseAllScene
// then releases the rest in handle order: 0 ("c") before 30 ("b").
TEST_F(SceneManagerTest, ReleaseEmptiesTheSlotAndLogsTheSceneError) {
  auto scene = MakeScene("a");
  scene->onRelease = [this] { host.Raise("error in Release"); };
  scenes.SetScene(1, scene);
  scenes.SetScene(30, MakeScene("b"));
  scenes.SetScene(0, MakeScene("c"));
  scenes.ReleaseScene(1);
  EXPECT_EQ(scenes.GetScene(1), nullptr);
  EXPECT_EQ(NewLog(), "error in Release\r\n");
  scenes.ReleaseAllScene();
  EXPECT_EQ(calls, (std::vector<std::string>{"c.Release", "b.Release"}));
  for (int handle = 0; handle < SceneManager::kSlotCount; ++handle)
    EXPECT_EQ(scenes.GetScene(handle), nullptr) << handle;
}

// Every handle here lies outside the table, so no scene is stored or called, and the target stays
// at -1. Across these calls exactly three boxes are expected.
TEST_F(SceneManagerTest, HandlesOutsideTheTableAreRefused) {
  scenes.SetScene(32, MakeScene("a"));
  scenes.SetScene(-1, MakeScene("b"));
  scenes.SetTargetScene(32);
  EXPECT_EQ(scenes.GetTargetScene(), -1);
  scenes.Update();
  scenes.ReleaseScene(40);
  EXPECT_EQ(scenes.GetScene(-3), nullptr);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(boxes.Shown().size(), 3u);
}

}  // namespace
