// Checked allocation: allocators that never return null, the out-of-memory
// report that ends the process, formatting into new strings, and a few
// small system helpers.
#ifndef ZAV_SUPPORT_CHECKED_ALLOC_H
#define ZAV_SUPPORT_CHECKED_ALLOC_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Name printed in front of the out-of-memory message.  The first call also
// records the program break, the base of the total in that message.
void set_allocation_program_name(const char *name);
// That name ("" before the call), for the library's other fatal messages.
const char *support_program_name();

void *checked_malloc(uint64_t size);
void *checked_calloc(uint64_t count, uint64_t size);
void *checked_realloc(void *block, uint64_t size);
// A block of SIZE bytes holding the first LENGTH bytes of SOURCE, the rest
// zeroed.
void *duplicate_memory(const void *source, uint64_t length, uint64_t size);
char *duplicate_string(const char *string);
char *duplicate_string_n(const char *string, uint64_t n);

char *format_new_string(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
char *vformat_new_string(const char *format, va_list args)
    __attribute__((format(printf, 1, 0)));
// Upper bound of the formatted length (including the terminator); walks a
// copy of ARGS.
int estimate_formatted_length(const char *format, va_list args);

[[noreturn]] void report_allocation_failure(uint64_t size);

// Called with the status by exit_with_cleanup before the process exits.
extern void (*exit_cleanup_hook)(int status);
[[noreturn]] void exit_with_cleanup(int status);

// strerror, or "undocumented error #N" in a shared static buffer.
const char *describe_error_number(int error_number);

// Raises the soft stack limit toward SIZE bytes, never above the hard
// limit and never lowering it; failures are ignored.
void raise_stack_limit(uint64_t size);

int descriptor_is_open(int fd);

void disable_locking_on_stream(FILE *stream);
void disable_locking_on_standard_streams();
FILE *open_file_unlocked(const char *path, const char *mode);
FILE *open_descriptor_unlocked(int fd, const char *mode);
FILE *reopen_file_unlocked(const char *path, const char *mode, FILE *stream);

#endif
