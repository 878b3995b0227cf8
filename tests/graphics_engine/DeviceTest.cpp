// Device creation with its fallbacks, vertical-sync selection, screen-mode
// changes and resets, each with the run-log lines they write.
#include "GraphicFixture.h"
#include "tests/support/EngineSeams.h"

namespace gtest_graphic {
namespace {

// The exact log a windowed start writes from its section header on, with CRLF line ends and the
// default vertical-sync mode. The fallback test reuses it, so a device created on a second or
// third attempt must log exactly what a first-try success logs.
const char* const kWindowedStart =
    "[Graphic]\r\n"
    "Direct3Dオブジェクトを作成\r\n"
    "ディスプレイの画面モードを適用します\r\n"
    "ウィンドウモードに設定\r\n"
    "Direct3Dデバイスを作成\r\n"
    "垂直同期を使用しません\r\n"
    "Direct3Dを初期化\r\n";

// Full screen's note on SDL's offscreen display, which takes a window of
// any size but names no refresh rate: no 60 Hz mode is known there.
std::string OffscreenModeNote(int width, int height) {
  // The same size string goes into the note twice; 64 and 48 give "64x48" in both places.
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return size + " 60Hzの画面モードがないため、" + size + "(リフレッシュレート不明)を使用します\r\n";
}

// With no SetBackBufferSize call, the back buffer is 640x480 even though Start gives a 64x48
// client. The windowed present parameters carry no refresh rate, and the immediate interval goes
// with mode 0.
TEST_F(GraphicTest, WindowedStartTakesTheDesktopFormatRunsModeZeroAndShowsTheWindow) {
  Start();
  ASSERT_TRUE(graphic->Initialize());
  EXPECT_EQ(LogFrom("[Graphic]"), kWindowedStart);
  EXPECT_EQ(graphic->GetVSYNCMode(), Graphic::VSYNCNone);
  EXPECT_EQ(graphic->GetQuery(), nullptr);
  const D3DPRESENT_PARAMETERS& pp = graphic->GetPresentParameters();
  EXPECT_EQ(pp.BackBufferWidth, 640u);
  EXPECT_EQ(pp.BackBufferHeight, 480u);
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_TRUE(pp.Windowed);
  EXPECT_EQ(pp.FullScreen_RefreshRateInHz, 0u);
  EXPECT_EQ(pp.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_EQ(pp.hDeviceWindow, Sdl());
  // BackBufferReferences returns the count as it stood before its own AddRef, so 1 means exactly
  // one holder.
  EXPECT_EQ(BackBufferReferences(), 1u);
  // A successful start leaves the window shown; the all-attempts-failed case below finds it still
  // hidden.
  EXPECT_FALSE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_HIDDEN);
  // The default viewport follows the back buffer (640x480), not the 64x48 client.
  D3DVIEWPORT9 vp{};
  device()->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 640u);
  EXPECT_EQ(vp.Height, 480u);
}

TEST_F(GraphicTest, SettingsMadeBeforeCreationShapeTheBackBuffer) {
  Start();
  // Settings are only read at Initialize, so both calls must come before it; the 16-bit request is
  // then dropped in a window and reads back as 0.
  graphic->SetBackBufferSize(320, 200);
  graphic->SetColorMode(Graphic::ColorMode16Bit);  // no effect on a window
  ASSERT_TRUE(graphic->Initialize());
  D3DSURFACE_DESC desc{};
  graphic->GetBackBuffer()->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 320u);
  EXPECT_EQ(desc.Height, 200u);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(graphic->GetBackBufferWidth(), 320);
  EXPECT_EQ(graphic->GetColorMode(), 0);
}

TEST_F(GraphicTest, SixteenBitDesktopGivesAWindowedSixteenBitBackBuffer) {
  // The windowed back buffer copies whatever format the desktop reports, here 16-bit R5G6B5.
  faults->desktopFormat = D3DFMT_R5G6B5;
  Start();
  ASSERT_TRUE(graphic->Initialize());
  EXPECT_EQ(graphic->GetPresentParameters().BackBufferFormat, D3DFMT_R5G6B5);
}

TEST_F(GraphicTest, DeviceCreationFallsBackThroughItsThreeAttempts) {
  struct Case {
    unsigned failing;  // bits: HAL+hardware, HAL+software, REF
    bool created;
  } cases[] = {{0b001, true}, {0b011, true}, {0b110, true}, {0b111, false}};
  // Each case sets failure bits in attempt order: bit 0 is HAL with hardware processing, bit 1 HAL
  // with software, bit 2 REF. 0b001 succeeds on the second attempt and 0b011 on REF. 0b110
  // succeeds at once, so its set bits are never reached. Only 0b111 exhausts all three.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    faults->failCreateDevice = c.failing;
    Start();
    EXPECT_EQ(graphic->Initialize(), c.created);
    EXPECT_EQ(graphic->GetDevice() != nullptr, c.created);
    const std::string log = LogFrom("[Graphic]");
    if (c.created) {
      // Failed attempts before a success leave no trace in the log.
      EXPECT_EQ(log, kWindowedStart);
    } else {
      // When all three attempts fail, the log stops at the '#' line: no vertical-sync line and no
      // closing initialisation line.
      EXPECT_EQ(log,
                "[Graphic]\r\n"
                "Direct3Dオブジェクトを作成\r\n"
                "ディスプレイの画面モードを適用します\r\n"
                "ウィンドウモードに設定\r\n"
                "#Direct3Dデバイスの作成に失敗しました\r\n");
      // A failed creation never shows the window.
      EXPECT_TRUE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_HIDDEN);
    }
    // Each case restarts the engine, so the Graphic is released here and the pointer cleared,
    // keeping TearDown from releasing it twice. The faults are then zeroed for the next case.
    Norvi::Release();
    graphic = nullptr;
    *faults = {};
  }
}

TEST_F(GraphicTest, NoDirect3DObjectFailsAtOnce) {
  Start();
  // The factory stays replaced while `none` lives; a null object stops Initialize before any
  // screen-mode line.
  norvi::seams::Direct3DFactory none([](UINT) -> Direct3D* { return nullptr; });
  EXPECT_FALSE(graphic->Initialize());
  EXPECT_EQ(LogFrom("[Graphic]"), "[Graphic]\r\n#Direct3Dオブジェクトの作成に失敗しました\r\n");
}

TEST_F(GraphicTest, FullScreenStartUsesTheDeviceRetraceWithAQuery) {
  Start();
  // Full screen is chosen on the window before Initialize, so the device is created full screen
  // and the 16-bit colour request is honoured.
  Window::SetWindowMode(false);
  graphic->SetColorMode(Graphic::ColorMode16Bit);
  ASSERT_TRUE(graphic->Initialize());
  // In full screen the colour-mode line comes before the mode line, and the offscreen note for the
  // 64x48 client follows the closing line.
  EXPECT_EQ(LogFrom("[Graphic]"),
            "[Graphic]\r\n"
            "Direct3Dオブジェクトを作成\r\n"
            "画面モードを16bitに設定します\r\n"
            "フルスクリーンモードに設定\r\n"
            "Direct3Dデバイスを作成\r\n"
            "クエリを作成\r\n"
            "クエリを利用し垂直同期を使用します\r\n"
            "Direct3Dを初期化\r\n" +
                OffscreenModeNote(64, 48));
  // A query that creates successfully selects the device's own retrace, with the default interval
  // and a 60 Hz refresh rate.
  EXPECT_EQ(graphic->GetVSYNCMode(), Graphic::VSYNCDevice);
  EXPECT_NE(graphic->GetQuery(), nullptr);
  const D3DPRESENT_PARAMETERS& pp = graphic->GetPresentParameters();
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_R5G6B5);
  EXPECT_FALSE(pp.Windowed);
  EXPECT_EQ(pp.FullScreen_RefreshRateInHz, 60u);
  EXPECT_EQ(pp.PresentationInterval, D3DPRESENT_INTERVAL_DEFAULT);
  EXPECT_TRUE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_FULLSCREEN);
}

TEST_F(GraphicTest, AFailedQueryFallsBackAsTheSelectionAllows) {
  struct Case {
    bool autoSelection;
    bool readScanline;
    int mode;
    const char* lines;
  } cases[] = {
      {true, true, Graphic::VSYNCRasterPoll,
       "#クエリの作成に失敗、自作垂直同期に切り替えます\r\n"
       "自作垂直同期を使用します\r\n"},
      {true, false, Graphic::VSYNCNone,
       "#クエリの作成に失敗、自作垂直同期に切り替えます\r\n"
       "#自作垂直同期を利用することができません。垂直同期不使用に切り替えます\r\n"
       "垂直同期を使用しません\r\n"},
      {false, true, Graphic::VSYNCDevice,
       "#クエリの作成に失敗しました\r\n"
       "クエリを利用せず垂直同期を使用します\r\n"},
  };
  // Every case fails the query. With auto selection on, the engine falls back to polling the
  // raster if scanlines can be read, otherwise to no sync. With selection off, it keeps mode 1
  // without a query.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    faults->failCreateQuery = true;
    faults->noReadScanline = !c.readScanline;
    Start();
    Window::SetWindowMode(false);
    graphic->SetVSYNCAutoSelection(c.autoSelection);
    // Mode 1 is requested explicitly so that the fallback starts from the device retrace.
    graphic->SetVSYNCMode(1);
    ASSERT_TRUE(graphic->Initialize());
    EXPECT_EQ(graphic->GetVSYNCMode(), c.mode);
    EXPECT_EQ(graphic->GetQuery(), nullptr);
    // Only mode 1 keeps the default interval; every fallback presents immediately.
    EXPECT_EQ(graphic->GetPresentParameters().PresentationInterval,
              c.mode == 1 ? D3DPRESENT_INTERVAL_DEFAULT : D3DPRESENT_INTERVAL_IMMEDIATE);
    // A failed query leaves no extra reference on the back buffer.
    EXPECT_EQ(BackBufferReferences(), 1u);
    // The log is compared from the device line, so the mode lines before it do not matter here.
    EXPECT_EQ(LogFrom("Direct3Dデバイスを作成\r\n"),
              std::string("Direct3Dデバイスを作成\r\n") + c.lines + "Direct3Dを初期化\r\n" + OffscreenModeNote(64, 48));
    Norvi::Release();
    graphic = nullptr;
    *faults = {};
  }
}

// Without auto selection an unknown mode (5) is stored unchanged. It gets the immediate interval,
// and no vertical-sync line appears between the device line and the closing line.
TEST_F(GraphicTest, AnUnknownModeWithoutSelectionGetsTheImmediateIntervalAndNoReport) {
  Start();
  graphic->SetVSYNCAutoSelection(false);
  graphic->SetVSYNCMode(5);
  ASSERT_TRUE(graphic->Initialize());
  EXPECT_EQ(graphic->GetVSYNCMode(), 5);
  EXPECT_EQ(graphic->GetPresentParameters().PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_EQ(LogFrom("Direct3Dデバイスを作成"), "Direct3Dデバイスを作成\r\nDirect3Dを初期化\r\n");
}

TEST_F(GraphicTest, AltEnterToFullScreenAndBackSelectsModesOneThenTwo) {
  Start(320, 240);
  ASSERT_TRUE(graphic->Initialize());
  // The windowed start selects mode 0; the two switches below then select 1 and 2.
  EXPECT_EQ(graphic->GetVSYNCMode(), 0);
  SDL_SetWindowPosition(Sdl(), 30, 40);
  // Only what the two switches write is compared.
  const std::size_t before = ReadLog().size();

  // Going to full screen creates a query and selects mode 1. Returning to a window drops the query
  // and selects mode 2, not 0.
  Window::SetWindowMode(false);
  graphic->ChangeScreenMode();
  EXPECT_EQ(graphic->GetVSYNCMode(), 1);
  EXPECT_NE(graphic->GetQuery(), nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_FULLSCREEN);
  EXPECT_FALSE(graphic->GetPresentParameters().Windowed);
  EXPECT_EQ(BackBufferReferences(), 1u);

  Window::SetWindowMode(true);
  graphic->ChangeScreenMode();
  EXPECT_EQ(graphic->GetVSYNCMode(), 2);
  EXPECT_EQ(graphic->GetQuery(), nullptr);
  EXPECT_FALSE(SDL_GetWindowFlags(Sdl()) & SDL_WINDOW_FULLSCREEN);
  // The window's size (320x240) and its position (30,40) survive the round trip through full
  // screen.
  int w = 0, h = 0, x = 0, y = 0;
  SDL_GetWindowSize(Sdl(), &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  SDL_GetWindowPosition(Sdl(), &x, &y);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 40);
  EXPECT_EQ(BackBufferReferences(), 1u);

  // Unlike a full-screen start, a switch logs the mode line before the colour line.
  EXPECT_EQ(ReadLog().substr(before),
            "フルスクリーンモードに設定\r\n"
            "画面モードを32bitに設定します\r\n" +
                OffscreenModeNote(320, 240) +
                "クエリを作成\r\n"
                "クエリを利用し垂直同期を使用します\r\n"
                "ウィンドウモードに設定\r\n"
            "ディスプレイの画面モードを適用します\r\n"
            "自作垂直同期を使用します\r\n");
}

// A reset puts back the normal blend factors (although Add was set), alpha testing with reference
// 1, and a whole-target viewport. The filter type survives the reset.
TEST_F(GraphicTest, AResetRestoresTheFixedStatesButKeepsTheFilter) {
  Start();
  ASSERT_TRUE(graphic->Initialize());
  graphic->SetBlendType(Graphic::BlendAdd);
  graphic->SetFilterType(7);
  graphic->SetViewport(1, 1, 10, 10);
  graphic->ChangeScreenMode();
  DWORD src = 0, dst = 0, test = 0, ref = 0;
  device()->GetRenderState(D3DRS_SRCBLEND, &src);
  device()->GetRenderState(D3DRS_DESTBLEND, &dst);
  device()->GetRenderState(D3DRS_ALPHATESTENABLE, &test);
  device()->GetRenderState(D3DRS_ALPHAREF, &ref);
  EXPECT_EQ(src, DWORD{D3DBLEND_SRCALPHA});
  EXPECT_EQ(dst, DWORD{D3DBLEND_INVSRCALPHA});
  EXPECT_EQ(test, 1u);
  EXPECT_EQ(ref, 1u);
  EXPECT_EQ(graphic->GetFilterType(), 7);
  D3DVIEWPORT9 vp{};
  device()->GetViewport(&vp);
  EXPECT_EQ(vp.X, 0u);
  EXPECT_EQ(vp.Width, 640u);
}

TEST_F(GraphicTest, AFailedResetIsARunTimeErrorAndLeavesFramesDrawingNothing) {
  // A windowed start resets nothing, so the first reset is the one ChangeScreenMode makes.
  faults->failResets = 1;  // the first reset: a windowed start makes none
  Start();
  ASSERT_TRUE(graphic->Initialize());
  const std::size_t before = ReadLog().size();
  graphic->ChangeScreenMode();
  // The vertical-sync line is still written after the failed reset.
  EXPECT_EQ(ReadLog().substr(before),
            "ウィンドウモードに設定\r\n"
            "ディスプレイの画面モードを適用します\r\n"
            "#Direct3Dデバイスのリセットに失敗しました\r\n"
            "自作垂直同期を使用します\r\n");
  // The failure shows a single message box and leaves no back buffer.
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, "エラーが発生しました。\n動作ログを参照してください。");
  EXPECT_EQ(graphic->GetBackBuffer(), nullptr);
  // The frame that still runs draws nothing and fails to present quietly.
  ASSERT_TRUE(graphic->BeginFrame());
  // With no back buffer, drawing does nothing and the target request is refused with a logged line
  // instead of crashing.
  graphic->DrawBox({0, 0, 10, 10});
  graphic->SetRenderingTarget(-1);
  graphic->EndFrame();
  EXPECT_NE(ReadLog().substr(before).find("#レンダターゲットの指定に失敗しました"), std::string::npos);
}

TEST_F(GraphicTest, AGraphicNeverInitialisedReleasesNothing) {
  Start();
  std::size_t before = ReadLog().size();
  // The destructor writes the header and both release lines even when Initialize never ran.
  delete new Graphic();
  EXPECT_EQ(ReadLog().substr(before), "[Graphic]\r\nDirect3Dデバイスを解放\r\nDirect3Dオブジェクトを解放\r\n");
}

TEST_F(GraphicTest, ShutdownReleasesQueryDeviceAndObjectWithTheirLines) {
  Start();
  Window::SetWindowMode(false);
  ASSERT_TRUE(graphic->Initialize());
  // Starting full screen creates a query, so shutdown writes its release line before the device
  // and object lines. find is used because other sections also write to the log.
  Norvi::Release();
  graphic = nullptr;
  EXPECT_NE(ReadLog().find("[Graphic]\r\nクエリを解放\r\nDirect3Dデバイスを解放\r\nDirect3Dオブジェクトを解放\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace gtest_graphic
