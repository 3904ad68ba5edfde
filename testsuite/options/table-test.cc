// Properties of the generated tables that decoding relies on.

#include <gtest/gtest.h>

#include <cstring>

#include "options-test-support.h"

using opttest::row;

// Checks the generated option tables as plain data, with lookup_option, match_enum_argument and
// enum_value_spelling run against them. Rows of option_table are mostly addressed by their text
// through row(), so those expectations survive a shift in row numbers, while option_enums, the
// prefix rewrites and the help classes are pinned by position. Several fields hold row indexes or
// bit positions, so a change in table order reaches the link, alias and mask checks as well as the
// ordering test. Exact totals catch rows that gain or lose a property unnoticed.
TEST(option_table, rows_are_in_strict_byte_order) {
  for (size_t i = 1; i < option_count; i++)
    EXPECT_LT(strcmp(option_table[i - 1].text, option_table[i].text), 0)
        << option_table[i - 1].text << " / " << option_table[i].text;
  EXPECT_STREQ(option_table[0].text, "-###");
  // Byte order puts "-Wa," after the upper-case -W rows and before -Wabi.
  EXPECT_LT(row("-WNSObject-attribute"), row("-Wa,"));
  // Bytes decide here: 'N' (0x4E) is below 'a' (0x61), and ',' (0x2C) is below 'b' (0x62).
  EXPECT_LT(row("-Wa,"), row("-Wabi"));
}

TEST(option_table, computed_fields_match_the_texts) {
  for (size_t i = 0; i < option_count; i++) {
    const option_record &r = option_table[i];
    // text_length leaves out the leading dash, so "-###" stores 3.
    EXPECT_EQ(r.text_length, strlen(r.text) - 1) << r.text;
    // prefix_row: the nearest earlier joined row that is a prefix.
    size_t want = option_count;
    // The condition compares before it decrements, so k runs from i - 1 down to 0, and row 0 skips
    // the loop without the unsigned index wrapping. Going backwards makes the first match the
    // nearest one; option_count stands for no prefix at all.
    for (size_t k = i; k-- > 0;) {
      const option_record &p = option_table[k];
      if ((p.flags & flag_joined) && strncmp(r.text, p.text, strlen(p.text)) == 0) {
        want = k;
        break;
      }
    }
    EXPECT_EQ(r.prefix_row, want) << r.text;
    // Bits 14, 15 and 26 to 31 must stay clear in each row.
    EXPECT_EQ(r.flags & 0xFC00C000u, 0u) << r.text;
  }
}

TEST(option_table, every_row_finds_itself) {
  for (size_t i = 0; i < option_count; i++) {
    const option_record &r = option_table[i];
    if (!(r.flags & option_class_mask))
      continue;  // disabled and stop rows are found only as other-class rows
    // The key is passed without its dash, and the mask is the row's own class bits. The answer has
    // to be the row itself, not a shorter joined row that is also a prefix of the text.
    EXPECT_EQ(lookup_option(r.text + 1, r.flags & option_class_mask), i) << r.text;
  }
}

TEST(option_table, negation_links) {
  struct cycle_case {
    std::vector<const char *> members;
  };
  // Order matters within a list: each member's negation_index names the next member and the last
  // one wraps to the first. "-Qn" points to "-Qy" and "-Qy" back to "-Qn".
  const cycle_case cycles[] = {
      {{"-fPIC", "-fPIE", "-fpic", "-fpie"}},
      {{"-m16", "-m32", "-m64", "-mx32"}},
      {{"-mkivlibc", "-muclibc", "-mmusl", "-mbionic"}},
      {{"-mlong-double-64", "-mlong-double-128", "-mlong-double-80"}},
      {{"-gkiv-pubnames", "-gno-pubnames", "-gpubnames"}},
      {{"-fuse-ld=plov", "-fuse-ld=vrell"}},
      {{"-Qn", "-Qy"}},
      {{"-cpp", "-nocpp"}},
      {{"-pie", "-no-pie", "-shared", "-static-pie"}},
  };
  for (const cycle_case &c : cycles)
    for (size_t i = 0; i < c.members.size(); i++)
      EXPECT_EQ(option_table[row(c.members[i])].negation_index,
                (int32_t)row(c.members[(i + 1) % c.members.size()]))
          << c.members[i];
  // This row points into the "-cpp" cycle without being part of it, since "-nocpp" leads to
  // "-cpp".
  EXPECT_EQ(option_table[row("-cpp=")].negation_index, (int32_t)row("-nocpp"));
  // The family rule: -W, -f, -g and -m rows with a "no-" form point to
  // themselves unless a cycle takes them.
  size_t exceptions = 0;
  for (size_t i = 0; i < option_count; i++) {
    const option_record &r = option_table[i];
    // text[1] is the letter after the dash. Rows that reject a negative form are passed over,
    // which is what keeps cycles such as "-m16" out of the count below although they do not point
    // to themselves.
    if (!strchr("Wfgm", r.text[1]) || r.reject_negative)
      continue;
    if (r.negation_index != (int32_t)i)
      exceptions++;
  }
  // -fPIC -fPIE -fpic -fpie, -fuse-ld=plov -fuse-ld=vrell and the three
  // public-names rows.
  EXPECT_EQ(exceptions, 9u);
}

TEST(option_table, driver_rows_given_in_full) {
  struct driver_case {
    const char *text;
    uint32_t bits;  // flag bits that must be set
    bool reject_negative;
    option_variable_kind kind;
    bool has_variable;
  };
  const driver_case cases[] = {
      {"-###", class_driver, false, kind_integer, false},
      {"--completion=", class_driver | class_common | flag_joined | flag_undocumented, false,
       kind_integer, false},
      {"-fdiagnostics-color=", class_driver | class_common | flag_joined, true, kind_enum, true},
      {"-o", class_driver | class_common | flag_joined | flag_separate, false, kind_string, true},
      {"-gdwarf-", class_driver | class_common | flag_joined, true, kind_integer, true},
      {"-pie", class_driver, true, kind_integer, false},
      {"-wrapper", class_driver | flag_separate, false, kind_string, true},
      {"-Wl,", class_driver | flag_joined, true, kind_integer, false},
  };
  for (const driver_case &c : cases) {
    const option_record &r = option_table[row(c.text)];
    // Masking with the expected bits means a row may carry more flags than the case lists.
    EXPECT_EQ(r.flags & c.bits, c.bits) << c.text;
    EXPECT_EQ(r.reject_negative, c.reject_negative) << c.text;
    EXPECT_EQ(r.variable_offset != no_variable_offset, c.has_variable) << c.text;
    // The kind is compared only for rows that have a variable; in the other cases that column is a
    // filler.
    if (c.has_variable)
      EXPECT_EQ(r.variable_kind, c.kind) << c.text;
  }
  size_t driver = 0;
  for (const option_record &r : option_table)
    driver += (r.flags & class_driver) != 0;
  // An exact total, so adding or dropping a driver row means updating this number.
  EXPECT_EQ(driver, 234u);
}

TEST(option_table, telling_bits) {
  for (const char *t : {"--write-dependencies", "--write-user-dependencies", "-MD", "-MMD"})
    EXPECT_TRUE(option_table[row(t)].no_driver_argument) << t;
  for (const char *t : {"-imultiarch", "-lang-asm", "-quiet", "-version"})
    EXPECT_TRUE(option_table[row(t)].reject_driver) << t;
  for (const char *t : {"-fkeep-inline-dllexport", "-stdlib="}) {
    EXPECT_TRUE(option_table[row(t)].unsupported) << t;
    // Unsupported rows carry no class bits, which is why the self-lookup test skips them.
    EXPECT_EQ(option_table[row(t)].flags & option_class_mask, 0u) << t;
  }
  for (const char *t : {"-Walloc-size-larger-than=", "-Walloca-larger-than=",
                        "-Wframe-larger-than=", "-Wlarger-than=", "-Wstack-usage=",
                        "-Wvla-larger-than="}) {
    EXPECT_TRUE(option_table[row(t)].byte_size) << t;
    EXPECT_EQ(option_table[row(t)].variable_kind, kind_size) << t;
    EXPECT_EQ(option_table[row(t)].highest_value, -1) << t;
  }
  EXPECT_TRUE(option_table[row("-finit-real=")].to_lower);
  EXPECT_TRUE(option_table[row("-cpp=")].flags & flag_no_producer_record);
  const option_record &wformat = option_table[row("-Wformat")];
  // "-Wformat" stands for "-Wformat=" with argument "1", and its negative form supplies "0".
  EXPECT_EQ(wformat.alias_row, row("-Wformat="));
  EXPECT_STREQ(wformat.alias_argument, "1");
  EXPECT_STREQ(wformat.negative_alias_argument, "0");
  // alias_row can hold a special index in place of a row number, so code that indexes option_table
  // with it has to sort these values out first.
  EXPECT_EQ(option_table[row("-gcoff")].alias_row, special_removed);
  EXPECT_EQ(option_table[row("-Wimport")].alias_row, special_ignore);
  EXPECT_STREQ(option_table[row("-msse5")].warning_message, "%<-msse5%> was removed");
}

TEST(enum_tables, values_sorted_and_words_found) {
  for (unsigned e = 0; e < option_enum_count; e++) {
    const option_enum_value *v = option_enums[e].values;
    // The loop below starts at entry 1 and reads the entry before it, so an empty list has to stop
    // the test here. A null name ends each list.
    ASSERT_NE(v[0].name, nullptr);
    for (size_t i = 1; v[i].name; i++)
      EXPECT_LT(strcmp(v[i - 1].name, v[i].name), 0) << e;
    EXPECT_EQ(option_enums[e].variable_size, 4u);
    int stored = 0;
    // A negative number must survive the round trip through the untyped pointer; the four-byte
    // size checked above matches this int.
    option_enums[e].setter(&stored, -7);
    EXPECT_EQ(option_enums[e].getter(&stored), -7);
  }
  EXPECT_STREQ(option_enums[0].heading,
               "Known assembler dialects (for use with the -masm= option):");
  EXPECT_STREQ(option_enums[63].unknown_value_message, "unknown TLS model %qs");
}

TEST(enum_tables, match_and_spelling) {
  const option_enum_value *format = option_enums[16].values;  // -fdiagnostics-format=
  int value = -1;
  // A result of zero or more means a match and also fills value; a miss is negative. Length 0
  // compares the whole word.
  EXPECT_GE(match_enum_argument(format, "json", 0, &value, class_driver), 0);
  EXPECT_EQ(value, 1);
  // A length compares a prefix of the word and needs the whole entry.
  EXPECT_GE(match_enum_argument(format, "json,text", 4, &value, 0), 0);
  EXPECT_EQ(match_enum_argument(format, "json-file", 4, &value, 0) >= 0, true);
  EXPECT_EQ(value, 1);
  EXPECT_LT(match_enum_argument(format, "jso", 0, &value, 0), 0);
  // The return value and the spelling answer different questions: the call returns false for value
  // 1 and still delivers "json", while an unknown value such as 99 resets the pointer to null.
  const char *spelling = nullptr;
  // No entry is canonical in this build: the first name of the value.
  EXPECT_FALSE(enum_value_spelling(format, &spelling, 1, 0));
  EXPECT_STREQ(spelling, "json");
  EXPECT_FALSE(enum_value_spelling(format, &spelling, 99, 0));
  EXPECT_EQ(spelling, nullptr);
}

TEST(side_tables, languages_help_classes_and_rewrites) {
  // The position of a name is also its bit: language_bit() turns index i into 1u << i, so
  // reordering the names would change the masks.
  const char *const names[] = {"Ada", "AdaSCIL", "AdaWhy", "C", "C++", "D", "Fortran",
                               "Go", "LTO", "PelkDump", "Modula-2", "ObjC", "ObjC++", "Rust"};
  ASSERT_EQ(option_language_count, 14);
  for (int i = 0; i < 14; i++)
    EXPECT_STREQ(language_name_table[i], names[i]);
  const char *const words[] = {"optimizers", "target", "warnings", "undocumented",
                               "params", "joined", "separate", "common"};
  const uint32_t bits[] = {class_optimization, class_target, class_warning, flag_undocumented,
                           class_params, flag_joined, flag_separate, class_common};
  for (int i = 0; i < 8; i++) {
    EXPECT_STREQ(help_class_table[i].word, words[i]);
    EXPECT_EQ(help_class_table[i].flag, bits[i]);
  }
  // A null word ends the help classes, after the eight real entries.
  EXPECT_EQ(help_class_table[8].word, nullptr);
  EXPECT_EQ(option_prefix_rewrite_count, 18);
  EXPECT_STREQ(option_prefix_rewrites[9].from_prefix, "--machine");
  EXPECT_STREQ(option_prefix_rewrites[9].second_prefix, "");
  EXPECT_STREQ(option_prefix_rewrites[10].second_prefix, "no-");
  EXPECT_TRUE(option_prefix_rewrites[17].negates);
}
