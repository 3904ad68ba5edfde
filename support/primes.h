// The prime sizes of the open-addressing hash tables, with the multipliers
// that turn the two remainders of a probe into a multiply and a shift.
#ifndef ZAV_SUPPORT_PRIMES_H
#define ZAV_SUPPORT_PRIMES_H

#include <cstdint>

struct prime_table_row {
  uint32_t prime;
  uint32_t inverse;        // for hash mod prime
  uint32_t inverse_minus2; // for hash mod (prime - 2)
  uint32_t shift;
};

enum { PRIME_TABLE_ROWS = 30 };
extern const prime_table_row table_size_primes[PRIME_TABLE_ROWS];

// X mod P given the row's multiplier and shift.
inline uint32_t prime_table_mod_1(uint32_t x, uint32_t p, uint32_t inverse,
                                  uint32_t shift) {
  uint32_t t1 = (uint32_t)(((uint64_t)x * inverse) >> 32);
  uint32_t t2 = x - t1;
  uint32_t t3 = t2 >> 1;
  uint32_t t4 = t1 + t3;
  uint32_t q = t4 >> shift;
  return x - q * p;
}
inline uint32_t prime_table_mod(uint32_t hash, unsigned index) {
  const prime_table_row &row = table_size_primes[index];
  return prime_table_mod_1(hash, row.prime, row.inverse, row.shift);
}
// The probe step: 1 + hash mod (prime - 2).
inline uint32_t prime_table_mod_step(uint32_t hash, unsigned index) {
  const prime_table_row &row = table_size_primes[index];
  return 1 + prime_table_mod_1(hash, row.prime - 2, row.inverse_minus2,
                               row.shift);
}

// Index of the smallest prime >= N, or -1 when N is above the last prime.
int prime_table_index_at_least(uint64_t n);

#endif
