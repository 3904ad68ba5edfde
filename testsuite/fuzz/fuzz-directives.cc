// Directive lines and #if expressions through the whole preprocessor.
// The first byte chooses the language, the target's precision, pedantic
// mode and whether the rest is a whole file or one #if expression; the
// text is written to a file beside a few fixed headers (guarded, once-
// only, self-including, an #include_next chain) and preprocessed to the
// end with a fresh instance and line table each time.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "libvarn/annotated-location.h"
#include "libvarn/varnlib.h"

namespace {

std::string work_dir;
std::string main_path;
// Set by on_diagnostic and cleared before each read; it outlives an input, so a stale value would
// end the next run before its first token.
bool fatal_seen;

void write_file(const std::string &name, const char *text)
{
  FILE *stream = fopen((work_dir + "/" + name).c_str(), "w");
  if (!stream)
    abort();
  fputs(text, stream);
  fclose(stream);
}

void remove_work_dir()
{
  // Files come before the directories that hold them, since remove deletes a directory only when
  // it is empty. The final empty name stands for the work directory itself.
  static const char *const names[] = {"guard.h", "once.h", "self.h", "one/n.h", "two/n.h",
                                      "two/header.zav", "main.c", "one", "two", ""};
  for (const char *name : names)
    remove((work_dir + "/" + name).c_str());
}

void set_up_once()
{
  if (!work_dir.empty())
    return;
  char name[] = "/tmp/fuzz-directives-XXXXXX";
  if (!mkdtemp(name))
    abort();
  // write_file prefixes work_dir, so this must be set before the headers are written; being
  // non-empty, it also makes later calls return early.
  work_dir = name;
  atexit(remove_work_dir);
  mkdir((work_dir + "/one").c_str(), 0755);
  mkdir((work_dir + "/two").c_str(), 0755);
  write_file("guard.h", "#ifndef GUARD_H\n#define GUARD_H\nint guarded;\n#endif\n");
  write_file("once.h", "#pragma once\n#define ONCE 1\n");
  // Included from the main file at level 1, it includes itself at levels 1 to 4 and stops at level
  // 5.
  write_file("self.h", "#if __INCLUDE_LEVEL__ < 5\n#include \"self.h\"\n#endif\n");
  write_file("one/n.h", "#include_next <n.h>\n#define N1\n");
  // Directory two is last in the chain, so this second #include_next has no directory left to
  // search.
  write_file("two/n.h", "#define N2\n#include_next <n.h>\n");
  write_file("two/header.zav", "mapped.h guard.h\n");
  main_path = work_dir + "/main.c";
}

bool on_diagnostic(preprocessor_instance *, int level, int, annotated_location *location,
                   const char *message, va_list *args)
{
  if (level == level_fatal)
    fatal_seen = true;
  // Format and expand as a client would, to exercise the arguments;
  // %< and %> are a pretty-printer's, not printf's.
  if (!strstr(message, "%<")) {
    char text[512];
    va_list copy;
    // Formatting consumes an argument list, so it works on a copy and leaves the caller's list
    // untouched.
    va_copy(copy, *args);
    vsnprintf(text, sizeof text, message, copy);
    va_end(copy);
  }
  (void) expand_annotated_range(location, 0);
  return true;
}

void read_unknown_pragma(preprocessor_instance *instance, location_t)
{
  while (get_expanded_token(instance)->kind != TK_EOF) {
  }
}

const char *suggest(preprocessor_instance *, const char *word, const char *const *candidates)
{
  // The first candidate sharing the word's first byte wins: "inclde" against "define", "include"
  // gives "include". An empty word matches nothing.
  for (; *candidates; candidates++)
    if (word[0] && (*candidates)[0] == word[0])
      return *candidates;
  return nullptr;
}

const int languages[] = {LANG_GNUC17, LANG_STDC89, LANG_STDC2X, LANG_CXX98,
                         LANG_GNUCXX17, LANG_CXX23, LANG_STDC17, LANG_ASM};
const unsigned precisions[] = {64, 32, 128, 16};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  set_up_once();
  // Bits 0-2 pick the language, 3-4 the precision, 5 pedantic, 6 remapping and 7 the #if form. For
  // example 0x8b gives LANG_CXX98, 32 bits, neither flag, and an #if expression.
  unsigned choice = data[0];
  std::string text((const char *) data + 1, size - 1);
  // The expression appears twice so that #elif evaluates it too when the #if group is not taken.
  if (choice & 0x80)
    text = "#if " + text + "\nyes\n#elif " + text + "\nelif\n#else\nno\n#endif\n";
  FILE *stream = fopen(main_path.c_str(), "w");
  if (!stream)
    abort();
  fwrite(text.data(), 1, text.size(), stream);
  fclose(stream);

  linemap_table table;
  init_linemap_table(&table, builtins_location);
  // This global points at a local table, so it is reset to null before returning.
  current_linemap_table = &table;
  preprocessor_instance *instance =
      create_preprocessor_instance(languages[choice & 7], nullptr, &table);
  preprocessor_settings *settings = get_settings(instance);
  settings->target_intmax_bits = precisions[(choice >> 3) & 3];
  settings->pedantic = (choice >> 5) & 1;
  settings->remap_file_names = (choice >> 6) & 1;
  // Input can include main.c from itself, so the depth needs a bound.
  settings->include_depth_limit = 20;
  settings->warn_num_sign_change = 1;
  settings->warn_undef = 1;
  preprocessor_callbacks *callbacks = get_callbacks(instance);
  callbacks->on_diagnostic = on_diagnostic;
  callbacks->on_def_pragma = read_unknown_pragma;
  callbacks->suggest_spelling = suggest;
  register_deferred_pragma(instance, nullptr, "omp", 1, true, false);
  register_deferred_pragma(instance, "ZAV", "ivdep", 2, false, false);

  // The directory entries borrow these strings' characters, so both must live as long as the
  // instance uses the chain.
  std::string one = work_dir + "/one", two = work_dir + "/two";
  search_dir dirs[2] = {};
  dirs[0].name = one.c_str();
  dirs[0].next = &dirs[1];
  dirs[1].name = two.c_str();
  dirs[1].system_level = 1;
  set_include_chains(instance, &dirs[0], &dirs[0], false);

  finish_settings(instance);
  define_initial_builtins(instance, true);
  define_macro_from_text(instance, "ZERO=0");
  define_macro_from_text(instance, "F(x)=((x)+1)");
  assert_text(instance, "machine=fuzz");
  fatal_seen = false;
  if (read_main_file(instance, main_path.c_str(), false)) {
    // on_diagnostic returns even after a fatal error, so the flag is what stops the reading.
    while (!fatal_seen) {
      const preprocessor_token *token = get_expanded_token(instance);
      if (token->kind == TK_EOF)
        break;
    }
  }
  finish_preprocessing(instance, nullptr);
  // The instance was created on the table, so it goes first and the table after it.
  destroy_preprocessor_instance(instance);
  release_linemap_table(&table);
  current_linemap_table = nullptr;
  return 0;
}
