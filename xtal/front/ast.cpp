#include "xtal/front/ast.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace xtal::front {

Arena::~Arena() {
  for (Chunk* c = head_; c != nullptr;) {
    Chunk* next = c->next;
    std::free(c);
    c = next;
  }
}

void* Arena::allocate(size_t size, size_t align) {
  uintptr_t p = (reinterpret_cast<uintptr_t>(cur_) + (align - 1)) & ~(uintptr_t)(align - 1);
  if (cur_ == nullptr || p + size > reinterpret_cast<uintptr_t>(end_)) {
    // Chunks grow with the unit so big files need few of them.
    size_t want = size + align + sizeof(Chunk);
    size_t chunk = used_ < 16384 ? 16384 : used_;
    if (chunk < want) chunk = want;
    Chunk* c = static_cast<Chunk*>(std::malloc(chunk));
    if (c == nullptr) throw std::bad_alloc();
    c->next = head_;
    c->size = chunk;
    head_ = c;
    cur_ = reinterpret_cast<char*>(c + 1);
    end_ = reinterpret_cast<char*>(c) + chunk;
    p = (reinterpret_cast<uintptr_t>(cur_) + (align - 1)) & ~(uintptr_t)(align - 1);
  }
  cur_ = reinterpret_cast<char*>(p + size);
  used_ += size;
  return reinterpret_cast<void*>(p);
}

std::string_view Arena::copy(std::string_view bytes) {
  if (bytes.empty()) return {};
  char* p = static_cast<char*>(allocate(bytes.size(), 1));
  std::memcpy(p, bytes.data(), bytes.size());
  return {p, bytes.size()};
}

struct AstTree::NameTable {
  std::unordered_map<std::string_view, Name> map;
};

AstTree::~AstTree() { delete names_; }

void AstTree::error(int32_t line, std::string code,
                    std::vector<std::pair<std::string, std::string>> args) {
  if (errors.size() >= kMaxDiagnostics) return;
  errors.push_back(Diagnostic{std::move(code), line, std::move(args)});
}

Name AstTree::intern(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (names_ == nullptr) names_ = new NameTable;
  auto it = names_->map.find(bytes);
  if (it != names_->map.end()) return it->second;
  Name n;
  n.text = arena.copy(bytes);
  n.key = interner_ != nullptr ? interner_->intern(n.text) : names_->map.size() + 1;
  names_->map.emplace(n.text, n);
  return n;
}

}  // namespace xtal::front
