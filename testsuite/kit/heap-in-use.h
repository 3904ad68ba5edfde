// Bytes of heap in use now, from the sanitizer's allocator when there is
// one, else from the C library's: for tests that a repeated operation
// gives back what it takes.
#ifndef ZAVTEST_HEAP_IN_USE_H
#define ZAVTEST_HEAP_IN_USE_H

#include <cstddef>
#include <malloc.h>
#include <sanitizer/allocator_interface.h>

namespace zavtest {

inline size_t heap_in_use()
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  return __sanitizer_get_current_allocated_bytes();
#endif
#endif
  return mallinfo2().uordblks;
}

}  // namespace zavtest

#endif
