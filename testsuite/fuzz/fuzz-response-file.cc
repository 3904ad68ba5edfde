// Response-file expansion on arbitrary contents: splitting must not read
// past its input, and what write_argument_vector writes must split back
// into the same arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "support/argv.h"

namespace {

// One response file for the whole run, rewritten for each input.
const char *response_file_name() {
  static char name[64];
  if (!name[0]) {
    snprintf(name, sizeof name, "/tmp/zav-fuzz-response-%d", (int)getpid());
    atexit([] { unlink(name); });
  }
  return name;
}

bool same_vectors(char **a, char **b) {
  for (; *a && *b; a++, b++)
    if (strcmp(*a, *b) != 0)
      return false;
  return !*a && !*b;
}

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

  // Expansion through a real file; arguments naming further files are
  // left out, so the run reads no other file and cannot nest itself.
  bool names_files = false;
  for (char **p = args; *p; p++)
    names_files |= (*p)[0] == '@';
  if (!names_files) {
    FILE *f = fopen(response_file_name(), "w");
    if (f) {
      fwrite(data, 1, size, f);
      fclose(f);
      char at_name[80];
      snprintf(at_name, sizeof at_name, "@%s", response_file_name());
      char *argv[] = {const_cast<char *>("zav"), at_name, const_cast<char *>("tail"), nullptr};
      int argc = 3;
      char **vector = argv;
      splice_response_files(&argc, &vector);
      if (vector[argc] != nullptr || strcmp(vector[argc - 1], "tail") != 0)
        abort();
      if (vector != argv)
        free_argument_vector(vector);
    }
  }
  free_argument_vector(args);
  free(text);
  return 0;
}
