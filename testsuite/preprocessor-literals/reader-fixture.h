// A reader for one test, put together by hand: the settings of a
// language, the five execution-charset converters, an identifier table, a
// line table, and a diagnostic callback that keeps every report.
#ifndef ZAV_TESTSUITE_PREPROCESSOR_LITERALS_READER_FIXTURE_H
#define ZAV_TESTSUITE_PREPROCESSOR_LITERALS_READER_FIXTURE_H

#include "libvarn/internal.h"
#include "libvarn/line-map.h"
#include "support/checked-alloc.h"
#include "support/open-hash.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <iconv.h>
#include <string>
#include <vector>

// Holds finished text and not the format with its arguments, because the argument list is gone
// once the callback returns.
struct report_record {
  int level;
  int reason;
  std::string text;
};

// The callback is a plain function without access to the test object, so it finds the running
// test's list through this pointer. SetUp sets it and TearDown clears it.
inline std::vector<report_record> *fixture_reports;

inline bool keep_report(preprocessor_instance *, int level, int reason, annotated_location *,
                        const char *message, va_list *args)
{
  // Messages longer than 1023 characters are cut, so a comparison with a longer expected text
  // would fail.
  char text[1024];
  vsnprintf(text, sizeof text, message, *args);
  fixture_reports->push_back({level, reason, text});
  return true;
}

// Remembers the nodes handed out for the identifier table, so that release_reader can free them.
inline std::vector<identifier_node *> *fixture_nodes;

inline identifier_node *allocate_test_node(identifier_table *)
{
  identifier_node *node = (identifier_node *) checked_calloc(1, sizeof(identifier_node));
  fixture_nodes->push_back(node);
  return node;
}

// The language defaults, one digit per flag in the order of the settings
// they set (see set_language).
inline const char *const language_rows[source_language_count] = {
    "00100001000000011000000", "10110001110000011000000", "10111001110000011000000",
    "10111001110000011000000", "10111101110110111101101", "00000010000001000000000",
    "00000011000001000000000", "10110011000001000000000", "10111011100001000000000",
    "10111011100001000000000", "10111111100110111101101", "01110101000000011000001",
    "01010111000001001000001", "11111101111000011000001", "11011111111001001000001",
    "11111101111110011000001", "11011111111111001000001", "11111101111110111000001",
    "11111111111110101000001", "11111101111110111000001", "11111111111110111000001",
    "11111101111110111011111", "11111111111110111011111", "00100000000000000000000",
};

// Keeps one reader alive at a time. SetUp makes the first, use_language replaces it, and TearDown
// releases the last one. The line table and the token slots belong to the test object and outlast
// the readers that point to them.
class reader_test : public ::testing::Test {
protected:
  preprocessor_instance *reader = nullptr;
  linemap_table table;
  std::vector<report_record> reports;
  std::vector<identifier_node *> nodes;
  preprocessor_token token_slots[4];

  void SetUp() override
  {
    // Has to come before use_language, whose reader gets callbacks that write through these
    // pointers.
    fixture_reports = &reports;
    fixture_nodes = &nodes;
    init_linemap_table(&table, builtins_location);
    current_linemap_table = &table;
    use_language(LANG_GNUCXX23);
  }

  void TearDown() override
  {
    // The reader holds a pointer to the line table, so it goes first.
    release_reader();
    release_linemap_table(&table);
    fixture_reports = nullptr;
    fixture_nodes = nullptr;
  }

  void release_reader()
  {
    // True on the call that use_language makes from SetUp, before a first reader exists.
    if (!reader)
      return;
    // The iconv handles are stored inside the reader, so they must be closed while it still
    // exists.
    close_converters();
    destroy_identifier_table(reader->identifiers);
    free(reader);
    reader = nullptr;
    // The nodes go after the table that refers to them. Clearing the list keeps the next release
    // from freeing them again.
    for (identifier_node *node : nodes)
      free(node);
    nodes.clear();
  }

  static void set_language(preprocessor_settings *s, int language)
  {
    // Digit i of the row sets entry i of the list below, so the two orders must match. The first
    // row has its first ones at positions 2 and 7, which turn on extended_number_forms and
    // accept_digraphs.
    const char *row = language_rows[language];
    unsigned char *fields[] = {
        &s->c99_rules,        &s->is_cxx,           &s->extended_number_forms,
        &s->extended_identifiers, &s->c11_identifier_chars, &s->xid_identifier_chars,
        &s->strict_standard,  &s->accept_digraphs,  &s->unicode_literals,
        &s->raw_strings,      &s->user_defined_literals, &s->binary_literals,
        &s->digit_separator_quote, &s->convert_trigraphs, &s->utf8_char_prefix,
        &s->va_opt_allowed,   &s->scope_token,      &s->decimal_float_suffixes,
        &s->size_suffixes,    &s->elifdef_directives, &s->warning_directive_std,
        &s->delimited_escapes, &s->true_false_in_if};
    s->language = language;
    // Must equal both the number of fields and the length of a row; a new flag has to be added in
    // all three places.
    for (unsigned i = 0; i < 23; i++)
      *fields[i] = (unsigned char) (row[i] - '0');
  }

  // A fresh reader for LANGUAGE with the library's default settings.
  void use_language(int language)
  {
    release_reader();
    reports.clear();
    // Zeroed memory is what gives settings not mentioned here their value 0, among them pedantic,
    // warn_traditional and char_unsigned. Tests rely on these being off after a change of
    // language.
    reader = (preprocessor_instance *) checked_calloc(1, sizeof(preprocessor_instance));
    preprocessor_settings &s = reader->settings;
    set_language(&s, language);
    s.drop_comments = 1;
    s.warn_multichar = 1;
    s.dollars_in_identifiers = 1;
    s.warn_dollars = 1;
    s.warn_normalize = 1;
    s.warn_c90_c99_compat = -1;
    s.warn_c11_c2x_compat = -1;
    s.target_intmax_bits = 64;
    s.target_char_bits = 8;
    s.target_int_bits = 32;
    s.target_wchar_bits = 32;
    s.wchar_unsigned = true;
    s.utf8char_unsigned = true;
    // High byte first lets expected wide bytes be written in the order of their hex digits.
    s.target_big_endian = true;
    reader->line_table = &table;
    reader->callbacks.on_diagnostic = keep_report;
    reader->identifiers = create_identifier_table(8);
    // Has to be in place before the first identifier is looked up, as nodes made elsewhere would
    // not be in the list that release_reader frees.
    reader->identifiers->allocate_node = allocate_test_node;
    reader->identifiers->owner = reader;
    reader->first_token_run.base = token_slots;
    reader->first_token_run.limit = token_slots + 4;
    reader->current_token_run = &reader->first_token_run;
    reader->next_token_slot = token_slots;
    // Last, because it reads the widths and the byte order set above.
    open_converters("UTF-8", nullptr);
  }

  // The five converters as the reader's set-up makes them.
  void open_converters(const char *narrow, const char *wide)
  {
    // Lets a test reopen the converters after changing settings without leaking handles. On a
    // fresh reader the convert pointers are still null and nothing is closed.
    close_converters();
    preprocessor_settings &s = reader->settings;
    const char *utf16 = s.target_big_endian ? "UTF-16BE" : "UTF-16LE";
    const char *utf32 = s.target_big_endian ? "UTF-32BE" : "UTF-32LE";
    // A null name picks the encoding by the size of wchar_t: UTF-32 from 32 bits, UTF-16 from 16,
    // otherwise UTF-8.
    if (!wide)
      wide = s.target_wchar_bits >= 32 ? utf32 : s.target_wchar_bits >= 16 ? utf16 : "UTF-8";
    reader->narrow_converter = init_encoding_converter(reader, narrow, "UTF-8");
    // Set after the assignment above, which overwrites the whole converter including its width.
    reader->narrow_converter.width = (int) s.target_char_bits;
    reader->utf8_converter = init_encoding_converter(reader, "UTF-8", "UTF-8");
    reader->utf8_converter.width = (int) s.target_char_bits;
    reader->char16_converter = init_encoding_converter(reader, utf16, "UTF-8");
    reader->char16_converter.width = 16;
    reader->char32_converter = init_encoding_converter(reader, utf32, "UTF-8");
    reader->char32_converter.width = 32;
    reader->wide_converter = init_encoding_converter(reader, wide, "UTF-8");
    reader->wide_converter.width = (int) s.target_wchar_bits;
  }

  void close_converters()
  {
    encoding_converter *all[] = {&reader->narrow_converter, &reader->utf8_converter,
                                 &reader->char16_converter, &reader->char32_converter,
                                 &reader->wide_converter};
    for (encoding_converter *converter : all) {
      // A converter with another function has no iconv handle to close, so its handle must not be
      // passed on.
      if (converter->convert == run_iconv_conversion)
        iconv_close((iconv_t) converter->handle);
      // Marks the converter as closed, so that a second call does not close the same handle again.
      converter->convert = nullptr;
    }
  }

  // Makes a token that borrows text, prefix, quotes and suffix included. The caller's string has
  // to stay alive and unchanged while the token is in use.
  static preprocessor_token literal_token(int kind, const std::string &text)
  {
    preprocessor_token token;
    memset(&token, 0, sizeof token);
    token.kind = (unsigned char) kind;
    token.value.literal.text = (const unsigned char *) text.data();
    token.value.literal.length = (unsigned) text.size();
    return token;
  }

  // The reports as "LEVEL:REASON:TEXT" lines, for comparing at a glance.
  std::vector<std::string> report_lines() const
  {
    std::vector<std::string> lines;
    for (const report_record &r : reports)
      lines.push_back(std::to_string(r.level) + ":" + std::to_string(r.reason) + ":" + r.text);
    return lines;
  }
};

#endif
