#include "graphics/TextureManager.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/Norvi.h"
#include "graphics/Graphic.h"
#include "platform/gfx/D3DX.h"
#include "platform/files/RegularFile.h"
#include "platform/text.h"

using namespace plat::gfx;

namespace {

int ClampToInt(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The back buffer's format decides the texture formats; none while a
// failed reset has left the device without one.
bool BackBufferFormat(D3DFORMAT* format) {
  Graphic* graphic = Base::graphic;
  if (!graphic || !graphic->GetDevice() || !graphic->GetBackBuffer()) return false;
  D3DSURFACE_DESC desc{};
  if (FAILED(graphic->GetBackBuffer()->GetDesc(&desc))) return false;
  *format = desc.Format;
  return true;
}

Texture* LoadImage(const std::string& file, D3DFORMAT format, D3DXIMAGE_INFO* info) {
  Texture* texture = nullptr;
  const std::string path = platform::MapPath(file);
  HRESULT hr = D3DXCreateTextureFromFileExA(Base::graphic->GetDevice(), path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1,
                                            0, format, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, info, nullptr,
                                            &texture);
  if (FAILED(hr)) return nullptr;
  return texture;
}

// The companion's red channel becomes the image's alpha; red 0 makes the
// pixel transparent black.
void MergeAlpha(Texture* image, Texture* companion, D3DFORMAT format, int width, int height) {
  D3DLOCKED_RECT dst{}, src{};
  if (FAILED(image->LockRect(0, &dst, nullptr, 0))) return;
  if (FAILED(companion->LockRect(0, &src, nullptr, 0))) {
    image->UnlockRect(0);
    return;
  }
  for (int y = 0; y < height; ++y) {
    auto* d = static_cast<unsigned char*>(dst.pBits) + static_cast<std::ptrdiff_t>(y) * dst.Pitch;
    const auto* s = static_cast<const unsigned char*>(src.pBits) + static_cast<std::ptrdiff_t>(y) * src.Pitch;
    if (format == D3DFMT_A8R8G8B8) {
      auto* dp = reinterpret_cast<uint32_t*>(d);
      const auto* sp = reinterpret_cast<const uint32_t*>(s);
      for (int x = 0; x < width; ++x) {
        const uint32_t red = (sp[x] >> 16) & 0xFF;
        dp[x] = red == 0 ? 0 : (red << 24) | (dp[x] & 0xFFFFFF);
      }
    } else {
      auto* dp = reinterpret_cast<uint16_t*>(d);
      const auto* sp = reinterpret_cast<const uint16_t*>(s);
      for (int x = 0; x < width; ++x) {
        const uint16_t red = (sp[x] >> 8) & 0xF;
        dp[x] = red == 0 ? 0 : static_cast<uint16_t>((red << 12) | (dp[x] & 0xFFF));
      }
    }
  }
  companion->UnlockRect(0);
  image->UnlockRect(0);
}

// Every live manager, in the order of creation, for device resets. A
// manager leaves it only after its textures are gone, so a reset on the
// main thread never meets one half released. Never destroyed: a manager
// may outlive the program's static objects.
std::mutex& ManagersLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<TextureManager*>& Managers() {
  static std::vector<TextureManager*>* managers = new std::vector<TextureManager*>;
  return *managers;
}

}  // namespace

TextureManager::TextureManager() {
  std::lock_guard<std::mutex> hold(ManagersLock());
  Managers().push_back(this);
}

TextureManager::~TextureManager() {
  std::lock_guard<std::mutex> hold(ManagersLock());
  Norvi::Log("[Texture]\n");
  ReleaseAllTexture();
  Norvi::Log("テクスチャデータを解放\n");
  std::vector<TextureManager*>& managers = Managers();
  managers.erase(std::find(managers.begin(), managers.end(), this));
}

bool TextureManager::Initialize() {
  Norvi::Log("[Texture]\n");
  ReleaseAllTexture();
  for (NRV_TEXTUREDATA& slot : slots) ClearDefinitions(slot);
  return true;
}

void TextureManager::CountHeldMemory() {
  std::size_t bytes = 0;
  for (const NRV_TEXTUREDATA& slot : slots)
    if (slot.Texture) bytes += slot.Texture->memoryBytes();
  heldMemory.set(bytes);
}

void TextureManager::ClearDefinitions(NRV_TEXTUREDATA& slot) {
  // The values stay until redefined; only the flags go.
  for (NRV_CHARDATA& c : slot.Characters) c.Used = false;
  for (NRV_ANIMDATA& a : slot.Animations) a.Used = false;
}

std::string TextureManager::CompanionName(const std::string& file) {
  // The last dot of the last path component.
  std::size_t dot = std::string::npos;
  for (std::size_t i = 0; i < file.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(file[i]);
    if (IsLeadByte(c))
      ++i;
    else if (c == '/' || c == '\\')
      dot = std::string::npos;
    else if (c == '.')
      dot = i;
  }
  if (dot == std::string::npos) return file + "_a";
  return file.substr(0, dot) + "_a" + file.substr(dot);
}

void TextureManager::LoadTexture(int handle, const std::string& file) { LoadTextureData(handle, file); }

void TextureManager::LoadTextureFromFile(int handle, const std::string& file) {
  if (handle < 0 || handle >= kSlotCount) return;
  NRV_TEXTUREDATA& slot = slots[handle];
  if (slot.Texture) {
    Norvi::Log("#テクスチャハンドルが重複しています(Handle:%d, FileName:%s)\n", handle, file.c_str());
    Norvi::ReportError();
    return;
  }
  D3DFORMAT backBuffer;
  D3DXIMAGE_INFO info{};
  Texture* texture = nullptr;
  if (BackBufferFormat(&backBuffer)) {
    const D3DFORMAT format = backBuffer == D3DFMT_X8R8G8B8 ? D3DFMT_A8R8G8B8 : D3DFMT_A4R4G4B4;
    texture = LoadImage(file, format, &info);
    if (texture) {
      slot.Texture = texture;
      slot.Writable = false;  // the mark of a writable texture lost in a reset
      slot.Width = static_cast<int>(info.Width);
      slot.Height = static_cast<int>(info.Height);
      const std::string companion = CompanionName(file);
      if (FILE* f = platform::files::OpenRegularStream(platform::MapPath(companion), "rb")) {
        std::fclose(f);
        D3DXIMAGE_INFO companionInfo{};
        Texture* alpha = LoadImage(companion, format, &companionInfo);
        if (!alpha) {
          Norvi::Log("#テクスチャデータの作成に失敗(FileName:%s)\n", file.c_str());
          CountHeldMemory();
          return;
        }
        if (companionInfo.Width != info.Width || companionInfo.Height != info.Height)
          Norvi::Log("#アルファ値情報を表す画像のサイズが適切でありません(FileName:%s)\n", file.c_str());
        else
          MergeAlpha(texture, alpha, format, slot.Width, slot.Height);
        alpha->Release();
      }
      CountHeldMemory();
      return;
    }
  }
  Norvi::Log("#テクスチャデータの作成に失敗(FileName:%s)\n", file.c_str());
}

void TextureManager::CreateWritableTexture(int handle, int width, int height) {
  if (handle < 0 || handle >= kSlotCount) return;
  NRV_TEXTUREDATA& slot = slots[handle];
  if (slot.Texture) {
    Norvi::Log("#テクスチャハンドルが重複しています(Handle:%d)\n", handle);
    Norvi::ReportError();
    return;
  }
  D3DFORMAT backBuffer;
  Texture* texture = nullptr;
  if (!BackBufferFormat(&backBuffer) || width <= 0 || height <= 0 ||
      FAILED(D3DXCreateTexture(graphic->GetDevice(), static_cast<UINT>(width), static_cast<UINT>(height), 1,
                               D3DUSAGE_RENDERTARGET,
                               backBuffer == D3DFMT_X8R8G8B8 ? D3DFMT_X8R8G8B8 : D3DFMT_X4R4G4B4, D3DPOOL_DEFAULT,
                               &texture))) {
    Norvi::Log("#テクスチャデータの作成に失敗\n");
    return;
  }
  slot.Texture = texture;
  slot.Width = width;
  slot.Height = height;
  slot.Writable = true;
  texture->GetSurfaceLevel(0, &slot.Surface);
  SetCharacter(handle, 0, 0, 0, width, height);
  CountHeldMemory();
}

void TextureManager::ReleaseTexture(int handle) {
  if (handle < 0 || handle >= kSlotCount) return;
  NRV_TEXTUREDATA& slot = slots[handle];
  if (slot.Surface) slot.Surface->Release();
  if (slot.Texture) slot.Texture->Release();
  slot.Surface = nullptr;
  slot.Texture = nullptr;
  slot.Writable = false;
  ClearDefinitions(slot);
  // Only the engine's slots are ever bound for drawing.
  if (this == textureManager && graphic && graphic->GetCurrentTexture() == handle) graphic->UnbindTexture();
  CountHeldMemory();
}

void TextureManager::ReleaseAllTexture() {
  // A writable slot whose re-creation failed goes too: kept, it would come
  // back at the next reset and hold its handle against the next game.
  for (int handle = 0; handle < kSlotCount; ++handle)
    if (slots[handle].Texture || slots[handle].Writable) ReleaseTexture(handle);
}

// The count of held memory stays as it is across the two halves: they
// run on the main thread, where the environment's collector must not be
// touched, and the textures come back as large as they were.
void TextureManager::ReleaseWritableTextures() {
  std::lock_guard<std::mutex> hold(ManagersLock());
  for (TextureManager* manager : Managers()) manager->ReleaseOwnWritableTextures();
}

bool TextureManager::RecreateWritableTextures() {
  std::lock_guard<std::mutex> hold(ManagersLock());
  for (TextureManager* manager : Managers())
    if (!manager->RecreateOwnWritableTextures()) return false;
  return true;
}

void TextureManager::ReleaseOwnWritableTextures() {
  for (NRV_TEXTUREDATA& slot : slots) {
    if (!slot.Texture || !slot.Surface) continue;
    slot.Surface->Release();
    slot.Texture->Release();
    slot.Surface = nullptr;
    slot.Texture = nullptr;
  }
}

bool TextureManager::RecreateOwnWritableTextures() {
  for (NRV_TEXTUREDATA& slot : slots) {
    if (!slot.Writable || slot.Texture) continue;
    D3DFORMAT format;
    Texture* texture = nullptr;
    if (!BackBufferFormat(&format) ||
        FAILED(D3DXCreateTexture(graphic->GetDevice(), static_cast<UINT>(slot.Width), static_cast<UINT>(slot.Height),
                                 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture))) {
      Norvi::Log("#テクスチャデータの作成に失敗\n");
      return false;
    }
    slot.Texture = texture;
    texture->GetSurfaceLevel(0, &slot.Surface);
  }
  return true;
}

plat::gfx::Surface* TextureManager::GetWritableSurface(int handle) {
  return handle >= 0 && handle < kSlotCount ? slots[handle].Surface : nullptr;
}

plat::gfx::Texture* TextureManager::GetTexture(int handle) {
  return handle >= 0 && handle < kSlotCount ? slots[handle].Texture : nullptr;
}

// ---- Characters and animations ------------------------------------------------

NRV_CHARDATA* TextureManager::Character(int texture, int character) {
  if (texture < 0 || texture >= kSlotCount || character < 0 || character >= NRV_TEXTUREDATA::kCharacterCount)
    return nullptr;
  return &slots[texture].Characters[character];
}

NRV_ANIMDATA* TextureManager::Animation(int texture, int animation) {
  if (texture < 0 || texture >= kSlotCount || animation < 0 || animation >= NRV_TEXTUREDATA::kAnimationCount)
    return nullptr;
  return &slots[texture].Animations[animation];
}

void TextureManager::GetUV(int texture, const norvi::Point2D& pixels, norvi::TexPoint& uv) {
  if (texture < 0 || texture >= kSlotCount) return;
  const NRV_TEXTUREDATA& slot = slots[texture];
  // Single precision, as characters have always been placed; a free slot
  // (size 0) gives infinities or NaN, never a trap.
  uv.u = static_cast<float>(pixels.x) / static_cast<float>(slot.Width);
  uv.v = static_cast<float>(pixels.y) / static_cast<float>(slot.Height);
}

void TextureManager::SetCharacter(int texture, int character, int x, int y, int w, int h) {
  NRV_CHARDATA* c = Character(texture, character);
  if (!c) return;
  if (c->Used) {
    Norvi::Log("#キャラクタハンドルが重複しています(TextureHandle:%d, CharacterHandle:%d)\n", texture, character);
    Norvi::ReportError();
    return;
  }
  norvi::TexPoint corner, size;
  GetUV(texture, {double(x), double(y)}, corner);
  GetUV(texture, {double(w), double(h)}, size);
  c->Area = norvi::TexBox{corner.u, corner.v, size.u, size.v};
  c->CenterX = w / 2.0;
  c->CenterY = h / 2.0;
  c->Used = true;
}

void TextureManager::SetOneCharacterCenter(int texture, int character, double cx, double cy) {
  if (NRV_CHARDATA* c = Character(texture, character)) {
    c->CenterX = cx;
    c->CenterY = cy;
  }
}

// Only characters 0 to 127 can change: the grid and the run visit just
// those, in wide arithmetic, so that no script value overflows or makes
// them take long. The order of the cells visited stays the grid's.
void TextureManager::SetCharacterData(int texture, int first, int x, int y, int w, int h, int NumX, int NumY) {
  if (NumX <= 0 || NumY <= 0) return;
  const long long columns = NumX;
  // The first row that reaches character 0.
  const long long lastOfFirstRow = first + columns - 1;
  long long j = lastOfFirstRow < 0 ? (-lastOfFirstRow + columns - 1) / columns : 0;
  for (; j < NumY; ++j) {
    const long long rowFirst = first + j * columns;
    if (rowFirst >= NRV_TEXTUREDATA::kCharacterCount) break;
    for (long long i = std::max(0LL, -rowFirst); i < columns && rowFirst + i < NRV_TEXTUREDATA::kCharacterCount; ++i)
      SetCharacter(texture, static_cast<int>(rowFirst + i), ClampToInt(x + i * w), ClampToInt(y + j * h), w, h);
  }
}

void TextureManager::SetCharacterCenter(int texture, int first, double cx, double cy, int Num) {
  const long long end = std::min<long long>(static_cast<long long>(first) + Num, NRV_TEXTUREDATA::kCharacterCount);
  for (long long c = std::max(first, 0); c < end; ++c) SetOneCharacterCenter(texture, static_cast<int>(c), cx, cy);
}

NRV_CHARDATA& TextureManager::GetCharacterData(int texture, int character) {
  NRV_CHARDATA* c = Character(texture, character);
  return c ? *c : m_scratchCharacter;
}

void TextureManager::SetAnimationData(int texture, int animation, int Start, int FrameNumber, int Wait, int Loop) {
  NRV_ANIMDATA* a = Animation(texture, animation);
  if (!a) return;
  if (a->Used) {
    Norvi::Log("#キャラクタハンドルが重複しています(TextureHandle:%d, AnimationHandle:%d)\n", texture, animation);
    Norvi::ReportError();
    return;
  }
  *a = NRV_ANIMDATA{true, Start, FrameNumber, Wait, Loop};
}

NRV_ANIMDATA& TextureManager::GetAnimationData(int texture, int animation) {
  NRV_ANIMDATA* a = Animation(texture, animation);
  return a ? *a : m_scratchAnimation;
}

int TextureManager::AnimateCharacter(int texture, int animation, int frame) {
  const NRV_ANIMDATA* a = Animation(texture, animation);
  if (!a) return 0;
  if (a->Wait == 0 || a->FrameNumber == 0) return a->Start;
  // Wide, so that no script value overflows (INT_MIN / -1).
  const long long t = static_cast<long long>(frame) / a->Wait;
  const long long period = a->Loop == LoopPingPong ? a->FrameNumber - 1LL : a->FrameNumber;
  // A ping-pong over one character has no period: it stays on it.
  if (period == 0) return a->Start;
  const long long c = t / period;
  const long long s = t % period;
  const long long start = a->Start, last = start + a->FrameNumber - 1;
  long long character = start;
  switch (a->Loop) {
    case LoopOnceHoldLast: character = c < 1 ? start + s : last; break;
    case LoopOnceBackToFirst: character = c < 1 ? start + s : start; break;
    case LoopRepeat: character = start + s; break;
    case LoopPingPong: character = c % 2 == 0 ? start + s : last - s; break;
    default: break;
  }
  // Numbers written near the ends of the range wrap as 32-bit sums.
  return static_cast<int>(static_cast<unsigned>(character));
}
