// "Graphic" drawing from scripts on a real device: what defaults and named
// arguments draw, read back from the back buffer against the same drawing
// asked of the engine directly with every argument spelled out; objects
// made by scripts leave the device alone; screenshots with the defaults.
#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "ScriptFixture.h"
#include "core/Window.h"
#include "graphics/Graphic.h"
#include "graphics/TextureManager.h"

namespace {

// The window client size and back buffer size; pixel (x, y) is at index y * W + x in the read-back
// vector.
constexpr int W = 64, H = 48;

class GraphicDrawing : public scripttest::ScriptFixture {
 protected:
  Graphic* graphic = nullptr;

  // The order matters. Window mode and client size are set before Create, the back buffer size
  // before Initialize, and the texture manager starts only after the device exists. The final
  // clear gives each test a known starting target.
  void SetUp() override {
    ScriptFixture::SetUp();
    Window::SetWindowMode(true);
    Norvi::GetWindow()->SetClientSize(W, H);
    ASSERT_TRUE(Norvi::GetWindow()->Create());
    graphic = Norvi::GetGraphic();
    graphic->SetBackBufferSize(W, H);
    ASSERT_TRUE(graphic->Initialize());
    ASSERT_TRUE(Norvi::GetTextureManager()->Initialize());
    graphic->ClearScreen();
  }

  // Reads the back buffer through the device, row-major, W * H values, and expects D3D_OK.
  std::vector<uint32_t> Pixels() {
    std::vector<uint32_t> out;
    EXPECT_EQ(graphic->GetDevice()->readPixels(graphic->GetBackBuffer(), out), plat::gfx::D3D_OK);
    return out;
  }
  // What `statement` draws on a cleared target.
  std::vector<uint32_t> Scripted(const std::string& statement) {
    graphic->ClearScreen();
    Run(statement);
    EXPECT_EQ(TakeError(), "") << statement;
    return Pixels();
  }
  // Draws through the engine with every argument spelled out. It then restores normal blending so
  // that a case which switched to additive blending does not carry over into the scripted run that
  // follows.
  std::vector<uint32_t> Direct(const std::function<void(Graphic&)>& draw) {
    graphic->ClearScreen();
    draw(*graphic);
    graphic->SetBlendType(Graphic::BlendNormal);
    return Pixels();
  }
  // Counts a buffer as blank when every pixel is opaque black, 0xFF000000.
  static bool Blank(const std::vector<uint32_t>& p) {
    for (uint32_t v : p)
      if (v != 0xFF000000u) return false;
    return true;
  }
};

// Each case runs the direct drawing first and asserts that it drew something, then compares the
// scripted statement pixel for pixel. A positional argument beats the same parameter named: alpha
// 10 beats Alpha: 20, and 7 sides beat Side: 5. DrawOval also accepts a Float angle such as 30.5.
TEST_F(GraphicDrawing, DefaultsAndNamedArgumentsDrawWhatTheyStandFor) {
  struct Case {
    const char* statement;
    std::function<void(Graphic&)> same;
  } cases[] = {
      {"Graphic.DrawPoint(Point2D(5, 6));", [](Graphic& g) { g.DrawPoint({5, 6}, 255, 0xffffff); }},
      {"Graphic.DrawPoint(Point2D(5, 6), 10, Alpha: 20);", [](Graphic& g) { g.DrawPoint({5, 6}, 10, 0xffffff); }},
      {"Graphic.DrawPoint(Point2D(5, 6), Color: 0x00ff00);", [](Graphic& g) { g.DrawPoint({5, 6}, 255, 0x00ff00); }},
      {"Graphic.DrawLine(Line2D(1, 2, 60, 40), Color: 0x0000ff);",
       [](Graphic& g) { g.DrawLine({1, 2, 60, 40}, 255, 0x0000ff); }},
      {"Graphic.DrawTriangle(Triangle2D(2, 2, 40, 8, 10, 30), 200);",
       [](Graphic& g) { g.DrawTriangle({2, 2, 40, 8, 10, 30}, 200, 0xffffff, true); }},
      {"Graphic.DrawTriangle(Triangle2D(2, 2, 40, 8, 10, 30), Filled: false);",
       [](Graphic& g) { g.DrawTriangle({2, 2, 40, 8, 10, 30}, 255, 0xffffff, false); }},
      {"Graphic.DrawBox(Box2D(3, 4, 20, 10));", [](Graphic& g) { g.DrawBox({3, 4, 20, 10}, 255, 0xffffff, true); }},
      {"Graphic.DrawBox(Box2D(3, 4, 20, 10), Filled: false, Color: 0xff0000);",
       [](Graphic& g) { g.DrawBox({3, 4, 20, 10}, 255, 0xff0000, false); }},
      {"Graphic.DrawCircle(Circle(32, 24, 20), 128);",
       [](Graphic& g) { g.DrawCircle({32, 24, 20}, 128, 0xffffff, true, 30); }},
      {"Graphic.DrawCircle(Circle(32, 24, 20), Side: 5);",
       [](Graphic& g) { g.DrawCircle({32, 24, 20}, 255, 0xffffff, true, 5); }},
      {"Graphic.DrawCircle(Circle(32, 24, 20), 255, 0xff00ff, false, 7, Side: 5);",
       [](Graphic& g) { g.DrawCircle({32, 24, 20}, 255, 0xff00ff, false, 7); }},
      {"Graphic.DrawOval(Oval(32, 24, 50, 20));",
       [](Graphic& g) { g.DrawOval({32, 24, 50, 20}, 0, 255, 0xffffff, true, 30); }},
      {"Graphic.DrawOval(Oval(32, 24, 50, 20), 90, Filled: false, Side: 12);",
       [](Graphic& g) { g.DrawOval({32, 24, 50, 20}, 90, 255, 0xffffff, false, 12); }},
      {"Graphic.DrawOval(Oval(32, 24, 50, 20), 30.5);",
       [](Graphic& g) { g.DrawOval({32, 24, 50, 20}, 30.5, 255, 0xffffff, true, 30); }},
      {"Graphic.DrawBox(Box2D(0, 0, 64, 48), 255, 0x808080); Graphic.SetBlendType(1);"
       "Graphic.DrawBox(Box2D(10, 10, 20, 20), 255, 0x404040); Graphic.SetBlendType();"
       "Graphic.DrawBox(Box2D(30, 10, 20, 20), 128, 0x000000);",
       [](Graphic& g) {
         // This mirrors the script: SetBlendType(1) is BlendAdd, and SetBlendType() with its Type
         // default of 0 draws the same as BlendNormal.
         g.DrawBox({0, 0, 64, 48}, 255, 0x808080);
         g.SetBlendType(Graphic::BlendAdd);
         g.DrawBox({10, 10, 20, 20}, 255, 0x404040);
         g.SetBlendType(Graphic::BlendNormal);
         g.DrawBox({30, 10, 20, 20}, 128, 0x000000);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const std::vector<uint32_t> expected = Direct(c.same);
    ASSERT_FALSE(Blank(expected));
    EXPECT_EQ(Scripted(c.statement), expected);
  }
  // The plain point is opaque white at its own pixel; alpha 10 won over 20.
  EXPECT_EQ(Scripted("Graphic.DrawPoint(Point2D(5, 6));")[6 * W + 5], 0xFFFFFFFFu);
  // White at alpha 10 over black gives 255 * 10 / 255 = 10 = 0x0A in each channel.
  EXPECT_EQ(Scripted("Graphic.DrawPoint(Point2D(5, 6), 10, Alpha: 20);")[6 * W + 5], 0xFF0A0A0Au);
}

// Builds a 16x16 texture, loads it as texture 2 with character 0 covering all of it, and draws
// with no filtering in both the direct and the scripted runs.
TEST_F(GraphicDrawing, TexturesTakeTheirParametersAsACopy) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
  // The left half is red; the right half is green above y = 8 and blue below it. pitch / 4 turns
  // the byte pitch into a uint32_t stride.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      static_cast<uint32_t*>(s->pixels)[y * s->pitch / 4 + x] = x < 8 ? 0xFFFF0000u : (y < 8 ? 0xFF00FF00u : 0xFF0000FFu);
  std::filesystem::create_directories("Data");
  SDL_SaveBMP(s, "Data/t.bmp");
  SDL_FreeSurface(s);
  TextureManager* textures = Norvi::GetTextureManager();
  textures->LoadTexture(2, "Data/t.bmp");
  textures->SetCharacterData(2, 0, 0, 0, 16, 16);
  graphic->SetFilterType(Graphic::FilterNone);

  // The script passes six positional values; the seventh field stays false. The DrawTexture3 case
  // spells out the defaults {0, 1, 1, 255, 0xffffff, false} that NRV_TEXPARAM(ReverseY: true)
  // keeps.
  const NRV_TEXPARAM turned{90, 2, 1, 200, 0xffff00, true, false};
  struct Case {
    const char* statement;
    std::function<void(Graphic&)> same;
  } cases[] = {
      {"Graphic.DrawTexture(Point2D(30, 20), 2, 0, NRV_TEXPARAM());",
       [](Graphic& g) { g.DrawTexture({30, 20}, 2, 0, NRV_TEXPARAM{}); }},
      {"Graphic.DrawTexture(Point2D(30, 20), 2, 0, NRV_TEXPARAM(90, 2, 1, 200, 0xffff00, true));",
       [&](Graphic& g) { g.DrawTexture({30, 20}, 2, 0, turned); }},
      {"Graphic.DrawTexture2(Point2D(30, 20), 2, TexBox(0.5, 0, 0.5, 1), NRV_TEXPARAM());",
       [](Graphic& g) { g.DrawTexture2({30, 20}, 2, {0.5, 0, 0.5, 1}, NRV_TEXPARAM{}); }},
      {"Graphic.DrawTexture3(Point2D(30, 20), 2, Box2D(4, 4, 8, 8), NRV_TEXPARAM(ReverseY: true));",
       [](Graphic& g) { g.DrawTexture3({30, 20}, 2, {4, 4, 8, 8}, NRV_TEXPARAM{0, 1, 1, 255, 0xffffff, false, true}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    const std::vector<uint32_t> expected = Direct(c.same);
    ASSERT_FALSE(Blank(expected));
    EXPECT_EQ(Scripted(c.statement), expected);
  }
  // After a successful draw, the parameter and the point still hold the values the script gave
  // them.
  Run("global::p: NRV_TEXPARAM(45, 2); global::at: Point2D(30, 20);");
  EXPECT_EQ(EvalText("Graphic.DrawTexture(at, 2, 0, p)"), "true");
  EXPECT_EQ(EvalText("[p.Angle, p.ScaleX, at.x, at.y]"), "[45, 2, 30, 20]");
}

// The engine fills the left half, then a script-made CGraphic changes blend, filter, target and
// viewport and draws everything it can. The back buffer must be identical afterwards, and the
// engine's filter must still be linear.
TEST_F(GraphicDrawing, AScriptMadeGraphicLeavesTheDeviceAlone) {
  graphic->DrawBox({0, 0, 32, 48}, 255, 0x3060a0);
  const std::vector<uint32_t> before = Pixels();
  Run("global::g: CGraphic();"
      "g.SetBlendType(3); g.SetFilterType(0); g.SetRenderingTarget(0); g.SetViewport(0, 0, 1, 1);"
      "g.ClearScreen(); g.DrawBox(Box2D(0, 0, 64, 48), 255, 0xff0000); g.DrawPoint(Point2D(40, 40));"
      "g.DrawLine(Line2D(0, 0, 63, 47)); g.DrawTriangle(Triangle2D(0, 0, 60, 0, 0, 40));"
      "g.DrawCircle(Circle(32, 24, 20)); g.DrawOval(Oval(32, 24, 40, 20), 45);"
      "g.DrawTexture(Point2D(10, 10), 0, 0, NRV_TEXPARAM());");
  EXPECT_EQ(TakeError(), "");
  EXPECT_EQ(Pixels(), before);
  EXPECT_EQ(EvalText("g.SaveScreenShot()"), "0");
  EXPECT_FALSE(std::filesystem::exists("ScreenShot"));
  EXPECT_EQ(graphic->GetFilterType(), Graphic::FilterLinear);
  EXPECT_EQ(Log().find('#'), std::string::npos) << Log();

  // Dropped and collected, it takes nothing of the device with it; the
  // engine's blend type, viewport and target are still its own.
  Run("global::g: null;");
  env().full_gc();
  Run("Graphic.DrawBox(Box2D(0, 0, 64, 48), 255, 0x00ff00);");
  EXPECT_EQ(TakeError(), "");
  // Every one of the W * H pixels must be green, which a leftover 1x1 viewport would not give.
  for (uint32_t v : Pixels()) ASSERT_EQ(v, 0xFF00FF00u);
}

// Draws a full-screen background and an orange box in a frame, then saves with the defaults: the
// call returns 1 and writes ScreenShot/ss00.bmp, and a second call writes ss01.bmp.
TEST_F(GraphicDrawing, SaveScreenShotWithTheDefaultsWritesTheWindowAsBMP) {
  ASSERT_TRUE(graphic->BeginFrame());
  graphic->DrawBox({0, 0, W, H}, 255, 0x203040);
  graphic->DrawBox({8, 4, 16, 8}, 255, 0xff8000);
  graphic->EndFrame();
  EXPECT_EQ(EvalText("Graphic.SaveScreenShot()"), "1");
  EXPECT_EQ(TakeError(), "");
  std::ifstream in("ScreenShot/ss00.bmp", std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "BM");
  SDL_Surface* loaded = SDL_LoadBMP("ScreenShot/ss00.bmp");
  ASSERT_NE(loaded, nullptr) << SDL_GetError();
  SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  EXPECT_EQ(s->w, W);
  EXPECT_EQ(s->h, H);
  // The 0xFFFFFF mask drops alpha, so only colour is compared. (10, 6) lies inside the box
  // spanning x 8..23 and y 4..11.
  auto at = [&](int x, int y) { return static_cast<uint32_t*>(s->pixels)[y * s->pitch / 4 + x] & 0xFFFFFFu; };
  EXPECT_EQ(at(0, 0), 0x203040u);
  EXPECT_EQ(at(10, 6), 0xff8000u);
  SDL_FreeSurface(s);
  EXPECT_EQ(EvalText("Graphic.SaveScreenShot()"), "1");
  EXPECT_TRUE(std::filesystem::exists("ScreenShot/ss01.bmp"));
}

}  // namespace
