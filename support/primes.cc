// The prime sizes of the hash tables.  Each row's multipliers satisfy
// 2^(32+l) <= (2^32 + m) * d <= 2^(32+l) + 2^l for the divisor d (the prime,
// or the prime - 2) with l = shift + 1, which makes the multiply-and-shift
// remainder exact for every 32-bit hash.
#include "support/primes.h"

const prime_table_row table_size_primes[PRIME_TABLE_ROWS] = {
  {7u, 0x24924925, 0x9999999b, 2},
  {13u, 0x3b13b13c, 0x745d1747, 3},
  {31u, 0x08421085, 0x1a7b9612, 4},
  {61u, 0x0c9714fc, 0x15b1e5f8, 5},
  {127u, 0x02040811, 0x0624dd30, 6},
  {251u, 0x05197f7e, 0x073260a5, 7},
  {509u, 0x01824366, 0x02864fc8, 8},
  {1021u, 0x00c0906d, 0x014191f7, 9},
  {2039u, 0x0121456f, 0x0161e69e, 10},
  {4093u, 0x00300902, 0x00501908, 11},
  {8191u, 0x00080041, 0x00180241, 12},
  {16381u, 0x000c0091, 0x00140191, 13},
  {32749u, 0x002605a5, 0x002a06e6, 14},
  {65521u, 0x000f00e2, 0x00110122, 15},
  {131071u, 0x00008001, 0x00018003, 16},
  {262139u, 0x00014002, 0x0001c004, 17},
  {524287u, 0x00002001, 0x00006001, 18},
  {1048573u, 0x00003001, 0x00005001, 19},
  {2097143u, 0x00004801, 0x00005801, 20},
  {4194301u, 0x00000c01, 0x00001401, 21},
  {8388593u, 0x00001e01, 0x00002201, 22},
  {16777213u, 0x00000301, 0x00000501, 23},
  {33554393u, 0x00001381, 0x00001481, 24},
  {67108859u, 0x00000141, 0x000001c1, 25},
  {134217689u, 0x000004e1, 0x00000521, 26},
  {268435399u, 0x00000391, 0x000003b1, 27},
  {536870909u, 0x00000019, 0x00000029, 28},
  {1073741789u, 0x0000008d, 0x00000095, 29},
  {2147483647u, 0x00000003, 0x00000007, 30},
  {4294967291u, 0x00000006, 0x00000008, 31},
};

int prime_table_index_at_least(uint64_t n) {
  unsigned low = 0, high = PRIME_TABLE_ROWS;
  while (low != high) {
    unsigned middle = low + (high - low) / 2;
    if (n > table_size_primes[middle].prime)
      low = middle + 1;
    else
      high = middle;
  }
  return low < PRIME_TABLE_ROWS ? (int)low : -1;
}
