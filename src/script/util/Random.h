#pragma once

// The script random numbers: one SFMT-19937 generator for the whole process,
// shared by every script environment and untouched by their start and
// shutdown, so that a recorded seed replays the same draws. Every draw takes
// exactly one 32-bit output. Called on the game thread (and, for the first
// seeding, on the main thread before the game thread exists); no lock.

#include <cstdint>

namespace norvi::util {

// Logged once per call that reaches Rand with a count of 0 or less
// ("Rand"(0), a negative RandDec max, the full-int-range RandRange).
// Shift-JIS text, as the run log holds it.
inline constexpr const char RAND_COUNT_MESSAGE[] =
    "#Rand\x82\xcc\x88\xf8\x90\x94\x82\xc9" "0" "\x88\xc8\x89\xba\x82\xcc\x90\x94\x92\x6c"
    "\x82\xf0\x8e\x77\x92\xe8\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";

// Where the message above goes. The library links nothing else, so the
// engine installs its run-log writer here; null (the start) drops the line.
using RandomLogFn = void (*)(const char* line);
void SetRandomLog(RandomLogFn log);

// Re-seeds the process generator (SFMT's single-seed initialisation).
void SeedRandomGenerator(uint32_t seed);

// The next output as a double in [0, 1): output * 2^-32.
double NextUniform();

// 0 .. n-1; n <= 0 logs and draws over 1, giving 0.
int Rand(int n);
// low .. high inclusive, bounds in either order, any span of the int range.
int RandRange(int low, int high);
// Multiples of 10^-digits from 0 to max (digits taken in 0..9).
double RandDec(double max, int digits);
// RandDec over |max - min|, offset by the smaller bound.
double RandDecRange(double min, double max, int digits);

} // namespace norvi::util
