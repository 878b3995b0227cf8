// A data file as "LoadFile" reads it (Norvi::LoadFile): its bytes,
// unscrambled, over the start of the stream.
#include <algorithm>

#include "core/Norvi.h"
#include "core/Scramble.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratch("datafile");
  fuzz::WriteInput("in.dat", data, size);
  std::string stream(16, 'k');  // a stream that held something before
  FUZZ_CHECK(Norvi::LoadFile("in.dat", stream), "a file that exists loads");
  std::string expected(reinterpret_cast<const char*>(data), size);
  ScrambleBytes(expected.data(), expected.size());
  FUZZ_CHECK(stream.size() == std::max<size_t>(size, 16), "size");
  FUZZ_CHECK(stream.compare(0, size, expected) == 0, "bytes");
  if (size < 16) FUZZ_CHECK(stream.substr(size) == std::string(16 - size, 'k'), "the rest of the stream stays");
  fuzz::TakeLog();
  return 0;
}
