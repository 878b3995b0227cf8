// Memory a host object keeps outside its block (pixels, sample data,
// buffers). An object a script environment owns tells that environment's
// collector through this, so that dropping such objects starts collections
// as soon as their memory would, and their bytes leave the count when they
// are freed. An object nobody attached (the host's own) only keeps the
// figure. Only the thread running the environment may change it.
//
// Its own header: host classes carry one without seeing the VM.
#pragma once

#include <cstddef>

namespace xtal {

class Context;
struct Holder;

class HeldMemory {
public:
  HeldMemory() = default;
  // A copy holds as much (its own copy of it) and belongs to no
  // environment until one attaches it; assigning keeps the attachment.
  HeldMemory(const HeldMemory& o) : bytes_(o.bytes_) {}
  HeldMemory& operator=(const HeldMemory& o) {
    set(o.bytes_);
    return *this;
  }
  size_t bytes() const { return bytes_; }
  void set(size_t bytes) {
    if (cx_ && bytes != bytes_) tell(bytes);
    bytes_ = bytes;
  }
  void add(size_t bytes) { set(bytes_ + bytes); }
  void remove(size_t bytes) { set(bytes < bytes_ ? bytes_ - bytes : 0); }
  // The environment took the object into `h`: what it holds so far counts.
  void attach(Context& cx, Holder* h);

private:
  void tell(size_t bytes);  // the collector's count follows bytes_ -> bytes
  Context* cx_ = nullptr;
  Holder* holder_ = nullptr;
  size_t bytes_ = 0;
};

}  // namespace xtal
