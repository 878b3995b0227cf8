// Where a frame of the benchmark's scene goes: the engine brought up as the
// program brings it up, the game folder's "Data/Init.xtal" and
// "Data/Main.xtal" loaded into one environment, and frames run as the game
// thread runs them, timed in two parts: the scene's "Draw" (the script, the
// checked calls, the engine's primitives and the device's batching, with
// the GL draws of full batches) and the end of the frame (the last GL draw,
// the present and the wait for the rasteriser). Each part in wall time and
// in this thread's CPU time.
// Usage: graphics_script_frames FRAMES, in a game folder whose scene never
// ends the program by itself.
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "core/Norvi.h"
#include "core/SceneManager.h"
#include "core/Window.h"
#include "graphics/Graphic.h"
#include "script/XtalHost.h"

namespace {

struct Clock {
  double wall = 0, cpu = 0;
  static double Read(clockid_t id) {
    timespec t;
    clock_gettime(id, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  }
  static Clock Now() { return {Read(CLOCK_MONOTONIC), Read(CLOCK_THREAD_CPUTIME_ID)}; }
};

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
  const int warmUp = 5;
  Norvi::Initialize();
  script::SetHost(&script::DefaultXtalHost());
  script::DefaultXtalHost().Start();
  Norvi::LoadScript("Data/Init.xtal", false);
  Graphic* graphic = Norvi::GetGraphic();
  if (!Norvi::GetWindow()->Create() || !graphic->Initialize()) {
    std::fprintf(stderr, "no device\n");
    return 1;
  }
  Norvi::LoadScript("Data/Main.xtal", false);
  Norvi::LogPendingError();
  SceneManager* scenes = Norvi::GetSceneManager();
  scenes->SetTargetScene(0);

  double draw[2] = {}, end[2] = {};
  for (int f = 0; f < warmUp + frames; ++f) {
    Norvi::AddFrameCount(1);
    graphic->WaitNextFrame();
    if (!graphic->BeginFrame()) continue;
    const Clock a = Clock::Now();
    scenes->Draw();
    const Clock b = Clock::Now();
    graphic->EndFrame();
    const Clock c = Clock::Now();
    if (f < warmUp) continue;
    draw[0] += b.wall - a.wall, draw[1] += b.cpu - a.cpu;
    end[0] += c.wall - b.wall, end[1] += c.cpu - b.cpu;
  }
  std::printf("%-28s %9s %9s\n", "ms per frame", "wall", "cpu");
  std::printf("%-28s %9.2f %9.2f\n", "scene Draw (script+engine)", draw[0] / frames, draw[1] / frames);
  std::printf("%-28s %9.2f %9.2f\n", "EndFrame (GL, present)", end[0] / frames, end[1] / frames);

  scenes->ReleaseAllScene();
  script::DefaultXtalHost().Shutdown();
  script::SetHost(nullptr);
  Norvi::Release();
  return 0;
}
