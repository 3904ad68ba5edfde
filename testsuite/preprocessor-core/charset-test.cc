// Character-set conversion, byte-order marks, UTF-8 checks and reading
// source files.
#include "libvarn/charset.h"

#include "libvarn/include-file.h"
#include "support/checked-alloc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tests the path from raw bytes to UTF-8 text: choosing a converter by charset names, running it,
// removing byte-order marks, adding the line terminator and padding, and reading whole files or
// pipes. The helpers convert() and recode() wrap one call each and copy the outcome into plain
// structs, so the tables of cases can compare text, error and terminator together. Heap blocks
// come back to the caller throughout; where a mark was skipped the text starts inside its block,
// so the block pointer is the one to free. The source_files fixture gives each file test a
// temporary directory.
struct conversion_result {
  bool ok;
  int error;
  std::string text;
};

conversion_result convert(const char *to, const char *from, const std::string &input)
{
  encoding_converter converter = init_encoding_converter(nullptr, to, from);
  // One byte of room forces the converter to grow the buffer for nearly all inputs.
  conversion_buffer out = {(unsigned char *) checked_malloc(1), 1, 0};
  errno = 0;
  bool ok = converter.convert(converter.handle, (const unsigned char *) input.data(),
                              input.size(), &out);
  // Members in braces are evaluated from left to right, so errno is read before the string copy
  // could disturb it. The text is kept on failure too, which lets cases check what was converted
  // before the error.
  conversion_result result = {ok, ok ? 0 : errno, std::string((char *) out.text, out.length)};
  free(out.text);
  // Only the iconv converter holds a real descriptor that needs closing. The built-in ones use the
  // handle as a small marker value.
  if (converter.convert == run_iconv_conversion)
    iconv_close((iconv_t) converter.handle);
  return result;
}

TEST(converters, names_pick_the_converter)
{
  // For the UTF-16 and UTF-32 converters the handle carries the byte order: null for little
  // endian, 1 for big endian. Charset names match without regard to case, and a charset nobody
  // knows falls back to plain copying with handle -1, just like UTF-8 to UTF-8.
  struct {
    const char *to, *from;
    conversion_fn convert;
    void *handle;
  } cases[] = {
      {"UTF-8", "utf-8", convert_by_copying, (void *) -1},
      {"UTF-32LE", "UTF-8", encode_utf8_as_utf32, nullptr},
      {"utf-32be", "utf-8", encode_utf8_as_utf32, (void *) 1},
      {"UTF-16LE", "UTF-8", encode_utf8_as_utf16, nullptr},
      {"UTF-16BE", "UTF-8", encode_utf8_as_utf16, (void *) 1},
      {"UTF-8", "UTF-32LE", decode_utf32_into_utf8, nullptr},
      {"UTF-8", "UTF-32BE", decode_utf32_into_utf8, (void *) 1},
      {"UTF-8", "UTF-16LE", decode_utf16_into_utf8, nullptr},
      {"UTF-8", "UTF-16BE", decode_utf16_into_utf8, (void *) 1},
      {"UTF-8", "NO-SUCH-CHARSET-AT-ALL", convert_by_copying, (void *) -1},
  };
  for (auto c : cases) {
    SCOPED_TRACE(std::string(c.from) + "/" + c.to);
    encoding_converter converter = init_encoding_converter(nullptr, c.to, c.from);
    EXPECT_EQ(converter.convert, c.convert);
    EXPECT_EQ(converter.handle, c.handle);
    EXPECT_EQ(converter.width, -1);
    EXPECT_STREQ(converter.from, c.from);
    EXPECT_STREQ(converter.to, c.to);
  }
  encoding_converter latin = init_encoding_converter(nullptr, "UTF-8", "ISO-8859-1");
  EXPECT_EQ(latin.convert, run_iconv_conversion);
  iconv_close((iconv_t) latin.handle);
}

TEST(converters, built_in_conversions)
{
  struct {
    const char *name, *to, *from;
    // Inputs holding zero bytes give their length explicitly, because a bare literal would end at
    // the first zero. As a worked case, the bytes 3D D8 00 DE are the units D83D and DE00, so the
    // code point is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98 80 in UTF-8.
    std::string input;
    bool ok;
    // EINVAL means the input stops in the middle of a character, EILSEQ that the bytes can never
    // form one. A high surrogate at the very end is EINVAL, but the same surrogate followed by "A"
    // is EILSEQ.
    int error;
    std::string output;
  } cases[] = {
      {"utf-16le bom and A", "UTF-8", "UTF-16LE", std::string("\xFF\xFE\x41\x00", 4), true, 0,
       "\xEF\xBB\xBF" "A"},
      {"utf-16be two bytes", "UTF-8", "UTF-16BE", std::string("\x00\xE9\x4E\x00", 4), true, 0,
       "\xC3\xA9\xE4\xB8\x80"},
      {"utf-16le surrogate pair", "UTF-8", "UTF-16LE", std::string("\x3D\xD8\x00\xDE", 4), true,
       0, "\xF0\x9F\x98\x80"},
      {"utf-16 lone low surrogate", "UTF-8", "UTF-16LE", std::string("\x00\xDC", 2), false,
       EILSEQ, ""},
      {"utf-16 high surrogate last", "UTF-8", "UTF-16LE", std::string("A\x00\x3D\xD8", 4), false,
       EINVAL, "A"},
      {"utf-16 high then no low", "UTF-8", "UTF-16LE", std::string("\x3D\xD8" "A\x00", 4), false,
       EILSEQ, ""},
      {"utf-16 odd byte", "UTF-8", "UTF-16LE", std::string("A\x00" "B", 3), false, EINVAL, "A"},
      {"utf-32le", "UTF-8", "UTF-32LE", std::string("\x00\xF6\x01\x00", 4), true, 0,
       "\xF0\x9F\x98\x80"},
      {"utf-32be beyond unicode", "UTF-8", "UTF-32BE", std::string("\x00\x20\x00\x00", 4), true,
       0, "\xF8\x88\x80\x80\x80"},
      {"utf-32 surrogate", "UTF-8", "UTF-32LE", std::string("\x00\xD8\x00\x00", 4), false,
       EILSEQ, ""},
      {"utf-32 top value", "UTF-8", "UTF-32BE", std::string("\x7F\xFF\xFF\xFF", 4), false, EILSEQ,
       ""},
      {"utf-32 partial unit", "UTF-8", "UTF-32LE", std::string("A\x00\x00\x00\x42", 5), false,
       EINVAL, "A"},
      {"to utf-16le", "UTF-16LE", "UTF-8", "A\xF0\x9F\x98\x80", true, 0,
       std::string("A\x00\x3D\xD8\x00\xDE", 6)},
      {"to utf-16be", "UTF-16BE", "UTF-8", "\xC3\xA9", true, 0, std::string("\x00\xE9", 2)},
      {"to utf-16 beyond unicode", "UTF-16LE", "UTF-8", "\xF4\x90\x80\x80", false, EILSEQ, ""},
      {"to utf-32be", "UTF-32BE", "UTF-8", "\xE4\xB8\x80", true, 0,
       std::string("\x00\x00\x4E\x00", 4)},
      {"to utf-32le six bytes", "UTF-32LE", "UTF-8", "\xFD\xBF\xBF\xBF\xBF\xBF", true, 0,
       std::string("\xFF\xFF\xFF\x7F", 4)},
      {"overlong", "UTF-32LE", "UTF-8", std::string("\xC0\x80", 2), false, EILSEQ, ""},
      {"surrogate in utf-8", "UTF-32LE", "UTF-8", "\xED\xA0\x80", false, EILSEQ, ""},
      {"bad continuation", "UTF-32LE", "UTF-8", "\xE4\x41\x80", false, EILSEQ, ""},
      {"lone continuation", "UTF-32LE", "UTF-8", "\x80", false, EILSEQ, ""},
      {"truncated", "UTF-32LE", "UTF-8", "\xE4\xB8", false, EINVAL, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    conversion_result r = convert(c.to, c.from, c.input);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.text, c.output);
  }
}

TEST(converters, iconv_handles_other_charsets)
{
  conversion_result r = convert("UTF-8", "ISO-8859-1", "caf\xE9");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "caf\xC3\xA9");
  // ASCII has no code for this character, so iconv reports an error instead of dropping it.
  conversion_result bad = convert("ASCII", "UTF-8", "\xC3\xA9");
  EXPECT_FALSE(bad.ok);
}

TEST(converters, copying_grows_by_a_quarter)
{
  conversion_buffer out = {(unsigned char *) checked_malloc(4), 4, 0};
  EXPECT_TRUE(convert_by_copying((void *) -1, (const unsigned char *) "abcdefgh", 8, &out));
  // Eight bytes are needed and four are there, so the buffer grows to 8 + 8 / 4 = 10.
  EXPECT_EQ(out.allocated, 10u);
  EXPECT_EQ(std::string((char *) out.text, out.length), "abcdefgh");
  free(out.text);
}

struct recoded {
  bool present;
  std::string text;
  unsigned char terminator;
  bool zero_padded;
};

// Runs recode_input_buffer on a heap copy of the input. Only block is freed afterwards, so the
// copy counts as handed over to the call.
recoded recode(const char *charset, const std::string &input)
{
  unsigned char *buffer = (unsigned char *) checked_malloc(input.size() + 1);
  memcpy(buffer, input.data(), input.size());
  unsigned char *block = nullptr;
  // Starts at a value no case produces, so that a failed conversion is seen to write 0.
  size_t length = 99;
  const unsigned char *text =
      recode_input_buffer(nullptr, charset, buffer, input.size() + 1, input.size(), &block,
                          &length);
  recoded result = {text != nullptr, "", 0, true};
  if (text) {
    result.text.assign((const char *) text, length);
    result.terminator = text[length];
    // Checks the zero bytes behind the terminator. A skipped mark moves text forward inside the
    // block and shortens the stretch by as much: i runs from 1 to 15 without a mark and from 1 to
    // 12 after a three-byte one.
    for (int i = 1; i < 16 - (int) (text - block); i++)
      result.zero_padded &= text[length + i] == 0;
  } else
    EXPECT_EQ(length, 0u);
  free(block);
  return result;
}

TEST(recoding, end_of_line_padding_and_byte_order_marks)
{
  struct {
    const char *name, *charset;
    std::string input;
    bool present;
    std::string text;
    // The byte right after the text is a newline, except when the text ends in a carriage return.
    // There it is another carriage return, since a newline would combine with the last byte into a
    // single CR LF line end.
    unsigned char terminator;
  } cases[] = {
      {"empty", "UTF-8", "", true, "", '\n'},
      {"plain", "utf-8", "int x;", true, "int x;", '\n'},
      {"ends in carriage return", "UTF-8", "abc\r", true, "abc\r", '\r'},
      {"only a mark", "UTF-8", "\xEF\xBB\xBF", true, "", '\n'},
      {"mark and text", "UTF-8", "\xEF\xBB\xBFx", true, "x", '\n'},
      {"two mark bytes are text", "UTF-8", "\xEF\xBB", true, "\xEF\xBB", '\n'},
      {"utf-16le mark skipped", "UTF-16LE", std::string("\xFF\xFE\x41\x00", 4), true, "A", '\n'},
      {"latin-1 through iconv", "ISO-8859-1", "caf\xE9", true, "caf\xC3\xA9", '\n'},
      {"failed conversion", "UTF-16LE", std::string("\x00\xDC", 2), false, "", 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    recoded r = recode(c.charset, c.input);
    EXPECT_EQ(r.present, c.present);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.terminator, c.terminator);
    EXPECT_TRUE(r.zero_padded);
  }
}

TEST(recoding, a_large_single_byte_file_converts_whole)
{
  std::string input(300000, '\xE9');
  recoded r = recode("ISO-8859-1", input);
  ASSERT_TRUE(r.present);
  // Each E9 byte becomes the two bytes C3 A9, so the output is twice as long as the input. Looking
  // at the last pair shows that the tail was not cut or split.
  ASSERT_EQ(r.text.size(), 600000u);
  EXPECT_EQ(r.text.substr(599998), "\xC3\xA9");
}

TEST(utf8, byte_order_marks)
{
  // The result is the number of bytes to skip: 3 for a complete mark, otherwise 0.
  EXPECT_EQ(detect_utf8_bom((const unsigned char *) "\xEF\xBB\xBF", 3), 3);
  EXPECT_EQ(detect_utf8_bom((const unsigned char *) "\xEF\xBB\xBFx", 4), 3);
  EXPECT_EQ(detect_utf8_bom((const unsigned char *) "\xEF\xBB", 2), 0);
  EXPECT_EQ(detect_utf8_bom((const unsigned char *) "abc", 3), 0);
  EXPECT_STREQ(get_default_input_charset(), "UTF-8");
  EXPECT_TRUE(check_charset_is_utf8("utf-8"));
  // Case is ignored in the name, but the hyphen is required.
  EXPECT_FALSE(check_charset_is_utf8("UTF8"));
}

TEST(utf8, well_formedness)
{
  // This check is stricter than the converters, which take code points beyond 10FFFF and five- or
  // six-byte forms. The cases sit on the borders: F4 8F BF BF is 10FFFF and passes, F4 90 80 80 is
  // 110000 and fails; ED 9F BF is D7FF and passes, ED A0 80 is the surrogate D800 and fails.
  struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC2\x80", true},
      {"\xE0\xA0\x80", true},
      {"\xEF\xBF\xBF", true},
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {std::string("\xC0\x80", 2), false},
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xED\xA0\x80", false},
      {"\xED\x9F\xBF", true},
      {"\x80", false},
      {"a\xE4\xB8", false},
      {"\xE4\xB8\x41", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\xFF", false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(check_utf8_well_formed((const unsigned char *) c.bytes.data(), c.bytes.size()),
              c.valid);
  }
}

class source_files : public ::testing::Test {
protected:
  std::string dir;

  void SetUp() override
  {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zav-charset-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }

  void TearDown() override
  {
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  std::string write(const char *name, const std::string &content)
  {
    std::string path = dir + "/" + name;
    // Binary mode and an explicit size keep zero bytes and line ends exactly as given.
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  }
};

TEST_F(source_files, whole_files_read_as_utf8)
{
  std::string path = write("a.c", "\xEF\xBB\xBFint x;\n");
  utf8_source source = read_source_as_utf8(path.c_str(), "UTF-8");
  ASSERT_NE(source.text, nullptr);
  EXPECT_EQ(std::string((const char *) source.text, source.length), "int x;\n");
  // Three bytes of mark were skipped, so text is not the start of the allocation and must not be
  // passed to free.
  EXPECT_EQ(source.text, source.block_to_free + 3);
  free(source.block_to_free);

  std::string latin = write("l.c", "caf\xE9");
  source = read_source_as_utf8(latin.c_str(), "ISO-8859-1");
  EXPECT_EQ(std::string((const char *) source.text, source.length), "caf\xC3\xA9");
  free(source.block_to_free);
}

TEST_F(source_files, pipes_are_read_until_the_end)
{
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string content(20000, 'x');
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    ssize_t written = ::write(fds[1], content.data(), content.size());
    // _exit leaves the child without running exit handlers or flushing the stdio buffers it
    // inherited from the test process.
    _exit(written == (ssize_t) content.size() ? 0 : 1);
  }
  // The parent has to close its write end before reading. While any write end is open the pipe
  // never reports its end, and the read below would wait forever.
  close(fds[1]);
  include_file file = include_file();
  file.path = "pipe";
  file.fd = fds[0];
  // The descriptor does not come from open_source_file here, so the test fills in path, fd and st
  // itself.
  ASSERT_EQ(fstat(file.fd, &file.st), 0);
  EXPECT_TRUE(read_source_file(nullptr, &file, 0, "UTF-8"));
  EXPECT_EQ(file.length, 20000u);
  EXPECT_TRUE(file.buffer_valid);
  // The terminator sits at index length and is not counted in it.
  EXPECT_EQ(file.buffer[20000], '\n');
  close(fds[0]);
  free(file.buffer_start);
  int status;
  waitpid(child, &status, 0);
}

TEST_F(source_files, what_cannot_be_read_gives_nothing)
{
  std::string plain = write("plain", "x");
  // A directory and a path below a plain file both report ENOENT, the same as a missing file, so
  // callers see one error for all three.
  struct {
    std::string path;
    int error;
  } cases[] = {
      {dir, ENOENT},
      {plain + "/below", ENOENT},
      {dir + "/missing", ENOENT},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.path);
    include_file file = include_file();
    file.path = c.path.c_str();
    file.fd = -1;
    EXPECT_FALSE(open_source_file(&file));
    EXPECT_EQ(file.err_no, c.error);
    EXPECT_EQ(file.fd, -1);
    utf8_source source = read_source_as_utf8(c.path.c_str(), "UTF-8");
    EXPECT_EQ(source.block_to_free, nullptr);
    EXPECT_EQ(source.text, nullptr);
    EXPECT_EQ(source.length, 0u);
  }
  // This file opens and reads normally; the lone low surrogate makes the conversion fail, and that
  // gives a null text as well.
  std::string bad = write("bad.c", std::string("\x00\xDC", 2));
  utf8_source source = read_source_as_utf8(bad.c_str(), "UTF-16LE");
  EXPECT_EQ(source.text, nullptr);
}

} // namespace
