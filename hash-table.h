// hash_table: open addressing over a prime-sized slot array with double
// hashing.  A slot holds an empty marker, a deleted marker, or an entry.
//
// A descriptor D gives the entry type and its rules:
//   typedef ... value_type;    typedef ... compare_type;
//   static uint32_t hash(const value_type &);   (and of compare_type for lookups)
//   static bool equal(const value_type &, const compare_type &);
//   static void remove(value_type &);           (an entry leaves the table)
//   static bool is_empty / is_deleted (const value_type &);
//   static void mark_empty / mark_deleted (value_type &);
// zero_one_markers supplies the last four for pointers and integers
// (0 empty, 1 deleted).
#ifndef ZAV_HASH_TABLE_H
#define ZAV_HASH_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "support/checked-alloc.h"
#include "support/mulk.h"
#include "support/open-hash.h"
#include "support/primes.h"

typedef uint32_t hashval_t;

// Index of the smallest prime in table_size_primes that is >= N.
unsigned hash_table_higher_prime_index(unsigned long n);
[[noreturn]] void hashtab_chk_error();
// Zeroed slot arrays, from the collector interface when COLLECTOR_OWNED.
void *hash_table_alloc_slots(size_t count, size_t size, bool collector_owned);
void hash_table_free_slots(void *slots, bool collector_owned);

template <typename T> struct zero_one_markers {
  static_assert(std::is_pointer<T>::value || std::is_integral<T>::value ||
                    std::is_enum<T>::value,
                "0/1 markers need a pointer or integer entry");
  static T marker(uintptr_t n) {
    if constexpr (std::is_pointer<T>::value)
      return reinterpret_cast<T>(n);
    else
      return static_cast<T>(n);
  }
  static bool is_empty(const T &v) { return v == marker(0); }
  static bool is_deleted(const T &v) { return v == marker(1); }
  static void mark_empty(T &v) { v = marker(0); }
  static void mark_deleted(T &v) { v = marker(1); }
};

// Pointers compared by identity, hashed by address.
template <typename T> struct pointer_hash : zero_one_markers<T *> {
  typedef T *value_type;
  typedef const T *compare_type;
  static hashval_t hash(const T *p) { return (hashval_t)((uintptr_t)p >> 3); }
  static bool equal(const T *a, const T *b) { return a == b; }
  static void remove(T *&) {}
};

// NUL-terminated strings compared by contents; the table does not own them.
struct string_hash : zero_one_markers<const char *> {
  typedef const char *value_type;
  typedef const char *compare_type;
  static hashval_t hash(const char *s) { return hash_c_string(s); }
  static bool equal(const char *a, const char *b) { return strcmp(a, b) == 0; }
  static void remove(const char *&) {}
};

// Strings from checked allocation that the table owns.
struct owned_string_hash : zero_one_markers<char *> {
  typedef char *value_type;
  typedef const char *compare_type;
  static hashval_t hash(const char *s) { return hash_c_string(s); }
  static bool equal(const char *a, const char *b) { return strcmp(a, b) == 0; }
  static void remove(char *&s) { free(s); }
};

// Integers hashed by their value; 0 and 1 cannot be entries.
template <typename T> struct int_hash : zero_one_markers<T> {
  typedef T value_type;
  typedef T compare_type;
  static hashval_t hash(T v) { return (hashval_t)v; }
  static bool equal(T a, T b) { return a == b; }
  static void remove(T &) {}
};

enum insert_option { NO_INSERT, INSERT };

template <typename D> class hash_table {
public:
  typedef typename D::value_type value_type;
  typedef typename D::compare_type compare_type;

  explicit hash_table(size_t initial_size = 13, bool collector_owned = false)
      : m_collector_owned(collector_owned) {
    m_size_prime_index = hash_table_higher_prime_index(initial_size);
    m_size = table_size_primes[m_size_prime_index].prime;
    m_entries = alloc_entries(m_size);
  }
  ~hash_table() {
    for (size_t i = m_size; i-- > 0;)
      if (live(m_entries[i]))
        D::remove(m_entries[i]);
    hash_table_free_slots(m_entries, m_collector_owned);
  }
  hash_table(const hash_table &) = delete;
  hash_table &operator=(const hash_table &) = delete;

  size_t size() const { return m_size; }
  size_t elements() const { return m_n_elements - m_n_deleted; }
  size_t elements_with_deleted() const { return m_n_elements; }
  size_t deleted() const { return m_n_deleted; }
  unsigned searches() const { return m_searches; }
  unsigned collisions() const { return m_collisions; }
  unsigned size_prime_index() const { return m_size_prime_index; }

  // The entry equal to KEY, or an empty-marked value.
  value_type find_with_hash(const compare_type &key, hashval_t hash) {
    m_searches++;
    size_t index = prime_table_mod(hash, m_size_prime_index);
    value_type *entry = &m_entries[index];
    if (D::is_empty(*entry) || (!D::is_deleted(*entry) && D::equal(*entry, key)))
      return *entry;
    hashval_t step = prime_table_mod_step(hash, m_size_prime_index);
    for (;;) {
      m_collisions++;
      index += step;
      if (index >= m_size)
        index -= m_size;
      entry = &m_entries[index];
      if (D::is_empty(*entry) ||
          (!D::is_deleted(*entry) && D::equal(*entry, key)))
        return *entry;
    }
  }
  value_type find(const compare_type &key) {
    return find_with_hash(key, D::hash(key));
  }

  // The slot of the entry equal to KEY; with INSERT a free slot that the
  // caller fills; null when absent without INSERT.
  value_type *find_slot_with_hash(const compare_type &key, hashval_t hash,
                                  insert_option insert) {
    if (insert == INSERT && m_n_elements * 4 >= m_size * 3)
      expand();
    m_searches++;
    value_type *first_deleted = nullptr;
    size_t index = prime_table_mod(hash, m_size_prime_index);
    value_type *entry = &m_entries[index];
    hashval_t step = 0;
    for (;;) {
      if (D::is_empty(*entry))
        break;
      if (D::is_deleted(*entry)) {
        if (!first_deleted)
          first_deleted = entry;
      } else if (D::equal(*entry, key)) {
        return entry;
      }
      if (!step)
        step = prime_table_mod_step(hash, m_size_prime_index);
      m_collisions++;
      index += step;
      if (index >= m_size)
        index -= m_size;
      entry = &m_entries[index];
    }
    if (insert == NO_INSERT)
      return nullptr;
    if (first_deleted) {
      m_n_deleted--;
      D::mark_empty(*first_deleted);
      return first_deleted;
    }
    m_n_elements++;
    return entry;
  }
  value_type *find_slot(const compare_type &key, insert_option insert) {
    return find_slot_with_hash(key, D::hash(key), insert);
  }

  void remove_elt_with_hash(const compare_type &key, hashval_t hash) {
    value_type *slot = find_slot_with_hash(key, hash, NO_INSERT);
    if (slot)
      clear_slot(slot);
  }
  void remove_elt(const compare_type &key) {
    remove_elt_with_hash(key, D::hash(key));
  }

  // The entry in SLOT leaves the table; its slot becomes deleted.
  void clear_slot(value_type *slot) {
    if (slot < m_entries || slot >= m_entries + m_size || !live(*slot))
      abort();
    D::remove(*slot);
    D::mark_deleted(*slot);
    m_n_deleted++;
  }

  // Removes every entry.
  void empty() {
    for (size_t i = m_size; i-- > 0;)
      if (live(m_entries[i]))
        D::remove(m_entries[i]);
    for (size_t i = 0; i < m_size; i++)
      D::mark_empty(m_entries[i]);
    m_n_elements = 0;
    m_n_deleted = 0;
  }

  // Calls CALLBACK (slot, data) on every live entry until it returns false.
  template <typename Arg>
  void traverse(bool (*callback)(value_type *slot, Arg data), Arg data) {
    for (size_t i = 0; i < m_size; i++)
      if (live(m_entries[i]) && !callback(&m_entries[i], data))
        break;
  }

  class iterator {
  public:
    iterator(value_type *slot, value_type *limit) : m_slot(slot), m_limit(limit) {
      settle();
    }
    value_type &operator*() const { return *m_slot; }
    value_type *operator->() const { return m_slot; }
    iterator &operator++() {
      ++m_slot;
      settle();
      return *this;
    }
    bool operator!=(const iterator &other) const { return m_slot != other.m_slot; }
    bool operator==(const iterator &other) const { return m_slot == other.m_slot; }

  private:
    void settle() {
      while (m_slot < m_limit && !hash_table::live(*m_slot))
        ++m_slot;
    }
    value_type *m_slot;
    value_type *m_limit;
  };
  iterator begin() { return iterator(m_entries, m_entries + m_size); }
  iterator end() { return iterator(m_entries + m_size, m_entries + m_size); }

private:
  static bool live(const value_type &v) {
    return !D::is_empty(v) && !D::is_deleted(v);
  }

  value_type *alloc_entries(size_t count) {
    value_type *entries = static_cast<value_type *>(
        hash_table_alloc_slots(count, sizeof(value_type), m_collector_owned));
    for (size_t i = 0; i < count; i++)
      D::mark_empty(entries[i]);
    return entries;
  }

  // Rebuilds the table without deleted markers, resized when it is too
  // full or too sparse for its live entries.
  void expand() {
    size_t live_count = m_n_elements - m_n_deleted;
    unsigned new_index = m_size_prime_index;
    size_t new_size = m_size;
    size_t sparse_limit = 8 * live_count > 32 ? 8 * live_count : 32;
    if (m_size < 2 * live_count || m_size > sparse_limit) {
      new_index = hash_table_higher_prime_index(2 * live_count);
      new_size = table_size_primes[new_index].prime;
    }
    value_type *old_entries = m_entries;
    size_t old_size = m_size;
    m_entries = alloc_entries(new_size);
    m_size = new_size;
    m_size_prime_index = new_index;
    for (size_t i = 0; i < old_size; i++) {
      value_type &x = old_entries[i];
      if (!live(x))
        continue;
      hashval_t hash = D::hash(x);
      size_t index = prime_table_mod(hash, new_index);
      if (!D::is_empty(m_entries[index])) {
        hashval_t step = prime_table_mod_step(hash, new_index);
        do {
          index += step;
          if (index >= new_size)
            index -= new_size;
        } while (!D::is_empty(m_entries[index]));
      }
      m_entries[index] = x;
    }
    hash_table_free_slots(old_entries, m_collector_owned);
    m_n_elements = live_count;
    m_n_deleted = 0;
  }

  value_type *m_entries;
  size_t m_size;
  size_t m_n_elements = 0;
  size_t m_n_deleted = 0;
  unsigned m_searches = 0;
  unsigned m_collisions = 0;
  unsigned m_size_prime_index;
  bool m_collector_owned;
};

// A map built on hash_table: entries pair a key (with the rules of the key
// descriptor K, whose markers mark the entry) and a value.
template <typename K, typename V> class hash_map {
  struct entry {
    typename K::value_type key;
    V value;
  };
  struct entry_rules {
    typedef entry value_type;
    typedef typename K::compare_type compare_type;
    static hashval_t hash(const entry &e) { return K::hash(e.key); }
    static hashval_t hash(const compare_type &k) { return K::hash(k); }
    static bool equal(const entry &e, const compare_type &k) {
      return K::equal(e.key, k);
    }
    static void remove(entry &e) { K::remove(e.key); }
    static bool is_empty(const entry &e) { return K::is_empty(e.key); }
    static bool is_deleted(const entry &e) { return K::is_deleted(e.key); }
    static void mark_empty(entry &e) { K::mark_empty(e.key); }
    static void mark_deleted(entry &e) { K::mark_deleted(e.key); }
  };

public:
  typedef typename K::value_type key_type;
  typedef typename K::compare_type compare_type;
  typedef typename hash_table<entry_rules>::iterator iterator;

  explicit hash_map(size_t initial_size = 13) : m_table(initial_size) {}

  // The value stored for KEY, or null.
  V *get(const compare_type &key) {
    entry *slot = m_table.find_slot(key, NO_INSERT);
    return slot ? &slot->value : nullptr;
  }
  // Stores VALUE for KEY; true when KEY was already present (its value is
  // replaced, the stored key kept).
  bool put(const key_type &key, const V &value) {
    entry *slot = m_table.find_slot(key, INSERT);
    bool existed = !entry_rules::is_empty(*slot);
    if (!existed)
      slot->key = key;
    slot->value = value;
    return existed;
  }
  // The value for KEY, inserting a value-initialised one when absent.
  V &get_or_insert(const key_type &key, bool *existed = nullptr) {
    entry *slot = m_table.find_slot(key, INSERT);
    bool found = !entry_rules::is_empty(*slot);
    if (!found) {
      slot->key = key;
      slot->value = V();
    }
    if (existed)
      *existed = found;
    return slot->value;
  }
  void remove(const compare_type &key) { m_table.remove_elt(key); }
  size_t elements() const { return m_table.elements(); }
  size_t size() const { return m_table.size(); }
  iterator begin() { return m_table.begin(); }
  iterator end() { return m_table.end(); }

private:
  hash_table<entry_rules> m_table;
};

#endif
