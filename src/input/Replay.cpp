// Input's replay: recording key presses as events frame by frame, playing
// them back through the keys' forced states, and the replay file.
//
// File, little-endian, no header beyond this: u32 random seed, u32 event
// count, an int start count per replay key (Used and UsedByReplay, handle
// order), then the events as three u32 each (key, press frame, release
// frame). The file does not say which keys the start counts belong to.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/Norvi.h"
#include "input/Input.h"
#include "platform/files/RegularFile.h"
#include "platform/text.h"

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kEventBytes = 12;

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool ReadExactly(FILE* f, void* data, size_t size) {
  return std::fread(data, 1, size, f) == size;
}

}  // namespace

// ---- Script controls -------------------------------------------------------

void Input::StartRecordingReplay() {
  m_recording = true;
  m_recordFrame = 0;
  m_eventCount = 0;
  for (NRV_VIRTUALKEY& key : m_virtualKeys) {
    if (!key.Used) continue;
    key.ReplayEvent = -1;
    key.FramesAtRecordStart = key.PressedFrames;
  }
  m_randomSeed = Norvi::GetRandomSeed();
}

void Input::StopRecordingReplay() {
  // While a replay plays the keys' open events are the player's.
  if (m_recording && !m_playing) CloseOpenEvents();
  m_recording = false;
}

void Input::PlayReplay() {
  if (m_recording && !m_playing) CloseOpenEvents();
  m_recording = false;
  m_playing = true;
  m_playFrame = 0;
  m_nextEvent = 0;
  for (NRV_VIRTUALKEY& key : m_virtualKeys) {
    if (!key.Used || !key.UsedByReplay) continue;
    key.ReplayEvent = -1;
    key.PressedFrames = key.FramesAtRecordStart;
  }
  Norvi::SetRandomSeed(m_randomSeed);
}

// ---- Recording -------------------------------------------------------------

void Input::RecordStep() {
  for (int handle = 0; handle < kVirtualKeys; ++handle) {
    const NRV_VIRTUALKEY& key = m_virtualKeys[handle];
    if (!key.Used || !key.UsedByReplay) continue;
    if (key.PressedFrames == 1 || (m_recordFrame == 0 && key.PressedFrames != 0))
      BeginReplayEvent(handle);
    else if (key.PressedFrames == 0 && key.ReplayEvent != -1)
      EndReplayEvent(handle);
  }
  ++m_recordFrame;
  // The list filled up in this update: keys still down end here.
  if (!m_recording) CloseOpenEvents();
}

void Input::CloseOpenEvents() {
  const uint32_t events = std::min<size_t>(m_eventCount, m_replayEvents.size());
  for (const NRV_VIRTUALKEY& key : m_virtualKeys) {
    if (!key.Used || !key.UsedByReplay) continue;
    if (key.ReplayEvent >= 0 && uint32_t(key.ReplayEvent) < events)
      m_replayEvents[key.ReplayEvent].ReleaseFrame = m_recordFrame;
  }
}

void Input::BeginReplayEvent(int handle) {
  if (!IsHandle(handle)) return;
  // Grows the list when it is full; false (and recording stops) at the limit.
  auto grow = [this] {
    if (m_replayEvents.size() + kReplayGrowth > kReplayCapacity) {
      Norvi::Log("#リプレイデータが容量の限界に達しました。記録を停止します");
      m_recording = false;
      return false;
    }
    m_replayEvents.resize(m_replayEvents.size() + kReplayGrowth, NRV_REPLAYDATA{});
    heldMemory.set(m_replayEvents.capacity() * sizeof(NRV_REPLAYDATA));
    return true;
  };
  if (m_eventCount >= m_replayEvents.size() && !grow()) return;
  NRV_VIRTUALKEY& key = m_virtualKeys[handle];
  // A press seen again while an event is open (the key went up and down
  // during a pause): the old event ends where the new one starts, so no
  // event is left without an end.
  if (key.ReplayEvent != -1) EndReplayEvent(handle);
  NRV_REPLAYDATA& event = m_replayEvents[m_eventCount];
  event.Key = uint32_t(handle);
  event.PressFrame = m_recordFrame;
  key.ReplayEvent = int(m_eventCount);
  ++m_eventCount;
  if (m_eventCount == m_replayEvents.size()) grow();
}

void Input::EndReplayEvent(int handle) {
  if (!IsHandle(handle)) return;
  NRV_VIRTUALKEY& key = m_virtualKeys[handle];
  // The list may have been replaced by a load while the key was down.
  if (key.ReplayEvent >= 0 && size_t(key.ReplayEvent) < m_replayEvents.size())
    m_replayEvents[key.ReplayEvent].ReleaseFrame = m_recordFrame;
  key.ReplayEvent = -1;
}

// ---- Playback --------------------------------------------------------------

void Input::PlayStep() {
  const uint32_t events = std::min<size_t>(m_eventCount, m_replayEvents.size());
  for (NRV_VIRTUALKEY& key : m_virtualKeys) {
    if (!key.Used || !key.UsedByReplay) continue;
    const bool held = key.ReplayEvent >= 0 && size_t(key.ReplayEvent) < m_replayEvents.size() &&
                      m_replayEvents[key.ReplayEvent].ReleaseFrame > m_playFrame;
    if (!held) {
      key.ForcedState = KeyStateReleaseOnce;
      key.ReplayEvent = -1;
    }
  }
  if (m_nextEvent < events) {
    while (m_nextEvent < events && m_replayEvents[m_nextEvent].PressFrame <= m_playFrame) {
      const NRV_REPLAYDATA& event = m_replayEvents[m_nextEvent];
      if (m_playFrame < event.ReleaseFrame && event.Key < uint32_t(kVirtualKeys)) {
        m_virtualKeys[event.Key].ForcedState = KeyStatePressHold;
        m_virtualKeys[event.Key].ReplayEvent = int(m_nextEvent);
      }
      ++m_nextEvent;
    }
  } else {
    const bool anyHeld = std::any_of(std::begin(m_virtualKeys), std::end(m_virtualKeys),
                                     [](const NRV_VIRTUALKEY& key) {
                                       return key.Used && key.ForcedState == KeyStatePressHold;
                                     });
    if (!anyHeld) m_playing = false;
  }
  ++m_playFrame;
}

// ---- The file --------------------------------------------------------------

bool Input::WriteReplay(const char* fileName) {
  // Keys still down while recording are saved as released here.
  if (m_recording && !m_playing) CloseOpenEvents();
  const uint32_t events = std::min<size_t>(m_eventCount, m_replayEvents.size());
  std::string bytes;
  PutU32(bytes, m_randomSeed);
  PutU32(bytes, events);
  for (const NRV_VIRTUALKEY& key : m_virtualKeys)
    if (key.Used && key.UsedByReplay) PutU32(bytes, uint32_t(key.FramesAtRecordStart));
  for (uint32_t i = 0; i < events; ++i) {
    PutU32(bytes, m_replayEvents[i].Key);
    PutU32(bytes, m_replayEvents[i].PressFrame);
    PutU32(bytes, m_replayEvents[i].ReleaseFrame);
  }

  FILE* f = platform::files::OpenRegularStream(platform::MapPath(fileName), "wb");
  bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && std::fclose(f) != 0) written = false;
  if (!written) Norvi::Log("リプレイデータの保存に失敗しました:FileName= %s\n", fileName);
  return written;
}

bool Input::ReadReplay(const char* fileName) {
  // Everything is read and checked before anything changes: a refused file
  // leaves the replay in memory as it was.
  auto refuse = [fileName] {
    Norvi::Log("リプレイデータの読み込みに失敗しました:FileName= %s", fileName);
    return false;
  };
  // Only a regular file is opened: it has a size to check the counts
  // against, and a FIFO could block the game thread.
  File f(platform::files::OpenRegularStream(platform::MapPath(fileName), "rb"));
  struct stat info;
  if (!f || fstat(fileno(f.get()), &info) != 0) return refuse();

  unsigned char header[kHeaderBytes];
  if (!ReadExactly(f.get(), header, sizeof header)) return refuse();
  const uint32_t seed = GetU32(header);
  const uint32_t count = GetU32(header + 4);
  const size_t replayKeys =
      std::count_if(std::begin(m_virtualKeys), std::end(m_virtualKeys),
                    [](const NRV_VIRTUALKEY& key) { return key.Used && key.UsedByReplay; });
  // More events than a recording can hold were never written by us; the
  // size check keeps every read and allocation within the file.
  if (count > kReplayCapacity) return refuse();
  const uint64_t needed = kHeaderBytes + 4 * uint64_t(replayKeys) + kEventBytes * uint64_t(count);
  if (uint64_t(info.st_size) < needed) return refuse();

  std::vector<unsigned char> body(needed - kHeaderBytes);
  if (!ReadExactly(f.get(), body.data(), body.size())) return refuse();
  std::vector<NRV_REPLAYDATA> events(count);
  const unsigned char* p = body.data() + 4 * replayKeys;
  for (NRV_REPLAYDATA& event : events) {
    event.Key = GetU32(p);
    event.PressFrame = GetU32(p + 4);
    event.ReleaseFrame = GetU32(p + 8);
    p += kEventBytes;
    if (event.Key >= uint32_t(kVirtualKeys)) return refuse();
  }

  m_randomSeed = seed;
  m_eventCount = count;
  m_replayEvents = std::move(events);
  heldMemory.set(m_replayEvents.capacity() * sizeof(NRV_REPLAYDATA));
  p = body.data();
  for (NRV_VIRTUALKEY& key : m_virtualKeys) {
    if (!key.Used || !key.UsedByReplay) continue;
    // A count is never negative; a damaged one starts the key from up.
    key.FramesAtRecordStart = std::max(0, int(GetU32(p)));
    p += 4;
  }
  return true;
}
