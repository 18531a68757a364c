#include "array_alloc_counter.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

ArrayAllocCounter& array_alloc_counter() {
  static ArrayAllocCounter counter;
  return counter;
}

void* operator new[](std::size_t size) {
  ArrayAllocCounter& c = array_alloc_counter();
  ++c.calls;
  if (c.fail_at != 0 && c.calls == c.fail_at) throw std::bad_alloc();
  if (c.sizes != nullptr) c.sizes->push_back(size);  // a scalar allocation: not counted
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  // Fresh storage is never zero by chance: what the caller claims to clear,
  // it must clear itself.
  std::memset(p, kArrayAllocJunk, size);
  ++c.live;
  return p;
}

void operator delete[](void* p) noexcept {
  if (p == nullptr) return;
  --array_alloc_counter().live;
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }
