// C++ symbol demangler: turns names mangled by the common C++ ABI (as on x86-64 Linux) into
// readable C++.  Every entry point takes an int of the option bits below.
#ifndef ZAV_SUPPORT_DEMANGLE_H
#define ZAV_SUPPORT_DEMANGLE_H

#include <stddef.h>

enum {
  DEMANGLE_PARAMS = 0x1,          // print parameter lists, demand the whole input, read clone suffixes
  DEMANGLE_ANSI = 0x2,            // accepted, no effect
  DEMANGLE_JAVA = 0x4,            // Java style names and separators
  DEMANGLE_VERBOSE = 0x8,         // standard abbreviations in full
  DEMANGLE_TYPES = 0x10,          // input without "_Z" is a bare type
  DEMANGLE_RET_POSTFIX = 0x20,    // return type after the parameter list
  DEMANGLE_RET_DROP = 0x40,       // return type dropped
  DEMANGLE_SCHEME = 0x4000,       // the current mangling scheme; set by callers
  DEMANGLE_NO_RECURSE_LIMIT = 0x40000, // lift the input-length and nesting limits
};

// What the internal-error backtrace passes.
enum { DEMANGLE_BACKTRACE_OPTIONS = DEMANGLE_SCHEME | DEMANGLE_VERBOSE | DEMANGLE_ANSI | DEMANGLE_PARAMS };

// Receives the demangled text in chunks of at most 255 bytes; each chunk
// is NUL-terminated at text[length].
typedef void (*demangle_callback)(const char *text, size_t length, void *opaque);

// A new heap string (free() it), or null when MANGLED is not a mangled
// name, cannot be demangled, or memory ran out.
char *demangle_symbol_name(const char *mangled, int options);

// 1 on success, 0 on failure.
int demangle_with_callback(const char *mangled, int options,
                           demangle_callback callback, void *opaque);

// Java style with parameters and the return type after them.
char *demangle_java_name(const char *mangled);
int demangle_java_name_with_callback(const char *mangled,
                                     demangle_callback callback, void *opaque);

// The constructor or destructor variant (1..5) when MANGLED names one, else 0.
int is_mangled_constructor(const char *mangled);
int is_mangled_destructor(const char *mangled);

#endif
