// The collector allocation interface.  Nothing in this program is
// garbage-collected: every "collector" block is an ordinary heap block.
#ifndef ZAV_SUPPORT_MULK_H
#define ZAV_SUPPORT_MULK_H

#include <cstddef>

typedef void (*mulk_finaliser_fn)(void *);

// Finalisers are not supported: a non-null one is a consistency failure.
void *mulk_internal_alloc(size_t size, mulk_finaliser_fn finaliser,
                          size_t element_size = 0, size_t count = 1);
void *mulk_internal_cleared_alloc(size_t size, mulk_finaliser_fn finaliser,
                                  size_t element_size = 0, size_t count = 1);
void *mulk_resize(void *block, size_t size);
void mulk_release(void *block);
size_t mulk_round_request(size_t size);
void mulk_collect();
void mulk_register_roots();

#endif
