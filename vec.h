// vec: a growable array in one heap block: a prefix word with the capacity
// (low 31 bits) and the embedded-storage flag (top bit), the element count,
// then the elements.  A null vec pointer is an empty vector.  Elements are
// moved with memcpy, so T must be trivially copyable.
#ifndef ZAV_VEC_H
#define ZAV_VEC_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "support/checked-alloc.h"
#include "support/sort.h"

struct vec_prefix {
  unsigned allocated : 31;
  unsigned embedded : 1;
  unsigned count;
};

// Capacity for growing from CURRENT to at least DESIRED elements: 0 gives
// 4, below 16 doubles, then grows by half; never below DESIRED.
unsigned calculate_allocation_1(unsigned current, unsigned desired);

template <typename T> struct vec {
  static_assert(std::is_trivially_copyable<T>::value,
                "vec elements are moved with memcpy");

  vec_prefix prefix;

  static constexpr size_t elements_offset() {
    return (sizeof(vec_prefix) + alignof(T) - 1) & ~(alignof(T) - 1);
  }
  static constexpr size_t block_size(unsigned capacity) {
    return elements_offset() + (size_t)capacity * sizeof(T);
  }

  T *address() {
    return reinterpret_cast<T *>(reinterpret_cast<char *>(this) +
                                 elements_offset());
  }
  const T *address() const {
    return reinterpret_cast<const T *>(reinterpret_cast<const char *>(this) +
                                       elements_offset());
  }
  unsigned length() const { return prefix.count; }
  unsigned allocated() const { return prefix.allocated; }
  bool is_empty() const { return prefix.count == 0; }
  bool space(unsigned n) const { return prefix.allocated - prefix.count >= n; }

  T &operator[](unsigned i) { return address()[i]; }
  const T &operator[](unsigned i) const { return address()[i]; }
  T &last() { return address()[prefix.count - 1]; }
  T *begin() { return address(); }
  T *end() { return address() + prefix.count; }
  const T *begin() const { return address(); }
  const T *end() const { return address() + prefix.count; }

  // The caller made room.
  T *quick_push(const T &x) {
    T *slot = address() + prefix.count++;
    *slot = x;
    return slot;
  }
  T pop() { return address()[--prefix.count]; }
  void truncate(unsigned n) {
    if (n < prefix.count)
      prefix.count = n;
  }
  void quick_insert(unsigned i, const T &x) {
    T *p = address();
    memmove(static_cast<void *>(p + i + 1), static_cast<const void *>(p + i),
            (prefix.count - i) * sizeof(T));
    p[i] = x;
    prefix.count++;
  }
  void ordered_remove(unsigned i) {
    T *p = address();
    memmove(static_cast<void *>(p + i), static_cast<const void *>(p + i + 1),
            (prefix.count - i - 1) * sizeof(T));
    prefix.count--;
  }
  void unordered_remove(unsigned i) {
    T *p = address();
    p[i] = p[--prefix.count];
  }
  bool contains(const T &x) const {
    for (const T &e : *this)
      if (e == x)
        return true;
    return false;
  }
  void qsort(sort_compare_fn compare) {
    sort_array(address(), prefix.count, sizeof(T), compare);
  }
};

// Storage for a vector of up to N elements inside an object or on the
// stack; the vector leaves it for the heap when it outgrows it.
template <typename T, unsigned N> struct vec_embedded_storage {
  alignas(alignof(T) > alignof(vec_prefix) ? alignof(T) : alignof(vec_prefix))
      unsigned char bytes[vec<T>::block_size(N)];

  vec<T> *init() {
    vec<T> *v = reinterpret_cast<vec<T> *>(bytes);
    v->prefix.allocated = N;
    v->prefix.embedded = 1;
    v->prefix.count = 0;
    return v;
  }
};

template <typename T> inline unsigned vec_safe_length(const vec<T> *v) {
  return v ? v->length() : 0;
}
template <typename T> inline bool vec_safe_is_empty(const vec<T> *v) {
  return !v || v->is_empty();
}
template <typename T> inline bool vec_safe_space(const vec<T> *v, unsigned n) {
  return v ? v->space(n) : n == 0;
}
template <typename T> inline T *vec_safe_address(vec<T> *v) {
  return v ? v->address() : nullptr;
}

// Makes room for N more elements: an embedded vector moves to a heap block
// of at least 4, a heap vector grows by calculate_allocation_1 (or to the
// exact count when EXACT).
template <typename T>
inline void vec_safe_reserve(vec<T> *&v, unsigned n, bool exact = false) {
  if (vec_safe_space(v, n))
    return;
  unsigned count = vec_safe_length(v);
  unsigned desired = count + n;
  if (v && v->prefix.embedded) {
    unsigned capacity = desired < 4 ? 4 : desired;
    vec<T> *heap =
        static_cast<vec<T> *>(checked_malloc(vec<T>::block_size(capacity)));
    memcpy(static_cast<void *>(heap->address()),
           static_cast<const void *>(v->address()), count * sizeof(T));
    heap->prefix.allocated = capacity;
    heap->prefix.embedded = 0;
    heap->prefix.count = count;
    v = heap;
    return;
  }
  bool fresh = v == nullptr;
  unsigned current = fresh ? 0 : v->allocated();
  unsigned capacity = exact ? desired : calculate_allocation_1(current, desired);
  v = static_cast<vec<T> *>(checked_realloc(v, vec<T>::block_size(capacity)));
  v->prefix.allocated = capacity;
  v->prefix.embedded = 0;
  if (fresh)
    v->prefix.count = 0;
}

template <typename T> inline void vec_alloc(vec<T> *&v, unsigned n) {
  v = nullptr;
  if (n)
    vec_safe_reserve(v, n, true);
}

template <typename T> inline T *vec_safe_push(vec<T> *&v, const T &x) {
  vec_safe_reserve(v, 1);
  return v->quick_push(x);
}

template <typename T>
inline void vec_safe_insert(vec<T> *&v, unsigned i, const T &x) {
  vec_safe_reserve(v, 1);
  v->quick_insert(i, x);
}

// Sets the length to N; new elements are uninitialised.
template <typename T> inline void vec_safe_grow(vec<T> *&v, unsigned n) {
  unsigned count = vec_safe_length(v);
  if (n > count)
    vec_safe_reserve(v, n - count, true);
  if (v)
    v->prefix.count = n;
}

// Sets the length to N; new elements are zeroed.
template <typename T> inline void vec_safe_grow_cleared(vec<T> *&v, unsigned n) {
  unsigned count = vec_safe_length(v);
  vec_safe_grow(v, n);
  if (n > count)
    memset(static_cast<void *>(v->address() + count), 0,
           (n - count) * sizeof(T));
}

template <typename T> inline void vec_safe_truncate(vec<T> *v, unsigned n) {
  if (v)
    v->truncate(n);
}

template <typename T> inline vec<T> *vec_safe_copy(const vec<T> *v) {
  vec<T> *copy = nullptr;
  unsigned n = vec_safe_length(v);
  if (n) {
    vec_alloc(copy, n);
    memcpy(static_cast<void *>(copy->address()),
           static_cast<const void *>(v->address()), n * sizeof(T));
    copy->prefix.count = n;
  }
  return copy;
}

// Releases a heap vector (embedded storage stays with its owner).
template <typename T> inline void vec_free(vec<T> *&v) {
  if (v && !v->prefix.embedded)
    free(v);
  v = nullptr;
}

#endif
