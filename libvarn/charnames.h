// Unicode character names: a packed trie of the names with a dictionary of
// the name fragments its keys point into.
#ifndef ZAV_LIBVARN_CHARNAMES_H
#define ZAV_LIBVARN_CHARNAMES_H

#include <cstddef>
#include <cstdint>

extern const unsigned char character_name_trie[];
extern const size_t character_name_trie_size;
extern const char character_name_dictionary[];
extern const size_t character_name_dictionary_size;

// Longest name (and longest loose form) that is ever looked up.
const unsigned max_character_name_length = 88;

// Collects the canonical name of a loose match.
struct canonical_name_builder {
  char text[max_character_name_length + 40];
  unsigned length;
};

// The code point named NAME, or -1.  NODE is where the search starts
// (character_name_trie for a whole name).  Without a builder the name must
// be spelled exactly; with one NAME is a loose form (upper case, without
// blanks, underscores and medial hyphens) and the builder receives the
// canonical name of the match.
int32_t lookup_character_name(const char *name, size_t length, const unsigned char *node,
                              canonical_name_builder *builder);

// Loose lookup of a name as written: its loose form looked up, with the
// hyphen of HANGUL JUNGSEONG O-E kept apart from HANGUL JUNGSEONG OE.
int32_t lookup_loose_character_name(const char *written, size_t length,
                                    canonical_name_builder *builder);

// The loose form of NAME into OUT (room for max_character_name_length);
// false when it would be longer.
bool make_loose_character_name(const char *name, size_t length, char *out, size_t *out_length);

#endif
