// "CWindow": the window's client size, title, mode, icon and composition.
#include "core/Window.h"
#include "script/Binding.h"

namespace script::bind {
namespace {

void SetWindowName(Window& window, const char* title) { window.SetWindowName(title); }
// Shared by every window object.
void SetWindowMode(Window&, bool windowed) { Window::SetWindowMode(windowed); }
// Like SetWindowMode, this ignores the instance and calls the static setter, so the mode applies
// to every window object.
void SetDesktopCompositionMode(Window&, int32_t mode) { Window::SetDesktopCompositionMode(mode); }

// Member functions are bound directly; the three wrappers above stand in where a script call must
// be adapted to a function taking Window& first.
void BindWindow(xtal::Context& cx, xtal::ClassObj* c) {
  xtal::define_method(cx, c, "GetClientWidth", &Window::GetClientWidth);
  xtal::define_method(cx, c, "GetClientHeight", &Window::GetClientHeight);
  xtal::define_method(cx, c, "SetClientSize", &Window::SetClientSize);
  xtal::define_method(cx, c, "SetWindowName", &SetWindowName);
  xtal::define_method(cx, c, "SetWindowMode", &SetWindowMode);
  xtal::define_method(cx, c, "SetWindowIconType", &Window::SetWindowIconType);
  xtal::define_method(cx, c, "SetDesktopCompositionMode", &SetDesktopCompositionMode);
}

}  // namespace

// Ties Window to the script name "CWindow" and runs BindWindow as its method setup.
XTAL_SCRIPT_CLASS_NAMED(Window, "Window", "CWindow", PrebindEngineClass<Window>, BindWindow);

// Defines CWindow in the given context.
void DefineWindowClass(xtal::Context& cx) { DefineClass<Window>(cx, "CWindow"); }

}  // namespace script::bind
