#include "input/Input.h"

#include "core/Norvi.h"

Input::~Input() {
  Norvi::Log("[Input]\n");
  Norvi::Log("DirectInputオブジェクトを解放\n");
}

bool Input::Initialize() {
  Norvi::Log("[Input]\n");
  return true;
}

void Input::Update() {}

void Input::SetVirtualKey(int, int, int, int, bool) {}

int Input::GetKey(int) const { return 0; }

void Input::ReleaseCursorClipping() {}
