// Character-name lookup: every name of the character data round-trips,
// exactly and in loose form.
#include "libvarn/charnames.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Pairs a name with the code point that lookup must return for it. The readers build lists of
// these from the Unicode data files, deriving the names that the data gives only as ranges, and
// the round-trip test sends each name through exact() and, after scrambled(), through the loose
// lookup. The remaining tests use fixed strings for misses, loose spellings and the length limit.
struct named_character {
  std::string name;
  uint32_t code_point;
};

// Keeps empty fields, also after a final semicolon, so field numbers stay fixed: "a;;b;" gives
// four fields. A line without a semicolon gives one.
std::vector<std::string> split(const std::string &line)
{
  std::vector<std::string> fields;
  size_t start = 0, semi;
  while ((semi = line.find(';', start)) != std::string::npos) {
    fields.push_back(line.substr(start, semi - start));
    start = semi + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

std::string hex(uint32_t value)
{
  char text[16];
  // Pads to four digits but never cuts: 0x4E00 gives "4E00" and 0x20000 gives "20000", the form
  // used in ideograph names.
  snprintf(text, sizeof text, "%04X", value);
  return text;
}

// The position in these three tables is the index computed from the code point, so order and the
// empty entries matter. There are 19 leading, 21 vowel and 28 trailing entries.
const char *const leading[] = {"G", "GG", "N", "D", "DD", "R", "M", "B", "BB", "S",
                               "SS", "", "J", "JJ", "C", "K", "T", "P", "H"};
const char *const vowels[] = {"A", "AE", "YA", "YAE", "EO", "E", "YEO", "YE", "O", "WA", "WAE",
                              "OE", "YO", "U", "WEO", "WE", "WI", "YU", "EU", "YI", "I"};
const char *const trailing[] = {"", "G", "GG", "GS", "N", "NJ", "NH", "D", "L", "LG",
                                "LM", "LB", "LS", "LT", "LP", "LH", "M", "B", "BS", "S",
                                "SS", "NG", "J", "C", "K", "T", "P", "H"};

// Every character the data names, with the names its ranges derive.
std::vector<named_character> read_names()
{
  std::vector<named_character> names;
  std::ifstream data(UNICODE_DATA_DIR "/character-data.txt");
  std::string line;
  uint32_t range_first = 0;
  while (std::getline(data, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::vector<std::string> fields = split(line);
    uint32_t code_point = (uint32_t) strtoul(fields[0].c_str(), nullptr, 16);
    const std::string &name = fields[1];
    // A range takes two lines: the first only stores its start, the last adds the names. Both
    // tests must come before the '<' test below, since range labels start with '<' as well.
    if (name.find(", First>") != std::string::npos) {
      range_first = code_point;
      continue;
    }
    if (name.find(", Last>") != std::string::npos) {
      // Both ends belong to the range. A range of some other kind, such as private use, adds no
      // names.
      for (uint32_t c = range_first; c <= code_point; c++) {
        if (name.find("CJK Ideograph") != std::string::npos)
          names.push_back({"CJK UNIFIED IDEOGRAPH-" + hex(c), c});
        else if (name.find("Tangut Ideograph") != std::string::npos)
          names.push_back({"TANGUT IDEOGRAPH-" + hex(c), c});
        else if (name.find("Hangul Syllable") != std::string::npos) {
          // Each leading consonant covers 21 * 28 = 588 syllables and each vowel 28. For U+D55C, s
          // is 10588: 10588 / 588 = 18 is H, the remainder 4 gives vowel 0, A, and trailing 4, N,
          // so the name ends in HAN.
          uint32_t s = c - 0xAC00;
          names.push_back({std::string("HANGUL SYLLABLE ") + leading[s / 588] +
                               vowels[s % 588 / 28] + trailing[s % 28],
                           c});
        }
      }
      continue;
    }
    // Labels such as <control> are not names; those characters get theirs from the alias file.
    if (name[0] != '<')
      names.push_back({name, code_point});
  }
  return names;
}

// Splits the alias file in two: NAMING selects the types that count as character names, and false
// selects all the others.
std::vector<named_character> read_aliases(bool naming)
{
  std::vector<named_character> aliases;
  std::ifstream data(UNICODE_DATA_DIR "/name-aliases.txt");
  std::string line;
  while (std::getline(data, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::vector<std::string> fields = split(line);
    bool names_it = fields[2] == "correction" || fields[2] == "control" || fields[2] == "alternate";
    if (names_it == naming)
      aliases.push_back({fields[1], (uint32_t) strtoul(fields[0].c_str(), nullptr, 16)});
  }
  return aliases;
}

int32_t exact(const std::string &name)
{
  return lookup_character_name(name.data(), name.size(), character_name_trie, nullptr);
}

// The name as someone might write it loosely: lower case, underscores.
std::string scrambled(const std::string &name)
{
  std::string out;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    // tolower needs a value in the range of unsigned char, hence the cast. Hyphens stay, since in
    // some names they matter.
    out += c == ' ' ? '_' : (char) tolower((unsigned char) c);
  }
  return out;
}

TEST(character_names, every_name_and_alias_round_trips)
{
  std::vector<named_character> names = read_names(), aliases = read_aliases(true);
  // A data file that fails to open yields an empty list, with which the loop would pass without
  // checking anything. The lower bounds stop the test in that case.
  ASSERT_GT(names.size(), 140000u);
  ASSERT_GT(aliases.size(), 100u);
  names.insert(names.end(), aliases.begin(), aliases.end());
  unsigned exact_failures = 0, loose_failures = 0;
  for (const named_character &n : names) {
    // The counter moves only on a mismatch, so all failures are counted but just the first ten are
    // printed.
    if (exact(n.name) != (int32_t) n.code_point && exact_failures++ < 10)
      ADD_FAILURE() << n.name << " -> " << exact(n.name);
    std::string written = scrambled(n.name);
    canonical_name_builder builder;
    int32_t found = lookup_loose_character_name(written.data(), written.size(), &builder);
    // The canonical text must be the very name that was scrambled. For an alias that is the alias
    // itself, not another name of the same character.
    if ((found != (int32_t) n.code_point || n.name != builder.text) && loose_failures++ < 10)
      ADD_FAILURE() << written << " -> " << found << " " << builder.text;
  }
  EXPECT_EQ(exact_failures, 0u);
  EXPECT_EQ(loose_failures, 0u);
}

TEST(character_names, abbreviations_and_figments_are_not_names)
{
  unsigned named = 0;
  for (const named_character &a : read_aliases(false))
    if (exact(a.name) != -1)
      named++;
  EXPECT_EQ(named, 0u);
}

TEST(character_names, exact_lookup_misses)
{
  // Besides unfinished and overlong names, these probe the derived ones: A000 and 187F8 lie past
  // the end of their ranges, FA6E is an unassigned gap, and 4E0 has too few digits. A syllable
  // needs a vowel, so a lone G fails.
  const char *misses[] = {
      "",
      "LATIN SMALL LETTER",       // an inner node
      "LATIN SMALL LETTER A ",    // one blank too many
      "LATIN SMALL LETTER A WITH NOTHING",
      "latin small letter a",     // exact lookup takes no lower case
      "CJK UNIFIED IDEOGRAPH-",
      "CJK UNIFIED IDEOGRAPH-A000",
      "CJK UNIFIED IDEOGRAPH-4E0",
      "CJK UNIFIED IDEOGRAPH-04E00", // the code point has one spelling only
      "CJK UNIFIED IDEOGRAPH-4E00 ",
      "CJK UNIFIED IDEOGRAPH-4e00",
      "CJK COMPATIBILITY IDEOGRAPH-FA6E",
      "TANGUT IDEOGRAPH-187F8",
      "HANGUL SYLLABLE ",
      "HANGUL SYLLABLE G",
      "HANGUL SYLLABLE GAGX",
      "HANGUL JUNGSEONG O E",
      "ZZZZ",
      "\x7F",
  };
  for (const char *name : misses)
    EXPECT_EQ(exact(name), -1) << name;
}

TEST(character_names, loose_forms)
{
  // Case, blanks, underscores and hyphens inside a word are ignored, with exceptions. The hyphen
  // in O-E separates U+1180 from U+116C, and the one in TSA -PHRU follows a blank, so it is
  // required. A code point of -1 marks a spelling that must not be found.
  struct {
    const char *written;
    int32_t code_point;
    const char *canonical;
  } cases[] = {
      {"LatinSmallLetterA", 0x61, "LATIN SMALL LETTER A"},
      {"latin-small-letter-a", 0x61, "LATIN SMALL LETTER A"},
      {"  latin small letter a  ", 0x61, "LATIN SMALL LETTER A"},
      {"hangul syllable gag", 0xAC01, "HANGUL SYLLABLE GAG"},
      {"HANGUL SYLLABLE G A G", 0xAC01, "HANGUL SYLLABLE GAG"},
      {"cjk unified ideograph 4e00", 0x4E00, "CJK UNIFIED IDEOGRAPH-4E00"},
      {"cjk compatibility ideograph-2fa1d", 0x2FA1D, "CJK COMPATIBILITY IDEOGRAPH-2FA1D"},
      {"hangul jungseong o-e", 0x1180, "HANGUL JUNGSEONG O-E"},
      {"HANGUL JUNGSEONG OE", 0x116C, "HANGUL JUNGSEONG OE"},
      {"tibetan mark tsa -phru", 0x0F39, "TIBETAN MARK TSA -PHRU"},
      {"tibetan mark tsa phru", -1, ""},
      {"line feed", 0x0A, "LINE FEED"},
      {"latin small letter a-", -1, ""},     // a trailing hyphen is not medial
      {"-latin small letter a", -1, ""},
  };
  for (auto &c : cases) {
    canonical_name_builder builder;
    int32_t found = lookup_loose_character_name(c.written, strlen(c.written), &builder);
    EXPECT_EQ(found, c.code_point) << c.written;
    // After a miss there is no canonical name to compare; the empty strings in the table only fill
    // the column.
    if (found != -1)
      EXPECT_STREQ(builder.text, c.canonical);
  }
}

TEST(character_names, loose_copies_stop_at_88_characters)
{
  // One string at the limit and one just past it, so a shift of the bound by one in either
  // direction fails.
  std::string longest(88, 'A'), too_long(89, 'A');
  char out[max_character_name_length];
  size_t length;
  EXPECT_TRUE(make_loose_character_name(longest.data(), longest.size(), out, &length));
  EXPECT_EQ(length, 88u);
  EXPECT_FALSE(make_loose_character_name(too_long.data(), too_long.size(), out, &length));
  // Blanks and underscores do not count.
  std::string spaced = longest + "  __";
  // This input is 92 characters long, yet 88 remain once blanks and underscores are dropped, so
  // the limit applies to the copy and not to the input.
  EXPECT_TRUE(make_loose_character_name(spaced.data(), spaced.size(), out, &length));
}

} // namespace
