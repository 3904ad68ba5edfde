// Build-time generator of the identifier-character table and of the
// canonical composition pairs that classify_identifier_char consults:
//   gen-identifier-table CHARACTER-DATA IDENTIFIER-PROPERTIES
//                        NORMALIZATION-PROPERTIES ANNEXES OUTPUT
#include "libvarn/gen-unicode-data.h"
#include "libvarn/ucn.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace unicode_data;

// Reads the character data, property and annex files into per-code-point sets and boils them down
// to a C++ table of ranges. main fills one range_sets from the two property files and the annex
// file, fetches the sets it needs, then walks the code points upwards and joins neighbours with
// equal flags and combining class into one row. The canonical decompositions gathered first serve
// twice: for one of the flags, and for the sorted list of composition pairs. Input that fails a
// check ends the program before the output file is opened.
static const char program[] = "gen-identifier-table";

// Everything up to here is one row without language bits: below it only
// the dollar sign rule admits anything.
const unsigned first_row_last = 0xA7;

// Named sets with one bit per code point. All input files share the one map, so lines with the
// same name add to the same set, whichever file they come from.
struct range_sets {
  std::map<std::string, std::vector<bool>> sets;

  // Creates an empty set on first use, so the readers need no list of known names.
  std::vector<bool> &get(const std::string &name)
  {
    auto it = sets.find(name);
    if (it == sets.end())
      it = sets.emplace(name, std::vector<bool>(code_point_count)).first;
    return it->second;
  }

  // Unlike get, this ends the program when the name was never read, so a misspelt or absent
  // property cannot pass for an empty set.
  const std::vector<bool> &need(const std::string &name)
  {
    auto it = sets.find(name);
    if (it == sets.end())
      fail(program, "missing property", name);
    return it->second;
  }
};

// Both ends are included. LAST must lie below code_point_count, the size of the set; parse_range
// ensures that for both callers.
static void mark(std::vector<bool> &set, unsigned first, unsigned last)
{
  for (unsigned c = first; c <= last; c++)
    set[c] = true;
}

// "RANGE ; PROPERTY" or "RANGE ; PROPERTY ; VALUE" lines; the set is
// PROPERTY or PROPERTY=VALUE.
static void read_properties(const char *path, range_sets *sets)
{
  for (const std::string &line : read_lines(program, path)) {
    std::vector<std::string> fields = split_fields(line);
    if (fields.size() < 2 || fields.size() > 3)
      fail(program, "bad property line", line);
    unsigned first, last;
    parse_range(program, fields[0], &first, &last);
    std::string name = fields[1];
    // "00C0..00C5 ; NFC_QC ; N" marks 0xC0 to 0xC5 in the set "NFC_QC=N".
    if (fields.size() == 3)
      name += "=" + fields[2];
    mark(sets->get(name), first, last);
  }
}

// "[SET]" headers, then ranges separated by blanks.
static void read_annexes(const char *path, range_sets *sets)
{
  std::vector<bool> *current = nullptr;
  for (const std::string &line : read_lines(program, path)) {
    if (line[0] == '[') {
      // Drops the two brackets: "[c99]" has five characters, so substr(1, 3) gives "c99". A header
      // that appears again continues its earlier set.
      current = &sets->get(line.substr(1, line.size() - 2));
      continue;
    }
    if (!current)
      fail(program, "range before any set", line);
    size_t start = 0;
    while (start < line.size()) {
      size_t end = line.find(' ', start);
      if (end == std::string::npos)
        end = line.size();
      // Two blanks in a row give an empty piece, which parse_range would reject.
      if (end > start) {
        unsigned first, last;
        parse_range(program, line.substr(start, end - start), &first, &last);
        mark(*current, first, last);
      }
      start = end + 1;
    }
  }
}

// "0041 0300" becomes {0x41, 0x300}; empty text gives an empty list.
static std::vector<unsigned> parse_code_points(const std::string &text)
{
  std::vector<unsigned> points;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      points.push_back(parse_code_point(program, text.substr(start, end - start)));
    start = end + 1;
  }
  return points;
}

int main(int argc, char **argv)
{
  if (argc != 6)
    fail(program, "usage",
         "gen-identifier-table CHARACTER-DATA IDENTIFIER-PROPERTIES "
         "NORMALIZATION-PROPERTIES ANNEXES OUTPUT");
  std::vector<unsigned char> combining_class(code_point_count);
  std::map<unsigned, std::vector<unsigned>> canonical;
  {
    unsigned range_first = 0;
    for (const character_record &record : read_character_data(program, argv[1])) {
      unsigned first = record.code_point;
      // A large range is given as two records, one named "..., First>" and one "..., Last>". The
      // first only leaves its code point in range_first, so it must come before its partner; the
      // second then fills the combining class for the whole range, both ends included.
      if (record.name.find(", First>") != std::string::npos) {
        range_first = record.code_point;
        continue;
      }
      if (record.name.find(", Last>") != std::string::npos)
        first = range_first;
      for (unsigned c = first; c <= record.code_point; c++)
        combining_class[c] = (unsigned char) record.combining_class;
      // A leading '<' is the tag of a compatibility decomposition. Those are left out, because
      // canonical composition never uses them.
      if (!record.decomposition.empty() && record.decomposition[0] != '<')
        canonical[record.code_point] = parse_code_points(record.decomposition);
    }
  }
  range_sets sets;
  read_properties(argv[2], &sets);
  read_properties(argv[3], &sets);
  read_annexes(argv[4], &sets);
  // These references point into sets, so it must outlive them. Fetching them all here also reports
  // a missing property before any row is built.
  const std::vector<bool> &c99 = sets.need("c99"), &c99_not_first = sets.need("c99-not-first"),
                          &cxx98 = sets.need("c++98"), &c11 = sets.need("c11"),
                          &c11_not_first = sets.need("c11-not-first"),
                          &xid_start = sets.need("XID_Start"),
                          &xid_continue = sets.need("XID_Continue"),
                          &nfc_no = sets.need("NFC_QC=N"), &nfc_maybe = sets.need("NFC_QC=M"),
                          &nfkc_no = sets.need("NFKC_QC=N"),
                          &excluded = sets.need("Full_Composition_Exclusion");

  // Characters that no language allows keep one neutral row value, so
  // that their properties do not split the table.
  const unsigned neutral = IDCHAR_NFC_FOR_IDENTIFIERS | IDCHAR_NFC | IDCHAR_NFKC;
  // LAST is inclusive and a row begins right after the LAST of the row before it. The rows
  // therefore ascend without gaps, and the final one ends at 0x10FFFF.
  struct row {
    unsigned flags, combining_class, last;
  };
  std::vector<row> rows;
  rows.push_back({neutral, 0, first_row_last});
  for (unsigned c = first_row_last + 1; c < code_point_count; c++) {
    unsigned flags = neutral, ccc = 0;
    // Being in one of the not-first sets does not bring a character in here; those sets only add a
    // restriction to a character that is admitted anyway.
    if (c99[c] || cxx98[c] || c11[c] || xid_continue[c]) {
      flags = 0;
      ccc = combining_class[c];
      if (c99[c])
        flags |= IDCHAR_C99;
      if (c99_not_first[c])
        flags |= IDCHAR_C99_NOT_FIRST;
      if (cxx98[c])
        flags |= IDCHAR_CXX98;
      if (c11[c])
        flags |= IDCHAR_C11;
      if (c11_not_first[c])
        flags |= IDCHAR_C11_NOT_FIRST;
      if (xid_continue[c]) {
        flags |= IDCHAR_CXX23;
        // C++23 has no not-first set of its own: a character that may continue an identifier but
        // is not XID_Start is barred from the first place.
        if (!xid_start[c])
          flags |= IDCHAR_CXX23_NOT_FIRST;
      }
      // Quick-check "maybe" counts as unchanged here; those characters
      // are judged with the character before them.
      if (!nfc_no[c])
        flags |= IDCHAR_NFC;
      if (!nfkc_no[c])
        flags |= IDCHAR_NFKC;
      if (nfc_maybe[c])
        flags |= IDCHAR_NFC_DEPENDS_ON_PREVIOUS;
      // A decomposition into characters that identifiers may hold gives
      // another spelling of the same identifier; one that needs other
      // characters cannot be written in an identifier, so identifiers
      // never see the difference.
      auto decomposition = canonical.find(c);
      bool respellable = decomposition != canonical.end();
      // One part outside the C11 set is enough to clear respellable. Only the direct decomposition
      // is looked at; the parts are not decomposed further.
      if (respellable)
        for (unsigned part : decomposition->second)
          respellable &= (bool) c11[part];
      if (!respellable)
        flags |= IDCHAR_NFC_FOR_IDENTIFIERS;
    }
    // If 0x300 to 0x314 share their flags and class 230, they make one row with LAST 0x314; 0x315
    // with class 232 then starts the next. Neutral characters right after 0xA7 extend the first
    // row in the same way.
    if (rows.back().flags == flags && rows.back().combining_class == ccc)
      rows.back().last = c;
    else
      rows.push_back({flags, ccc, c});
  }

  // Pairs that canonical composition joins, keyed by their second
  // character: the "maybe" characters.
  std::vector<std::pair<unsigned, unsigned>> pairs;
  // A decomposition into a single character is never composed again, and the excluded characters
  // are not composed either, so neither kind gives a pair.
  for (const auto &entry : canonical)
    if (entry.second.size() == 2 && !excluded[entry.first]) {
      // The NFC_DEPENDS_ON_PREVIOUS flag comes from the same "maybe" set. A second character
      // without that mark would have a pair in the table but no flag that points to it, so the
      // data is rejected.
      if (!nfc_maybe[entry.second[1]])
        fail(program, "composing character not marked maybe", std::to_string(entry.first));
      // 0xC0, which decomposes into 0x41 0x300, is stored as {0x300, 0x41}. The composed character
      // itself is not kept.
      pairs.push_back({entry.second[1], entry.second[0]});
    }
  // The map yields pairs in the order of the composed characters. Sorting puts the pairs with the
  // same second character next to each other, ordered by their first.
  std::sort(pairs.begin(), pairs.end());

  FILE *out = fopen(argv[5], "w");
  if (!out)
    fail(program, "cannot write", argv[5]);
  fprintf(out, "// Generated by gen-identifier-table from the Unicode character data\n"
               "// and the identifier annexes of the language standards.\n");
  fprintf(out, "const identifier_char_range identifier_char_ranges[] = {\n");
  for (const row &r : rows)
    fprintf(out, "  {0x%03x, %u, 0, 0x%04x},\n", r.flags, r.combining_class, r.last);
  fprintf(out, "};\nconst unsigned identifier_char_range_count = %zu;\n\n", rows.size());
  fprintf(out, "// {second, first} of the pairs canonical composition joins.\n");
  fprintf(out, "static const composition_pair composition_pairs[] = {\n");
  for (const auto &pair : pairs)
    fprintf(out, "  {0x%04x, 0x%04x},\n", pair.first, pair.second);
  fprintf(out, "};\n");
  // Output is buffered, so a failed write may show only when the file is closed.
  if (fclose(out))
    fail(program, "cannot write", argv[5]);
  return 0;
}
