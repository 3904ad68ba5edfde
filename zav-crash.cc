// Crash reproduction: a compiler proper that ended with an internal error
// under -freport-bug runs again with address randomisation off and fixed
// seeds.  When the crash repeats the same way, one file collects the crash
// output, the command line and the preprocessed source for a bug report.
#include "zav-crash.h"

#include "diagnostic-core.h"
#include "pretty-print.h"
#include "support/checked-alloc.h"
#include "support/pipeline.h"
#include "support/temp-names.h"
#include "zav-children.h"
#include "zav-queries.h"
#include "zav-spec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

enum { attempt_failed = 0, attempt_succeeded = 1, attempt_crashed = 2 };
enum { attempt_count = 3 };

int run_reproduction_attempt(char *const *argv, const char *out_file, const char *err_file,
                             bool emit_configuration, bool append)
{
  if (emit_configuration) {
    // The block is written and closed before the child starts, so the child's own errors follow it
    // only when APPEND is set too, as try_reproduce_crash does.
    if (FILE *f = fopen(err_file, "a")) {
      print_configuration_block(f);
      fputc('\n', f);
      fclose(f);
    }
  }

  process_pipeline *pl = create_posix_pipeline(PEX_CONNECT_BY_PIPES, argv[0], nullptr);
  int flags = PEX_FINAL_STAGE | PEX_PATH_SEARCH
              | (append ? PEX_APPEND_STDOUT | PEX_APPEND_STDERR : 0);
  int error_number = 0;
  begin_running_children(1);
  const char *step =
    start_noted_stage(pl, flags, argv[0], argv, out_file, err_file, &error_number);
  if (step) {
    if (error_number) {
      errno = error_number;
      fatal_error(unknown_location, "cannot execute %qs: %s: %m", argv[0], step);
    }
    fatal_error(unknown_location, "cannot execute %qs: %s", argv[0], step);
  }
  int status = 0;
  int waited = get_pipeline_statuses(pl, 1, &status);
  end_running_children();
  destroy_pipeline(pl);
  // A child killed by a signal gives attempt_failed, not attempt_crashed: only exit code 4 counts
  // as the crash being looked for.
  if (!waited || !WIFEXITED(status))
    return attempt_failed;
  switch (WEXITSTATUS(status)) {
  case 0:
    return attempt_succeeded;
  case 4:
    return attempt_crashed;
  default:
    return attempt_failed;
  }
}

// The length of the run of hexadecimal digits at TEXT, at most 16.
static int address_digits(const char *text)
{
  int n = 0;
  while (n < 16 && ((text[n] >= '0' && text[n] <= '9') || (text[n] >= 'a' && text[n] <= 'f')))
    n++;
  return n;
}

// Reads both files in step, a piece at a time, and compares the pieces. A file that cannot be
// opened makes the answer false, and so does one file ending before the other.
bool files_match_ignoring_addresses(const char *a, const char *b)
{
  FILE *fa = fopen(a, "rb");
  FILE *fb = fopen(b, "rb");
  bool same = false;
  if (fa && fb) {
    char piece_a[256], piece_b[256];
    // fgets splits a line longer than 255 characters, so a piece may begin in mid-line; an address
    // is skipped just at a real line start.
    bool line_start = true;
    for (;;) {
      bool got_a = fgets(piece_a, sizeof piece_a, fa) != nullptr;
      bool got_b = fgets(piece_b, sizeof piece_b, fb) != nullptr;
      if (!got_a || !got_b) {
        same = !got_a && !got_b;
        break;
      }
      const char *from_a = piece_a, *from_b = piece_b;
      // Backtrace lines start with addresses, which differ from run to run.
      if (line_start && strncmp(piece_a, "0x", 2) == 0 && strncmp(piece_b, "0x", 2) == 0) {
        int digits_a = address_digits(piece_a + 2);
        int digits_b = address_digits(piece_b + 2);
        if (digits_a && digits_b && piece_a[2 + digits_a] == ' '
            && piece_b[2 + digits_b] == ' ') {
          // For "0x4f2a10 main" there are 6 digits, so comparison starts at offset 3 + 6 = 9, on
          // "main".
          from_a = piece_a + 3 + digits_a;
          from_b = piece_b + 3 + digits_b;
        }
      }
      if (strcmp(from_a, from_b) != 0)
        break;
      size_t length = strlen(piece_a);
      line_start = length && piece_a[length - 1] == '\n';
    }
  }
  if (fa)
    fclose(fa);
  if (fb)
    fclose(fb);
  return same;
}

// Copies the crash output FROM over TO, each line made a comment.
static bool copy_as_comments(const char *from, const char *to)
{
  FILE *in = fopen(from, "rb");
  if (!in)
    return false;
  FILE *out = fopen(to, "wb");
  if (!out) {
    fclose(in);
    return false;
  }
  char piece[256];
  bool line_start = true;
  while (fgets(piece, sizeof piece, in)) {
    if (line_start)
      fputs("// ", out);
    fputs(piece, out);
    size_t length = strlen(piece);
    line_start = length && piece[length - 1] == '\n';
  }
  fclose(in);
  return fclose(out) == 0;
}

static void report_not_reproducible()
{
  fnotice(stderr, "The bug is not reproducible, so it is likely a hardware or OS problem.\n");
}

// Runs the crashed command three times, compares the first two runs, then builds the report from
// the third and runs once more with -E to add the source. Every exit after the allocation goes
// through clean_up.
void try_reproduce_crash(char *const *argv)
{
  // Standard input was used up by the crashed run and cannot be read again.
  if (!current_input.name || strcmp(current_input.name, "-") == 0)
    return;

  int count = 1;
  int output_index = -1;
  bool quiet = false;
  for (; argv[count]; count++) {
    const char *arg = argv[count];
    // A crash while preprocessing has no preprocessed source to offer, and
    // timings differ from run to run.
    if (strcmp(arg, "-E") == 0 || strcmp(arg, "-ftime-report") == 0)
      return;
    if (strncmp(arg, "-o", 2) == 0) {
      // With two arguments that start with -o it would be unclear which one to redirect.
      if (output_index >= 0)
        return;
      output_index = count;
    }
    if (strcmp(arg, "-quiet") == 0)
      quiet = true;
  }
  if (output_index < 0 || !quiet)
    return;
  bool output_apart = strcmp(argv[output_index], "-o") == 0;
  if (output_apart && !argv[output_index + 1])
    return;

  // Room for the two fixed options, "-E" for the last run and the null.
  const char **args = static_cast<const char **>(checked_malloc((count + 4) * sizeof *args));
  for (int i = 0; i < count; i++)
    args[i] = argv[i];
  // With count 5 the options take slots 5 and 6 and the null slot 7; the -E run later puts -E in 7
  // and the null in 8, the last of the 9 allocated.
  args[count] = "-frandom-seed=0";
  args[count + 1] = "-fdump-noaddr";
  args[count + 2] = nullptr;
  // The output goes to standard output, where each attempt catches it in a file, and the real
  // output file stays untouched. ARGV itself is not changed.
  if (output_apart)
    args[output_index + 1] = "-";
  else
    args[output_index] = "-o-";
  char *const *run_args = const_cast<char *const *>(args);

  // The argument 0xffffffff asks for the present personality without changing it; the flag added
  // next turns address randomisation off and is inherited by the children started below.
  int current = personality(0xffffffff);
  if (current != -1)
    personality((unsigned long)current | 0x40000);

  // Attempt N keeps its output in slot 2N and its errors in slot 2N + 1. Slots start as null, so
  // clean_up can tell which files were made.
  char *files[2 * attempt_count] = {};
  for (int attempt = 0; attempt < attempt_count; attempt++) {
    char *&out = files[2 * attempt];
    char *&err = files[2 * attempt + 1];
    out = create_temp_file(".out");
    err = create_temp_file(".err");
    bool last = attempt == attempt_count - 1;
    if (run_reproduction_attempt(run_args, out, err, last, last) != attempt_crashed) {
      report_not_reproducible();
      goto clean_up;
    }
  }
  // Only attempts 0 and 1 are compared, since the error file of the last one begins with the
  // configuration block.
  if (!files_match_ignoring_addresses(files[0], files[2])
      || !files_match_ignoring_addresses(files[1], files[3])) {
    report_not_reproducible();
    goto clean_up;
  }

  {
    // The third run's output file is reused for the report, its old text overwritten. The braces
    // keep these locals out of scope at clean_up, as a goto may not jump past their
    // initialisation.
    char *reproducer = files[4];
    const char *crash_output = files[5];
    if (!copy_as_comments(crash_output, reproducer))
      goto clean_up;
    FILE *f = fopen(reproducer, "a");
    if (!f)
      goto clean_up;
    fputs("\n//", f);
    for (int i = 0; i < count + 2; i++) {
      fputc(' ', f);
      fputs(args[i], f);
    }
    fputs("\n\n", f);
    if (fclose(f) != 0)
      goto clean_up;

    args[count + 2] = "-E";
    args[count + 3] = nullptr;
    // Appending is needed here: the preprocessed source must follow the comments already in the
    // reproducer.
    if (run_reproduction_attempt(run_args, reproducer, crash_output, false, true)
        == attempt_succeeded) {
      char *shown = escape_for_display(reproducer);
      fnotice(stderr,
              "Preprocessed source stored into %s file, please attach this to your "
              "bugreport.\n",
              shown);
      free(shown);
      free(reproducer);
      // A null slot keeps clean_up from deleting the file the user was just told about.
      files[4] = nullptr;
    }
  }

clean_up:
  for (char *&name : files)
    if (name) {
      unlink(name);
      free(name);
      name = nullptr;
    }
  free(args);
}
