// A counting replacement of the global array allocation (operator new[] and
// operator delete[]) for the allocation-failure tests. It must come first in
// the process's symbol lookup so that the plug-in's array allocations reach
// it: it is linked into the test executable, whose symbols are exported.
#pragma once

#include <cstddef>
#include <vector>

#if defined(__GNUC__)
#define ARRAY_ALLOC_COUNTER_API __attribute__((visibility("default")))
#else
#define ARRAY_ALLOC_COUNTER_API
#endif

struct ArrayAllocCounter {
  long calls = 0;                      // array allocations attempted
  long live = 0;                       // array allocations not yet released
  long fail_at = 0;                    // 1-based attempt that throws bad_alloc; 0: none
  std::vector<std::size_t>* sizes = nullptr;  // requested sizes, while recording
};

// Every byte of a fresh array allocation holds this value.
inline constexpr unsigned char kArrayAllocJunk = 0xa5;

// The counters; plain, not atomic: the tests run on one thread.
ARRAY_ALLOC_COUNTER_API ArrayAllocCounter& array_alloc_counter();
