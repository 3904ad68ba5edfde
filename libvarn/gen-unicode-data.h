// Readers of the Unicode data files for the build-time generators.
// The files under libvarn/unicode/ keep only the fields the generators
// use; see the README there.
#ifndef ZAV_LIBVARN_GEN_UNICODE_DATA_H
#define ZAV_LIBVARN_GEN_UNICODE_DATA_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace unicode_data {

// Gives the generators strict readers for line-based text files with fields separated by
// semicolons. read_lines strips a file to its meaningful lines, split_fields cuts a line up, and
// the parse functions turn the pieces into code points below code_point_count. Malformed input
// goes to fail, which ends the program with status 1, so callers do no error handling of their
// own.
const unsigned code_point_count = 0x110000;

// Being noreturn, it lets callers go on to use a value they have just checked without an else
// branch.
[[noreturn]] inline void fail(const char *program, const char *what, const std::string &detail)
{
  fprintf(stderr, "%s: %s: %s\n", program, what, detail.c_str());
  exit(1);
}

// The lines of FILE without comments and trailing blanks; empty lines
// dropped.
inline std::vector<std::string> read_lines(const char *program, const char *path)
{
  FILE *in = fopen(path, "r");
  if (!in)
    fail(program, "cannot read", path);
  std::vector<std::string> lines;
  std::string line;
  int c;
  // The second condition handles a last line without a newline: at end of file the collected text
  // still passes through the body once, and the break below then ends the loop.
  while ((c = getc(in)) != EOF || !line.empty()) {
    if (c != '\n' && c != EOF) {
      line += (char) c;
      continue;
    }
    // The comment goes first, so that the blanks before it count as trailing: "0041 ; X # note"
    // becomes "0041 ; X". Removing '\r' makes files with CRLF line ends work.
    size_t hash = line.find('#');
    if (hash != std::string::npos)
      line.erase(hash);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.pop_back();
    // Callers look at line[0] without a check, so an empty line must not get through.
    if (!line.empty())
      lines.push_back(line);
    line.clear();
    if (c == EOF)
      break;
  }
  fclose(in);
  return lines;
}

// Returns one field more than there are semicolons, with empty ones kept: "0041;NAME;0;" gives
// four fields, the last of them empty. Callers rely on this when they check the number of fields.
inline std::vector<std::string> split_fields(const std::string &line)
{
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t semi = line.find(';', start);
    std::string field = line.substr(start, semi == std::string::npos ? std::string::npos
                                                                     : semi - start);
    size_t a = field.find_first_not_of(' '), b = field.find_last_not_of(' ');
    fields.push_back(a == std::string::npos ? std::string() : field.substr(a, b - a + 1));
    if (semi == std::string::npos)
      return fields;
    start = semi + 1;
  }
}

inline unsigned parse_code_point(const char *program, const std::string &text)
{
  char *end;
  unsigned long value = strtoul(text.c_str(), &end, 16);
  // strtoul accepts empty text as 0, hence the separate test. A number too large for it comes back
  // as ULONG_MAX and fails the limit.
  if (text.empty() || *end || value >= code_point_count)
    fail(program, "bad code point", text);
  return (unsigned) value;
}

// FIRST[..LAST]
inline void parse_range(const char *program, const std::string &text, unsigned *first,
                        unsigned *last)
{
  // "0041..005A" has its dots at 4, so the second number starts at 6. Without dots the first
  // substr takes the whole text and both ends are equal.
  size_t dots = text.find("..");
  *first = parse_code_point(program, text.substr(0, dots));
  *last = dots == std::string::npos ? *first : parse_code_point(program, text.substr(dots + 2));
  // Callers loop from first to last and use the values as indexes, so they depend on this order
  // and on the limit in parse_code_point.
  if (*last < *first)
    fail(program, "bad range", text);
}

// One line of the character data: code point, name, combining class and
// decomposition, as in the full data file.
struct character_record {
  unsigned code_point;
  std::string name;
  unsigned combining_class;
  std::string decomposition;
};

// Records keep the order of the file, which matters to callers that pair a "First" record with the
// "Last" one after it.
inline std::vector<character_record> read_character_data(const char *program, const char *path)
{
  std::vector<character_record> records;
  for (const std::string &line : read_lines(program, path)) {
    std::vector<std::string> fields = split_fields(line);
    if (fields.size() != 4)
      fail(program, "bad character line", line);
    character_record record;
    record.code_point = parse_code_point(program, fields[0]);
    record.name = fields[1];
    record.combining_class = (unsigned) atoi(fields[2].c_str());
    record.decomposition = fields[3];
    records.push_back(record);
  }
  return records;
}

} // namespace unicode_data

#endif
