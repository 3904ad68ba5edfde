// Argument vectors (null-terminated arrays of strings from checked
// allocation) and @response files.
#ifndef ZAV_SUPPORT_ARGV_H
#define ZAV_SUPPORT_ARGV_H

#include <cstdio>

// The arguments in STRING, split at unquoted white space with '...', "..."
// and backslash escapes; null for a null string.  An empty or blank string
// gives one empty argument.
char **split_argument_string(const char *string);
// One argument per line, quoted so that split_argument_string reads the
// same arguments back; 0 on success, 1 when STREAM is null or a write fails.
int write_argument_vector(char **argv, FILE *stream);
// Expands every "@file" argument after the first in place, nested ones
// included.  The first change replaces *ARGVP by a copy, so the caller's
// vector is never modified.
void splice_response_files(int *argcp, char ***argvp);
char **copy_argument_vector(char **argv);
void free_argument_vector(char **argv);
int count_argument_vector(char **argv);

#endif
