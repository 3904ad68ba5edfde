// Response-file expansion on arbitrary contents: splitting must not read
// past its input, what write_argument_vector writes must split back into
// the same arguments, and files naming each other expand as a plain
// depth-first reading of the rules says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/argv.h"

namespace {

// Three response files for the whole run, rewritten for each input.  In
// the input, "@0", "@1" and "@2" name them, so that files can name each
// other and themselves.
const int file_count = 3;

const std::string &file_directory() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/zav-fuzz-response-XXXXXX";
    if (!mkdtemp(pattern))
      abort();
    dir = pattern;
    atexit([] {
      for (int i = 0; i < file_count; i++)
        unlink((dir + "/" + std::to_string(i)).c_str());
      rmdir(dir.c_str());
    });
  }
  return dir;
}

std::string file_name(int i) { return file_directory() + "/" + std::to_string(i); }

// "@N" becomes "@" and the full name of file N.
std::string with_file_names(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    out += text[i];
    if (text[i] == '@' && i + 1 < text.size() && text[i + 1] >= '0' &&
        text[i + 1] < '0' + file_count) {
      out += file_name(text[i + 1] - '0');
      i++;
    }
  }
  return out;
}

bool same_vectors(char **a, char **b) {
  for (; *a && *b; a++, b++)
    if (strcmp(*a, *b) != 0)
      return false;
  return !*a && !*b;
}

// The expansion as the rules state it, depth first, for comparison.
// False when the input leaves what the comparison covers: an "@" argument
// that is not one of the files, the limit on @-files, or a result too
// large to be worth the time.
struct model {
  std::vector<std::string> texts;   // contents of the files
  std::vector<std::string> out;
  int at_arguments = 0;

  bool expand(const std::string &arg) {
    if (arg[0] != '@') {
      out.push_back(arg);
      return out.size() < 3000;
    }
    if (++at_arguments == 2000)
      return false;
    int which = -1;
    for (int i = 0; i < file_count; i++)
      if (arg.compare(1, std::string::npos, file_name(i)) == 0)
        which = i;
    if (which < 0)
      return false;
    const std::string &text = texts[which];
    bool blank = true;
    for (char c : text)
      blank &= c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    if (blank)
      return true;
    char **args = split_argument_string(text.c_str());
    bool ok = true;
    for (char **p = args; ok && *p; p++)
      ok = expand(*p);
    free_argument_vector(args);
    return ok;
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  char *text = static_cast<char *>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = 0;

  char **args = split_argument_string(text);

  // Round trip through the writer.
  char *written = nullptr;
  size_t written_size = 0;
  FILE *stream = open_memstream(&written, &written_size);
  if (write_argument_vector(args, stream) != 0)
    abort();
  fclose(stream);
  // Arguments holding a NUL byte cannot survive as C strings; compare
  // only when the text had none.
  if (strlen(text) == size && written_size) {
    char **again = split_argument_string(written);
    // The writer ends every argument with a newline: a lone empty
    // argument comes back as one empty argument too.
    if (!same_vectors(args, again))
      abort();
    free_argument_vector(again);
  }
  free(written);

  // Expansion through real files: the input is up to three files,
  // separated by byte 1; the first is named on the command line.
  if (strlen(text) == size) {
    model m;
    std::string whole(text);
    size_t from = 0;
    for (int i = 0; i < file_count; i++) {
      size_t to = i + 1 < file_count ? whole.find('\x01', from) : std::string::npos;
      if (to == std::string::npos)
        to = whole.size();
      m.texts.push_back(from <= whole.size() ? with_file_names(whole.substr(from, to - from))
                                             : std::string());
      from = to + 1;
    }
    for (int i = 0; i < file_count; i++) {
      FILE *f = fopen(file_name(i).c_str(), "w");
      if (!f)
        abort();
      fwrite(m.texts[i].data(), 1, m.texts[i].size(), f);
      fclose(f);
    }
    std::string top = "@" + file_name(0);
    m.out.push_back("zav");
    if (m.expand(top)) {
      m.out.push_back("tail");
      char *argv[] = {const_cast<char *>("zav"), const_cast<char *>(top.c_str()),
                      const_cast<char *>("tail"), nullptr};
      int argc = 3;
      char **vector = argv;
      splice_response_files(&argc, &vector);
      if (vector == argv || argc != (int)m.out.size() || vector[argc] != nullptr)
        abort();
      for (int i = 0; i < argc; i++)
        if (m.out[i] != vector[i])
          abort();
      free_argument_vector(vector);
    }
  }
  free_argument_vector(args);
  free(text);
  return 0;
}
