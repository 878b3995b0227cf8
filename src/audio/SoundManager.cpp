#include "audio/SoundManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "audio/Audio.h"
#include "core/Norvi.h"
#include "core/ThreadManager.h"
#include "platform/audio/WaveFile.h"
#include "platform/text.h"

namespace pa = platform::audio;

NRV_OGGDATA SoundManager::oggSlots[SoundManager::kOggSlots];

namespace {

// A damaged stream may report holes for ever; after this many in a row it
// counts as ended.
constexpr int kMaxHolesInARow = 64;

pa::Result CreateBuffer(const pa::BufferDesc& desc, pa::SoundBuffer** out) {
  *out = nullptr;
  if (!Base::audio) return pa::Result::NoDevice;
  return Base::audio->CreateSoundBuffer(desc, out);
}

}  // namespace

SoundManager::SoundManager() { std::fill(std::begin(waveBuffers), std::end(waveBuffers), nullptr); }

SoundManager::~SoundManager() {
  Norvi::Log("[Sound]\n");
  ReleaseAllWave();
  // The Ogg slots are the process's: only the engine's own object frees them.
  if (m_initialized) ReleaseAllOgg();
}

bool SoundManager::Initialize() {
  std::fill(std::begin(waveBuffers), std::end(waveBuffers), nullptr);
  for (NRV_OGGDATA& slot : oggSlots) slot.buffer = nullptr;
  m_initialized = true;
  return true;
}

// {==== Waves ===============================================================

void SoundManager::LoadWave(int handle, const std::string& fileName) {
  LoadWaveData(handle, fileName.c_str());
}

void SoundManager::LoadWaveData(int handle, const char* fileName) {
  LoadWaveFromFile(handle, fileName);
}

void SoundManager::LoadWaveFromFile(int handle, const char* fileName) {
  if (!IsWaveHandle(handle)) {
    // No slot can take it; a misuse like a handle in use.
    Norvi::Log("#WAVEハンドルが範囲外です(Handle:%d, FileName:%s)\n", handle, fileName);
    Norvi::ReportError();
    return;
  }
  if (waveBuffers[handle]) {
    Norvi::Log("#WAVEハンドルが重複しています(Handle:%d, FileName:%s)\n", handle, fileName);
    Norvi::ReportError();
    return;
  }
  // The reader checks every size against the file before it allocates.
  pa::WaveData wave;
  if (pa::readWaveFile(platform::MapPath(fileName).c_str(), wave) != pa::WaveStatus::Ok) {
    Norvi::Log("#WAVEファイルの読み込みに失敗しました(FileName:%s)\n", fileName);
    return;
  }
  pa::BufferDesc desc;
  desc.flags = pa::CAPS_GLOBALFOCUS | pa::CAPS_CTRLPAN | pa::CAPS_CTRLVOLUME | pa::CAPS_LOCSOFTWARE;
  desc.bufferBytes = static_cast<uint32_t>(std::min<size_t>(wave.samples.size(), UINT32_MAX));
  desc.format = &wave.format;
  pa::SoundBuffer* buffer = nullptr;
  void* part = nullptr;
  uint32_t bytes = 0;
  if (wave.samples.size() > UINT32_MAX || CreateBuffer(desc, &buffer) != pa::Result::Ok ||
      buffer->Lock(0, 0, &part, &bytes, nullptr, nullptr, pa::LOCK_ENTIREBUFFER) != pa::Result::Ok) {
    if (buffer) buffer->Release();
    Norvi::Log("#サウンドバッファの作成に失敗しました(FileName:%s)\n", fileName);
    return;
  }
  std::memcpy(part, wave.samples.data(), std::min<size_t>(bytes, wave.samples.size()));
  buffer->Unlock(part, bytes, nullptr, 0);
  waveBuffers[handle] = buffer;
  heldMemory.add(buffer->size());
}

void SoundManager::ReleaseWave(int handle) {
  if (!IsWaveHandle(handle) || !waveBuffers[handle]) return;
  heldMemory.remove(waveBuffers[handle]->size());
  waveBuffers[handle]->Release();
  waveBuffers[handle] = nullptr;
}

void SoundManager::ReleaseAllWave() {
  for (int handle = 0; handle < kWaveSlots; ++handle) ReleaseWave(handle);
}

pa::SoundBuffer* SoundManager::GetWaveBuffer(int handle) const {
  return IsWaveHandle(handle) ? waveBuffers[handle] : nullptr;
}

// {==== Ogg slots ===========================================================

NRV_OGGDATA* SoundManager::GetOggSlot(int handle) {
  return IsOggHandle(handle) ? &oggSlots[handle] : nullptr;
}

pa::SoundBuffer* SoundManager::GetOggBuffer(int handle) {
  return IsOggHandle(handle) ? oggSlots[handle].buffer : nullptr;
}

int SoundManager::GetOggState(int handle) {
  return IsOggHandle(handle) ? oggSlots[handle].state.load() : -1;
}

uint64_t SoundManager::GetOggPassCount(int handle) {
  return IsOggHandle(handle) ? oggSlots[handle].passes.load() : 0;
}

void SoundManager::WakeOggThread(int handle) {
  if (!IsOggHandle(handle)) return;
  NRV_OGGDATA& slot = oggSlots[handle];
  {
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.woken = true;
  }
  slot.wake.notify_all();
}

void SoundManager::LoadOgg(int handle, const std::string& fileName, float loopPoint) {
  LoadOggFile(handle, fileName.c_str(), loopPoint);
}

void SoundManager::LoadOggFile(int handle, const char* fileName, float loopPoint) {
  if (!IsOggHandle(handle)) {
    Norvi::Log("#OGGハンドルが範囲外です(Handle:%d, FileName:%s)\n", handle, fileName);
    Norvi::ReportError();
    return;
  }
  NRV_OGGDATA& slot = oggSlots[handle];
  if (slot.buffer) {
    Norvi::Log("#OGGハンドルが重複しています(Handle:%d, FileName:%s)\n", handle, fileName);
    Norvi::ReportError();
    return;
  }
  // Held to the end: the new streaming thread first takes it, and so never
  // runs before its index is stored.
  std::lock_guard<std::mutex> hold(slot.lock);
  slot.loopPoint = loopPoint;
  slot.woken = false;
  slot.vorbisFile.clear();
  if (slot.vorbisFile.open(platform::MapPath(fileName).c_str()) != 0) {
    Norvi::Log("#OGGファイルの読み込みに失敗しました(FileName:%s)\n", fileName);
    return;
  }
  slot.info.channels = slot.vorbisFile.channels();
  slot.info.rate = slot.vorbisFile.rate();

  // 16-bit PCM of the stream's shape (the first one's, when streams are
  // chained: the decoder converts the others to it); four seconds of it.
  // Sizes come from the file: anything the ring cannot hold fails like a
  // refused format.
  pa::WaveFormat format;
  format.formatTag = pa::FORMAT_PCM;
  format.bitsPerSample = 16;
  pa::SoundBuffer* temporary = nullptr;
  const uint64_t align = uint64_t(std::max(slot.info.channels, 0)) * 2;
  const uint64_t second = align * uint64_t(std::max(slot.info.rate, 0L));
  bool made = false;
  if (align > 0 && align <= UINT16_MAX && second > 0 &&
      second * kRingSeconds <= pa::MAX_BUFFER_BYTES) {
    format.channels = static_cast<uint16_t>(slot.info.channels);
    format.samplesPerSec = static_cast<uint32_t>(slot.info.rate);
    format.blockAlign = static_cast<uint16_t>(align);
    format.avgBytesPerSec = static_cast<uint32_t>(second);
    pa::BufferDesc desc;
    desc.flags = pa::CAPS_GLOBALFOCUS | pa::CAPS_CTRLVOLUME | pa::CAPS_CTRLPAN |
                 pa::CAPS_CTRLFREQUENCY;
    desc.bufferBytes = static_cast<uint32_t>(second * kRingSeconds);
    desc.format = &format;
    made = CreateBuffer(desc, &temporary) == pa::Result::Ok &&
           temporary->QueryInterface(pa::BufferInterface::Buffer8, &slot.buffer) == pa::Result::Ok;
  }
  if (temporary) temporary->Release();
  if (!made) {
    if (slot.buffer) slot.buffer->Release();
    slot.buffer = nullptr;
    Norvi::Log("#サウンドバッファの作成に失敗しました(FileName:%s)\n", fileName);
    slot.vorbisFile.clear();
    return;
  }

  ++slot.loadId;
  RewindOggLocked(slot, handle);

  // A slot without its thread would loop its first four seconds for ever:
  // the load fails instead and the slot stays free.
  slot.thread = -1;
  if (Base::threadManager)
    slot.thread = Base::threadManager->CreateThread(
        &SoundManager::OggStreamThread, reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
  if (slot.thread < 0) {
    Norvi::Log("#OGGストリーミングスレッドの作成に失敗しました(FileName:%s)\n", fileName);
    slot.buffer->Release();
    slot.buffer = nullptr;
    slot.vorbisFile.clear();
  }
}

void SoundManager::RewindOgg(int handle) {
  NRV_OGGDATA* slot = GetOggSlot(handle);
  if (!slot || !slot->buffer) return;
  std::lock_guard<std::mutex> hold(slot->lock);
  RewindOggLocked(*slot, handle);
}

void SoundManager::RewindOggLocked(NRV_OGGDATA& slot, int handle) {
  slot.vorbisFile.seekTime(0);
  slot.buffer->SetCurrentPosition(0);
  // The streaming thread starts its refills over at segment 0.
  slot.ending = false;
  ++slot.rewinds;
  void* part = nullptr;
  uint32_t bytes = 0;
  if (slot.buffer->Lock(0, 0, &part, &bytes, nullptr, nullptr, pa::LOCK_ENTIREBUFFER) !=
      pa::Result::Ok)
    return;
  // No end flag: a stream shorter than the ring leaves silence, and the
  // thread meets its end at its first refill.
  DecodeOgg(handle, part, bytes);
  slot.buffer->Unlock(part, bytes, nullptr, 0);
}

uint32_t SoundManager::DecodeOgg(int handle, void* dst, uint32_t size, bool* end) {
  if (!dst || !IsOggHandle(handle)) {
    if (end) *end = true;
    return 0;
  }
  if (end) *end = false;
  std::memset(dst, 0, size);
  NRV_OGGDATA& slot = oggSlots[handle];
  auto* out = static_cast<uint8_t*>(dst);
  uint32_t position = 0;
  bool afterSeek = false;  // nothing read since the seek to the loop point
  int holes = 0;
  while (position < size) {
    const int ask = static_cast<int>(std::min<uint32_t>(pa::OggDecoder::MAX_READ, size - position));
    const long got = slot.vorbisFile.read(out + position, ask);
    if (got > 0) {
      position += static_cast<uint32_t>(std::min<long>(got, ask));
      afterSeek = false;
      holes = 0;
      continue;
    }
    if (got == pa::OggDecoder::HOLE && ++holes <= kMaxHolesInARow) continue;
    // The end of the data, or an error read as one. A loop point the
    // stream cannot reach (past its end, or unseekable) ends it too,
    // instead of decoding nothing for ever.
    const float loop = slot.loopPoint;
    if (!(loop >= 0) || afterSeek || slot.vorbisFile.seekTime(loop) != 0) {
      if (end) *end = true;
      return position;
    }
    afterSeek = true;
    holes = 0;
  }
  return position;
}

void SoundManager::StreamPass(int handle, uint32_t second, int& next, uint64_t& seenRewinds) {
  NRV_OGGDATA& slot = oggSlots[handle];
  if (seenRewinds != slot.rewinds) {
    // The ring was refilled from the start while we slept.
    seenRewinds = slot.rewinds;
    next = 0;
  }
  switch (slot.state.load()) {
    case OGG_PLAYING: {
      uint32_t cursor = 0;
      slot.buffer->GetCurrentPosition(&cursor, nullptr);
      const bool due = next < 3 ? cursor >= uint32_t(next + 1) * second : cursor < 3 * second;
      if (!due) break;
      void* part = nullptr;
      uint32_t bytes = 0;
      if (slot.buffer->Lock(uint32_t(next) * second, second, &part, &bytes, nullptr, nullptr, 0) !=
          pa::Result::Ok)
        break;  // tried again next pass
      bool end = false;
      DecodeOgg(handle, part, bytes, &end);
      slot.buffer->Unlock(part, bytes, nullptr, 0);
      if (end) slot.ending = true;
      // The stream's last data may sit in any segment. Letting the ring
      // play on until the refill of the last segment, then once to its
      // end, plays it whole: ending at the first empty refill would cut
      // the newest one to three seconds.
      if (slot.ending && next == 3) {
        slot.ending = false;
        slot.state.store(OGG_STOPPED);
        slot.buffer->Play(0);
      }
      next = (next + 1) % 4;
      break;
    }
    case OGG_STOPPED:
      next = 0;
      break;
    default:
      break;
  }
}

unsigned SoundManager::OggStreamThread(void* arg) {
  const int handle = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  NRV_OGGDATA& slot = oggSlots[handle];
  ThreadManager* manager;
  int index;
  uint64_t loadId, seenRewinds;
  uint32_t second;
  {
    // Waits for the load to store our index.
    std::lock_guard<std::mutex> hold(slot.lock);
    manager = Base::threadManager;
    index = slot.thread;
    loadId = slot.loadId;
    seenRewinds = slot.rewinds;
    second = uint32_t(slot.info.channels) * 2 * uint32_t(slot.info.rate);
  }
  int next = 0;
  while (manager && manager->GetStopFlag(index) != 1) {
    std::unique_lock<std::mutex> hold(slot.lock);
    // A release that gave up waiting for us has freed the slot (and maybe
    // loaded it again for another thread): nothing here is ours any more.
    if (slot.loadId != loadId || !slot.buffer) break;
    StreamPass(handle, second, next, seenRewinds);
    slot.passes.fetch_add(1);
    // The lock is free while we sleep; a release or a nudge wakes us.
    slot.wake.wait_for(hold, std::chrono::milliseconds(kStreamSleepMs),
                       [&slot] { return slot.woken; });
    slot.woken = false;
  }
  return 1;
}

void SoundManager::ReleaseOgg(int handle) {
  NRV_OGGDATA* slot = GetOggSlot(handle);
  if (!slot || !slot->buffer) return;
  ThreadManager* manager = Base::threadManager;
  if (slot->thread >= 0 && manager) {
    // Asked to stop and woken at once, so the wait is short.
    manager->SetStopFlag(slot->thread, 1);
    WakeOggThread(handle);
    manager->ReleaseThread(slot->thread);
  }
  std::lock_guard<std::mutex> hold(slot->lock);
  slot->thread = -1;
  slot->buffer->Release();
  slot->buffer = nullptr;
  slot->vorbisFile.clear();
  slot->ending = false;
}

void SoundManager::ReleaseAllOgg() {
  for (int handle = 0; handle < kOggSlots; ++handle) ReleaseOgg(handle);
}
