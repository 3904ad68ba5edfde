/*
 * Moves install paths by swapping a leading standard prefix for a key, expanding that key from the
 * environment, and then cleaning the result. translate_prefix_path drives the steps, and
 * translate_prefix_name can also be called alone on text that already starts with "@" or "$". Both
 * read the shared standard prefix, so set_standard_prefix must run before any path that should
 * match the new prefix is translated.
 */
#include "zav-relocate.h"

#include "diagnostic-core.h"
#include "support/checked-alloc.h"
#include "support/paths.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

static char *standard_prefix;

// A variable that names itself (ZAV_ROOT=@ZAV) would expand for ever.
static const int max_prefix_expansions = 32;

void set_standard_prefix(const char *text, size_t length)
{
  free(standard_prefix);
  standard_prefix = duplicate_string_n(text, length);
}

static const char *current_standard_prefix()
{
  return standard_prefix ? standard_prefix : "/usr";
}

// Expands until the text no longer starts with a marker, since a value may itself begin with one.
// "@ZAV/lib" reads ZAV_ROOT and falls back to the standard prefix; "$ZAV/lib" reads ZAV and falls
// back to "/usr".
char *translate_prefix_name(char *name)
{
  for (int expansions = 0; name[0] == '@' || name[0] == '$'; expansions++) {
    if (expansions == max_prefix_expansions)
      fatal_error(unknown_location, "install prefix %qs expands too deeply", name);
    const char *key_start = name + 1;
    const char *key_end = strchr(key_start, '/');
    if (!key_end)
      key_end = key_start + strlen(key_start);
    char *key = duplicate_string_n(key_start, key_end - key_start);
    const char *value;
    if (name[0] == '@') {
      char *variable = join_strings(key, "_ROOT", nullptr);
      value = getenv(variable);
      free(variable);
      if (!value)
        value = current_standard_prefix();
    } else {
      value = getenv(key);
      if (!value)
        value = "/usr";
    }
    free(key);
    // key_end points into NAME, so the join must come before NAME is freed.
    char *next = join_strings(value, key_end, nullptr);
    free(name);
    name = next;
  }
  return name;
}

// Removes "dir/../" where dir is not an accessible directory.
static void clean_dot_dot(char *path)
{
  char *scan = path;
  while ((scan = strstr(scan, "../")) != nullptr) {
    if (scan == path || scan[-1] != '/') {
      scan += 3;
      continue;
    }
    // Test the directory before "/../".
    char saved = *scan;
    *scan = '\0';
    // If the directory exists, cleaning stops for the whole path, because ".." may cross a
    // symbolic link.
    bool exists = access(path, X_OK) == 0;
    *scan = saved;
    if (exists)
      return;
    // Find the component before the slash run, skipping "." components.
    char *end = scan - 1;            // the '/' before ".."
    char *start;
    for (;;) {
      while (end > path && end[-1] == '/')
        end--;
      start = end;
      while (start > path && start[-1] != '/')
        start--;
      if (end - start == 1 && start[0] == '.' && start > path) {
        end = start - 1;
        continue;
      }
      break;
    }
    if (start == end || start[0] == '.' || start[0] == '/')
      return;
    char *rest = scan + 3;
    while (*rest == '/')
      rest++;
    memmove(start, rest, strlen(rest) + 1);
    scan = start;
  }
}

char *translate_prefix_path(const char *path, const char *key)
{
  const char *prefix = current_standard_prefix();
  size_t n = strlen(prefix);
  char *result;
  // The boundary test keeps "/usrlocal" from matching "/usr".
  if (key && strncmp(path, prefix, n) == 0 && (path[n] == '/' || path[n] == '\0')) {
    result = key[0] == '$' ? join_strings(key, path + n, nullptr)
                           : join_strings("@", key, path + n, nullptr);
    result = translate_prefix_name(result);
  } else {
    result = duplicate_string(path);
  }
  clean_dot_dot(result);
  return result;
}
