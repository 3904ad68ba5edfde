// Build-time generator of the character-name trie and its dictionary of
// name fragments, which lookup_character_name reads:
//   gen-name-trie CHARACTER-DATA NAME-ALIASES OUTPUT
// Besides the names, the trie holds the aliases of the correction, control
// and alternate kinds.  Names derived by rule (Hangul syllables and the ideograph series) are one
// marker entry each for their common prefix.
#include "libvarn/gen-unicode-data.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace unicode_data;

// Builds a prefix tree of the character names and writes it as a byte array with a shared string
// of key fragments. main inserts the names, aliases and derived prefixes, splits overlong keys,
// builds the dictionary and records where each longer key lies in it. Layout and offset widening
// then alternate until the sizes settle, and emit_group writes the bytes, checking each position
// against the layout. The order matters: the dictionary needs the final keys, and the layout needs
// their final lengths. node_size, widen_offsets and emit_group must agree on the encoding of a
// node.
static const char program[] = "gen-name-trie";

// The markers and the ranges whose names they stand for.
struct derived_series {
  // The prefix goes through the same insertion as a full name, with the marker as its code point.
  // The markers are surrogate values, which no character has, so they cannot clash with a real
  // entry.
  const char *prefix;
  unsigned marker;
  unsigned ranges[10][2];
};

static const derived_series derived_names[] = {
    {"HANGUL SYLLABLE ", 0xD800, {{0xAC00, 0xD7A3}}},
    {"CJK UNIFIED IDEOGRAPH-", 0xD801,
     {{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0x20000, 0x2A6DF}, {0x2A700, 0x2B739},
      {0x2B740, 0x2B81D}, {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x30000, 0x3134A},
      {0x31350, 0x323AF}}},
    {"TANGUT IDEOGRAPH-", 0xD802, {{0x17000, 0x187F7}, {0x18D00, 0x18D08}}},
    {"KHITAN SMALL SCRIPT CHARACTER-", 0xD803, {{0x18B00, 0x18CD5}}},
    {"NUSHU CHARACTER-", 0xD804, {{0x1B170, 0x1B2FB}}},
    {"CJK COMPATIBILITY IDEOGRAPH-", 0xD805, {{0xF900, 0xFA6D}, {0xFA70, 0xFAD9}, {0x2F800, 0x2FA1D}}},
};

// Unused slots of the ranges array are zero. Without the test of range[1], such a slot would match
// code point 0.
static bool derived_by_rule(unsigned code_point)
{
  for (const derived_series &series : derived_names)
    for (const auto &range : series.ranges)
      if (range[1] && code_point >= range[0] && code_point <= range[1])
        return true;
  return false;
}

// The length of a longer key shares its first byte with the 0x40 and 0x80 flags, which leaves six
// bits, so at most 63.
const unsigned max_key_length = 63;

// A code_point of -1 means that no name ends here. Such a node below the root has at least one
// child, since a leaf is created with a code point and a split hands the old one to the new child;
// the encoding depends on this. Siblings start with different characters, and the root has an
// empty key and is never written itself.
struct trie_node {
  std::string key;
  long code_point = -1;
  std::vector<std::unique_ptr<trie_node>> children; // sorted by key
  // Layout.
  unsigned dictionary_offset = 0;
  size_t position = 0;
  unsigned offset_size = 1;
  size_t children_position = 0;
};

static size_t common_prefix(const std::string &a, size_t a_start, const std::string &b)
{
  size_t n = 0;
  while (a_start + n < a.size() && n < b.size() && a[a_start + n] == b[n])
    n++;
  return n;
}

// NODE keeps the first AT bytes of its key; the rest, its code point and
// its children move to its one new child.
static void split_node(trie_node *node, size_t at)
{
  std::unique_ptr<trie_node> rest(new trie_node);
  rest->key = node->key.substr(at);
  rest->code_point = node->code_point;
  rest->children = std::move(node->children);
  node->key.resize(at);
  node->code_point = -1;
  // A moved-from vector has no specified content, so it is emptied before the new child goes in.
  node->children.clear();
  node->children.push_back(std::move(rest));
}

// Walks down from NODE, with START counting the characters already matched. With "SPACE" present,
// inserting "SPADE" shares "SPA": that node is split into "SPA" with the child "CE", and the next
// round adds the leaf "DE" beside it. A name that ends at an existing node only sets its code
// point.
static void insert_name(trie_node *node, const std::string &name, size_t start, long code_point)
{
  for (;;) {
    if (start == name.size()) {
      // Aliases and derived prefixes come through here too, so none of them may repeat a name that
      // is already in the trie.
      if (node->code_point != -1)
        fail(program, "duplicate name", name);
      node->code_point = code_point;
      return;
    }
    auto &children = node->children;
    auto it = std::lower_bound(children.begin(), children.end(), name[start],
                               [](const std::unique_ptr<trie_node> &child, char c) {
                                 return child->key[0] < c;
                               });
    if (it == children.end() || (*it)->key[0] != name[start]) {
      std::unique_ptr<trie_node> leaf(new trie_node);
      leaf->key = name.substr(start);
      leaf->code_point = code_point;
      children.insert(it, std::move(leaf));
      return;
    }
    trie_node *child = it->get();
    // The first characters are known to match, so shared is at least 1: a split leaves no empty
    // key, and each round moves START forward.
    size_t shared = common_prefix(name, start, child->key);
    if (shared < child->key.size())
      split_node(child, shared); // at the end of the shared part
    node = child;
    start += shared;
  }
}

// Keys longer than a node can hold become chains of nodes.
static void split_long_keys(trie_node *node)
{
  for (auto &child : node->children) {
    // A split leaves 63 characters here and the rest in the only child, which the recursion then
    // handles: a key of 88 becomes 63 and 25. This must run before the dictionary is built, as it
    // changes the keys.
    while (child->key.size() > max_key_length)
      split_node(child.get(), max_key_length);
    split_long_keys(child.get());
  }
}

// Keys of one character are left out because emit_group stores them in the node's first byte. The
// pointers refer to the keys inside the nodes, so the tree must not change while they are in use.
static void collect_keys(const trie_node *node, std::vector<const std::string *> *keys)
{
  for (auto &child : node->children) {
    if (child->key.size() > 1)
      keys->push_back(&child->key);
    collect_keys(child.get(), keys);
  }
}

// Finds the longest end of the dictionary that is also a start of KEY. With a dictionary ending in
// "LETTER" and the key "TERM" it returns 3, so only "M" is appended. The whole key need not be
// tried, as the caller has already searched for it.
static size_t overlap(const std::string &dictionary, const std::string &key)
{
  size_t most = std::min(dictionary.size(), key.size() - 1);
  for (size_t n = most; n > 0; n--)
    if (!dictionary.compare(dictionary.size() - n, n, key, 0, n))
      return n;
  return 0;
}

// Every key of two or more characters is a substring of the dictionary:
// longest keys first, each found in what is there already or appended
// with the longest overlap.
static std::string build_dictionary(trie_node *root)
{
  std::vector<const std::string *> keys;
  collect_keys(root, &keys);
  // Going from long to short lets short keys be found inside longer ones. The alphabetical
  // tie-break puts equal keys side by side, as std::unique needs, and makes the result independent
  // of the order in the tree.
  std::sort(keys.begin(), keys.end(), [](const std::string *a, const std::string *b) {
    return a->size() != b->size() ? a->size() > b->size() : *a < *b;
  });
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [](const std::string *a, const std::string *b) { return *a == *b; }),
             keys.end());
  std::string dictionary;
  for (const std::string *key : keys) {
    if (memmem(dictionary.data(), dictionary.size(), key->data(), key->size()))
      continue;
    dictionary += key->substr(overlap(dictionary, *key));
  }
  // emit_group stores a dictionary offset in two bytes.
  if (dictionary.size() > 0xFFFF)
    fail(program, "dictionary too large", std::to_string(dictionary.size()));
  return dictionary;
}

static void assign_dictionary_offsets(trie_node *node, const std::string &dictionary)
{
  for (auto &child : node->children) {
    // The search cannot fail as long as the dictionary was built from these same keys; a key split
    // or changed in between would break that.
    if (child->key.size() > 1)
      child->dictionary_offset =
          (unsigned) ((const char *) memmem(dictionary.data(), dictionary.size(),
                                            child->key.data(), child->key.size()) -
                      dictionary.data());
    assign_dictionary_offsets(child.get(), dictionary);
  }
}

// Seven bits go into each byte: 0x7F takes one byte, 0x80 takes two, and zero still takes one.
static unsigned leb128_size(size_t value)
{
  unsigned size = 1;
  while (value >= 0x80) {
    value >>= 7;
    size++;
  }
  return size;
}

static size_t node_size(const trie_node *node, bool last)
{
  // One byte for a single character, or a length byte and a two-byte dictionary offset for a
  // longer key.
  size_t size = node->key.size() > 1 ? 3 : 1;
  if (node->code_point != -1)
    size += 3;
  if (!node->children.empty())
    size += node->offset_size;
  // A node with a code point carries the end-of-siblings flag in its last code point byte, so only
  // a node without one needs the extra byte.
  if (node->code_point == -1 && last)
    size++; // the 0xFF that ends the siblings
  return size;
}

// A group of siblings, then the groups of their children in order.
static size_t lay_out_group(trie_node *parent, size_t position)
{
  auto &group = parent->children;
  for (size_t i = 0; i < group.size(); i++) {
    group[i]->position = position;
    position += node_size(group[i].get(), i + 1 == group.size());
  }
  for (auto &child : group)
    if (!child->children.empty()) {
      child->children_position = position;
      position = lay_out_group(child.get(), position);
    }
  return position;
}

// Widens the offsets that do not fit; true when any changed.
static bool widen_offsets(trie_node *parent)
{
  bool changed = false;
  for (auto &child : parent->children) {
    if (child->children.empty())
      continue;
    // The distance counts from the byte after the offset field, so it depends on that field's own
    // size. A distance of 200 does not fit in seven bits and widens the field from one byte to
    // two.
    size_t after = child->position + (child->key.size() > 1 ? 3 : 1) +
                   (child->code_point != -1 ? 3 : 0) + child->offset_size;
    unsigned needed = leb128_size(child->children_position - after);
    // Fields only grow and never shrink, so the repeated layout in main comes to an end.
    if (needed > child->offset_size) {
      child->offset_size = needed;
      changed = true;
    }
    changed |= widen_offsets(child.get());
  }
  return changed;
}

// Writes exactly SIZE bytes, even when VALUE needs fewer: 5 in two bytes becomes 0x85 0x00. This
// keeps the layout valid for a field that was widened earlier.
static void put_leb128(std::vector<unsigned char> *out, size_t value, unsigned size)
{
  for (unsigned i = 0; i < size; i++) {
    unsigned char byte = value & 0x7F;
    value >>= 7;
    if (i + 1 < size)
      byte |= 0x80;
    out->push_back(byte);
  }
}

// Must visit the groups in the same order as lay_out_group; the position check stops the program
// at the first node where the two differ.
static void emit_group(const trie_node *parent, std::vector<unsigned char> *out)
{
  auto &group = parent->children;
  for (size_t i = 0; i < group.size(); i++) {
    const trie_node *node = group[i].get();
    bool last = i + 1 == group.size();
    if (out->size() != node->position)
      fail(program, "layout mismatch", node->key);
    unsigned char has_code_point = node->code_point != -1 ? 0x40 : 0;
    if (node->key.size() == 1) {
      unsigned char c = (unsigned char) node->key[0];
      if (c < 0x20 || c > 0x5F)
        fail(program, "character outside the key set", node->key);
      // 'A' is 0x41, so it is stored as 0xA1, or as 0xE1 when a name ends here.
      out->push_back((unsigned char) (0x80 | has_code_point | (c - 0x20)));
    } else {
      out->push_back((unsigned char) (has_code_point | node->key.size()));
      out->push_back((unsigned char) (node->dictionary_offset & 0xFF));
      out->push_back((unsigned char) (node->dictionary_offset >> 8));
    }
    if (has_code_point) {
      // A code point needs 21 bits, which leaves the top three bits of the third byte for flags.
      // For 0x1F600 on a last sibling without children the bytes are 0x00, 0xF6 and 0x41. Without
      // a code point there is no children flag, and children are taken for granted.
      unsigned long cp = (unsigned long) node->code_point;
      out->push_back((unsigned char) (cp & 0xFF));
      out->push_back((unsigned char) ((cp >> 8) & 0xFF));
      out->push_back((unsigned char) (((cp >> 16) & 0x1F) | (last ? 0x40 : 0) |
                                      (node->children.empty() ? 0 : 0x80)));
    }
    if (!node->children.empty()) {
      size_t after = out->size() + node->offset_size;
      put_leb128(out, node->children_position - after, node->offset_size);
    }
    // As the first byte of a node, 0xFF would mean '_' with a code point. valid_name_character
    // admits no underscore, so the end mark cannot be mistaken for a node.
    if (!has_code_point && last)
      out->push_back(0xFF);
  }
  for (auto &child : group)
    if (!child->children.empty())
      emit_group(child.get(), out);
}

// These characters fit the six-bit form of a single-character key, and none of them needs an
// escape when the dictionary is written as a string literal.
static bool valid_name_character(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-';
}

int main(int argc, char **argv)
{
  if (argc != 4)
    fail(program, "usage", "gen-name-trie CHARACTER-DATA NAME-ALIASES OUTPUT");
  trie_node root;
  auto add = [&](const std::string &name, unsigned code_point) {
    for (char c : name)
      if (!valid_name_character(c))
        fail(program, "unexpected character in name", name);
    if (name.size() > 88)
      fail(program, "name too long", name);
    insert_name(&root, name, 0, code_point);
  };
  // A name in angle brackets is a label and not a real name. Characters with derived names are
  // skipped even where the data lists them one by one, because the marker of their prefix stands
  // for them.
  for (const character_record &record : read_character_data(program, argv[1]))
    if (record.name[0] != '<' && !derived_by_rule(record.code_point))
      add(record.name, record.code_point);
  for (const std::string &line : read_lines(program, argv[2])) {
    std::vector<std::string> fields = split_fields(line);
    if (fields.size() != 3)
      fail(program, "bad alias line", line);
    // The aliases that name a character; abbreviations and figments do
    // not.
    if (fields[2] == "correction" || fields[2] == "control" || fields[2] == "alternate")
      add(fields[1], parse_code_point(program, fields[0]));
  }
  for (const derived_series &series : derived_names)
    add(series.prefix, series.marker);

  split_long_keys(&root);
  std::string dictionary = build_dictionary(&root);
  assign_dictionary_offsets(&root, dictionary);
  size_t size;
  // Widening one offset moves everything behind it, which can push other distances over a limit.
  // The loop ends after a pass that widened nothing, so the positions of the last layout match the
  // final field sizes.
  do
    size = lay_out_group(&root, 0);
  while (widen_offsets(&root));
  std::vector<unsigned char> trie;
  emit_group(&root, &trie);
  if (trie.size() != size)
    fail(program, "layout mismatch", "size");

  FILE *out = fopen(argv[3], "w");
  if (!out)
    fail(program, "cannot write", argv[3]);
  fprintf(out, "// Generated by gen-name-trie from the Unicode character data.\n");
  fprintf(out, "const unsigned char character_name_trie[] = {");
  for (size_t i = 0; i < trie.size(); i++)
    fprintf(out, "%s0x%02x,", i % 16 ? " " : "\n  ", trie[i]);
  fprintf(out, "\n};\nconst size_t character_name_trie_size = %zu;\n\n", trie.size());
  fprintf(out, "const char character_name_dictionary[] =");
  // The compiler joins the 72-character pieces into one literal. The size written below does not
  // count the terminating null that the array also holds.
  for (size_t i = 0; i < dictionary.size(); i += 72)
    fprintf(out, "\n  \"%s\"", dictionary.substr(i, 72).c_str());
  fprintf(out, ";\nconst size_t character_name_dictionary_size = %zu;\n", dictionary.size());
  if (fclose(out))
    fail(program, "cannot write", argv[3]);
  fprintf(stderr, "%s: trie %zu bytes, dictionary %zu bytes\n", program, trie.size(),
          dictionary.size());
  return 0;
}
