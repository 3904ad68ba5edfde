// Command execution: the command lines that the spec interpreter collects
// run as process pipelines.
#include "zav-execute.h"

#include "diagnostic-core.h"
#include "diagnostic.h"
#include "opts-common.h"
#include "pretty-print.h"
#include "support/checked-alloc.h"
#include "support/pipeline.h"
#include "zav-children.h"
#include "zav-crash.h"
#include "zav-output.h"
#include "zav-prefixes.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "support/obstack.h"
#include "zav-env.h"
#include "zav-spec.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <cstring>

// A dry run counts too: execute() raises this after the echo.
int commands_run_count;
int signal_child_count;
// Starts at 1 and is only ever raised by execute(), so it is a usable failure code whichever way a
// command failed.
int greatest_child_status = 1;

static obstack tresk_obstack;
static bool tresk_obstack_ready;
// The TRESK_ZAV_OPTIONS text the environment points at; the one before
// goes once the environment points at a new one.
static char *tresk_options_text;

static void grow_quoted(obstack *ob, const char *text)
{
  for (; *text; text++) {
    // A single quote cannot stand inside single quotes, so the quoted text is closed, an escaped
    // quote added and the text opened again: it's becomes it'\''s.
    if (*text == '\'')
      obstack_grow(ob, "'\\''", 4);
    else
      obstack_1grow(ob, *text);
  }
}

// Writes the live switches and dump_dir as shell-quoted words, such as TRESK_ZAV_OPTIONS='-c' '-o'
// 'a.o', into the environment that the children inherit.
void build_tresk_options()
{
  if (!tresk_obstack_ready) {
    obstack_init(&tresk_obstack);
    tresk_obstack_ready = true;
  }
  obstack *ob = &tresk_obstack;
  obstack_grow_text(ob, "TRESK_ZAV_OPTIONS=");
  for (int i = 0; i < switches.count; i++) {
    const driver_switch &s = switches.entries[i];
    if (i != 0)
      obstack_1grow(ob, ' ');
    if ((s.live_bits & live_ignored) && !(s.live_bits & live_kept_for_driver))
      continue;
    obstack_grow_text(ob, "'-");
    grow_quoted(ob, s.text);
    obstack_1grow(ob, '\'');
    if (s.arguments)
      for (const char **arg = s.arguments; *arg; arg++) {
        obstack_grow_text(ob, " '");
        grow_quoted(ob, *arg);
        obstack_1grow(ob, '\'');
      }
  }
  if (dump_dir) {
    if (switches.count)
      obstack_1grow(ob, ' ');
    obstack_grow_text(ob, "'-dumpdir' '");
    grow_quoted(ob, dump_dir);
    obstack_1grow(ob, '\'');
  }
  obstack_1grow(ob, '\0');
  char *built = static_cast<char *>(obstack_finish(ob));
  // The obstack is used again on the next call, so the environment gets a copy of its own.
  char *text = duplicate_string(built);
  obstack_free(ob, built);
  global_env.xput(text);
  // Freed only after xput, since until then the environment still points at the former text.
  free(tresk_options_text);
  tresk_options_text = text;
}

// -wrapper PIECES: the wrapper program and its arguments go in front.
// The pieces point into the returned copy; *found_program is the path
// that replaced the program's name, or null.  Both live until the
// command has run.
static char *insert_wrapper(const char *wrapper, char **found_program)
{
  *found_program = find_on_prefixes(&exec_prefixes, (*argument_buffer)[0], X_OK, false);
  if (*found_program)
    (*argument_buffer)[0] = *found_program;
  char *copy = duplicate_string(wrapper);
  int count = 0;
  // Counts the starts of pieces: "a,,b" has 2. A comma at the end adds an empty last piece, so
  // "a," also gives 2, "a" and "".
  for (char *p = copy; *p; p++)
    if (*p != ',' && (p == copy || p[-1] == ','))
      count++;
  if (copy[0] && copy[strlen(copy) - 1] == ',')
    count++;
  unsigned old = argument_buffer->length();
  vec_safe_grow(argument_buffer, old + count);
  // The two areas overlap, hence memmove; the command moves up by COUNT to free the front slots.
  memmove(argument_buffer->address() + count, argument_buffer->address(), old * sizeof(char *));
  int placed = 0;
  char *p = copy;
  while (*p == ',')
    p++;
  while (placed < count) {
    (*argument_buffer)[placed++] = p;
    char *comma = strchr(p, ',');
    if (!comma)
      break;
    *comma++ = '\0';
    while (*comma == ',')
      comma++;
    p = comma;
  }
  if (placed != count)
    report_failed_assertion(__FILE__, __LINE__, "insert_wrapper");
  return copy;
}

static bool is_plain_argument(const char *text)
{
  for (const char *p = text; *p; p++)
    if (!isalnum((unsigned char)*p) && *p != '_' && *p != '-' && *p != '.' && *p != '/')
      return false;
  return true;
}

// Writes TEXT in double quotes with '"', '\\' and '$' escaped.
static void write_quoted(FILE *stream, const char *text)
{
  fputs(" \"", stream);
  for (const char *p = text; *p; p++) {
    if (*p == '"' || *p == '\\' || *p == '$')
      fputc('\\', stream);
    fputc(*p, stream);
  }
  fputc('"', stream);
}

// On a dry run, words with special characters are quoted so that the line can be pasted into a
// shell; under plain verbose output they appear as they are. Stages are joined by " |".
static void echo_command(char ***vectors, int count)
{
  if (print_help_flag)
    fputc('\n', stderr);
  for (int i = 0; i < count; i++) {
    for (char **arg = vectors[i]; *arg; arg++) {
      if (**arg == '\0')
        fputs(" \"\"", stderr);
      else if (dry_run_count && !is_plain_argument(*arg))
        write_quoted(stderr, *arg);
      else
        fprintf(stderr, " %s", *arg);
    }
    fputs(i + 1 < count ? " |\n" : "\n", stderr);
  }
  fflush(stderr);
}

static void write_time_report(const char *name, char **argv, const pipeline_child_times &t)
{
  double user = t.user_seconds + t.user_microseconds / 1e6;
  double system = t.system_seconds + t.system_microseconds / 1e6;
  if (user + system == 0)
    return;
  if (current_option_values.opt_time) {
    char *shown = escape_for_display(name);
    fnotice(stderr, "# %s %.2f %.2f\n", shown, user, system);
    free(shown);
  }
  if (time_report_file) {
    fprintf(time_report_file, "%g %g", user, system);
    for (char **arg = argv; *arg; arg++) {
      // The name as the spec wrote it stands in for the path that was found.
      if (arg == argv) {
        fprintf(time_report_file, " %s", name);
        continue;
      }
      if (strpbrk(*arg, "\"\\$ \t\n\r\f\v")) {
        fputs(" \"", time_report_file);
        for (const char *p = *arg; *p; p++) {
          if (*p == '"' || *p == '\\' || *p == '$')
            fputc('\\', time_report_file);
          fputc(*p, time_report_file);
        }
        fputc('"', time_report_file);
      } else {
        fprintf(time_report_file, " %s", *arg);
      }
    }
    fputc('\n', time_report_file);
    flush_output_stream(time_report_file, time_report_name);
  }
}

// Frees the found paths that replaced program names, putting the names
// back, and what the wrapper added.
static void free_command(char ***vectors, const char **written, int count, char *wrapper_copy,
                         char *wrapped_program)
{
  // Pointers are compared, not text: a slot that differs from WRITTEN holds a path from
  // find_on_prefixes, which has to be freed here.
  for (int i = 0; i < count; i++)
    if (vectors[i][0] != written[i]) {
      free(vectors[i][0]);
      vectors[i][0] = const_cast<char *>(written[i]);
    }
  free(wrapper_copy);
  free(wrapped_program);
  free(vectors);
  free(written);
}

// A "|" with no program on one side (first, after another "|", last)
// would start a program without a name; a spec file can write one.  It
// goes, as a trailing "|" does.
static void drop_empty_programs()
{
  unsigned kept = 0;
  // "| a | | b |" becomes "a | b": the first bar meets kept == 0, the third follows another bar,
  // and the last is cut off after the loop.
  for (unsigned i = 0; i < argument_buffer->length(); i++) {
    const char *arg = (*argument_buffer)[i];
    if (strcmp(arg, "|") == 0 && (kept == 0 || strcmp((*argument_buffer)[kept - 1], "|") == 0))
      continue;
    (*argument_buffer)[kept++] = arg;
  }
  if (kept && strcmp((*argument_buffer)[kept - 1], "|") == 0)
    kept--;
  vec_safe_truncate(argument_buffer, kept);
}

// Splits the command in argument_buffer at each "|", looks the programs up and runs them as one
// pipeline. Gives 0 when there was nothing to run, on a dry run or when every child exited with 0,
// and -1 when one failed; a failure to start or wait ends the driver.
int execute()
{
  if (spec_function_depth_now() != 0)
    report_failed_assertion(__FILE__, __LINE__, "execute");
  drop_empty_programs();
  if (vec_safe_is_empty(argument_buffer))
    return 0;
  const char *wrapper = current_option_values.opt_wrapper_arg;
  char *wrapper_copy = nullptr, *wrapped_program = nullptr;
  // Goes first so that the wrapper's words are counted and split with the rest; they are put in
  // front of the first program only.
  if (wrapper)
    wrapper_copy = insert_wrapper(wrapper, &wrapped_program);

  int count = 1;
  for (unsigned i = 0; i < argument_buffer->length(); i++)
    if (strcmp((*argument_buffer)[i], "|") == 0)
      count++;
  // This push may move the buffer, so its address is taken only afterwards.
  vec_safe_push(argument_buffer, static_cast<const char *>(nullptr));

  char ***vectors = static_cast<char ***>(checked_malloc(count * sizeof(char **)));
  // Keeps the names from before the lookup, for messages, for the time report and to tell which
  // slots must be freed.
  const char **written = static_cast<const char **>(checked_malloc(count * sizeof(char *)));
  char **args = const_cast<char **>(argument_buffer->address());
  int n = 0;
  vectors[n] = args;
  written[n] = args[0];
  // With a wrapper, slot 0 is the wrapper itself, which is left to the path search; insert_wrapper
  // has already looked up the program behind it.
  bool lookup_first = !wrapper;
  for (char **p = args;; p++) {
    if (*p && strcmp(*p, "|") != 0)
      continue;
    if (!*p)
      break;
    *p = nullptr;
    // The bar has become the null that ends one vector, and the slot after it starts the next: a x
    // | b gives {a, x, null} and {b, null}. drop_empty_programs has removed bars with no program
    // after them.
    vectors[++n] = p + 1;
    written[n] = p[1];
  }
  for (int i = 0; i < count; i++) {
    if (i == 0 && !lookup_first)
      continue;
    if (char *found = find_on_prefixes(&exec_prefixes, vectors[i][0], X_OK, false))
      vectors[i][0] = found;
  }

  int result = 0;
  if (verbose_flag) {
    echo_command(vectors, count);
    if (dry_run_count) {
      commands_run_count++;
      free_command(vectors, written, count, wrapper_copy, wrapped_program);
      return 0;
    }
  }

  bool timing = current_option_values.opt_time || time_report_file;
  int pipeline_flags = PEX_CONNECT_BY_PIPES | (timing ? PEX_TIME_CHILDREN : 0);
  process_pipeline *pl = create_posix_pipeline(pipeline_flags, program_name, nullptr);
  begin_running_children(count);
  for (int i = 0; i < count; i++) {
    // An unchanged pointer means that no prefix held the program or that it was not looked up, so
    // the path search is asked for.
    int flags = (i == count - 1 ? PEX_FINAL_STAGE : 0)
                | (vectors[i][0] == written[i] ? PEX_PATH_SEARCH : 0);
    int error_number = 0;
    const char *step = start_noted_stage(pl, flags, vectors[i][0], vectors[i], nullptr,
                                         nullptr, &error_number);
    if (step) {
      if (error_number) {
        errno = error_number;
        fatal_error(unknown_location, "cannot execute %qs: %s: %m", vectors[i][0], step);
      }
      fatal_error(unknown_location, "cannot execute %qs: %s", vectors[i][0], step);
    }
  }
  commands_run_count++;

  int *statuses = static_cast<int *>(checked_calloc(count, sizeof(int)));
  if (!get_pipeline_statuses(pl, count, statuses))
    fatal_error(unknown_location, "failed to get exit status: %m");
  end_running_children();
  pipeline_child_times *times = nullptr;
  if (timing) {
    times = static_cast<pipeline_child_times *>(checked_calloc(count, sizeof *times));
    if (!get_pipeline_times(pl, count, times))
      fatal_error(unknown_location, "failed to get process times: %m");
  }
  destroy_pipeline(pl);

  for (int i = 0; i < count; i++) {
    int status = statuses[i];
    if (WIFSIGNALED(status)) {
      int sig = WTERMSIG(status);
      // A child that dies writing to a closed pipe is usually the result of a later stage having
      // stopped, so it is counted and fails the command without a message of its own.
      if (sig == SIGPIPE) {
        signal_child_count++;
        result = -1;
        continue;
      }
      // The program name comes from a spec, which a spec file may set.
      const char *shown = escape_for_display(written[i]);
      // These four signals usually come from outside the program, so they are an ordinary fatal
      // error; others, such as SIGSEGV, are reported as an internal error.
      if (sig == SIGINT || sig == SIGQUIT || sig == SIGKILL || sig == SIGTERM)
        fatal_error(unknown_location, "%s signal terminated program %s", strsignal(sig), shown);
      internal_error_no_backtrace("%s signal terminated program %s", strsignal(sig), shown);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) > 0) {
      int code = WEXITSTATUS(status);
      if (current_option_values.flag_report_bug && code == 4 && i == 0) {
        // Just the first stage's file name is tested: "/usr/lib/jorn1" gives "jorn1". With a
        // wrapper, slot 0 holds the wrapper's name, so that is what gets tested.
        const char *slash = strrchr(vectors[0][0], '/');
        if (strncmp(slash ? slash + 1 : vectors[0][0], "jorn", 4) == 0)
          try_reproduce_crash(vectors[0]);
      }
      if (code > greatest_child_status)
        greatest_child_status = code;
      result = -1;
    }
    if (times)
      write_time_report(written[i], vectors[i], times[i]);
  }
  free(statuses);
  free(times);
  free_command(vectors, written, count, wrapper_copy, wrapped_program);
  return result;
}

// A bar at the end has no program after it and goes. The environment text is rebuilt even when no
// command is left, so it follows the current switches.
int run_pending_command()
{
  if (!vec_safe_is_empty(argument_buffer) && strcmp(argument_buffer->last(), "|") == 0)
    argument_buffer->pop();
  build_tresk_options();
  if (vec_safe_is_empty(argument_buffer))
    return 0;
  return execute();
}
