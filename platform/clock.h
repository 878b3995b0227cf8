// Millisecond time and sleeping, in place of the multimedia timer.
// Any thread may call these.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of CLOCK_MONOTONIC, wrapping at 2^32 like the system timer
// the engine was written for; compare times as unsigned differences.
uint32_t GetTime();

// Sleeps at least ms milliseconds (nanosleep; 1 ms takes about 1.1 ms).
void Sleep(uint32_t ms);

// True while a test has replaced the clock.
bool IsClockVirtual();

}  // namespace platform
