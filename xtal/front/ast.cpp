/*
 * Implements the syntax tree's bump arena and its name interning. The arena hands out memory from
 * a linked list of malloc'd chunks that are freed together when it is destroyed. AstTree::intern
 * first lets the runtime interner resolve a name itself. Otherwise it looks the bytes up in a
 * lazily created open-addressing table and copies new names into the arena. Equal bytes in the
 * table then share one text pointer and key.
 */
#include "xtal/front/ast.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace xtal::front {

Arena::~Arena() {
  for (Chunk* c = head_; c != nullptr;) {
    Chunk* next = c->next;
    std::free(c);
    c = next;
  }
}

void* Arena::allocate(size_t size, size_t align) {
  // Rounds cur_ up to the alignment, e.g. cur_ at 0x1003 with align 8 gives 0x1008.
  uintptr_t p = (reinterpret_cast<uintptr_t>(cur_) + (align - 1)) & ~(uintptr_t)(align - 1);
  if (cur_ == nullptr || p + size > reinterpret_cast<uintptr_t>(end_)) {
    // Chunks grow with the unit so big files need few of them.
    size_t want = size + align + sizeof(Chunk);
    // A new chunk holds at least 16384 bytes, or as many as already used, so capacity roughly
    // doubles; it is also never smaller than the request plus its header and alignment slack.
    size_t chunk = used_ < 16384 ? 16384 : used_;
    if (chunk < want) chunk = want;
    Chunk* c = static_cast<Chunk*>(std::malloc(chunk));
    if (c == nullptr) throw std::bad_alloc();
    // The unused tail of the previous chunk is abandoned.
    c->next = head_;
    c->size = chunk;
    head_ = c;
    cur_ = reinterpret_cast<char*>(c + 1);
    end_ = reinterpret_cast<char*>(c) + chunk;
    p = (reinterpret_cast<uintptr_t>(cur_) + (align - 1)) & ~(uintptr_t)(align - 1);
  }
  cur_ = reinterpret_cast<char*>(p + size);
  // Counts requested bytes only, not padding or chunk headers.
  used_ += size;
  return reinterpret_cast<void*>(p);
}

std::string_view Arena::copy(std::string_view bytes) {
  if (bytes.empty()) return {};
  char* p = static_cast<char*>(allocate(bytes.size(), 1));
  std::memcpy(p, bytes.data(), bytes.size());
  return {p, bytes.size()};
}

// Open addressing over the names met so far: a unit with many distinct
// names (a generated data script) costs no allocation per name.
struct AstTree::NameTable {
  struct Slot {
    Name name;          // name.text.data() == nullptr: free
    uint32_t hash = 0;
  };
  // Slot count starts at 64 and only doubles, so it stays a power of two for the masking below.
  std::vector<Slot> slots = std::vector<Slot>(64);
  size_t count = 0;

  // 32-bit FNV-1a hash.
  static uint32_t hash_of(std::string_view b) {
    uint32_t h = 2166136261u;
    for (unsigned char c : b) h = (h ^ c) * 16777619u;
    return h;
  }
  // Doubles the table and reinserts by stored hash with linear probing.
  void grow() {
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    size_t mask = slots.size() - 1;
    for (const Slot& s : old) {
      if (s.name.text.data() == nullptr) continue;
      size_t i = s.hash & mask;
      while (slots[i].name.text.data() != nullptr) i = (i + 1) & mask;
      slots[i] = s;
    }
  }
};

AstTree::~AstTree() { delete names_; }

void AstTree::error(int32_t line, std::string code,
                    std::vector<std::pair<std::string, std::string>> args) {
  if (errors.size() >= kMaxDiagnostics) return;
  errors.push_back(Diagnostic{std::move(code), line, std::move(args)});
}

Name AstTree::intern(std::string_view bytes) {
  if (bytes.empty()) return {};
  Name direct;
  if (interner_ != nullptr && interner_->resolve(bytes, direct)) return direct;
  if (names_ == nullptr) names_ = new NameTable;
  uint32_t h = NameTable::hash_of(bytes);
  size_t mask = names_->slots.size() - 1;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    NameTable::Slot& s = names_->slots[i];
    // Probing stops at the first free slot, which is where a new name is stored.
    if (s.name.text.data() == nullptr) break;
    if (s.hash == h && s.name.text == bytes) return s.name;
  }
  Name n;
  n.text = arena.copy(bytes);
  // Without an interner, keys run 1, 2, 3 and so never clash with the empty name's 0.
  n.key = interner_ != nullptr ? interner_->intern(n.text) : names_->count + 1;
  names_->slots[i].name = n;
  names_->slots[i].hash = h;
  // Grows above 3/4 load: with 64 slots, the 49th name (49*4 = 196 > 192) doubles the table to
  // 128.
  if (++names_->count * 4 > names_->slots.size() * 3) names_->grow();
  return n;
}

}  // namespace xtal::front
