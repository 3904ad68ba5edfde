// Under -freport-bug, a compiler proper that crashed is run again to see
// whether the crash repeats, and a reproducer file is made when it does.
#ifndef ZAV_CRASH_H
#define ZAV_CRASH_H

// ARGV is the crashed program's null-terminated argument vector, its
// first element the program path.
void try_reproduce_crash(char *const *argv);

// One run of ARGV with its standard output in OUT_FILE and its standard
// error in ERR_FILE (appended to under APPEND; with EMIT_CONFIGURATION the
// driver's configuration block goes into ERR_FILE first).  0 when it could
// not run or exited otherwise, 1 when it exited with 0, 2 with 4.
int run_reproduction_attempt(char *const *argv, const char *out_file, const char *err_file,
                             bool emit_configuration, bool append);

// Whether the two files hold the same text, apart from "0x" addresses
// that begin a line and are followed by a blank.
bool files_match_ignoring_addresses(const char *a, const char *b);

#endif
