// The shader programs behind the device's one fixed pipeline: a variant
// for each combination of what a batch needs (a texture or not, the vertex
// colour or plain white, the alpha test or not), each compiled the first
// time a batch needs it, so that start-up and the first frame compile only
// what a game draws and no pixel pays for a branch or a discard it does
// not need. Every variant computes the same values as the general one would
// for the batches it is chosen for.
//
// Owned by the device; every call needs the device's GL context current.
#pragma once

#include <cstdint>

namespace plat::gfx {

// ORDER PROGRAM BITS
enum ProgramBits : unsigned {
  PROGRAM_TEXTURED = 1,    // stage 0 samples the bound texture ...
  PROGRAM_WHITE = 2,       // ... and every vertex of the batch is opaque white
  PROGRAM_ALPHA_TEST = 4,  // pixels whose alpha is below the reference are discarded
};
inline constexpr unsigned PROGRAM_VARIANTS = 8;

class Programs {
 public:
  // One linked variant and the uniform values last set in it (uniforms
  // belong to each program, so each keeps its own).
  struct Program {
    unsigned name = 0;  // GL name; 0: not compiled yet
    int uSize = -1, uBias = -1, uAlphaRef = -1;
    float size[2] = {-1.0f, -1.0f};
    float bias = -1.0f;
    float alphaRef = -2.0f;
    bool failed = false;  // it did not compile or link; it is not tried again
  };

  Programs() = default;
  Programs(const Programs&) = delete;
  Programs& operator=(const Programs&) = delete;

  // The variant of these bits (PROGRAM_WHITE only with PROGRAM_TEXTURED),
  // compiled now if it has not been; null when it does not compile.
  Program* get(unsigned bits);
  // Deletes every compiled variant.
  void release();

 private:
  Program m_programs[PROGRAM_VARIANTS];
};

}  // namespace plat::gfx
