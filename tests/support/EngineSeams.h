// Test-only control of the engine, through the hook points in
// src/core/Hooks.h.
#pragma once

#include <string>

#include "core/Hooks.h"

namespace norvi::seams {

// Points the token key file elsewhere while it lives; the path in place
// before comes back at its end.
class TokenKeyPath {
 public:
  explicit TokenKeyPath(std::string path);
  ~TokenKeyPath();
  TokenKeyPath(const TokenKeyPath&) = delete;
  TokenKeyPath& operator=(const TokenKeyPath&) = delete;

 private:
  const std::string m_path;
  const std::string* m_previous;
};

// Makes Graphic's Direct3D object with the factory while it lives, in place
// of Direct3DCreate9.
class Direct3DFactory {
 public:
  explicit Direct3DFactory(hooks::Direct3DFactory factory);
  ~Direct3DFactory();
  Direct3DFactory(const Direct3DFactory&) = delete;
  Direct3DFactory& operator=(const Direct3DFactory&) = delete;

 private:
  hooks::Direct3DFactory m_previous;
};

// Calls `step` after each step of a save file write while it lives.
class AfterSaveStep {
 public:
  explicit AfterSaveStep(hooks::SaveStep step);
  ~AfterSaveStep();
  AfterSaveStep(const AfterSaveStep&) = delete;
  AfterSaveStep& operator=(const AfterSaveStep&) = delete;

 private:
  hooks::SaveStep m_previous;
};

// Makes the steps of a save file write that `fault` names fail with the
// errno it returns (0: the step runs) while it lives.
class FailSaveStep {
 public:
  explicit FailSaveStep(hooks::SaveFault fault);
  ~FailSaveStep();
  FailSaveStep(const FailSaveStep&) = delete;
  FailSaveStep& operator=(const FailSaveStep&) = delete;

 private:
  hooks::SaveFault m_previous;
};

}  // namespace norvi::seams
