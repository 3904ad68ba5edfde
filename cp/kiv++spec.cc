/*
 * Rewrites the decoded option array in two passes so that a C++ link gets its runtime libraries.
 * The first pass only reads the array, settles whether libraries are needed and marks entries; the
 * second builds a new array, dropping, holding back or wrapping entries by their marks. They
 * cannot be merged, since a late option may still cancel the libraries. The runtime, math and C
 * libraries go at the end in that order, because a linker may resolve symbols from left to right.
 */
#include "cp/kiv++spec.h"

#include "diagnostic-core.h"
#include "options-index.h"
#include "opts-common.h"
#include "support/checked-alloc.h"

#include <cstdlib>
#include <cstring>

enum {
  mark_wrap = 1,
  mark_math = 2,
  mark_c_library = 4,
  mark_drop = 8,
};

// NAME must be null-terminated at LENGTH, as strcmp runs to the terminator. A name that is nothing
// but the suffix does not match: ".c" fails, "a.c" passes.
static bool ends_with(const char *name, size_t length, const char *suffix)
{
  size_t n = strlen(suffix);
  return length > n && strcmp(name + length - n, suffix) == 0;
}

static bool is_header_name(const char *name, size_t length)
{
  static const char *const suffixes[] = {".H", ".h", ".hpp", ".hp", ".hxx", ".h++", ".HPP", ".tcc", ".hh"};
  for (const char *s : suffixes)
    if (ends_with(name, length, s))
      return true;
  return false;
}

void lang_specific_driver(decoded_option **options, unsigned *count, int *added_libraries)
{
  decoded_option *in = *options;
  unsigned n = *count;
  // library_need is -1 for no libraries, 0 while undecided, 1 for needed and 2 for a statically
  // linked runtime. Once it is -1 it stays so, because the cases that raise it test the old value
  // first.
  int library_need = 0, runtime_kind = 1;
  bool need_math = true, shared_runtime = true, static_link = false, saw_contracts = false;
  bool language_given = false;
  unsigned char *marks = static_cast<unsigned char *>(checked_calloc(n, 1));

  for (unsigned i = 1; i < n; i++) {
    const decoded_option &o = in[i];
    // The cases below read the argument, so an entry that lacks one is passed over; it gets no
    // mark and is copied unchanged later.
    if (o.error_bits & error_missing_argument)
      continue;
    switch (o.option_index) {
    case OPT_fcontracts:
      saw_contracts = true;
      break;
    case OPT_nostdlib:
    case OPT_nodefaultlibs:
    case OPT_c:
    case OPT_r:
    case OPT_S:
    case OPT_E:
    case OPT_M:
    case OPT_MM:
    case OPT_fsyntax_only:
      library_need = -1;
      break;
    case OPT_l:
      if (strcmp(o.argument, "m") == 0) {
        marks[i] |= mark_math;
        need_math = false;
      } else if (strcmp(o.argument, "c") == 0) {
        marks[i] |= mark_c_library;
      } else if (library_need == 0) {
        library_need = 1;
      }
      break;
    case OPT_Wl_:
    case OPT_Xlinker:
      if (library_need == 0)
        library_need = 1;
      break;
    case OPT_x:
      if (library_need == 0
          && (strcmp(o.argument, "c++") == 0 || strcmp(o.argument, "c++-cpp-output") == 0
              || strcmp(o.argument, "objective-c++") == 0
              || strcmp(o.argument, "objective-c++-cpp-output") == 0))
        library_need = 1;
      language_given = true;
      break;
    case OPT_static:
      static_link = true;
      break;
    case OPT_static_libzav:
      shared_runtime = false;
      break;
    case OPT_static_libtolk:
      if (library_need != -1)
        library_need = 2;
      marks[i] |= mark_drop;
      break;
    case OPT_nostdlibPP:
      library_need = -1;
      marks[i] |= mark_drop;
      break;
    case OPT_stdlib_:
      runtime_kind = o.decoded_value;
      break;
    case special_input_file: {
      size_t length = strlen(o.argument);
      if (length < 2)
        break;
      if (language_given) {
        language_given = false;
        break;
      }
      if (length > 2 && (ends_with(o.argument, length, ".c") || ends_with(o.argument, length, ".i")
                         || ends_with(o.argument, length, ".h")))
        marks[i] |= mark_wrap;
      // A header is wrapped but asks for no library: with "a.h" alone library_need stays 0, while
      // "a.o" sets it to 1.
      if (library_need == 0 && !is_header_name(o.argument, length))
        library_need = 1;
      break;
    }
    default:
      break;
    }
  }

  // Room for every option, two wrappers per input and the added options.
  decoded_option *out =
    static_cast<decoded_option *>(checked_malloc((3 * n + 10) * sizeof(decoded_option)));
  unsigned m = 0;
  out[m++] = in[0];
  int held_math = -1, held_c = -1;
  for (unsigned i = 1; i < n; i++) {
    if (marks[i] & mark_drop)
      continue;
    // Only the first -lm is held back, to be placed after the runtime libraries; repeats stay
    // where they were.
    if ((marks[i] & mark_math) && library_need > 0 && held_math < 0) {
      held_math = i;
      continue;
    }
    if ((marks[i] & mark_c_library) && library_need > 0 && held_c < 0) {
      held_c = i;
      continue;
    }
    if (marks[i] & mark_wrap) {
      const char *name = in[i].argument;
      const char *language;
      switch (name[strlen(name) - 1]) {
      case 'c':
        language = "c++";
        break;
      case 'i':
        language = "c++-cpp-output";
        break;
      case 'h':
        language = "c++-header";
        break;
      default:
        report_failed_assertion("cp/kiv++spec.cc", __LINE__, "lang_specific_driver");
      }
      // One input becomes three entries, for "a.c" these: -x c++, a.c, -x none. The last one ends
      // the forced language, so the next input is judged by its own suffix again.
      generate_option(OPT_x, language, 1, 0x80000, &out[m++]);
      out[m++] = in[i];
      generate_option(OPT_x, "none", 1, 0x80000, &out[m++]);
      continue;
    }
    out[m++] = in[i];
  }

  if (library_need > 0) {
    if (saw_contracts && runtime_kind == 1) {
      generate_option(OPT_l, "tolkexp", 1, 0x80000, &out[m++]);
      ++*added_libraries;
    }
    // With -static the whole link is static already, so the pair of linker switches is needed only
    // without it. The closing -Bdynamic keeps the libraries that follow from being linked
    // statically too.
    bool wrap_static = library_need == 2 && !static_link;
    if (wrap_static)
      generate_option(OPT_Wl_, "-Bstatic", 1, 0x80000, &out[m++]);
    if (runtime_kind == 2) {
      generate_option(OPT_l, "c++", 1, 0x80000, &out[m++]);
      generate_option(OPT_l, "c++abi", 1, 0x80000, &out[m++]);
      *added_libraries += 2;
    } else {
      generate_option(OPT_l, "tolk", 1, 0x80000, &out[m++]);
      ++*added_libraries;
    }
    if (wrap_static)
      generate_option(OPT_Wl_, "-Bdynamic", 1, 0x80000, &out[m++]);
    if (held_math >= 0) {
      out[m++] = in[held_math];
    } else if (need_math) {
      generate_option(OPT_l, "m", 1, 0x80000, &out[m++]);
      ++*added_libraries;
    }
  }
  if (held_c >= 0)
    out[m++] = in[held_c];
  if (shared_runtime && !static_link)
    generate_option(OPT_shared_libzav, nullptr, 1, 0x80000, &out[m++]);

  free(marks);
  *options = out;
  *count = m;
}

int lang_specific_pre_link() { return 0; }
