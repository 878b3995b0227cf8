// Keyboard, mouse and joypads behind 33 virtual keys, the cursor, and the
// replay recorder and player.
//
// The devices are read once per turn of the game loop (Update) and turned
// into pressed-frame counts; scripts see only those. The DirectInput
// objects are one set for the process, owned by the engine's own Input:
// an Input a script constructs never initialises or releases them.
//
// Threads: Initialize and the destructor on the main thread (start-up and
// shutdown); Update and every script operation on the game thread under
// the global critical section. ReleaseCursorClipping also runs on the main
// thread at shutdown. No lock of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Base.h"
#include "platform/input/DirectInput.h"
#include "xtal/vm/held_memory.h"

// What a forced key reads (ForcedState). Any other value reads up once.
enum KeyState {
  KeyStateNone = -1,
  KeyStateReleaseOnce = 0,
  KeyStatePressOnce = 1,
  KeyStateReleaseHold = 2,
  KeyStatePressHold = 3,
};

// Stick directions a key's JoypadCode can name; comparisons against
// AxisPlay are strict.
enum JoypadAxisCode {
  JoypadAxisLeft = 0x400,
  JoypadAxisUp = 0x401,
  JoypadAxisRight = 0x402,
  JoypadAxisDown = 0x403,
};

// KeyCode of mouse button n is MouseButtonKeyCode + n (n = 0..6).
inline constexpr int MouseButtonKeyCode = 0x200;

// One virtual key.
struct NRV_VIRTUALKEY {
  bool Used = false;
  int KeyCode = 0;      // scan code 0..255, or 0x200..0x206; others never press
  int JoypadCode = -1;  // button 0..127 or a JoypadAxisCode; others never press
  int PressedFrames = 0;  // 0 up; n = down for n updates
  int TargetJoypad = 0;
  bool UsedByReplay = false;
  int ForcedState = KeyStateNone;
  int ReplayEvent = -1;  // event open on the key (recording or playing)
  int FramesAtRecordStart = 0;
};

// One replay event; also its 12 bytes in the file. The key is down for
// PressFrame <= frame < ReleaseFrame.
struct NRV_REPLAYDATA {
  uint32_t Key = 0;
  uint32_t PressFrame = 0;
  uint32_t ReleaseFrame = 0;
};

// The name of a Windows virtual-key code, "?" for a code without one.
const char* KeyCodeToName(int code);

class Input : public Base {
 public:
  static constexpr int kVirtualKeys = 33;
  static constexpr int kReloadKeyHandle = 32;
  static constexpr int kSystemKeys = 10;  // handles 0..9
  static constexpr uint32_t kReplayGrowth = 256;
  static constexpr uint32_t kReplayCapacity = 25600;

  Input();
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Main thread, once the window exists. False when DirectInput or the
  // keyboard cannot be set up.
  bool Initialize();
  static void Destroy(Input* input) { delete input; }
  // Once per turn of the game loop.
  void Update();
  void EndSystemPhase() { m_systemPhase = false; }
  bool IsSystemPhase() const { return m_systemPhase; }

  // Virtual keys. keyCode is a Windows virtual-key code (converted to a
  // scan code here) or a MouseButtonKeyCode.
  void SetVirtualKey(int handle, int keyCode = -1, int joypadCode = -1, int targetJoypad = 0,
                     bool usedByReplay = true);
  void RemoveVirtualKey(int handle);
  // Updates the key has been down (0 when up).
  int GetKey(int handle);
  void SetKeyState(int handle, int state);
  void SetJoypadAxisPlay(int value) { m_axisPlay = value; }
  int GetPushedKey() const;
  int GetPushedButton(int targetJoypad = 0) const;
  std::string GetKeyName(int keyCode) const { return KeyCodeToName(keyCode); }
  void PauseKey();
  void ResumeKey();

  // The cursor, in client coordinates of the main window.
  int GetCursorX() const;
  int GetCursorY() const;
  int GetWheel() const { return m_mouseState.lZ / 120; }
  void SetCursorPosition(int x, int y);
  static void SetCursorClipping(int x1, int y1, int x2, int y2);
  static void ReleaseCursorClipping();

  // Replay. File names are the script's bytes.
  void StartRecordingReplay();
  void StopRecordingReplay();
  void PauseRecordingReplay() { StopRecordingReplay(); }
  void ResumeRecordingReplay() { m_recording = true; }
  void PlayReplay();
  void StopReplay() { m_playing = false; }
  void PauseReplay() { StopReplay(); }
  void ResumeReplay() { m_playing = true; }
  void SaveReplay(const std::string& fileName) { WriteReplay(fileName.c_str()); }
  void LoadReplay(const std::string& fileName) { ReadReplay(fileName.c_str()); }
  // False when nothing usable was written or read (logged either way).
  bool WriteReplay(const char* fileName);
  bool ReadReplay(const char* fileName);
  void BeginReplayEvent(int handle);
  void EndReplayEvent(int handle);

  // State as tests and the binding read it.
  const NRV_VIRTUALKEY* GetVirtualKeyData(int handle) const;
  int GetAxisPlay() const { return m_axisPlay; }
  bool IsRecording() const { return m_recording; }
  bool IsPlaying() const { return m_playing; }
  uint32_t GetRecordFrame() const { return m_recordFrame; }
  uint32_t GetPlayFrame() const { return m_playFrame; }
  uint32_t GetEventCount() const { return m_eventCount; }
  uint32_t GetReplayRandomSeed() const { return m_randomSeed; }
  const std::vector<NRV_REPLAYDATA>& GetReplayEvents() const { return m_replayEvents; }
  const platform::input::DIMOUSESTATE2& GetMouseState() const { return m_mouseState; }
  // Joypads attached at initialisation (failed ones included).
  static int GetJoypadCount();

  // The replay's events, told to the script environment that owns this
  // object (none for the engine's own).
  xtal::HeldMemory heldMemory;

 private:
  bool InitializeKeyboard();
  void InitializeJoypads();
  void InitializeMouse();
  void ReadDevices();
  void PlayStep();
  void ComputeKeyStates();
  void RecordStep();
  // Gives every open recorded event the current record frame as its end,
  // so a recording that stops with keys down replays them up to there.
  void CloseOpenEvents();
  bool IsDown(const NRV_VIRTUALKEY& key) const;
  // A joypad that was set up and has a state here (not a failed entry).
  bool HasJoypad(int index) const;
  static bool IsHandle(int handle) { return handle >= 0 && handle < kVirtualKeys; }
  // Logs the misuse of a handle and raises the run-time error.
  static void ReportMissingKey(int handle);

  int m_axisPlay = 300;
  uint8_t m_keyboardState[256] = {};
  std::vector<platform::input::DIJOYSTATE2> m_joypadStates;
  platform::input::DIMOUSESTATE2 m_mouseState = {};
  uint32_t m_randomSeed = 0;  // taken again by Initialize and by recording
  bool m_recording = false;
  uint32_t m_recordFrame = 0;
  uint32_t m_eventCount = 0;
  bool m_playing = false;
  uint32_t m_playFrame = 0;
  uint32_t m_nextEvent = 0;
  NRV_VIRTUALKEY m_virtualKeys[kVirtualKeys];
  NRV_VIRTUALKEY m_savedVirtualKeys[kVirtualKeys];
  std::vector<NRV_REPLAYDATA> m_replayEvents;
  bool m_systemPhase = true;
};
