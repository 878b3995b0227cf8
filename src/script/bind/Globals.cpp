// The global functions, defined in `lib` in this order. Parameter kinds
// come from the C++ signatures: record copies by value, the records a
// function writes by reference, colours and the seed as unsigned bits.
#include <memory>
#include <string>
#include <utility>

#include "core/Norvi.h"
#include "graphics/Font.h"
#include "script/Binding.h"
#include "script/util/Angle.h"
#include "script/util/Collision.h"
#include "script/util/Colour.h"
#include "script/util/Random.h"
#include "script/util/Vector.h"
#include "xtal/lib/parts.h"

namespace script::bind {
namespace {

// ---- angles: one double(double) signature for the four

double Sin(double degrees) { return norvi::util::Sin(degrees); }
double Cos(double degrees) { return norvi::util::Cos(degrees); }
double ConvertToRadian(double degrees) { return norvi::util::ConvertToRadian(degrees); }
double ConvertToDegree(double radians) { return norvi::util::ConvertToDegree(radians); }

uint32_t GetAlpha(uint32_t argb) { return norvi::util::GetAlpha(argb); }
uint32_t GetRed(uint32_t argb) { return norvi::util::GetRed(argb); }
uint32_t GetGreen(uint32_t argb) { return norvi::util::GetGreen(argb); }
uint32_t GetBlue(uint32_t argb) { return norvi::util::GetBlue(argb); }

// ---- engine functions

void WriteLog(const char* text) { Norvi::WriteLog(text); }
bool LoadScript(const char* path, bool reload) { return Norvi::LoadScript(path, reload); }

// A stream operation without arguments or with one; false with the
// stream's own error pending when it refuses.
bool Send(xtal::Context& cx, xtal::Value stream, const char* name, xtal::Value* result = nullptr,
          const xtal::Value* arg = nullptr) {
  xtal::Value r = cx.send(stream, cx.intern(name), arg, arg ? 1 : 0);
  if (result) *result = r;
  return !cx.has_error();
}

// The stream's bytes from its start to its end are the file's, under the
// scramble; the stream is left at its end. When the file cannot be written
// the stream goes back where it was.
void SaveFile(const char* path, xtal::StreamArg data) {
  xtal::Context& cx = CurrentContext();
  xtal::Root keep(cx, data.stream);
  xtal::Value here;
  const xtal::Value start = Int(0);
  if (!Send(cx, data.stream, "tell", &here) || !here.is_int()) return;
  if (!Send(cx, data.stream, "seek", nullptr, &start)) return;
  std::string bytes, chunk;
  for (;;) {
    const bool full = xtal::stream_read(cx, data.stream, 4096, &chunk);
    if (cx.has_error()) return;
    bytes += chunk;
    if (!full || chunk.empty()) break;
  }
  if (!Norvi::SaveFile(path, bytes)) Send(cx, data.stream, "seek", nullptr, &here);
}

// The file's bytes overwrite the stream from its start, which keeps any
// further bytes; the stream ends at its start. A file that cannot be read
// leaves the stream as it was.
bool LoadFile(const char* path, xtal::StreamArg data) {
  xtal::Context& cx = CurrentContext();
  xtal::Root keep(cx, data.stream);
  std::string bytes;
  if (!Norvi::LoadFile(path, bytes)) return false;
  const xtal::Value start = Int(0);
  if (!Send(cx, data.stream, "seek", nullptr, &start)) return false;
  if (!xtal::stream_write(cx, data.stream, bytes)) return false;
  return Send(cx, data.stream, "seek", nullptr, &start);
}

int32_t GetCursorShowMode() { return Norvi::GetCursorShowMode(); }
void SetCursorShowMode(int32_t mode) { Norvi::SetCursorShowMode(mode); }
void SetRandomSeed(uint32_t seed) { Norvi::SetRandomSeed(seed); }
void SetRandomSeed2() { Norvi::SetRandomSeed2(); }

void RequestOAuth() { Norvi::RequestOAuth(); }
bool SaveOAuth(const char* path, const char* pin) { return Norvi::SaveOAuth(path, pin); }
bool LoadOAuth(const char* path) { return Norvi::LoadOAuth(path); }
bool Tweet(const char* text) { return Norvi::Tweet(text); }
void Exit() { Norvi::Exit(); }

// A new Font owned by the script, or null (the reason is in the log).
xtal::Value CreateFont(const char* face, int32_t size) {
  std::unique_ptr<NrvFont::Font> font = NrvFont::CreateSystemFont(face, size);
  if (!font) return xtal::Value::null();
  return xtal::new_owned<NrvFont::Font>(CurrentContext(), std::move(*font));
}
bool AddFont(const char* path) { return NrvFont::AddFont(path); }

}  // namespace

void DefineGlobalFunctions(xtal::Context& cx) {
  namespace u = norvi::util;
  xtal::ClassObj* lib = cx.lib;
  auto def = [&](std::string_view name, auto fn) { return xtal::define_function(cx, lib, name, fn); };

  def("Rand", &u::Rand);
  def("RandRange", &u::RandRange);
  def("RandDec", &u::RandDec);
  def("RandDecRange", &u::RandDecRange);
  def("Sin", &Sin);
  def("Cos", &Cos);
  def("GetAlpha", &GetAlpha);
  def("GetRed", &GetRed);
  def("GetGreen", &GetGreen);
  def("GetBlue", &GetBlue);
  def("ConvertToRadian", &ConvertToRadian);
  def("ConvertToDegree", &ConvertToDegree);
  def("GetVectorAngle", &u::GetVectorAngle);
  def("GetVectorAngle2", &u::GetVectorAngle2);
  def("GetLineLength", &u::GetLineLength);
  def("RotateVector", &u::RotateVector);
  def("RotateVector2", &u::RotateVector2);
  def("GetPerpendicularLine", &u::GetPerpendicularLine);

  def("JudgePointPoint", &u::JudgePointPoint);
  def("JudgeLineLine", &u::JudgeLineLine);
  def("JudgeBoxBox", &u::JudgeBoxBox);
  def("JudgeCircleCircle", &u::JudgeCircleCircle);
  def("JudgePointLine", &u::JudgePointLine);
  def("JudgePointBox", &u::JudgePointBox);
  def("JudgePointBox2", &u::JudgePointBox2);
  def("JudgePointCircle", &u::JudgePointCircle);
  def("JudgeLineBox", &u::JudgeLineBox);
  def("JudgeLineBox2", &u::JudgeLineBox2);
  def("JudgeLineCircle", &u::JudgeLineCircle);
  def("JudgeBoxCircle", &u::JudgeBoxCircle);
  def("JudgeBoxCircle2", &u::JudgeBoxCircle2);

  def("WriteLog", &WriteLog);
  Params(cx, def("LoadScript", &LoadScript), 2, {{"Reload", Bool(true)}});
  def("SaveFile", &SaveFile);
  def("LoadFile", &LoadFile);
  def("GetCursorShowMode", &GetCursorShowMode);
  def("SetCursorShowMode", &SetCursorShowMode);
  def("SetRandomSeed", &SetRandomSeed);
  def("SetRandomSeed2", &SetRandomSeed2);
  def("RequestOAuth", &RequestOAuth);
  def("SaveOAuth", &SaveOAuth);
  def("LoadOAuth", &LoadOAuth);
  def("Tweet", &Tweet);
  def("Exit", &Exit);
  def("CreateFont", &CreateFont);
  def("AddFont", &AddFont);
}

}  // namespace script::bind
