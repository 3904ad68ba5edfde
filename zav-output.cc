#include "zav-output.h"

#include "diagnostic-core.h"
#include "intl.h"
#include "pretty-print.h"

#include <cerrno>

enum output_failure { failed_write, failed_earlier_write, failed_close };

[[noreturn]] static void report_output_failure(output_failure failure, const char *name)
{
  // The name may be a file name from the command line.
  const char *shown = escape_for_display(name);
  switch (failure) {
  case failed_write:
    fatal_error(unknown_location, "error writing to %s: %m", shown);
  case failed_earlier_write:
    fatal_error(unknown_location, "error writing to %s", shown);
  case failed_close:
    break;
  }
  fatal_error(unknown_location, "error closing %s: %m", shown);
}

void flush_output_stream(FILE *stream, const char *name)
{
  errno = 0;
  if (fflush(stream) != 0)
    report_output_failure(failed_write, name);
  // An earlier write failed, and its errno is gone.
  if (ferror(stream))
    report_output_failure(failed_earlier_write, name);
}

void close_output_stream(FILE *stream, const char *name)
{
  flush_output_stream(stream, name);
  errno = 0;
  // Everything written reached the descriptor, so EBADF here means it was
  // never open and nothing was written to it (stdout closed for a run that
  // answers on stderr).
  if (fclose(stream) != 0 && errno != EBADF)
    report_output_failure(failed_close, name);
}

void finish_standard_output() { close_output_stream(stdout, _("standard output")); }
