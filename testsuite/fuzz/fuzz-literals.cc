// Literal interpretation and character-name lookup on arbitrary bytes.
// The first byte picks the language, the second the settings (pedantic,
// traditional warnings, byte order, char signedness, wchar_t width and
// the narrow execution charset); the rest is a literal's text between its
// quotes, interpreted under every prefix as a string (plain and raw) and a
// character constant, then read as a universal character name in a
// literal and in an identifier, and looked up as a character name.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "libvarn/charnames.h"
#include "libvarn/internal.h"
#include "libvarn/literals.h"
#include "testsuite/kit/varn-instance.h"

namespace {

size_t report_bytes;

bool on_diagnostic(preprocessor_instance *, int, int, annotated_location *,
                   const char *message, va_list *args)
{
  // Formatting reads every argument, %.*s spans included.
  report_bytes += varn_report_text(message, args).size();
  return true;
}

const struct {
  const char *prefix;
  int string_kind;
  int char_kind;
} prefixes[] = {
    {"", TK_STRING, TK_CHAR},           {"L", TK_WSTRING, TK_WCHAR},
    {"u", TK_STRING16, TK_CHAR16},      {"U", TK_STRING32, TK_CHAR32},
    {"u8", TK_UTF8STRING, TK_UTF8CHAR},
};

preprocessor_token make_token(int kind, const std::string &text)
{
  preprocessor_token token = preprocessor_token();
  token.kind = (unsigned char) kind;
  token.value.literal.text = (const unsigned char *) text.data();
  token.value.literal.length = (unsigned) text.size();
  return token;
}

void interpret(preprocessor_instance *instance, int kind, const std::string &text)
{
  preprocessor_token token = make_token(kind, text);
  interpreted_string out;
  if (translate_string_tokens(instance, &token, 1, &out, kind)) {
    if (!out.length)
      abort(); // there is always a terminator
    free(out.text);
  }
}

void spans(preprocessor_instance *instance, linemap_table *table, const std::string &text)
{
  preprocessor_token token = make_token(TK_STRING, text);
  string_location_cursor cursor;
  init_string_location_cursor(&cursor, make_column_location(table, 1), table);
  char_range_list list;
  init_char_range_list(&list);
  interpreted_string out;
  bool ok = cpp_interpret_string_1(instance, &token, 1, &out, TK_STRING, &cursor, &list);
  if (ok) {
    // Every byte has its span, the terminator included.
    if (list.count != out.length)
      abort();
    free(out.text);
  }
  free_char_range_list(&list);
}

void read_ucn(preprocessor_instance *instance, const std::string &text, int position)
{
  const unsigned char *cursor = (const unsigned char *) text.data() + 2;
  const unsigned char *limit = (const unsigned char *) text.data() + text.size();
  normalize_state state = {'a', 0, NORMALIZED_KC};
  uint32_t code_point;
  if (_cpp_valid_ucn(instance, &cursor, limit, position, &state, &code_point, nullptr,
                     nullptr)) {
    if (cursor > limit)
      abort();
    if (position != IDENT_POS_LITERAL)
      convert_identifier_ucns(instance, (const unsigned char *) text.data(),
                              (size_t) (cursor - (const unsigned char *) text.data()));
  }
}

void identifier_characters(preprocessor_instance *instance, const std::string &body)
{
  const unsigned char *p = (const unsigned char *) body.data();
  const unsigned char *end = p + body.size();
  normalize_state state = {0, 0, NORMALIZED_KC};
  int position = IDENT_POS_FIRST;
  while (p < end) {
    uint32_t code_point;
    const unsigned char *before = p;
    if (!decode_identifier_utf8(instance, &p, end, position, &state, &code_point))
      p = before + 1;
    else if (p <= before || p > end)
      abort();
    position = IDENT_POS_SUBSEQUENT;
  }
}

void names(const std::string &body)
{
  int32_t exact = lookup_character_name(body.data(), body.size(), character_name_trie, nullptr);
  canonical_name_builder builder;
  int32_t loose = lookup_loose_character_name(body.data(), body.size(), &builder);
  if (exact != -1 && loose != exact)
    abort(); // an exact name is its own loose form
  if (loose != -1) {
    // The canonical name is a name, and names the same character.
    if (lookup_character_name(builder.text, builder.length, character_name_trie, nullptr) !=
        loose)
      abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 2)
    return 0;
  int language = data[0] % source_language_count;
  unsigned options = data[1];
  std::string body((const char *) data + 2, size - 2);

  linemap_table table;
  preprocessor_instance *instance = open_varn_instance(&table, language, on_diagnostic);
  add_file_line_map(&table, LC_ENTER, 0, "fuzz.c", 1);
  allocate_line_location(&table, 1, 80);
  preprocessor_settings *s = get_settings(instance);
  s->pedantic = options & 1;
  s->warn_traditional = (options >> 1) & 1;
  s->target_big_endian = (options >> 2) & 1;
  s->char_unsigned = (options >> 3) & 1;
  s->target_wchar_bits = (options & 16) ? 16 : 32;
  s->exec_charset = (options & 32) ? "ISO-8859-1" : "UTF-8";
  s->warn_c90_c99_compat = (options & 64) ? 1 : -1;
  finish_settings(instance);

  for (const auto &p : prefixes) {
    interpret(instance, p.string_kind, std::string(p.prefix) + "\"" + body + "\"");
    interpret(instance, p.string_kind, std::string(p.prefix) + "R\"" + body + "\"");
    std::string constant = std::string(p.prefix) + "'" + body + "'";
    preprocessor_token token = make_token(p.char_kind, constant);
    unsigned chars;
    int is_unsigned;
    interpret_char_constant(instance, &token, &chars, &is_unsigned);
  }
  // Spans need the identity converter.
  if (select_token_converter(instance, TK_STRING).convert == convert_by_copying)
    spans(instance, &table, "\"" + body + "\"");
  for (const char *letter : {"\\N{", "\\u{", "\\u", "\\U"})
    for (int position : {IDENT_POS_LITERAL, IDENT_POS_FIRST, IDENT_POS_SUBSEQUENT})
      read_ucn(instance, letter + body, position);
  identifier_characters(instance, body);
  names(body);

  close_varn_instance(instance, &table);
  return 0;
}
