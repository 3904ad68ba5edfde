/*
 * Compiles each input with the specs of its language and then runs the link step.
 * do_spec_on_infiles runs the chosen spec and leaves a name per input in output_names; inputs
 * without a compiler are marked in an array that maybe_run_linker reads afterwards. When debug
 * comparison is on, an input is compiled a second time with changed switches and the two dumps are
 * compared. Failures are counted in the global diagnostic engine, and a nonzero count keeps the
 * linker from running.
 */
#include "zav-compile.h"

#include "cp/kiv++spec.h"
#include "diagnostic.h"
#include "diagnostic-core.h"
#include "intl.h"
#include "opts-common.h"
#include "pretty-print.h"
#include "support/checked-alloc.h"
#include "support/obstack.h"
#include "support/paths.h"
#include "zav-env.h"
#include "zav-execute.h"
#include "zav-jobserver.h"
#include "zav-output.h"
#include "zav-prefixes.h"
#include "zav-spec-texts.h"
#include "zav-spec.h"
#include "zav-specs.h"
#include "zav-state.h"
#include "zav-switches.h"
#include "zav-temps.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// The dump of the first compilation and that of the second. The texts are on the heap and belong
// to this array; clear_dump_names frees them.
const char *debug_dump_names[2];

static compiler_entry *find_language_row(const char *language)
{
  // Searched from the end, so a later row for the same language wins over an earlier one. The
  // language "c" is found under the suffix "@c".
  for (int i = compiler_count - 1; i >= 0; i--) {
    const char *suffix = compiler_table[i].suffix;
    if (suffix[0] == '@' && strcmp(suffix + 1, language) == 0)
      return &compiler_table[i];
  }
  return nullptr;
}

// An explicit language decides alone; otherwise the end of the name does. Null means that no
// compiler applies, or that the language was not recognized, which has then been reported. NAME
// must end at LENGTH, since its tail is compared as a terminated string.
compiler_entry *find_input_compiler(const char *name, size_t length, const char *language)
{
  if (language && language[0] == '*')
    return nullptr;
  if (language) {
    compiler_entry *row = find_language_row(language);
    if (!row) {
      char *shown = escape_for_display(language);
      error_at_input("language %s not recognized", shown);
      free(shown);
      return nullptr;
    }
    // A header read from standard input is refused unless -E is given.
    if (strcmp(name, "-") == 0
        && (strcmp(row->suffix, "@c-header") == 0 || strcmp(row->suffix, "@c++-header") == 0)
        && !current_option_values.opt_E)
      fatal_error(unknown_location, "cannot use %<-%> as input filename for a precompiled header");
    return row;
  }
  bool standard_input = strcmp(name, "-") == 0;
  for (int i = compiler_count - 1; i >= 0; i--) {
    compiler_entry &row = compiler_table[i];
    size_t n = strlen(row.suffix);
    // The name has to be longer than the suffix, so a file called just ".c" does not match ".c".
    // Rows starting with '@' name languages and are passed over here.
    bool hit = standard_input ? strcmp(row.suffix, "-") == 0
                              : row.suffix[0] != '@' && n < length
                                  && strcmp(name + length - n, row.suffix) == 0;
    if (!hit)
      continue;
    // A spec starting with '@' points to a language row, so several suffixes can share one spec.
    // "@*" means that no compiler applies.
    if (row.spec[0] != '@')
      return &row;
    if (row.spec[1] == '*')
      return nullptr;
    compiler_entry *target = find_language_row(row.spec + 1);
    if (!target) {
      char *shown = escape_for_display(row.spec + 1);
      error_at_input("language %s not recognized", shown);
      free(shown);
    }
    // Still null if the language row was not found; the error is already out, and no earlier
    // suffix row is tried.
    return target;
  }
  return nullptr;
}

enum dump_failure { dump_unreadable, dump_without_length, dumps_differ, dump_lengths_differ };

// The input NAME and a dump's FILE name as the messages show them.
static void report_dump_failure(dump_failure failure, const char *name, const char *file)
{
  char *shown_name = escape_for_display(name);
  char *shown_file = file ? escape_for_display(file) : nullptr;
  switch (failure) {
  case dump_unreadable:
    error_at_input("%s: could not open compare-debug file %s", shown_name, shown_file);
    break;
  case dump_without_length:
    error_at_input("%s: could not determine length of compare-debug file %s", shown_name,
                   shown_file);
    break;
  case dumps_differ:
    error_at_input("%s: %<-fcompare-debug%> failure", shown_name);
    break;
  case dump_lengths_differ:
    error_at_input("%s: %<-fcompare-debug%> failure (length)", shown_name);
    break;
  }
  free(shown_name);
  free(shown_file);
}

// Takes over when the dumps cannot be mapped. It reports its own failures, so the caller just
// passes the result on.
static bool compare_by_reading(const char *name, const char *a, const char *b)
{
  FILE *fa = fopen(a, "r");
  if (!fa) {
    report_dump_failure(dump_unreadable, name, a);
    return false;
  }
  FILE *fb = fopen(b, "r");
  if (!fb) {
    report_dump_failure(dump_unreadable, name, b);
    fclose(fa);
    return false;
  }
  bool same = true;
  for (;;) {
    int ca = getc(fa), cb = getc(fb);
    // EOF differs from every byte value, so a file that ends early counts as a difference too.
    if (ca != cb) {
      report_dump_failure(dumps_differ, name, nullptr);
      same = false;
      break;
    }
    if (ca == EOF)
      break;
  }
  fclose(fa);
  fclose(fb);
  return same;
}

// True when the two final dumps are the same.
static bool compare_debug_dumps(const char *name)
{
  struct stat st[2];
  for (int i = 0; i < 2; i++)
    if (stat(debug_dump_names[i], &st[i]) != 0 || !S_ISREG(st[i].st_mode)) {
      report_dump_failure(dump_without_length, name, debug_dump_names[i]);
      return false;
    }
  // Different lengths settle the matter without reading, and the code below relies on one size for
  // both files.
  if (st[0].st_size != st[1].st_size) {
    report_dump_failure(dump_lengths_differ, name, nullptr);
    return false;
  }
  int fd[2] = {-1, -1};
  void *map[2] = {MAP_FAILED, MAP_FAILED};
  for (int i = 0; i < 2; i++) {
    fd[i] = open(debug_dump_names[i], O_RDONLY);
    if (fd[i] < 0) {
      report_dump_failure(dump_unreadable, name, debug_dump_names[i]);
      if (i == 1)
        close(fd[0]);
      return false;
    }
  }
  size_t size = st[0].st_size;
  bool same;
  // A mapping of length 0 is an error, so two empty dumps are taken as equal without one.
  if (size == 0) {
    same = true;
  } else {
    for (int i = 0; i < 2; i++)
      map[i] = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd[i], 0);
    // One mapping may have worked while the other failed, so each is checked before it is undone.
    // The descriptors are closed as well, because the fallback opens the files by name.
    if (map[0] == MAP_FAILED || map[1] == MAP_FAILED) {
      for (int i = 0; i < 2; i++)
        if (map[i] != MAP_FAILED)
          munmap(map[i], size);
      close(fd[0]);
      close(fd[1]);
      return compare_by_reading(name, debug_dump_names[0], debug_dump_names[1]);
    }
    same = memcmp(map[0], map[1], size) == 0;
    if (!same)
      error_at_input("%s: %<-fcompare-debug%> failure", name);
    munmap(map[0], size);
    munmap(map[1], size);
  }
  close(fd[0]);
  close(fd[1]);
  return same;
}

static void clear_dump_names()
{
  for (const char *&n : debug_dump_names) {
    free(const_cast<char *>(n));
    n = nullptr;
  }
}

// Handles the inputs in order and goes on after a failure, so one run can report errors for
// several files. EXPLICIT_LINK_INPUTS needs room for every input; entries are set to 1 here but
// never cleared.
void do_spec_on_infiles(unsigned char *explicit_link_inputs)
{
  for (int i = 0; i < inputs.count; i++) {
    input_file &f = inputs.entries[i];
    current_input_index = i;
    select_input_file(f.name);
    if (f.compiled)
      continue;
    // The input's own name is the starting value, so a file that no compiler takes reaches the
    // link step under its own name.
    output_names[i] = f.name;
    // Looked up when the inputs were prepared; a second lookup would
    // repeat its "not recognized" error.
    current_compiler = f.compiler;
    bool failed = false;
    if (!current_compiler) {
      explicit_link_inputs[i] = 1;
    } else if (current_compiler->spec[0] == '#') {
      // A spec starting with '#' marks a language whose compiler is not installed; the text after
      // the mark is what the message shows.
      char *shown_name = escape_for_display(f.name);
      char *shown_language = escape_for_display(current_compiler->spec + 1);
      error_at_input("%s: %s compiler not installed on this system", shown_name, shown_language);
      free(shown_name);
      free(shown_language);
      failed = true;
    } else {
      // Names left from an earlier input would make this one look as if it had written a dump.
      if (compare_debug_mode)
        clear_dump_names();
      int value = run_spec(current_compiler->spec);
      f.compiled = true;
      if (value < 0) {
        // Without a first dump there is nothing to compare, so the second compilation is left out.
        failed = true;
      } else if (compare_debug_mode && debug_dump_names[0]) {
        if (verbose_flag)
          inform(unknown_location, "recompiling with %<-fcompare-debug%>");
        // The negative mode marks the second compilation. Mode and switches are both turned back
        // before the result is looked at, so a failed run does not leave them changed for the next
        // input.
        compare_debug_mode = -compare_debug_mode;
        swap_compare_debug_switches();
        value = run_spec(current_compiler->spec);
        compare_debug_mode = -compare_debug_mode;
        swap_compare_debug_switches();
        if (value < 0) {
          error_at_input("during %<-fcompare-debug%> recompilation");
          failed = true;
        } else {
          // Two equal names would mean comparing a file with itself, which could never show a
          // difference.
          zav_assert(debug_dump_names[0] && debug_dump_names[1]
                     && compare_file_names(debug_dump_names[0], debug_dump_names[1]) != 0);
          if (verbose_flag)
            inform(unknown_location, "comparing final insns dumps");
          if (!compare_debug_dumps(f.name))
            failed = true;
        }
      }
      if (compare_debug_mode)
        clear_dump_names();
    }
    if (failed) {
      // The failure queue is deleted just for an input that failed. It is cleared in either case,
      // so nothing carries over to the next input.
      delete_failure_queue();
      global_diagnostic_engine->kind_counts[kind_error]++;
    }
    clear_failure_queue();
  }

  // The loop leaves the last input selected. The first one with a compiler or a real language is
  // selected again for the steps that follow.
  for (int i = 0; i < inputs.count; i++) {
    input_file &f = inputs.entries[i];
    if (f.compiler || (f.language && f.language[0] != '*')) {
      select_input_file(f.name);
      break;
    }
  }
  if (!any_error_reported()) {
    // One past the last input, so the index no longer points to any single file.
    current_input_index = inputs.count;
    if (lang_specific_pre_link() != 0)
      global_diagnostic_engine->kind_counts[kind_error]++;
  }
}

// TEXT has no leading dash, and a recorded switch counts just while switch_is_live accepts it.
static bool switch_given(const char *text)
{
  for (int i = 0; i < switches.count; i++)
    if (strcmp(switches.entries[i].text, text) == 0 && switch_is_live(i, -1))
      return true;
  return false;
}

// Expects do_spec_on_infiles to have filled output_names and the marks. If no command runs here,
// the inputs meant for the linker are reported as unused.
void maybe_run_linker(const char *argv0, const unsigned char *explicit_link_inputs)
{
  int linker_inputs = 0;
  for (int i = 0; i < inputs.count; i++)
    if (explicit_link_inputs[i] || output_names[i])
      linker_inputs++;

  // The link dumps get a prefix ending in a dot: "out/" with base "prog" gives "out/prog.", and a
  // prefix "out/prog-" ends up the same.
  if (output_base && *output_base) {
    char *dir = join_strings(dump_dir ? dump_dir : "", output_base, ".", nullptr);
    free(dump_dir);
    dump_dir = dir;
    dumpdir_dash_added = true;
  } else if (dumpdir_dash_added) {
    size_t n = strlen(dump_dir);
    zav_assert(n && dump_dir[n - 1] == '-');
    dump_dir[n - 1] = '.';
  }
  if (dumpdir_dash_added) {
    size_t n = strlen(dump_dir);
    zav_assert(n && dump_dir[n - 1] == '.');
    // The length leaves out the closing dot: "out/prog." has 9 characters, so 8 is stored.
    dump_dir_length = n - 1;
  }
  // The base names belong to the last input compiled and must not show up in the names used for
  // the link.
  free(output_base);
  output_base = nullptr;
  output_base_length = 0;
  current_input.base_name = nullptr;
  current_input.base_length = 0;
  current_input.full_base_length = 0;

  if (linker_inputs && !any_error_reported() && subprocess_help_mode < 2) {
    int commands_before = commands_run_count;
    jobserver_client jobserver;
    if (!jobserver.is_active && !jobserver.skipped_makeflags.empty())
      global_env.xput(duplicate_string(jobserver.skipped_makeflags.c_str()));

    if (!stop_before_link) {
      if (strcmp(linker_spec, "tresk") == 0) {
        // If tresk is not on the program prefixes, the spec falls back to ld. This has to happen
        // before link_command is run.
        char *tresk = find_on_prefixes(&exec_prefixes, "tresk", X_OK, false);
        if (!tresk)
          set_static_spec(&linker_spec, "ld", false);
        free(tresk);
      }
      if (!switch_given("fno-use-linker-plugin")) {
        // The plugin has to be readable, not executable. If it is missing the run ends, unless
        // -fno-use-linker-plugin was given.
        char *plugin = find_on_prefixes(&exec_prefixes, "libquorplug.so", R_OK, false);
        if (!plugin)
          fatal_error(unknown_location, "%<-fuse-linker-plugin%>, but %s not found",
                      "libquorplug.so");
        set_static_spec(&linker_plugin_file_spec, escape_for_spec(plugin), true);
        free(plugin);
      }
      set_static_spec(&lto_zav_spec, escape_for_spec(argv0), true);
    }

    obstack ob;
    obstack_init(&ob);
    // Set before the link command runs, so that the programs it starts inherit both search paths.
    global_env.xput(join_search_prefixes(&ob, &exec_prefixes, "COMPILER_PATH", true, false));
    global_env.xput(join_search_prefixes(&ob, &startfile_prefixes, "LIBRARY_PATH", true, true));

    if (subprocess_help_mode == 1) {
      printf("%s", _("\nLinker options\n==============\n\n"));
      printf("%s", _("Use \"-Wl,OPTION\" to pass \"OPTION\" to the linker.\n\n"));
      flush_output_stream(stdout, _("standard output"));
    }
    if (run_spec(link_command) < 0)
      global_diagnostic_engine->kind_counts[kind_error] = 1;
    // If the link spec started a command, the inputs were used, and the warnings below would be
    // wrong.
    if (commands_run_count != commands_before)
      return;
  }

  if (any_error_reported())
    return;
  for (int i = 0; i < inputs.count; i++) {
    const input_file &f = inputs.entries[i];
    if (!explicit_link_inputs[i] || (f.language && f.language[0] == '*'))
      continue;
    const char *name = output_names[i] ? output_names[i] : f.name;
    // Prepared before the call to access, because %m prints errno and nothing should run between
    // the failed call and the message.
    char *shown = escape_for_display(name);
    warning_at_input(0, "%s: linker input file unused because linking not done", shown);
    if (access(name, F_OK) != 0)
      error_at_input("%s: linker input file not found: %m", shown);
    free(shown);
  }
}
