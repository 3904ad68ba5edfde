// Character-name lookup in the packed trie.  A node is a key (one
// character, or a run of the dictionary), an optional code point with the
// last-sibling and has-children bits, and the offset of its first child;
// siblings follow each other, sorted by key.
#include "libvarn/charnames.h"

#include <cctype>
#include <cstring>

#include "libvarn/character-name-trie.inc"

namespace {

struct trie_node_view {
  const char *key;
  size_t key_length;
  int32_t code_point; // -1 when the node has none
  bool last;
  const unsigned char *children; // null when none
  const unsigned char *next;     // the next sibling, when not last
};

// The characters a one-character key stands for, 0x20 to 0x5F.
const char single_keys[] = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

trie_node_view read_node(const unsigned char *p)
{
  trie_node_view node;
  unsigned char first = *p++;
  if (first & 0x80) {
    node.key = &single_keys[first & 0x3F];
    node.key_length = 1;
  } else {
    node.key = character_name_dictionary + (p[0] | (p[1] << 8));
    node.key_length = first & 0x3F;
    p += 2;
  }
  bool has_children = true;
  node.code_point = -1;
  node.last = false;
  if (first & 0x40) {
    node.code_point = p[0] | (p[1] << 8) | ((p[2] & 0x1F) << 16);
    node.last = (p[2] & 0x40) != 0;
    has_children = (p[2] & 0x80) != 0;
    p += 3;
  }
  node.children = nullptr;
  if (has_children) {
    size_t offset = 0;
    unsigned shift = 0;
    unsigned char byte;
    do {
      byte = *p++;
      offset |= (size_t) (byte & 0x7F) << shift;
      shift += 7;
    } while (byte & 0x80);
    node.children = p + offset;
  }
  if (node.code_point == -1 && *p == 0xFF)
    node.last = true;
  node.next = p;
  return node;
}

// Jamo short names of the Hangul syllable rule.
const char *const leading_jamo[19] = {"G", "GG", "N", "D", "DD", "R", "M", "B", "BB", "S",
                                      "SS", "", "J", "JJ", "C", "K", "T", "P", "H"};
const char *const vowel_jamo[21] = {"A",  "AE", "YA", "YAE", "EO", "E",  "YEO",
                                    "YE", "O",  "WA", "WAE", "OE", "YO", "U",
                                    "WEO", "WE", "WI", "YU", "EU", "YI", "I"};
const char *const trailing_jamo[28] = {"",  "G",  "GG", "GS", "N",  "NJ", "NH",
                                       "D", "L",  "LG", "LM", "LB", "LS", "LT",
                                       "LP", "LH", "M", "B",  "BS", "S",  "SS",
                                       "NG", "J",  "C",  "K",  "T",  "P",  "H"};

// The longest of NAMES that TEXT begins with, or -1.
int longest_jamo(const char *const *names, unsigned count, const char *text, size_t length,
                 size_t *used)
{
  int best = -1;
  size_t best_length = 0;
  for (unsigned i = 0; i < count; i++) {
    size_t n = strlen(names[i]);
    if (n <= length && (best == -1 || n > best_length) && !memcmp(names[i], text, n)) {
      best = (int) i;
      best_length = n;
    }
  }
  *used = best_length;
  return best;
}

const uint32_t ideograph_ranges[][20] = {
    // 0xD801
    {0x3400, 0x4DBF, 0x4E00, 0x9FFF, 0x20000, 0x2A6DF, 0x2A700, 0x2B739, 0x2B740, 0x2B81D,
     0x2B820, 0x2CEA1, 0x2CEB0, 0x2EBE0, 0x30000, 0x3134A, 0x31350, 0x323AF, 0},
    {0x17000, 0x187F7, 0x18D00, 0x18D08, 0},              // 0xD802
    {0x18B00, 0x18CD5, 0},                                // 0xD803
    {0x1B170, 0x1B2FB, 0},                                // 0xD804
    {0xF900, 0xFA6D, 0xFA70, 0xFAD9, 0x2F800, 0x2FA1D, 0}, // 0xD805
};

void append(canonical_name_builder *builder, const char *text, size_t length)
{
  memcpy(builder->text + builder->length, text, length);
  builder->length += (unsigned) length;
  builder->text[builder->length] = '\0';
}

// The rest of a name after a marker's prefix; the builder, when given,
// already holds the prefix.
int32_t derive_name(int32_t marker, const char *rest, size_t length,
                    canonical_name_builder *builder)
{
  if (marker == 0xD800) {
    size_t l_used, v_used, t_used;
    int l = longest_jamo(leading_jamo, 19, rest, length, &l_used);
    int v = longest_jamo(vowel_jamo, 21, rest + l_used, length - l_used, &v_used);
    if (v < 0)
      return -1;
    int t = longest_jamo(trailing_jamo, 28, rest + l_used + v_used, length - l_used - v_used,
                         &t_used);
    if (l_used + v_used + t_used != length)
      return -1;
    if (builder) {
      append(builder, leading_jamo[l], strlen(leading_jamo[l]));
      append(builder, vowel_jamo[v], strlen(vowel_jamo[v]));
      append(builder, trailing_jamo[t], strlen(trailing_jamo[t]));
    }
    return 0xAC00 + l * 588 + v * 28 + t;
  }
  // The names spell the code point with four digits, or five without a
  // leading zero: CJK UNIFIED IDEOGRAPH-04E00 is no name.
  if ((length != 4 && length != 5) || (length == 5 && rest[0] == '0'))
    return -1;
  uint32_t value = 0;
  for (size_t i = 0; i < length; i++) {
    char c = rest[i];
    if (c >= '0' && c <= '9')
      value = value * 16 + (uint32_t) (c - '0');
    else if (c >= 'A' && c <= 'F')
      value = value * 16 + (uint32_t) (c - 'A' + 10);
    else
      return -1;
  }
  for (const uint32_t *range = ideograph_ranges[marker - 0xD801]; range[0]; range += 2)
    if (value >= range[0] && value <= range[1]) {
      if (builder)
        append(builder, rest, length);
      return (int32_t) value;
    }
  return -1;
}

bool is_marker(int32_t code_point) { return code_point >= 0xD800 && code_point <= 0xD805; }

int32_t lookup_exact(const char *name, size_t length, const unsigned char *p)
{
  for (;;) {
    trie_node_view node = read_node(p);
    size_t n = node.key_length < length ? node.key_length : length;
    int order = memcmp(name, node.key, n);
    if (order < 0)
      return -1;
    if (order > 0) {
      if (node.last)
        return -1;
      p = node.next;
      continue;
    }
    if (length < node.key_length)
      return -1;
    name += node.key_length;
    length -= node.key_length;
    if (is_marker(node.code_point))
      return derive_name(node.code_point, name, length, nullptr);
    if (!length)
      return node.code_point;
    if (!node.children)
      return -1;
    p = node.children;
  }
}

struct loose_search {
  const char *whole; // the loose name being looked up
  size_t whole_length;
  canonical_name_builder *builder;
  int32_t result;
};

void truncate(canonical_name_builder *builder, unsigned length)
{
  builder->length = length;
  builder->text[length] = '\0';
}

// A match along a path whose hyphens were read the wrong way has another
// loose form; only the canonical name that gives the one looked up counts.
bool accept_match(loose_search *search, int32_t code_point)
{
  char loose[max_character_name_length];
  size_t loose_length;
  if (!make_loose_character_name(search->builder->text, search->builder->length, loose,
                                 &loose_length) ||
      loose_length != search->whole_length || memcmp(loose, search->whole, loose_length))
    return false;
  search->result = code_point;
  return true;
}

bool search_siblings(loose_search *search, const unsigned char *p, size_t used);

// After a node's key is matched up to USED characters of the name.
bool continue_after_key(loose_search *search, const trie_node_view &node, size_t used)
{
  canonical_name_builder *builder = search->builder;
  if (is_marker(node.code_point)) {
    unsigned saved = builder->length;
    int32_t value = derive_name(node.code_point, search->whole + used,
                                search->whole_length - used, builder);
    if (value != -1 && accept_match(search, value))
      return true;
    truncate(builder, saved);
    return false;
  }
  if (used == search->whole_length)
    return node.code_point != -1 && accept_match(search, node.code_point);
  return node.children && search_siblings(search, node.children, used);
}

// Matches the key from KEY_AT against the name from USED: the key's blanks
// are skipped, and a hyphen either matches one in the name or is skipped
// as medial.
bool match_key(loose_search *search, const trie_node_view &node, size_t key_at, size_t used)
{
  canonical_name_builder *builder = search->builder;
  unsigned saved = builder->length;
  for (; key_at < node.key_length; key_at++) {
    char c = node.key[key_at];
    if (builder->length + 1 >= sizeof builder->text)
      break;
    builder->text[builder->length++] = c;
    builder->text[builder->length] = '\0';
    if (c == ' ')
      continue;
    if (c == '-') {
      if (used < search->whole_length && search->whole[used] == '-' &&
          match_key(search, node, key_at + 1, used + 1))
        return true;
      continue;
    }
    if (used == search->whole_length || search->whole[used] != c)
      break;
    used++;
  }
  if (key_at == node.key_length && continue_after_key(search, node, used))
    return true;
  truncate(builder, saved);
  return false;
}

// The sort order cannot prune a loose search: every sibling is tried.
bool search_siblings(loose_search *search, const unsigned char *p, size_t used)
{
  for (;;) {
    trie_node_view node = read_node(p);
    if (match_key(search, node, 0, used))
      return true;
    if (node.last)
      return false;
    p = node.next;
  }
}

} // namespace

bool make_loose_character_name(const char *name, size_t length, char *out, size_t *out_length)
{
  size_t n = 0;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = (unsigned char) name[i];
    if (c == ' ' || c == '_')
      continue;
    if (c == '-' && i > 0 && i + 1 < length && isalnum((unsigned char) name[i - 1]) &&
        isalnum((unsigned char) name[i + 1]))
      continue;
    if (n == max_character_name_length)
      return false;
    out[n++] = (char) toupper(c);
  }
  *out_length = n;
  return true;
}

int32_t lookup_character_name(const char *name, size_t length, const unsigned char *node,
                              canonical_name_builder *builder)
{
  if (!builder)
    return lookup_exact(name, length, node);
  truncate(builder, 0);
  loose_search search = {name, length, builder, -1};
  if (!search_siblings(&search, node, 0))
    return -1;
  return search.result;
}

int32_t lookup_loose_character_name(const char *written, size_t length,
                                    canonical_name_builder *builder)
{
  char loose[max_character_name_length];
  size_t loose_length;
  if (!make_loose_character_name(written, length, loose, &loose_length))
    return -1;
  int32_t result = lookup_character_name(loose, loose_length, character_name_trie, builder);
  if (result == 0x116C || result == 0x1180) {
    // The one hyphen the loose rule keeps: O-E and OE are two jamo.
    size_t e = length;
    while (e > 0 && written[e - 1] != 'E' && written[e - 1] != 'e')
      e--;
    bool hyphen = e > 1 && written[e - 2] == '-';
    result = hyphen ? 0x1180 : 0x116C;
    truncate(builder, 0);
    const char *canonical = hyphen ? "HANGUL JUNGSEONG O-E" : "HANGUL JUNGSEONG OE";
    append(builder, canonical, strlen(canonical));
  }
  return result;
}
