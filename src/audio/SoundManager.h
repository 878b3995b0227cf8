// Loading and releasing sounds: 128 wave slots of this object, each one
// short sound read whole into a buffer, and 32 Ogg Vorbis slots shared by
// the whole process, each a decoder streaming into a four-second ring on a
// thread of its own. Playing is Audio's.
//
// Threads: wave slots belong to the game thread (the destructor runs on
// the main thread at shutdown). An Ogg slot is shared by the game thread
// and its streaming thread: its decoder, ring, play state and refill
// position change only under the slot's own lock, so a refill never
// meets a rewind half-way and a stop never lands between a refill's check
// of the state and its write. The streaming threads never take the global
// critical section.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/Base.h"
#include "platform/audio/OggDecoder.h"
#include "platform/audio/SoundBuffer.h"
#include "xtal/vm/held_memory.h"

// ORDER OGGSTATE
enum OggState { OGG_PLAYING = 0, OGG_STOPPED = 1, OGG_PAUSED = 2 };

struct NRV_OGGINFO {
  int channels = 0;
  long rate = 0;
};

// One Ogg slot. buffer null = free (the only test of use).
struct NRV_OGGDATA {
  platform::audio::OggDecoder vorbisFile;
  NRV_OGGINFO info;
  platform::audio::SoundBuffer* buffer = nullptr;
  int thread = -1;          // thread-manager index of the streaming thread
  float loopPoint = -1;     // seconds; negative = play once
  std::atomic<int> state{OGG_PLAYING};  // kept across loads and releases

  // Guards everything above between the game thread and the stream.
  std::mutex lock;
  std::condition_variable wake;  // cuts a streaming thread's sleep short
  bool woken = false;
  uint64_t loadId = 0;       // which load a streaming thread belongs to
  uint64_t rewinds = 0;      // a rewind refilled the ring: refills start over at segment 0
  bool ending = false;       // the stream ran out; the ring plays out to its end
  std::atomic<uint64_t> passes{0};  // streaming passes done
};

class SoundManager : public Base {
 public:
  static constexpr int kWaveSlots = 128;
  static constexpr int kOggSlots = 32;
  // Ring of four one-second segments; a refill decodes one segment.
  static constexpr int kRingSeconds = 4;
  static constexpr uint32_t kStreamSleepMs = 100;

  SoundManager();
  ~SoundManager();
  SoundManager(const SoundManager&) = delete;
  SoundManager& operator=(const SoundManager&) = delete;

  bool Initialize();
  static void Destroy(SoundManager* manager) { delete manager; }

  // The script methods of "CSound". File names are the script's bytes.
  void LoadWave(int handle, const std::string& fileName);
  void ReleaseWave(int handle);
  void ReleaseAllWave();
  void LoadOgg(int handle, const std::string& fileName, float loopPoint = -1);
  void ReleaseOgg(int handle);
  void ReleaseAllOgg();

  void LoadWaveData(int handle, const char* fileName);
  void LoadWaveFromFile(int handle, const char* fileName);
  static void LoadOggFile(int handle, const char* fileName, float loopPoint);

  // Puts the stream and the ring back to their start and fills the ring.
  static void RewindOgg(int handle);
  // Fills dst with up to `size` decoded bytes (silence after the end);
  // sets *end when the stream ran out. The slot's lock must be held.
  static uint32_t DecodeOgg(int handle, void* dst, uint32_t size, bool* end = nullptr);
  static unsigned OggStreamThread(void* arg);

  // The slots as Audio and tests see them (null: empty or no such slot).
  platform::audio::SoundBuffer* GetWaveBuffer(int handle) const;
  static platform::audio::SoundBuffer* GetOggBuffer(int handle);
  static int GetOggState(int handle);
  static NRV_OGGDATA* GetOggSlot(int handle);
  // Streaming passes made for the slot so far, and a nudge that starts
  // the next one now instead of after the sleep.
  static uint64_t GetOggPassCount(int handle);
  static void WakeOggThread(int handle);

  static bool IsWaveHandle(int handle) { return handle >= 0 && handle < kWaveSlots; }
  static bool IsOggHandle(int handle) { return handle >= 0 && handle < kOggSlots; }

  // The wave slots' sample bytes, told to the script environment that owns
  // this object (none for the engine's own). The Ogg slots are the
  // process's, not this object's.
  xtal::HeldMemory heldMemory;

 private:
  friend class Audio;

  // The slot's lock is held by the caller.
  static void RewindOggLocked(NRV_OGGDATA& slot, int handle);
  // One look of a streaming thread at its slot: refills the segment the
  // cursor has left, if any. `next` and `seenRewinds` are the thread's.
  static void StreamPass(int handle, uint32_t second, int& next, uint64_t& seenRewinds);

  platform::audio::SoundBuffer* waveBuffers[kWaveSlots];
  bool m_initialized = false;  // only the engine's own object releases the Ogg slots

  static NRV_OGGDATA oggSlots[kOggSlots];
};
