// The functions a spec calls with %:name(args).
#include "zav-spec-functions.h"

#include "common/config/i386/driver-i386.h"
#include "diagnostic-core.h"
#include "intl.h"
#include "opts-common.h"
#include "support/checked-alloc.h"
#include "support/obstack.h"
#include "support/paths.h"
#include "support/regex.h"
#include "zav-compile.h"
#include "zav-env.h"
#include "zav-output.h"
#include "zav-prefixes.h"
#include "zav-spec.h"
#include "zav-specs.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

// The seed shared by both compilations of a debug comparison; empty means there is none. The first
// compilation fills it and the second clears it after use. 32 bytes are enough for "0x", 16 hex
// digits and the terminator.
static char random_seed_text[32];

static void grow_quoted(obstack *ob, const char *text)
{
  char *quoted = escape_for_spec(text);
  obstack_grow_text(ob, quoted);
  free(quoted);
}

// A relative name counts as missing even if it exists, so the answer does not depend on the
// current directory.
static bool readable_absolute(const char *name)
{
  return name[0] == '/' && access(name, R_OK) == 0;
}

static char *read_env_spec_function(int argc, const char **argv)
{
  if (argc != 2)
    return nullptr;
  const char *value = global_env.getenv(argv[0]);
  if (!value) {
    if (undefined_env_allowed)
      return join_strings("/", argv[0], nullptr);
    fatal_error(unknown_location, "environment variable %qs not defined", argv[0]);
  }
  // Every character escaped, so the value stays one literal argument.
  obstack ob;
  obstack_init(&ob);
  for (const char *p = value; *p; p++) {
    obstack_1grow(&ob, '\\');
    obstack_1grow(&ob, *p);
  }
  obstack_grow_text(&ob, argv[1]);
  obstack_1grow(&ob, '\0');
  char *text = duplicate_string(static_cast<char *>(obstack_finish(&ob)));
  obstack_free(&ob, nullptr);
  return text;
}

// File names returned as spec text are quoted, so a folder whose name
// holds a directive character cannot inject one.
static char *file_exists_spec_function(int argc, const char **argv)
{
  return argc == 1 && readable_absolute(argv[0]) ? escape_for_spec(argv[0]) : nullptr;
}

// Only the tested name is quoted; the fallback is handed back as written, so directives in it stay
// active.
static char *file_exists_or_spec_function(int argc, const char **argv)
{
  if (argc != 2)
    return nullptr;
  return readable_absolute(argv[0]) ? escape_for_spec(argv[0]) : duplicate_string(argv[1]);
}

// The tested name is never part of the result. The second argument is returned when the file is
// readable and the third when it is not; with only two arguments a miss gives null.
static char *file_exists_choice_spec_function(int argc, const char **argv)
{
  if (argc != 2 && argc != 3)
    return nullptr;
  if (readable_absolute(argv[0]))
    return duplicate_string(argv[1]);
  return argc == 3 ? duplicate_string(argv[2]) : nullptr;
}

static bool sanitizer_bit(int bit) { return (current_option_values.sanitizer_set >> bit) & 1; }

// Answers a condition: an empty string means yes and null means no, so the two must not be swapped
// for one another.
static char *sanitizer_enabled_spec_function(int argc, const char **argv)
{
  if (argc != 1)
    return nullptr;
  const char *kind = argv[0];
  unsigned set = current_option_values.sanitizer_set;
  unsigned trap = current_option_values.sanitizer_trap_set;
  // An unknown kind leaves this false. "undefined" counts a bit under its mask only if that bit is
  // not also in the trap set. "leak" needs bit 4 with bits 0 and 3 clear, so with bits 3 and 4
  // both set "thread" answers yes and "leak" answers no.
  bool on = false;
  if (strcmp(kind, "address") == 0)
    on = sanitizer_bit(1);
  else if (strcmp(kind, "hwaddress") == 0)
    on = sanitizer_bit(29);
  else if (strcmp(kind, "kernel-address") == 0)
    on = sanitizer_bit(2);
  else if (strcmp(kind, "kernel-hwaddress") == 0)
    on = sanitizer_bit(30);
  else if (strcmp(kind, "thread") == 0)
    on = sanitizer_bit(3);
  else if (strcmp(kind, "undefined") == 0)
    on = (set & ~trap & 0x03ffffe0u) != 0;
  else if (strcmp(kind, "leak") == 0)
    on = sanitizer_bit(4) && !sanitizer_bit(0) && !sanitizer_bit(3);
  return on ? duplicate_string("") : nullptr;
}

// Works by changing output_names and gives no text back. Every entry that matches the first
// argument is replaced, not just the first one.
static char *replace_outfile_spec_function(int argc, const char **argv)
{
  zav_assert(argc == 2);
  // The index has to stay below both counts, as the names array can be shorter than the list of
  // inputs. Null entries, such as those cleared by remove_outfile_spec_function, are skipped
  // before the comparison.
  for (int i = 0; i < inputs.count && i < output_names_count; i++)
    if (output_names[i] && compare_file_names(output_names[i], argv[0]) == 0)
      output_names[i] = keep_argument_text(duplicate_string(argv[1]));
  return nullptr;
}

// Matching entries are set to null and not closed up, so the remaining names keep their index and
// still line up with their inputs.
static char *remove_outfile_spec_function(int argc, const char **argv)
{
  zav_assert(argc == 1);
  for (int i = 0; i < inputs.count && i < output_names_count; i++)
    if (output_names[i] && compare_file_names(output_names[i], argv[0]) == 0)
      output_names[i] = nullptr;
  return nullptr;
}

// Compares numerically within each part, so "1.10" comes after "1.9". The pattern refuses leading
// zeros, as in "1.01", because strverscmp orders digit runs that start with zero as fractions.
// Malformed text on either side ends the run.
static int compare_version_strings(const char *a, const char *b)
{
  using namespace zav_regex;
  regex_t re;
  if (regcomp(&re, "^([1-9][0-9]*|0)(\\.([1-9][0-9]*|0))*$", ZAV_REG_EXTENDED | ZAV_REG_NOSUB))
    report_failed_assertion(__FILE__, __LINE__, "compare_version_strings");
  for (const char *text : {a, b}) {
    int r = regexec(&re, text, 0, nullptr, 0);
    if (r == ZAV_REG_NOMATCH)
      fatal_error(unknown_location, "invalid version number %qs", text);
    if (r != 0)
      report_failed_assertion(__FILE__, __LINE__, "compare_version_strings");
  }
  regfree(&re);
  return strverscmp(a, b);
}

// Arguments are an operator, one or two version bounds, the switch text up to its value, and the
// result to return when the test holds.
static char *version_compare_spec_function(int argc, const char **argv)
{
  if (argc < 3)
    fatal_error(unknown_location, "too few arguments to %%:version-compare");
  const char *op = argv[0];
  zav_assert(op[0] != '\0');
  // "><" and "<>" take two bounds, so they need five arguments; the others need four. For "><"
  // with bounds 1.2 and 2.0, a switch value of 1.10 gives c1 above 0 and c2 below 0, so it lies in
  // the range and the last argument is returned.
  int bounds = (op[1] == '<' || op[1] == '>') && op[0] != '!' ? 2 : 1;
  if (argc != 3 + bounds)
    fatal_error(unknown_location, "too many arguments to %%:version-compare");
  const char *name = argv[1 + bounds];
  size_t length = strlen(name);
  // The loop does not stop at a hit, so the last live switch that starts with NAME decides.
  int found = -1;
  for (int i = 0; i < switches.count; i++)
    if (strncmp(switches.entries[i].text, name, length) == 0 && switch_is_live(i, length))
      found = i;
  // With no matching switch both stay -1, which makes ">=" and "><" fail. "!<" and "!>" accept an
  // absent switch through their own test of found.
  int c1 = -1, c2 = -1;
  if (found >= 0) {
    const char *value = switches.entries[found].text + length;
    c1 = compare_version_strings(value, argv[1]);
    if (bounds == 2)
      c2 = compare_version_strings(value, argv[2]);
  }
  bool result;
  if (strcmp(op, ">=") == 0)
    result = c1 >= 0;
  else if (strcmp(op, "!<") == 0)
    result = c1 >= 0 || found < 0;
  else if (strcmp(op, "<") == 0)
    result = c1 < 0;
  else if (strcmp(op, "!>") == 0)
    result = c1 < 0 || found < 0;
  else if (strcmp(op, "><") == 0)
    result = c1 >= 0 && c2 < 0;
  else if (strcmp(op, "<>") == 0)
    result = c1 < 0 || c2 >= 0;
  else
    fatal_error(unknown_location, "unknown operator %qs in %%:version-compare", op);
  return result ? duplicate_string(argv[argc - 1]) : nullptr;
}

// The effect is the reading of the spec file, so no text is returned. A name not found on the
// startfile prefixes is passed on as given.
static char *include_spec_function(int argc, const char **argv)
{
  zav_assert(argc == 1);
  char *found = find_on_prefixes(&startfile_prefixes, argv[0], R_OK, true);
  read_spec_file(found ? found : argv[0], false, false);
  free(found);
  return nullptr;
}

// An absolute name is quoted without checking that it exists. Any other name becomes its full path
// if found, or else stays as it was.
static char *find_file_spec_function(int argc, const char **argv)
{
  zav_assert(argc == 1);
  const char *name = argv[0];
  if (name[0] == '/')
    return escape_for_spec(name);
  char *found = find_on_prefixes(&startfile_prefixes, name, R_OK, true);
  char *text = escape_for_spec(found ? found : name);
  free(found);
  return text;
}

// Yields an -iplugindir= option in either case; without a hit the bare name "plugin" is used as
// the directory.
static char *find_plugindir_spec_function(int argc, const char **)
{
  zav_assert(argc == 0);
  char *found = find_on_prefixes(&startfile_prefixes, "plugin", R_OK, true);
  char *quoted = found ? escape_for_spec(found) : nullptr;
  char *text = join_strings("-iplugindir=", quoted ? quoted : "plugin", nullptr);
  free(quoted);
  free(found);
  return text;
}

// Flushed at once so that the heading is out before a later process writes to the same output.
static char *assembler_help_header_spec_function(int, const char **)
{
  printf("%s", _("Assembler options\n=================\n\n"));
  printf("%s", _("Use \"-Wa,OPTION\" to pass \"OPTION\" to the assembler.\n\n"));
  flush_output_stream(stdout, _("standard output"));
  return nullptr;
}

// The last argument that a spec interpretation produced, or null.
static const char *last_argument()
{
  return vec_safe_is_empty(argument_buffer) ? nullptr : argument_buffer->last();
}

// Zero serves as the sign that no random value was obtained, so a short read or a failed open
// leads to the clock and process id instead. The clock part is in milliseconds: 5 s and 250000 us
// give 5250.
static void choose_random_seed()
{
  unsigned long value = 0;
  int fd = open("/dev/urandom", O_RDONLY);
  if (fd >= 0) {
    if (read(fd, &value, sizeof value) != sizeof value)
      value = 0;
    close(fd);
  }
  if (value == 0) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    value = (tv.tv_sec * 1000 + tv.tv_usec / 1000) ^ getpid();
  }
  snprintf(random_seed_text, sizeof random_seed_text, "%#lx", value);
}

// Chooses the final-insns dump name for the current compilation, stores it in debug_dump_names and
// returns the options still to be added. Mode 0 means no comparison, positive its first
// compilation and negative its second.
static char *compare_debug_dump_opt_spec_function(int argc, const char **)
{
  if (argc != 0)
    fatal_error(unknown_location, "too many arguments to %%:compare-debug-dump-opt");
  interpret_spec_fresh("%{fdump-final-insns=*:%*}", nullptr);
  const char *given = last_argument();
  char *dump_name;
  char *text = nullptr;
  // A name other than "." is already given by a switch, so it is only recorded and no dump option
  // is added. "." asks for a name built from the output base, and no switch at all gets one only
  // during a comparison.
  if (given && strcmp(given, ".") != 0) {
    if (compare_debug_mode == 0)
      return nullptr;
    dump_name = duplicate_string(given);
  } else {
    if (given)
      interpret_spec_fresh("%B.gkd", nullptr);
    else if (compare_debug_mode == 0)
      return nullptr;
    else
      interpret_spec_fresh("%{!save-temps*:%g.gkd}%{save-temps*:%B.gkd}", nullptr);
    zav_assert(last_argument() != nullptr);
    dump_name = duplicate_string(last_argument());
    char *quoted = escape_for_spec(dump_name);
    text = join_strings("-fdump-final-insns=", quoted, nullptr);
    free(quoted);
  }
  // Slot 0 belongs to the first compilation and slot 1 to the second. The earlier name is freed
  // first, so the slots must hold only heap strings or null.
  const char *&kept = debug_dump_names[compare_debug_mode < 0 ? 1 : 0];
  free(const_cast<char *>(kept));
  kept = dump_name;
  // Only a debug comparison's first compilation needs a shared seed.
  if (compare_debug_mode > 0)
    choose_random_seed();
  // The seed option is wrapped in a condition so that a -frandom-seed given by the user wins. The
  // second compilation reuses the text the first one left and then empties it, so the next
  // comparison cannot pick up an old seed.
  if (*random_seed_text) {
    char *seeded = join_strings("%{!frandom-seed=*:-frandom-seed=", random_seed_text, "} ",
                                text ? text : "", nullptr);
    free(text);
    text = seeded;
    if (compare_debug_mode < 0)
      random_seed_text[0] = '\0';
  }
  return text;
}

// Gives text only for the second compilation of a comparison. The "%<" pieces come first and drop
// the output, dependency and dump switches, after which "-w -S -o %j" sets the second run's own
// output.
static char *compare_debug_options_spec_function(int argc, const char **)
{
  if (argc != 0)
    fatal_error(unknown_location, "too many arguments to %%:compare-debug-self-opt");
  if (compare_debug_mode >= 0)
    return nullptr;
  return join_strings("%<o %<MD %<MMD %<MF* %<MG %<MP %<MQ* %<MT* %<fdump-final-insns=* "
                      "-w -S -o %j %{!fcompare-debug-second:-fcompare-debug-second} ",
                      compare_debug_options ? compare_debug_options : "", nullptr);
}

// Turns libraries into linker plugin options and ignores other arguments. For "-lc", "-l", "m",
// "x.a", "y.o" it passes through -lc, -lm and x.a.
static char *plugin_pass_through_spec_func(int argc, const char **argv)
{
  obstack ob;
  obstack_init(&ob);
  obstack_1grow(&ob, ' ');
  for (int i = 0; i < argc; i++) {
    const char *a = argv[i];
    if (strncmp(a, "-l", 2) == 0) {
      const char *name = a + 2;
      // A bare "-l" takes the next argument as its name and consumes it; at the end of the list
      // there is nothing to take and the loop stops.
      if (!*name) {
        if (++i == argc)
          break;
        name = argv[i];
      }
      obstack_grow_text(&ob, "-plugin-opt=-pass-through=-l");
      grow_quoted(&ob, name);
      obstack_1grow(&ob, ' ');
    } else {
      size_t n = strlen(a);
      // The length test comes first because a name shorter than two characters would put the
      // pointer before its start.
      if (n >= 2 && strcmp(a + n - 2, ".a") == 0) {
        obstack_grow_text(&ob, "-plugin-opt=-pass-through=");
        grow_quoted(&ob, a);
        obstack_1grow(&ob, ' ');
      }
    }
  }
  obstack_1grow(&ob, '\0');
  char *text = duplicate_string(static_cast<char *>(obstack_finish(&ob)));
  obstack_free(&ob, nullptr);
  return text;
}

// Builds the -dumpdir, -dumpbase and -dumpbase-ext options. The extension comes from the first
// source that has one: the explicit setting, an empty text if only a dump base was set, the
// argument, and last the input's own name.
static char *dump_names_spec_func(int argc, const char **argv)
{
  if (argc > 1)
    fatal_error(unknown_location, "too many arguments for %%:dumps");
  const char *extension = dump_base_ext;
  if (dump_base && *dump_base && !dump_base_ext)
    extension = "";
  if (!extension && argc == 1)
    extension = argv[0];
  // Like %b, the names need a current input; the link step has none.
  if (!current_input.base_name)
    report_failed_assertion(__FILE__, __LINE__, "dump_names_spec_func");
  obstack ob;
  obstack_init(&ob);
  if (dump_dir) {
    obstack_grow_text(&ob, " -dumpdir ");
    grow_quoted(&ob, dump_dir);
  }
  if (!extension)
    extension = current_input.base_name + current_input.base_length;
  char *base;
  const char *tail;
  if (dump_base && *dump_base) {
    base = duplicate_string(dump_base);
    // A dump base shorter than output_base_length has no tail, since the pointer would land beyond
    // its end; null makes the step below append the extension.
    tail = strlen(base) >= output_base_length ? base + output_base_length : nullptr;
  } else if (output_base_length) {
    base = duplicate_string_n(output_base, output_base_length);
    tail = nullptr;
  } else {
    base = duplicate_string(current_input.base_name);
    tail = base + current_input.base_length;
  }
  // For input "foo.c" the tail ".c" equals the extension and the base stays "foo.c". In the second
  // compilation of a comparison it is cut and rebuilt as "foo.gk.c", so the two runs do not share
  // dump names.
  if (compare_debug_mode < 0 || !tail || strcmp(tail, extension) != 0) {
    if (tail)
      *const_cast<char *>(tail) = '\0';
    char *joined = join_strings(base, compare_debug_mode < 0 ? ".gk" : "", extension, nullptr);
    free(base);
    base = joined;
  }
  obstack_grow_text(&ob, " -dumpbase ");
  grow_quoted(&ob, base);
  if (*extension) {
    obstack_grow_text(&ob, " -dumpbase-ext ");
    grow_quoted(&ob, extension);
  }
  free(base);
  obstack_1grow(&ob, '\0');
  char *text = duplicate_string(static_cast<char *>(obstack_finish(&ob)));
  obstack_free(&ob, nullptr);
  return text;
}

// Accepts the whole text or nothing: empty text, trailing characters and overflow all end in a
// failed assertion. errno is cleared first because strtol sets it on overflow but does not reset
// it on success.
static long decimal_argument(const char *text)
{
  char *end;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (end == text || *end || errno)
    report_failed_assertion(__FILE__, __LINE__, "decimal_argument");
  return value;
}

// Only the last two arguments count, so for 2, 5, 3 the test is 5 > 3 and the last of several
// switch values wins. A single argument is the limit without a value, and the answer is no.
static char *greater_than_spec_func(int argc, const char **argv)
{
  if (argc == 1)
    return nullptr;
  zav_assert(argc >= 2);
  return decimal_argument(argv[argc - 2]) > decimal_argument(argv[argc - 1]) ? duplicate_string("")
                                                                             : nullptr;
}

// The comparison is strict: at debug level 2 an argument of 1 answers yes and 2 answers no.
static char *debug_level_greater_than_spec_func(int argc, const char **argv)
{
  if (argc != 1)
    fatal_error(unknown_location, "wrong number of arguments to %%:debug-level-gt");
  return current_option_values.debug_level > decimal_argument(argv[0]) ? duplicate_string("")
                                                                       : nullptr;
}

static char *dwarf_version_greater_than_spec_func(int argc, const char **argv)
{
  if (argc != 1)
    fatal_error(unknown_location, "wrong number of arguments to %%:dwarf-version-gt");
  return current_option_values.debug_dwarf_arg > decimal_argument(argv[0]) ? duplicate_string("")
                                                                           : nullptr;
}

// Arguments are the option text, the file name and a first fallback directory. The include
// prefixes are tried before the fallback list, and the path found is quoted and joined directly to
// the option text; a miss gives null, so no option is added.
static char *preinclude_path_spec_func(int argc, const char **argv)
{
  if (argc != 3)
    return nullptr;
  char *found = find_on_prefixes(&include_prefixes, argv[1], R_OK, false);
  if (!found) {
    // A list for this call alone, freed after the lookup; the found path is owned separately and
    // outlives it.
    search_prefix_list preinclude = {nullptr, 0, "preinclude"};
    const char *dirs[] = {argv[2],
                          "/usr/lib/zav/" ZAV_TARGET "/" ZAV_VERSION "/../../../../" ZAV_TARGET
                          "/include/finclude/",
                          "/usr/include/finclude/"};
    for (const char *dir : dirs) {
      char *rooted = target_system_root
                       ? join_strings(target_system_root,
                                      target_sysroot_hdrs_suffix ? target_sysroot_hdrs_suffix : "",
                                      dir, nullptr)
                       : duplicate_string(dir);
      // The key is passed only for directories placed under a system root; the others go in
      // without one.
      insert_search_prefix(&preinclude, rooted, target_system_root ? "ZAV" : nullptr, 0, 0, 0);
      free(rooted);
    }
    found = find_on_prefixes(&preinclude, argv[1], R_OK, false);
    free_search_prefixes(&preinclude);
  }
  if (!found)
    return nullptr;
  char *quoted = escape_for_spec(found);
  char *text = join_strings(argv[0], quoted, nullptr);
  free(quoted);
  free(found);
  return text;
}

// Maps the name written after "%:" to its function. The closing null row ends the search in
// lookup_spec_function, so new entries go before it.
const spec_function spec_function_table[] = {
  {"getenv", read_env_spec_function},
  {"if-exists", file_exists_spec_function},
  {"if-exists-else", file_exists_or_spec_function},
  {"if-exists-then-else", file_exists_choice_spec_function},
  {"sanitize", sanitizer_enabled_spec_function},
  {"replace-outfile", replace_outfile_spec_function},
  {"remove-outfile", remove_outfile_spec_function},
  {"version-compare", version_compare_spec_function},
  {"include", include_spec_function},
  {"find-file", find_file_spec_function},
  {"find-plugindir", find_plugindir_spec_function},
  {"print-asm-header", assembler_help_header_spec_function},
  {"compare-debug-dump-opt", compare_debug_dump_opt_spec_function},
  {"compare-debug-self-opt", compare_debug_options_spec_function},
  {"pass-through-libs", plugin_pass_through_spec_func},
  {"dumps", dump_names_spec_func},
  {"gt", greater_than_spec_func},
  {"debug-level-gt", debug_level_greater_than_spec_func},
  {"dwarf-version-gt", dwarf_version_greater_than_spec_func},
  {"fortran-preinclude-file", preinclude_path_spec_func},
  {"local_cpu_detect", local_cpu_detect},
  {nullptr, nullptr},
};

// Returns a pointer into the static table, so the caller must not free it; an unknown name gives
// null.
const spec_function *lookup_spec_function(const char *name)
{
  for (const spec_function *sf = spec_function_table; sf->name; sf++)
    if (strcmp(sf->name, name) == 0)
      return sf;
  return nullptr;
}
