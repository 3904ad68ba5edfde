// Line scanners: find the next byte the line cleaner must look at (a
// newline, carriage return, backslash or question mark).  Three routines
// with the same result; the vector ones rely on the newline at the end of
// the text and on the padding behind it, and never read past the 16-byte
// block that holds it.
#include "libvarn/internal.h"

#include <cpuid.h>
#include <cstdint>
#include <emmintrin.h>
#include <nmmintrin.h>

line_scanner search_line_fast = scan_line_sse2;

struct stop_byte_table {
  unsigned char is_stop[256];
  constexpr stop_byte_table() : is_stop()
  {
    is_stop[(unsigned char) '\n'] = is_stop[(unsigned char) '\r'] = 1;
    is_stop[(unsigned char) '\\'] = is_stop[(unsigned char) '?'] = 1;
  }
};
static constexpr stop_byte_table stop_bytes;

const unsigned char *scan_line_scalar(const unsigned char *s, const unsigned char *)
{
  while (!stop_bytes.is_stop[*s])
    s++;
  return s;
}

const unsigned char *scan_line_sse2(const unsigned char *s, const unsigned char *)
{
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i question = _mm_set1_epi8('?');
  unsigned misalignment = (uintptr_t) s & 15;
  const unsigned char *block = s - misalignment;
  // Bytes of the first block before S do not count.
  unsigned mask = (0xFFFFu << misalignment) & 0xFFFFu;
  for (;;) {
    __m128i data = _mm_load_si128((const __m128i *) block);
    __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(data, newline), _mm_cmpeq_epi8(data, carriage_return)),
        _mm_or_si128(_mm_cmpeq_epi8(data, backslash), _mm_cmpeq_epi8(data, question)));
    unsigned found = (unsigned) _mm_movemask_epi8(hits) & mask;
    if (found)
      return block + __builtin_ctz(found);
    mask = 0xFFFF;
    block += 16;
  }
}

__attribute__((target("sse4.2"))) const unsigned char *
scan_line_sse42(const unsigned char *s, const unsigned char *end)
{
  const __m128i set = _mm_setr_epi8('\n', '\r', '?', '\\', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const int mode = _SIDD_UBYTE_OPS | _SIDD_CMP_EQUAL_ANY | _SIDD_LEAST_SIGNIFICANT;
  if ((uintptr_t) s & 15) {
    // An unaligned probe near the end of the text could cross into the
    // next page, which need not exist.
    if (end - s < 16 && ((uintptr_t) s & 0xFFF) > 0xFF0)
      return scan_line_sse2(s, end);
    int index = _mm_cmpestri(set, 4, _mm_loadu_si128((const __m128i *) s), 16, mode);
    if (index < 16)
      return s + index;
    s = (const unsigned char *) (((uintptr_t) s + 16) & ~(uintptr_t) 15);
  }
  for (;;) {
    int index = _mm_cmpestri(set, 4, _mm_load_si128((const __m128i *) s), 16, mode);
    if (index < 16)
      return s + index;
    s += 16;
  }
}

void init_line_scanner()
{
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid_max(0, nullptr) >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)
      && (ecx & bit_SSE4_2))
    search_line_fast = scan_line_sse42;
  else
    search_line_fast = scan_line_sse2;
}
