// "CInput": keys, joypads, cursor and replays.
#include "input/Input.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

// The name is made in the environment the script runs in.
xtal::String* GetKeyName(Input& input, int32_t keyCode) {
  return CurrentContext().new_string(input.GetKeyName(keyCode));
}
// These wrappers expose WriteReplay and ReadReplay to scripts under the names SaveReplay and
// LoadReplay. Whatever those calls return is dropped, so the script gets no success value.
void SaveReplay(Input& input, const char* fileName) { input.WriteReplay(fileName); }
void LoadReplay(Input& input, const char* fileName) { input.ReadReplay(fileName); }

void BindInput(xtal::Context& cx, xtal::ClassObj* c) {
  // define_method binds a member function, so each script call needs a receiver of this class,
  // such as the Input object that DefineSingletonObjects puts in lib.
  xtal::define_method(cx, c, "GetKey", &Input::GetKey);
  xtal::define_method(cx, c, "GetPushedKey", &Input::GetPushedKey);
  // Only the first argument is required. A one-argument call passes TargetJoypad 0.
  Params(cx, xtal::define_method(cx, c, "GetPushedButton", &Input::GetPushedButton), 1,
         {{"TargetJoypad", Int(0)}});
  xtal::define_method(cx, c, "GetCursorX", &Input::GetCursorX);
  xtal::define_method(cx, c, "GetCursorY", &Input::GetCursorY);
  xtal::define_method(cx, c, "GetWheel", &Input::GetWheel);
  // Every argument after the first is optional. SetVirtualKey(k) gets KeyCode -1, JoypadCode -1,
  // TargetJoypad 0 and UsedByReplay true, in that positional order.
  Params(cx, xtal::define_method(cx, c, "SetVirtualKey", &Input::SetVirtualKey), 2,
         {{"KeyCode", Int(-1)},
          {"JoypadCode", Int(-1)},
          {"TargetJoypad", Int(0)},
          {"UsedByReplay", Bool(true)}});
  xtal::define_method(cx, c, "RemoveVirtualKey", &Input::RemoveVirtualKey);
  xtal::define_method(cx, c, "SetKeyState", &Input::SetKeyState);
  xtal::define_method(cx, c, "SetJoypadAxisPlay", &Input::SetJoypadAxisPlay);
  // This binds the wrapper rather than Input::GetKeyName, so the script receives an xtal::String
  // instead of the engine's own return type.
  xtal::define_method(cx, c, "GetKeyName", &GetKeyName);
  xtal::define_method(cx, c, "SetCursorPosition", &Input::SetCursorPosition);
  // Class functions: no receiver, so the class itself or any object will do.
  xtal::define_function(cx, c, "SetCursorClipping", &Input::SetCursorClipping);
  xtal::define_function(cx, c, "ReleaseCursorClipping", &Input::ReleaseCursorClipping);
  xtal::define_method(cx, c, "PauseKey", &Input::PauseKey);
  xtal::define_method(cx, c, "ResumeKey", &Input::ResumeKey);
  xtal::define_method(cx, c, "StartRecordingReplay", &Input::StartRecordingReplay);
  xtal::define_method(cx, c, "StopRecordingReplay", &Input::StopRecordingReplay);
  xtal::define_method(cx, c, "PauseRecordingReplay", &Input::PauseRecordingReplay);
  xtal::define_method(cx, c, "ResumeRecordingReplay", &Input::ResumeRecordingReplay);
  xtal::define_method(cx, c, "PlayReplay", &Input::PlayReplay);
  xtal::define_method(cx, c, "StopReplay", &Input::StopReplay);
  xtal::define_method(cx, c, "PauseReplay", &Input::PauseReplay);
  xtal::define_method(cx, c, "ResumeReplay", &Input::ResumeReplay);
  xtal::define_method(cx, c, "SaveReplay", &SaveReplay);
  xtal::define_method(cx, c, "LoadReplay", &LoadReplay);
}

}  // namespace

// The script class name is CInput. The Input object in lib refers to the engine's instance of this
// C++ class.
XTAL_SCRIPT_CLASS_NAMED(Input, "Input", "CInput", PrebindEngineClass<Input>, BindInput);

// DefineEngineClasses calls this sixth, after CAudio and before CTexture.
void DefineInputClass(xtal::Context& cx) { DefineClass<Input>(cx, "CInput"); }

}  // namespace script::bind
