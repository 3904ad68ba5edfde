// The text printer: every format directive, wrapping, prefixes, quoting.
#include "pretty-print.h"
#include "diagnostic-color.h"
#include "intl.h"
#include "testsuite/diagnostics/test-support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>

using diagtest::format_with;

namespace {

// Drives the text printer with format strings and compares the produced text byte for byte. Most
// checks go through format_with, which formats, copies the text out and empties the printer, so
// one printer can serve many cases in a row. The quote texts are process-wide, so quotes_guard
// saves them, puts plain apostrophes in place and writes the saved pointers back when it is
// destroyed. Calls that must fail run inside EXPECT_DEATH, in a child process, which leaves the
// printer of the running test as it was. Tests of stream output swap a memory stream into the
// printer's buffer.
struct quotes_guard {
  const char *open = opening_quote_text, *close = closing_quote_text;
  quotes_guard() { opening_quote_text = closing_quote_text = "'"; }
  ~quotes_guard() { opening_quote_text = open; closing_quote_text = close; }
};

struct directive_case {
  // Takes the printer at call time, so building the table formats nothing; the formatting happens
  // when every_directive runs the entry.
  const char *name;
  std::function<std::string(text_printer *)> run;
  const char *expected;
};

// These two have static storage because the lambdas made by CASE capture nothing and could not
// name a local array or variable.
const int numbers[] = {1, 2, 3};
// The table expects (5) for this 4: %@ shows the number one higher than the stored value.
const int event_id = 4;

// The arguments are used twice: spelled out as the case's name, and as the call inside a lambda
// with an empty capture list. They may therefore name constants and globals, but no locals.
#define CASE(expected, ...) \
  { #__VA_ARGS__, [](text_printer *p) { return format_with(p, __VA_ARGS__); }, expected }

// A precision counts source bytes, before escaping: 4 bytes of a, ESC, b, c, d give a, \x1b, b, c
// under %q. In "%2$.*1$s" the precision comes from argument 1 and the text from argument 2. Under
// %q a broken sequence loses just its bad byte to an escape, so \xc3( keeps the parenthesis, and
// the two-byte control \xc2\x9b is escaped while \xc2\xa0 passes. The literal "\xc2\x9b" "31m" is
// split because a hex escape would otherwise swallow the digits 31.
const directive_case directive_cases[] = {
  CASE("100%", "100%%"),
  CASE("it's", "it%'s"),
  CASE("'x'", "%<x%>"),
  CASE("plain", "plain%R"),
  CASE("[x]", "[%c]", 'x'),
  CASE("'\\x01'", "%qc", 1),
  CASE("-5 7 4294967295", "%d %i %u", -5, 7, -1),
  CASE("-5 6 7", "%ld %li %wd", -5L, 6L, 7L),
  CASE("-9000000000 18446744073709551615", "%lld %llu", -9000000000LL, ~0ULL),
  CASE("17 ff 0xff ff ff", "%o %x %wx %lx %llx", 15, 255, 255L, 255L, 255ULL),
  CASE("12 0x1", "%lo %wx", 10L, 1L),
  CASE("1.500000", "%f", 1.5),
  CASE("abc", "%s", "abc"),
  CASE("'a\\x09b'", "%qs", "a\tb"),
  CASE("'caf\xc3\xa9'", "%qs", "caf\xc3\xa9"),
  CASE("'\\xc3('", "%qs", "\xc3("),
  CASE("'\\x1b[31mred\\x0d'", "%qs", "\33[31mred\r"),
  CASE("'\\xc2\\x9b31m \xc2\xa0'", "%qs", "\xc2\x9b" "31m \xc2\xa0"),
  CASE("'a\\x1bbc'", "%q.*s", 4, "a\33bcd"),
  CASE("a\33b", "%.*s", 3, "a\33bcd"),
  CASE("abc", "%.*s", 3, "abcdef"),
  CASE("abcdef", "%.*s", -1, "abcdef"),
  CASE("ab", "%.2s", "abcdef"),
  CASE("two one", "%2$s %1$s", "one", "two"),
  CASE("abc|7", "%2$.*1$s|%3$d", 3, "abcdef", 7),
  CASE("1, 2, 3", "%Z", numbers, 3u),
  CASE("[]", "[%Z]", numbers, 0u),
  CASE("(5)", "%@", &event_id),
  CASE("x", "%rx", "error"),
  CASE("link", "%{link%}", "https://example.invalid/"),
  CASE("0x2a", "%p", reinterpret_cast<void *>(0x2a)),
};

#undef CASE

class printer : public ::testing::Test {
protected:
  // Declared ahead of the printer, so the apostrophes are in place before p is built and stay
  // until p is gone.
  quotes_guard quotes;
  // A line length of 0 switches wrapping off, so long results come back on one line.
  text_printer p{0};
};

TEST_F(printer, every_directive)
{
  for (const directive_case &c : directive_cases) {
    // Names the format in the failure message, since all cases share the one EXPECT_EQ below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(&p), c.expected);
  }
}

// Outside text that reaches a message through plain %s is escaped the
// way %qs shows it, without touching errno.
TEST(escape_for_display, shows_text_as_quoted)
{
  // Tab and newline are escaped too, so the result stays on one line. \xe2\x80\xae is well-formed
  // and passes; \xc2\x85 is well-formed but a control character, and \xff can't occur in UTF-8, so
  // both come out as byte escapes.
  const struct {
    const char *text, *shown;
  } cases[] = {
    {"plain.cc", "plain.cc"},
    {"", ""},
    {"\33]0;title\a", "\\x1b]0;title\\x07"},
    {"tab\tnew\nline", "tab\\x09new\\x0aline"},
    {"caf\xc3\xa9 \xe2\x80\xae", "caf\xc3\xa9 \xe2\x80\xae"},
    {"\xc2\x85\xff", "\\xc2\\x85\\xff"},
    {"\x7f", "\\x7f"},
  };
  for (const auto &c : cases) {
    // Set again on each round to a value that would be lost if the call overwrote errno.
    errno = EILSEQ;
    // The result is a heap string that the caller must free, even where the text needed no escape.
    char *shown = escape_for_display(c.text);
    EXPECT_STREQ(shown, c.shown) << c.text;
    EXPECT_EQ(errno, EILSEQ);
    free(shown);
  }
}

TEST_F(printer, error_number_directive)
{
  errno = ENOENT;
  va_list *none = nullptr;
  // Built by hand because format_with puts 0 in the third field. That field carries the error
  // number for %m, which reads no argument, so the argument list may be null.
  text_record text = {"open: %m", none, ENOENT, nullptr, nullptr};
  pp_format(&p, &text);
  pp_output_formatted_text(&p);
  EXPECT_EQ(std::string(pp_current_text(&p)), std::string("open: ") + strerror(ENOENT));
}

TEST_F(printer, colours_and_links_when_on)
{
  // With %qs and %< the colour starts after the opening quote and ends before the closing one, so
  // the quotes themselves stay uncoloured.
  p.show_color = true;
  p.url_format = url_st;
  EXPECT_EQ(format_with(&p, "%qs", "x"), "'\33[01m\33[Kx\33[m\33[K'");
  EXPECT_EQ(format_with(&p, "%<y%>"), "'\33[01m\33[Ky\33[m\33[K'");
  EXPECT_EQ(format_with(&p, "%rz%R", "error"), "\33[01;31m\33[Kz\33[m\33[K");
  EXPECT_EQ(format_with(&p, "%@", &event_id), "\33[01;36m\33[K(5)\33[m\33[K");
  EXPECT_EQ(format_with(&p, "%{t%}", "u"), "\33]8;;u\33\\t\33]8;;\33\\");
  // Now the link sequences end in BEL instead of ESC and backslash. In the expected text "\at" is
  // the escape \a followed by the link text t.
  p.url_format = url_bel;
  EXPECT_EQ(format_with(&p, "%{t%}", "u"), "\33]8;;u\at\33]8;;\a");
}

// A decoder for one extra conversion, as the compilers add their own; it
// shows the flags it was given.
bool decode_upper(text_printer *printer, text_record *text, const char *spec, int long_count,
                  bool wide, bool plus, bool hash, bool *quote, const char **)
{
  // Returning false reports the conversion as unknown; the test below relies on this for %e, which
  // must then fail the printer's check.
  if (*spec != 'U')
    return false;
  // Reads from the record's own argument list, so the list moves on and the next directive gets
  // the next argument.
  const char *s = va_arg(*text->arguments, const char *);
  for (; *s; s++)
    pp_append_char(printer, (char) toupper((unsigned char) *s));
  if (long_count || wide || plus || hash) {
    char flags[32];
    // For "%+#lU" the digits are one l, not wide, plus, hash: /1011. For "%wU" they are /0100.
    snprintf(flags, sizeof flags, "/%d%d%d%d", long_count, wide, plus, hash);
    pp_append_string(printer, flags);
  }
  *quote = false;
  return true;
}

TEST_F(printer, format_decoder_handles_unknown_conversions)
{
  p.format_decoder = decode_upper;
  // The decoder clears *quote, so the opening quote written for %q gets no closing partner.
  EXPECT_EQ(format_with(&p, "<%qU>", "abc"), "<'ABC>");
  EXPECT_EQ(format_with(&p, "%+#lU %wU", "a", "b"), "A/1011 B/0100");
  EXPECT_DEATH(format_with(&p, "%e", 1.0), "internal compiler error: in ");
}

TEST(printer_death, malformed_formats_fail_the_check)
{
  // Groups of mistakes: an unfinished directive, numbered mixed with sequential arguments, a
  // number without $, repeated flags, clashing or excess length letters, a bad precision, an
  // argument number of 31, one argument used twice, and letters that no decoder takes.
  const char *const formats[] = {
    "trailing %", "%1$s %s", "%s %1$s", "%1s", "%qqs", "%lwd", "%llld", "%.xs", "%31$s",
    "%1$s %1$s", "%y", "%e", "%++s", "%##s",
  };
  for (const char *format : formats) {
    SCOPED_TRACE(format);
    // The printer is built inside the statement, so every format meets a fresh one in the child
    // process.
    EXPECT_DEATH(
      {
        text_printer p(0);
        format_with(&p, format, "a", "b");
      },
      "internal compiler error: in ");
  }
}

TEST(printer_limits, twenty_nine_directives_fit_thirty_do_not)
{
  text_printer p(0);
  std::string format;
  for (int i = 0; i < 29; i++)
    format += "%d";
  // Twice the ten digits 1 to 9 and 0, then 1 to 9, makes 29 arguments, one per directive.
  EXPECT_EQ(format_with(&p, format.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                        9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9),
            "12345678901234567890123456789");
  format += "%d";
  EXPECT_DEATH(format_with(&p, format.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7,
                           8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0),
               "internal compiler error: in split_format");
}

TEST(printer_wrap, every_line_prefix_leaves_room_for_text)
{
  text_printer p(0);
  p.prefixing = prefix_every_line;
  // The prefix has 15 columns. At length 20 just 5 would be left for text, so the width grows by
  // 32 to 52; at length 60 there are 45 left and the width stays 60.
  pp_replace_prefix(&p, strdup("123456789012345"));
  set_printer_line_length(&p, 20);
  EXPECT_EQ(p.wrap_width, 52);
  set_printer_line_length(&p, 60);
  EXPECT_EQ(p.wrap_width, 60);
}

TEST(printer_wrap, once_prefix_then_indented_lines)
{
  text_printer p(0);
  pp_replace_prefix(&p, strdup("p: "));
  // "p: aaaa bbbb " takes 13 columns and cccc would end at 17, past 16, so the line breaks there.
  // The blank stays before the newline, and later lines are indented by the 3 columns of the
  // prefix.
  set_printer_line_length(&p, 16);
  pp_append_string(&p, "aaaa bbbb cccc dddd eeee");
  EXPECT_EQ(std::string(pp_current_text(&p)), "p: aaaa bbbb \n   cccc dddd \n   eeee");
}

TEST(printer_wrap, every_line_repeats_the_prefix)
{
  text_printer p(0);
  p.prefixing = prefix_every_line;
  pp_replace_prefix(&p, strdup("p: "));
  set_printer_line_length(&p, 12);
  EXPECT_EQ(p.wrap_width, 44);
  // Set directly because the widened 44 would hold the whole text. At 12, bbbb after "p: aaaa "
  // would end exactly in column 12 and still moves to a new line.
  p.wrap_width = 12;
  pp_append_string(&p, "aaaa bbbb cccc");
  EXPECT_EQ(std::string(pp_current_text(&p)), "p: aaaa \np: bbbb \np: cccc");
}

TEST(printer_wrap, no_line_length_means_no_wrapping)
{
  text_printer p(0);
  // The blank after 300 letters is a place where a line could break, so an unwanted wrap would
  // show.
  std::string long_text(300, 'x');
  long_text += " y";
  pp_append_string(&p, long_text.c_str());
  EXPECT_EQ(std::string(pp_current_text(&p)), long_text);
}

TEST(printer_output, flush_writes_to_the_stream_and_empties)
{
  text_printer p(0);
  char *data = nullptr;
  size_t size = 0;
  p.buffer->stream = open_memstream(&data, &size);
  pp_append_string(&p, "one");
  pp_line_break_and_flush(&p);
  // After the flush the buffer holds no text, which a null last-character position reports.
  EXPECT_EQ(pp_last_char_position(&p), nullptr);
  pp_append_string(&p, "two");
  pp_flush_if_set(&p);
  // The memory stream's data and size are dependable only after a flush or close, so the stream is
  // closed before they are read. The block then belongs to the test, which frees it.
  fclose(p.buffer->stream);
  EXPECT_EQ(std::string(data, size), "one\ntwo");
  free(data);
}

TEST(printer_output, nested_formats_pop_their_own_chunks)
{
  text_printer p(0);
  va_list *none = nullptr;
  text_record outer = {"outer", none, 0, nullptr, nullptr};
  // The outer message is formatted but not yet put out when the inner one runs through all its
  // steps, including the reset of the output. The outer chunks must survive that.
  pp_format(&p, &outer);
  EXPECT_EQ(format_with(&p, "inner %d", 1), "inner 1");
  pp_output_formatted_text(&p);
  EXPECT_EQ(std::string(pp_current_text(&p)), "outer");
}

TEST(printer_clone, copies_settings_with_a_fresh_buffer)
{
  text_printer p(40);
  p.show_color = true;
  p.url_format = url_bel;
  pp_replace_prefix(&p, strdup("x: "));
  pp_append_string(&p, "kept");
  // The copy is a separate heap object that the caller deletes. It takes over the settings, but
  // neither the prefix nor the text gathered so far.
  text_printer *copy = p.clone();
  EXPECT_TRUE(copy->show_color);
  EXPECT_EQ(copy->url_format, url_bel);
  EXPECT_EQ(copy->prefix, nullptr);
  EXPECT_EQ(copy->line_length, 40);
  EXPECT_EQ(std::string(pp_current_text(copy)), "");
  delete copy;
}

TEST(printer_utf8, decode_accepts_valid_and_rejects_bad_sequences)
{
  // A bad sequence gives length 0 and code point -1. For \xc3\xa9 the value is (0x03 << 6) | 0x29
  // = 0xe9.
  struct {
    const char *bytes;
    int length;
    int code_point;
  } const cases[] = {
    {"A", 1, 'A'},
    {"\xc3\xa9", 2, 0xe9},
    {"\xe2\x80\x98", 3, 0x2018},
    {"\xf0\x9f\x98\x80", 4, 0x1f600},
    {"\xc0\x80", 0, -1},         // overlong NUL
    {"\xe0\x80\xaf", 0, -1},     // overlong slash
    {"\xed\xa0\x80", 0, -1},     // surrogate
    {"\xc3", 0, -1},             // truncated
    {"\x80", 0, -1},             // stray continuation
    {"\xc3(", 0, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    // Starts at 0 so that a -1 can come only from the call.
    int code_point = 0;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(c.bytes);
    EXPECT_EQ(decode_utf8_char(bytes, strlen(c.bytes), &code_point), c.length);
    EXPECT_EQ(code_point, c.code_point);
  }
}

TEST(printer_utf8, recode_escapes_control_characters)
{
  EXPECT_STREQ(recode_identifier_for_display("plain"), "plain");
  // The literal is split because b is a hex digit and would be read as part of \x01. The escape
  // shown here is three octal digits, unlike the \x01 form of %qs.
  const char *escaped = recode_identifier_for_display("a\x01" "b");
  EXPECT_STREQ(escaped, "a\\001b");
  free(const_cast<char *>(escaped));
}

TEST(printer_dot, label_escapes)
{
  text_printer p(0);
  char *data = nullptr;
  size_t size = 0;
  p.buffer->stream = open_memstream(&data, &size);
  // In the label form blanks, quotes, bars and braces get a backslash, and a newline becomes \l
  // followed by a backslash and a real newline. The label appears once in the stream, so writing
  // it also empties the buffer for the HTML text that follows.
  pp_append_string(&p, "a \"b\"|{c}\n");
  pp_write_text_as_dot_label_to_stream(&p, true);
  pp_append_string(&p, "<&>");
  pp_write_html_escaped_text(&p);
  fclose(p.buffer->stream);
  EXPECT_EQ(std::string(data, size), "a\\ \\\"b\\\"\\|\\{c\\}\\l\\\n&lt;&amp;&gt;");
  free(data);
}

// Quotes follow the locale: typographic only where the character set is
// UTF-8 and no catalog chose other quotes.
TEST(printer_quotes, c_and_utf8_locales)
{
  // Needed because init_message_catalog replaces the quote texts.
  quotes_guard guard;
  diagtest::scoped_env lc_all("LC_ALL", "C");
  init_message_catalog();
  EXPECT_STREQ(opening_quote_text, "'");
  EXPECT_STREQ(closing_quote_text, "'");
  EXPECT_FALSE(utf8_codeset_flag);
  {
    text_printer p(0);
    EXPECT_EQ(format_with(&p, "%<x%> %qs", "y"), "'x' 'y'");
  }

  // Destroyed before lc_all, so the variable goes back to C first and then to the value it had
  // before the test.
  diagtest::scoped_env utf8("LC_ALL", "C.UTF-8");
  init_message_catalog();
  if (!utf8_codeset_flag)
    GTEST_SKIP() << "no UTF-8 locale";
  EXPECT_STREQ(opening_quote_text, "\xe2\x80\x98");
  EXPECT_STREQ(closing_quote_text, "\xe2\x80\x99");
  {
    text_printer p(0);
    EXPECT_EQ(format_with(&p, "%<x%> %qs", "y"),
              "\xe2\x80\x98x\xe2\x80\x99 \xe2\x80\x98y\xe2\x80\x99");
  }
  // The guards bring back the variable and the quote texts but not the state set up by
  // init_message_catalog, so that is run once more under the C locale for the tests that follow.
  setenv("LC_ALL", "C", 1);
  init_message_catalog();
  setlocale(LC_ALL, "C");
}

}  // namespace
