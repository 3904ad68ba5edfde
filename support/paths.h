// Strings, file names and paths: joining strings, comparing and hashing
// file names, base names, real paths, the current directory, and the
// relocation of installation directories relative to the running program.
#ifndef ZAV_SUPPORT_PATHS_H
#define ZAV_SUPPORT_PATHS_H

#include <cstddef>
#include <cstdint>

// Each takes a list of strings ended by a null pointer.
size_t compute_joined_length(const char *first, ...) __attribute__((sentinel));
char *join_strings_into(char *buffer, const char *first, ...) __attribute__((sentinel));
// Buffer used by join_strings_static; the caller makes it large enough.
extern char *join_strings_static_buffer;
char *join_strings_static(const char *first, ...) __attribute__((sentinel));
// A new checked string; an empty list gives an empty string.
char *join_strings(const char *first, ...) __attribute__((sentinel));
// As join_strings, then frees OLD when it is not null.
char *rejoin_strings(char *old, const char *first, ...) __attribute__((sentinel));

int compare_file_names(const char *a, const char *b);
int compare_file_names_prefix(const char *a, const char *b, size_t n);
uint32_t hash_file_name(const char *name);
int file_names_equal(const char *a, const char *b);
// 1 when the two names have byte-equal real paths.
int same_file_by_real_path(const char *a, const char *b);

// The part after the last '/', or the whole path.
const char *path_base_name(const char *path);
inline char *path_base_name(char *path) {
  return const_cast<char *>(path_base_name(const_cast<const char *>(path)));
}
const char *const_path_base_name(const char *path);
// Skips a drive letter, then the part after the last '/' or '\'.
const char *dos_path_base_name(const char *path);

// realpath of NAME as a new malloc'd string, or a copy of NAME when that
// fails; null only when memory runs out.
char *copy_real_path(const char *name);
// The current directory, cached; null with errno on failure.
const char *get_current_directory();

// Components keeping their trailing slashes ("/", "usr/", "lib/", "x"),
// ended by a null pointer; each and the array from malloc.
char **split_path_components(const char *path, int *count);
void free_path_components(char **components);

// Where PREFIX lies when a program configured for BIN_PREFIX was found at
// PROGRAM; null when it is where it was configured or nothing is shared.
char *compute_relative_prefix(const char *program, const char *bin_prefix,
                              const char *prefix, int resolve_links);
char *relative_prefix_resolving_links(const char *program,
                                      const char *bin_prefix,
                                      const char *prefix);
char *relative_prefix_keeping_links(const char *program,
                                    const char *bin_prefix,
                                    const char *prefix);

#endif
