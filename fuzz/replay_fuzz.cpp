// A replay file as "LoadReplay" reads it (Input::ReadReplay) with the keys
// the sample defines (0 to 6 replay keys, 7 not), then played back to its
// end or for a bounded number of updates, and saved again. A refused file
// logs its line and leaves the replay in memory as it was.
#include "core/Norvi.h"
#include "fuzz/FuzzSupport.h"
#include "input/Input.h"

namespace {

constexpr int kMaxFrames = 2000;

void DefineKeys(Input& input) {
  const int codes[] = {0x26, 0x28, 0x25, 0x27, 0x5A, 0x58, 0x1B};
  for (int k = 0; k < 7; ++k) input.SetVirtualKey(k, codes[k]);
  input.SetVirtualKey(7, 0x20, -1, 0, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratch("replay");
  fuzz::WriteInput("in.rep", data, size);
  // No devices: the keys read what playback forces on them.
  Input input;
  DefineKeys(input);
  const bool read = input.ReadReplay("in.rep");
  const std::string log = fuzz::TakeLog();
  if (!read) {
    FUZZ_CHECK(fuzz::LogHas(log, "リプレイデータの読み込みに失敗しました:FileName= in.rep"), log);
    return 0;
  }
  input.PlayReplay();
  for (int frame = 0; frame < kMaxFrames && input.IsPlaying(); ++frame) {
    input.Update();
    for (int k = 0; k < 8; ++k) FUZZ_CHECK(input.GetKey(k) >= 0, "a key count never goes negative");
  }
  // Recording on top of what was loaded, and the file of it read again.
  input.StartRecordingReplay();
  for (int frame = 0; frame < 8; ++frame) {
    input.SetKeyState(frame % 7, frame % 2 ? 3 : 0);
    input.Update();
  }
  FUZZ_CHECK(input.WriteReplay("out.rep"), "save");
  Input again;
  DefineKeys(again);
  FUZZ_CHECK(again.ReadReplay("out.rep"), "what was saved loads");
  fuzz::TakeLog();
  return 0;
}
