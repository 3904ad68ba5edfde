// process_command and the callbacks for options the driver does not
// handle itself.
#include "zav-command.h"

#include "cp/kiv++spec.h"
#include "diagnostic.h"
#include "diagnostic-core.h"
#include "options-index.h"
#include "opts-common.h"
#include "opts.h"
#include "pretty-print.h"
#include "support/checked-alloc.h"
#include "support/obstack.h"
#include "support/paths.h"
#include "spellcheck.h"
#include "zav-driver-options.h"
#include "zav-env.h"
#include "zav-prefixes.h"
#include "zav-relocate.h"
#include "zav-spec-texts.h"
#include "zav-specs.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <cstring>
#include <sys/stat.h>

option_handler_table driver_handlers;

static obstack command_obstack;

void keep_decoded_switch(const decoded_option *option, bool validated, bool known)
{
  record_switch(option->canonical_elements[0], option->canonical_count - 1,
                option->canonical_elements + 1, validated, known);
}

// False means the option was recorded as a switch here; true means nothing was recorded and the
// caller has to deal with it.
bool keep_unknown_option(const decoded_option *option)
{
  const char *text = option->canonical_elements[0];
  // An unmatched -Wno-foo is recorded as known, while a plain -Wfoo with the index special_unknown
  // is recorded as unknown below. An option with the error_negative bit does not take this branch.
  if (strncmp(text, "-Wno-", 5) == 0 && !(option->error_bits & error_negative)) {
    keep_decoded_switch(option, false, true);
    return false;
  }
  if (option->option_index == special_unknown) {
    keep_decoded_switch(option, false, false);
    return false;
  }
  return true;
}

void handle_other_language_option(const decoded_option *option, unsigned)
{
  // The index is compared with option_count before it is used, so an index past the table is kept
  // as a switch and never looked up.
  if (option->option_index < option_count && option_table[option->option_index].reject_driver)
    error_at_input("unrecognized command-line option %qs", option->typed_text);
  else
    keep_decoded_switch(option, false, true);
}

bool validate_offload_target(const char *name, size_t length)
{
  // An empty name passes without a message; any other name ends in an error, a list of valid
  // arguments and a false result.
  if (length == 0)
    return true;
  // NAME is given by its length and may run on into other text, so the messages and the spelling
  // hint work on a terminated copy.
  char *copy = duplicate_string_n(name, length);
  error_at_input("ZAV is not configured to support %qs as %<-foffload=%> argument", copy);
  vec<const char *> *candidates = nullptr;
  vec_safe_push(candidates, static_cast<const char *>("default"));
  vec_safe_push(candidates, static_cast<const char *>("disable"));
  char *list;
  if (const char *hint = candidates_list_and_hint(copy, &list, candidates))
    inform(unknown_location, "valid %<-foffload=%> arguments are: %s; did you mean %qs?", list,
           hint);
  else
    inform(unknown_location, "valid %<-foffload=%> arguments are: %s", list);
  free(list);
  vec_free(candidates);
  free(copy);
  return false;
}

// LIST is a reference because the first push has to turn a null list into a vector, and the global
// behind it must see that.
static void push_option(vec<char *> *&list, const char *text, size_t length)
{
  vec_safe_push(list, duplicate_string_n(text, length));
}

void push_assembler_option(const char *text, size_t length)
{
  push_option(assembler_option_list, text, length);
}

void push_preprocessor_option(const char *text, size_t length)
{
  push_option(preprocessor_option_list, text, length);
}

void push_linker_option(const char *text, size_t length)
{
  push_option(linker_option_list, text, length);
}

static bool any_option_is(unsigned count, const decoded_option *decoded, size_t index)
{
  // Element 0 stands for the program itself, so the scan starts at 1. It reads the raw array and
  // therefore works before any handler has run.
  for (unsigned i = 1; i < count; i++)
    if (decoded[i].option_index == index)
      return true;
  return false;
}

// Adds each piece of a colon-separated list of directories.
static void add_path_list(const char *list, search_prefix_list *a, search_prefix_list *b,
                          int os_multilib)
{
  const char *p = list;
  for (;;) {
    const char *end = strchr(p, ':');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    char *piece = duplicate_string_n(p, n);
    // An empty piece means the current directory, and every directory gets a closing slash:
    // "/a::/b/" gives "/a/", "./" and "/b/". An empty list or a trailing colon also yields a "./".
    char *dir = n == 0 ? duplicate_string("./")
                : p[n - 1] == '/' ? duplicate_string(piece)
                : join_strings(piece, "/", nullptr);
    insert_search_prefix(a, dir, nullptr, 1, 0, os_multilib);
    if (b)
      insert_search_prefix(b, dir, nullptr, 1, 0, os_multilib);
    free(dir);
    free(piece);
    if (!end)
      break;
    p = end + 1;
  }
}

// The pointer is cleared as well as freed because derive_dump_names goes on testing these texts
// for null to choose its later branches.
static void free_text(char **text)
{
  free(*text);
  *text = nullptr;
}

static bool is_real_file(const char *name)
{
  return strcmp(name, "-") != 0 && strcmp(name, "/dev/null") != 0;
}

static char *without_extension(const char *name)
{
  // "a.b.c" becomes "a.b", while ".rc" stays whole because its only dot comes first. Pass a base
  // name: a dot in a directory name would be taken for the extension. The caller frees the result.
  const char *dot = strrchr(name, '.');
  if (!dot || dot == name)
    return duplicate_string(name);
  return duplicate_string_n(name, dot - name);
}

// Tells whether an input counts towards the number of compilations that decides how dumps are
// named. Inputs with a language starting with '*' do not, nor do "lto" inputs while wpa_flag is
// set.
static bool is_compiled_input(const input_file &f)
{
  if (f.language && f.language[0] == '*')
    return false;
  return !(wpa_flag && f.language && strcmp(f.language, "lto") == 0);
}

// Settles dump_dir, dump_base, dump_base_ext and output_base once all options are read. The steps
// build on each other: the directory comes first, then the extension is checked, then the base may
// be folded into the directory as a prefix, and the lengths are taken last.
static void derive_dump_names(bool dumpdir_after_save_temps)
{
  // Noted now because dump_dir may be replaced or dropped just below, while later choices depend
  // on whether it was set on entry.
  bool explicit_dumpdir = dump_dir != nullptr;
  const char *output = output_file_name;
  if ((dump_dir && dumpdir_after_save_temps) || (output && !is_real_file(output))) {
    // keep dump_dir
  } else if (output && save_temps_mode != save_temps_cwd) {
    // The slash stays in the prefix: "-o out/prog" gives "out/", and "-o prog" gives no directory
    // at all.
    const char *slash = strrchr(output, '/');
    free(dump_dir);
    dump_dir = slash ? duplicate_string_n(output, slash + 1 - output) : nullptr;
  } else {
    free(dump_dir);
    dump_dir = nullptr;
  }
  // The difference between the save_temps modes matters just for the choice above; from here on
  // they are treated alike.
  if (save_temps_mode != save_temps_none)
    save_temps_mode = save_temps_dump;
  // A dump base with a slash brings its own directory, so dump_dir must not be put in front of it.
  if (dump_base && strchr(dump_base, '/')) {
    free(dump_dir);
    dump_dir = nullptr;
  }
  // The extension stays if it is a proper ending of the base: "foo.c" keeps ".c" but drops ".h". A
  // base that is nothing but ".c" drops it too, since no name would be left. The subtractions of
  // its length below rely on this.
  if (dump_base_ext && dump_base && *dump_base) {
    size_t nb = strlen(dump_base), ne = strlen(dump_base_ext);
    if (!(ne < nb && strcmp(dump_base + nb - ne, dump_base_ext) == 0))
      free_text(&dump_base_ext);
  }
  int compiled = 0;
  const input_file *only = nullptr;
  for (int i = 0; i < inputs.count; i++)
    if (is_compiled_input(inputs.entries[i])) {
      compiled++;
      // Holds the last compiled input, so it names the single one just when the count ends at 1.
      only = &inputs.entries[i];
    }

  // Several compilations cannot share one dump base, so the base becomes part of the directory
  // prefix: "out/" with base "foo.c" and extension ".c" gives "out/foo-". The same is done for a
  // link without an explicit dump directory.
  if (dump_base && *dump_base && (compiled >= 2 || (!stop_before_link && !explicit_dumpdir))) {
    size_t nb = strlen(dump_base);
    if (dump_base_ext)
      nb -= strlen(dump_base_ext);
    char *base = duplicate_string_n(dump_base, nb);
    char *dir = join_strings(dump_dir ? dump_dir : "", base, "-", nullptr);
    free(base);
    free(dump_dir);
    dump_dir = dir;
    free_text(&dump_base);
    free_text(&dump_base_ext);
    // Tells maybe_run_linker that dump_dir ends in a dash, which it checks and turns into a dot.
    dumpdir_dash_added = true;
  } else if (!stop_before_link
             && ((dump_base && !*dump_base) || (!dump_base && !explicit_dumpdir))) {
    // Used when there is no real output name; "a.out" is cut to the same base below.
    char *link_base = duplicate_string("a");
    if (output && is_real_file(output)) {
      free(link_base);
      link_base = duplicate_string(path_base_name(output));
      size_t n = strlen(link_base);
      const char *dot = strrchr(link_base, '.');
      // A matching dump_base_ext is cut first. Otherwise "prog.exe" becomes "prog" and "a.out"
      // becomes "a", but "prog.v2" stays whole.
      if (dump_base_ext && strlen(dump_base_ext) < n
          && strcmp(link_base + n - strlen(dump_base_ext), dump_base_ext) == 0)
        link_base[n - strlen(dump_base_ext)] = '\0';
      else if (dot && dot != link_base && (strcmp(dot, ".exe") == 0 || strcmp(link_base, "a.out") == 0))
        link_base[dot - link_base] = '\0';
    }
    bool matched_single = false;
    // A lone input "foo.c" matches the output "foo": after the three equal characters come a dot
    // and an extension without another dot. "foo.x.c" does not match. base[n] can be read because
    // the n characters before it were equal and not the terminator.
    if (!dump_base && compiled == 1) {
      const char *base = path_base_name(only->name);
      size_t n = strlen(link_base);
      matched_single = strncmp(base, link_base, n) == 0 && base[n] == '.' && base[n + 1]
                       && !strchr(base + n + 1, '.');
    }
    if ((dump_base && !*dump_base) || matched_single) {
      output_base = link_base;   // its length stays 0: only the link step reads it
    } else {
      // Without a match the link name becomes a prefix, so "-o out/prog" with two sources gives
      // "out/prog-". Here link_base is freed, while the branch above hands it to output_base.
      char *dir = join_strings(dump_dir ? dump_dir : "", link_base, "-", nullptr);
      free(link_base);
      free(dump_dir);
      dump_dir = dir;
      dumpdir_dash_added = true;
    }
    free_text(&dump_base_ext);
  }

  if (dump_base && *dump_base) {
    size_t nb = strlen(dump_base) - (dump_base_ext ? strlen(dump_base_ext) : 0);
    // The folding above sets output_base just when linking with a null or empty dump_base. Neither
    // this branch nor the next can follow that, so no earlier text is overwritten.
    zav_assert(!output_base);
    output_base = duplicate_string_n(dump_base, nb);
    output_base_length = nb;
  } else if (stop_before_link && output && is_real_file(output)) {
    zav_assert(!output_base);
    // With -c and "-o out/foo.o" the base is "foo" and its length 3.
    output_base = without_extension(path_base_name(output));
    output_base_length = strlen(output_base);
  }
  // Taken this late because dump_dir may have been replaced more than once above.
  dump_dir_length = dump_dir ? strlen(dump_dir) : 0;
  if (dump_base_ext) {
    if (!dump_base || !*dump_base) {
      free_text(&dump_base_ext);
    } else {
      size_t nb = strlen(dump_base), ne = strlen(dump_base_ext);
      zav_assert(ne <= nb && strcmp(dump_base + nb - ne, dump_base_ext) == 0);
    }
  }
}

void set_up_driver_handlers()
{
  driver_handlers.unknown_option_callback = keep_unknown_option;
  driver_handlers.wrong_language_callback = handle_other_language_option;
  driver_handlers.handler_context = nullptr;
  driver_handlers.handler_count = 3;
  // 0x80000 is also the mask that process_command passes to read_cmdline_option, so the two must
  // be changed together.
  driver_handlers.handlers[0] = {driver_handle_option, 0x80000};
  driver_handlers.handlers[1] = {common_handle_option, 0x200000};
  driver_handlers.handlers[2] = {target_handle_option, 0x100000};
}

// The order matters: install prefixes come first, then lang_specific_driver may rewrite the
// options, then the handlers read them, and the dump names and debug comparison are settled from
// the outcome. The switch and input tables are closed last.
void process_command(unsigned decoded_count, decoded_option *decoded)
{
  // lang_specific_driver may put another array into decoded; the pointer kept here lets the end of
  // the function free that one and not the caller's.
  decoded_option *given_options = decoded;
  exec_prefix = nullptr;
  if (const char *env = global_env.getenv("ZAV_EXEC_PREFIX"))
    exec_prefix = duplicate_string(env);
  switches.count = 0;
  inputs.count = 0;
  added_library_count = 0;

  compiler_version = duplicate_string(ZAV_VERSION);
  // The version is cut at its first blank, so "1.2 test" would become "1.2".
  if (char *blank = strchr(compiler_version, ' '))
    *blank = '\0';
  set_static_spec(&version_spec, compiler_version, false);

  // The prefixes are worked out before the option handlers run, so this option has to be looked
  // for in the raw array.
  char *(*relative_prefix)(const char *, const char *, const char *) =
    any_option_is(decoded_count, decoded, OPT_no_canonical_prefixes)
      ? relative_prefix_keeping_links : relative_prefix_resolving_links;

  const char *argv0 = decoded[0].argument;
  libexec_prefix = duplicate_string("/usr/libexec/zav/");
  // A prefix from the environment is taken as it is, and just the libexec directory is derived
  // from it. Otherwise both come from argv0, and a prefix found that way is put into the
  // environment. A null from relative_prefix leaves the libexec default in place.
  if (exec_prefix) {
    char *program = join_strings(exec_prefix, "zav", nullptr);
    if (char *p = relative_prefix(program, "/usr/lib/zav/", "/usr/libexec/zav/")) {
      free(libexec_prefix);
      libexec_prefix = p;
    }
    free(program);
  } else {
    exec_prefix = relative_prefix(argv0, "/usr/bin/", "/usr/lib/zav/");
    if (char *p = relative_prefix(argv0, "/usr/bin/", "/usr/libexec/zav/")) {
      free(libexec_prefix);
      libexec_prefix = p;
    }
    if (exec_prefix)
      global_env.xput(join_strings("ZAV_EXEC_PREFIX=", exec_prefix, nullptr));
  }

  lang_specific_driver(&decoded, &decoded_count, &added_library_count);

  if (exec_prefix) {
    size_t n = strlen(exec_prefix);
    // The ending is 9 characters long and something must stand before it: "/usr/lib/zav/" has 13,
    // which leaves the 4 of "/usr" as the standard prefix.
    if (n > 9 && strcmp(exec_prefix + n - 9, "/lib/zav/") == 0)
      set_standard_prefix(exec_prefix, n - 9);
    insert_search_prefix(&exec_prefixes, libexec_prefix, "ZAV", 1, 0, 0);
    insert_search_prefix(&startfile_prefixes, exec_prefix, "ZAV", 1, 0, 0);
  }
  if (const char *path = global_env.getenv("COMPILER_PATH"))
    add_path_list(path, &exec_prefixes, &include_prefixes, 0);
  if (strcmp(cross_compile_spec, "0") == 0) {
    if (const char *path = global_env.getenv("LIBRARY_PATH"))
      add_path_list(path, &startfile_prefixes, nullptr, 1);
    if (const char *path = global_env.getenv("LPATH"))
      add_path_list(path, &startfile_prefixes, nullptr, 1);
  }

  // No list has a count of -1, so the warning about a late -x cannot appear unless this is set
  // again.
  last_language_input_count = -1;
  set_up_driver_handlers();

  stop_before_link = any_option_is(decoded_count, decoded, OPT_E)
                     || any_option_is(decoded_count, decoded, OPT_S)
                     || any_option_is(decoded_count, decoded, OPT_c);

  // Whether a -dumpdir came after the last -save-temps=.
  bool dumpdir_after_save_temps = false;
  for (unsigned i = 1; i < decoded_count; i++) {
    if (decoded[i].option_index == special_input_file) {
      // The file takes the language in force at this point, so an -x that comes later does not
      // touch it.
      append_input_file(decoded[i].argument, spec_language);
      continue;
    }
    if (decoded[i].option_index == OPT_dumpdir)
      dumpdir_after_save_temps = true;
    else if (decoded[i].option_index == OPT_save_temps_)
      dumpdir_after_save_temps = false;
    read_cmdline_option(&current_option_values, &option_set_marks, &decoded[i], unknown_location,
                        0x80000, &driver_handlers, global_diagnostic_engine);
  }

  // Done after the loop because the toggle works on the final level: 0 becomes 2, and anything
  // else becomes 0.
  if (current_option_values.debug_toggle)
    current_option_values.debug_level = current_option_values.debug_level == 0 ? 2 : 0;

  const char *output = output_file_name;
  if (output && is_real_file(output)) {
    // A hard link has a real path of its own: the file is the same when
    // device and inode are.
    struct stat output_st;
    bool output_is_file = stat(output, &output_st) == 0 && S_ISREG(output_st.st_mode);
    for (int i = 0; i < inputs.count; i++) {
      const input_file &f = inputs.entries[i];
      if (f.language && f.language[0] == '*')
        continue;
      struct stat input_st;
      if (same_file_by_real_path(f.name, output)
          || (output_is_file && stat(f.name, &input_st) == 0
              && input_st.st_dev == output_st.st_dev && input_st.st_ino == output_st.st_ino))
        fatal_error(unknown_location, "input file %qs is the same as output file", output);
    }
  }
  if (output && *output == '\0')
    fatal_error(unknown_location, "output filename may not be empty");

  derive_dump_names(dumpdir_after_save_temps);

  if (save_temps_mode != save_temps_none && pipe_flag) {
    warning_at_input(0, "%<-pipe%> ignored because %<-save-temps%> specified");
    pipe_flag = 0;
  }

  // The environment counts just when the mode is still 0. A value starting with '-' is used as the
  // options themselves, "1" stands for -gtoggle, and "0" or an empty text changes nothing.
  if (compare_debug_mode == 0) {
    const char *env = global_env.getenv("ZAV_COMPARE_DEBUG");
    if (env && env[0] == '-') {
      compare_debug_mode = 2;
      compare_debug_options = env;
    } else if (env && *env && strcmp(env, "0") != 0) {
      compare_debug_mode = 3;
      compare_debug_options = "-gtoggle";
    }
  }
  // A negative mode has kept the environment from being read above; now it becomes plain off,
  // because do_spec_on_infiles takes any nonzero mode as on.
  if (compare_debug_mode < 0)
    compare_debug_mode = 0;

  if (!exec_prefix) {
    insert_search_prefix(&exec_prefixes, "/usr/libexec/zav/", "ZAV", 1, 1, 0);
    insert_search_prefix(&exec_prefixes, "/usr/libexec/zav/", "KORDEL", 1, 2, 0);
    insert_search_prefix(&exec_prefixes, "/usr/lib/zav/", "KORDEL", 1, 2, 0);
    insert_search_prefix(&startfile_prefixes, "/usr/lib/zav/", "KORDEL", 1, 1, 0);
  }
  // With one path component each for target and version, the four steps up lead from
  // "/usr/lib/zav/TARGET/VERSION/" to "/usr/", so the tools are looked for in "/usr/TARGET/bin/"
  // and the libraries in "/usr/TARGET/lib/".
  char *tool_dir = join_strings(exec_prefix ? exec_prefix : "/usr/lib/zav/", ZAV_TARGET "/",
                                ZAV_VERSION "/", "../../../../", ZAV_TARGET "/", nullptr);
  char *tool_bin = join_strings(tool_dir, "bin/", nullptr);
  char *tool_lib = join_strings(tool_dir, "lib/", nullptr);
  insert_search_prefix(&exec_prefixes, tool_bin, "KORDEL", 1, 0, 0);
  insert_search_prefix(&startfile_prefixes, tool_lib, "KORDEL", 1, 0, 1);
  free(tool_bin);
  free(tool_lib);
  free(tool_dir);

  if (inputs.count && inputs.count == last_language_input_count && spec_language) {
    char *shown = escape_for_display(spec_language);
    warning_at_input(0, "%<-x %s%> after last input file has no effect", shown);
    free(shown);
  }

  // Modes 2 and 3 set from the environment have no switch of their own yet. One is recorded as if
  // it had been typed, for example "-fcompare-debug=-gtoggle", and the mode becomes the ordinary
  // 1.
  if (compare_debug_mode == 2 || compare_debug_mode == 3) {
    obstack_init(&command_obstack);
    char *text = join_strings("-fcompare-debug=", compare_debug_options, nullptr);
    record_switch(text, 0, nullptr, false, true);
    compare_debug_mode = 1;
  }

  bool help_given = print_help_flag || print_version_flag || subprocess_help_mode != 0;
  if (inputs.count == 0 && help_given)
    append_input_file("help-dummy", "c");

  int help_count = 0;
  for (unsigned i = 1; i < decoded_count; i++)
    if (decoded[i].option_index == OPT__help || decoded[i].option_index == OPT__version)
      help_count++;
  // The second case needs every decoded option to be --help or --version: two of them make
  // decoded_count 3, which is 1 + 2. A typed file name would raise the count and break the match.
  undefined_env_allowed = (verbose_flag && decoded_count == 2)
                          || (inputs.count && decoded_count == 1u + help_count);

  // Both tables are closed here, after the last switch and the last input that this function may
  // add.
  end_switch_table();
  end_input_list();
  // The C++ adjustments built a new array; what the run keeps of it (texts,
  // arguments) points elsewhere.
  if (decoded != given_options)
    free(decoded);
}
