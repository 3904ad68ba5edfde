// Argument vectors and @response files.
#include "support/argv.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "support/char-table.h"
#include "support/checked-alloc.h"

// Guards against a response file that names itself.
enum { MAX_RESPONSE_FILES = 2000 };

static const char *skip_white_space(const char *p) {
  while (char_is_space(*p))
    p++;
  return p;
}

char **split_argument_string(const char *string) {
  if (!string)
    return nullptr;
  size_t length = strlen(string);
  // Room for the longest argument and its terminator.
  char *scratch = static_cast<char *>(checked_malloc(length + 1));
  size_t capacity = 0, count = 0;
  char **argv = nullptr;
  const char *p = string;
  do {
    p = skip_white_space(p);
    if (capacity == 0 || count >= capacity - 1) {
      capacity = capacity ? capacity * 2 : 8;
      argv = static_cast<char **>(checked_realloc(argv, capacity * sizeof(char *)));
      argv[count] = nullptr;
    }
    bool escaped = false, in_single = false, in_double = false;
    char *out = scratch;
    for (; *p; p++) {
      char c = *p;
      if (escaped) {
        *out++ = c;
        escaped = false;
      } else if (c == '\\') {
        // A backslash at the very end escapes nothing: the argument ends.
        escaped = true;
      } else if (in_single) {
        if (c == '\'')
          in_single = false;
        else
          *out++ = c;
      } else if (in_double) {
        if (c == '"')
          in_double = false;
        else
          *out++ = c;
      } else if (char_is_space(c)) {
        break;
      } else if (c == '\'') {
        in_single = true;
      } else if (c == '"') {
        in_double = true;
      } else {
        *out++ = c;
      }
    }
    *out = 0;
    argv[count++] = duplicate_string(scratch);
    argv[count] = nullptr;
    p = skip_white_space(p);
  } while (*p);
  free(scratch);
  return argv;
}

int write_argument_vector(char **argv, FILE *stream) {
  if (!stream)
    return 1;
  for (; argv && *argv; argv++) {
    const char *arg = *argv;
    if (!*arg && fputs("\"\"", stream) == EOF)
      return 1;
    for (const char *p = arg; *p; p++) {
      char c = *p;
      if ((char_is_space(c) || c == '"' || c == '\'' || c == '\\') &&
          fputc('\\', stream) == EOF)
        return 1;
      if (fputc(c, stream) == EOF)
        return 1;
    }
    if (fputc('\n', stream) == EOF)
      return 1;
  }
  return 0;
}

char **copy_argument_vector(char **argv) {
  if (!argv)
    return nullptr;
  int count = count_argument_vector(argv);
  char **copy = static_cast<char **>(checked_malloc((size_t)(count + 1) * sizeof(char *)));
  for (int i = 0; i < count; i++)
    copy[i] = duplicate_string(argv[i]);
  copy[count] = nullptr;
  return copy;
}

void free_argument_vector(char **argv) {
  if (!argv)
    return;
  for (char **p = argv; *p; p++)
    free(*p);
  free(argv);
}

int count_argument_vector(char **argv) {
  int count = 0;
  if (argv)
    while (argv[count])
      count++;
  return count;
}

static bool only_white_space(const char *p) {
  while (char_is_space(*p))
    p++;
  return *p == 0;
}

// The whole contents of FILENAME, or null when it cannot be read.
static char *read_response_file(const char *filename) {
  FILE *f = fopen(filename, "r");
  if (!f)
    return nullptr;
  char *buffer = nullptr;
  long length;
  if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) >= 0 &&
      fseek(f, 0, SEEK_SET) == 0) {
    buffer = static_cast<char *>(checked_malloc((size_t)length + 1));
    size_t got = fread(buffer, 1, (size_t)length, f);
    if (got < (size_t)length && ferror(f)) {
      free(buffer);
      buffer = nullptr;
    } else {
      buffer[got] = 0;
    }
  }
  fclose(f);
  return buffer;
}

// The expansion is one pass over the arguments: each file's arguments are
// read from a stack of pending vectors and moved once to the result, so a
// file spliced in front of a long tail costs no move of that tail.
struct pending_arguments {
  char **args;      // a file's split vector, or the caller's vector
  int count;
  int next;
  bool owned;       // the strings and the array are ours
};

struct argument_builder {
  char **args;
  size_t count;
  size_t capacity;
};

static void push_result(argument_builder *b, char *arg) {
  if (b->count + 1 >= b->capacity) {
    b->capacity = b->capacity ? b->capacity * 2 : 16;
    b->args = static_cast<char **>(checked_realloc(b->args, b->capacity * sizeof(char *)));
  }
  b->args[b->count++] = arg;
}

void splice_response_files(int *argcp, char ***argvp) {
  int argc = *argcp;
  char **argv = *argvp;
  if (argc <= 1)
    return;
  int response_files = 0;
  // Until the first change the caller's vector stands as it is; then the
  // result starts as copies of the arguments before the change.
  argument_builder result = {nullptr, 0, 0};
  bool changed = false;
  pending_arguments *stack = static_cast<pending_arguments *>(
      checked_malloc(sizeof(pending_arguments)));
  size_t depth = 1, room = 1;
  stack[0] = {argv, argc, 1, false};

  while (depth) {
    pending_arguments *top = &stack[depth - 1];
    if (top->next == top->count) {
      if (top->owned)
        free(top->args);
      depth--;
      continue;
    }
    char *arg = top->args[top->next++];
    char **file_argv = nullptr;
    if (arg[0] == '@') {
      if (++response_files == MAX_RESPONSE_FILES) {
        fprintf(stderr, "%s: error: too many @-files encountered\n", argv[0]);
        exit_with_cleanup(1);
      }
      const char *filename = arg + 1;
      struct stat st;
      if (stat(filename, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
          fprintf(stderr, "%s: error: @-file refers to a directory\n", argv[0]);
          exit_with_cleanup(1);
        }
        if (char *contents = read_response_file(filename)) {
          file_argv = only_white_space(contents)
                          ? static_cast<char **>(checked_calloc(1, sizeof(char *)))
                          : split_argument_string(contents);
          free(contents);
        }
      }
    }
    if (!file_argv) {
      if (changed)
        push_result(&result, top->owned ? arg : duplicate_string(arg));
      continue;
    }
    if (!changed) {
      changed = true;
      for (int i = 0; i < top->next - 1; i++)
        push_result(&result, duplicate_string(argv[i]));
    }
    if (top->owned)
      free(arg);
    if (depth == room) {
      room *= 2;
      stack = static_cast<pending_arguments *>(
          checked_realloc(stack, room * sizeof(pending_arguments)));
    }
    // The file's arguments come next: "@" arguments among them are
    // expanded in turn.
    stack[depth++] = {file_argv, count_argument_vector(file_argv), 0, true};
  }
  free(stack);
  if (!changed)
    return;
  push_result(&result, nullptr);
  *argcp = (int)(result.count - 1);
  *argvp = result.args;
}
