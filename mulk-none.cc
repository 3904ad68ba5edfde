// The collector allocation interface without a collector: every block is
// an ordinary heap block.
#include "support/mulk.h"

#include <cstdlib>

#include "support/checked-alloc.h"
#include "support/consistency.h"

// Serves the collector's allocation calls from the C heap, so blocks live until mulk_release and
// mulk_collect reclaims nothing. Finalisers would never run, so both allocators report one as a
// consistency failure.
void *mulk_internal_alloc(size_t size, mulk_finaliser_fn finaliser, size_t,
                          size_t) {
  if (finaliser)
    report_consistency_failure("mulk-none.cc", 47, "mulk_internal_alloc");
  return checked_malloc(size);
}

void *mulk_internal_cleared_alloc(size_t size, mulk_finaliser_fn finaliser,
                                  size_t, size_t) {
  if (finaliser)
    report_consistency_failure("mulk-none.cc", 55, "mulk_internal_cleared_alloc");
  return checked_calloc(size, 1);
}

void *mulk_resize(void *block, size_t size) { return checked_realloc(block, size); }

void mulk_release(void *block) { free(block); }

// No rounding happens here, so callers can count on no more than they asked for.
size_t mulk_round_request(size_t size) { return size; }

void mulk_collect() {}

void mulk_register_roots() {}
