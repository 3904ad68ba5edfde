// The spec store: the static spec table, named specs, the link command,
// the compiler table, spec files and self specs.
#include "zav-specs.h"

#include "diagnostic-core.h"
#include "support/checked-alloc.h"
#include "support/obstack.h"
#include "support/open-hash.h"
#include "support/paths.h"
#include "zav-prefixes.h"
#include "zav-spec-texts.h"
#include "zav-spec.h"
#include "diagnostic.h"
#include "options-index.h"
#include "opts-common.h"
#include "pretty-print.h"
#include "zav-command.h"
#include "zav-multilib.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// NAME has to be a string literal, because its length comes from sizeof less the terminator: "asm"
// occupies 4 bytes and gives 3. The row holds the address of the variable, not its text, so a
// change to the variable shows through the table at once.
#define STATIC_SPEC(name, variable) \
  {name, nullptr, &variable, nullptr, sizeof(name) - 1, false, false, nullptr}

// link_static_rows has the last index, 44, written out, so a new row means changing the size here
// and the numbers there together.
spec_entry static_spec_table[45] = {
  STATIC_SPEC("asm", asm_spec),
  STATIC_SPEC("asm_debug", asm_debug_spec),
  STATIC_SPEC("asm_debug_option", asm_debug_option_spec),
  STATIC_SPEC("asm_final", asm_final_spec),
  STATIC_SPEC("asm_options", asm_options_spec),
  STATIC_SPEC("invoke_as", invoke_as_spec),
  STATIC_SPEC("cpp", cpp_spec),
  STATIC_SPEC("cpp_options", cpp_options_spec),
  STATIC_SPEC("cpp_debug_options", cpp_debug_options_spec),
  STATIC_SPEC("cpp_unique_options", cpp_unique_options_spec),
  STATIC_SPEC("trad_capable_cpp", trad_capable_cpp_spec),
  STATIC_SPEC("jorn", jorn_spec),
  STATIC_SPEC("jorn_options", jorn_options_spec),
  STATIC_SPEC("jornpp", jornpp_spec),
  STATIC_SPEC("link_zav_c_sequence", link_zav_c_sequence_spec),
  STATIC_SPEC("link_ssp", link_ssp_spec),
  STATIC_SPEC("endfile", endfile_spec),
  STATIC_SPEC("link", link_spec),
  STATIC_SPEC("lib", lib_spec),
  STATIC_SPEC("link_ulm", link_ulm_spec),
  STATIC_SPEC("libzav", libzav_spec),
  STATIC_SPEC("startfile", startfile_spec),
  STATIC_SPEC("cross_compile", cross_compile_spec),
  STATIC_SPEC("version", version_spec),
  STATIC_SPEC("multilib", multilib_spec),
  STATIC_SPEC("multilib_defaults", multilib_defaults_spec),
  STATIC_SPEC("multilib_extra", multilib_extra_spec),
  STATIC_SPEC("multilib_matches", multilib_matches_spec),
  STATIC_SPEC("multilib_exclusions", multilib_exclusions_spec),
  STATIC_SPEC("multilib_options", multilib_options_spec),
  STATIC_SPEC("multilib_reuse", multilib_reuse_spec),
  STATIC_SPEC("linker", linker_spec),
  STATIC_SPEC("linker_plugin_file", linker_plugin_file_spec),
  STATIC_SPEC("drav_run", drav_run_spec),
  STATIC_SPEC("lto_zav", lto_zav_spec),
  STATIC_SPEC("post_link", post_link_spec),
  STATIC_SPEC("link_libzav", link_libzav_spec),
  STATIC_SPEC("md_exec_prefix", md_exec_prefix_spec),
  STATIC_SPEC("md_startfile_prefix", md_startfile_prefix_spec),
  STATIC_SPEC("md_startfile_prefix_1", md_startfile_prefix_1_spec),
  STATIC_SPEC("startfile_prefix_spec", startfile_prefix_spec),
  STATIC_SPEC("sysroot_spec", sysroot_spec),
  STATIC_SPEC("sysroot_suffix_spec", sysroot_suffix_spec),
  STATIC_SPEC("sysroot_hdrs_suffix_spec", sysroot_hdrs_suffix_spec),
  STATIC_SPEC("self_spec", self_spec),
};

// Head of the singly linked list of specs. Null means that nothing has been linked yet, which both
// load_builtin_specs and define_user_spec test for.
spec_entry *named_specs;
const char *link_command = link_command_builtin;
// The text of the last "*link_command" section read, owned here.
static char *link_command_from_section;
// A heap array with compiler_count rows in use and a zero row after them. add_compiler_row may
// move it, so a pointer to a row does not outlast the adding of another.
compiler_entry *compiler_table;
int compiler_count;

struct configured_option_default {
  const char *key;
  const char *value;
};
static const configured_option_default configured_option_defaults[] = {
  {"cpu", "generic"},
  {"arch", "x86-64"},
};

// The entry points at its own own_text, so no separate variable exists for it. It sits outside the
// static table and joins the list only in load_builtin_specs.
static spec_entry jorn_cpu_entry = {"jorn_cpu", nullptr, &jorn_cpu_entry.own_text, nullptr,
                                    8, false, false, nullptr};

// There are 72 rows and a closing zero row, numbers that install_compiler_table repeats. A spec of
// the form "@c" is the suffix of another row, so ".c" leads to the row "@c". Some suffixes stand
// here twice, ".cc" first with "#C++" and further down with "@c++", so the order of the rows
// carries meaning.
static const compiler_entry default_compiler_table[73] = {
  {".m", "#Objective-C", nullptr, 0, 0},
  {".mi", "#Objective-C", nullptr, 0, 0},
  {".mm", "#Objective-C++", nullptr, 0, 0},
  {".M", "#Objective-C++", nullptr, 0, 0},
  {".mii", "#Objective-C++", nullptr, 0, 0},
  {".cc", "#C++", nullptr, 0, 0},
  {".cxx", "#C++", nullptr, 0, 0},
  {".cpp", "#C++", nullptr, 0, 0},
  {".cp", "#C++", nullptr, 0, 0},
  {".c++", "#C++", nullptr, 0, 0},
  {".C", "#C++", nullptr, 0, 0},
  {".CPP", "#C++", nullptr, 0, 0},
  {".ii", "#C++", nullptr, 0, 0},
  {".ads", "#Ada", nullptr, 0, 0},
  {".adb", "#Ada", nullptr, 0, 0},
  {".f", "#Fortran", nullptr, 0, 0},
  {".F", "#Fortran", nullptr, 0, 0},
  {".for", "#Fortran", nullptr, 0, 0},
  {".FOR", "#Fortran", nullptr, 0, 0},
  {".ftn", "#Fortran", nullptr, 0, 0},
  {".FTN", "#Fortran", nullptr, 0, 0},
  {".fpp", "#Fortran", nullptr, 0, 0},
  {".FPP", "#Fortran", nullptr, 0, 0},
  {".f90", "#Fortran", nullptr, 0, 0},
  {".F90", "#Fortran", nullptr, 0, 0},
  {".f95", "#Fortran", nullptr, 0, 0},
  {".F95", "#Fortran", nullptr, 0, 0},
  {".f03", "#Fortran", nullptr, 0, 0},
  {".F03", "#Fortran", nullptr, 0, 0},
  {".f08", "#Fortran", nullptr, 0, 0},
  {".F08", "#Fortran", nullptr, 0, 0},
  {".r", "#Ratfor", nullptr, 0, 0},
  {".go", "#Go", nullptr, 1, 0},
  {".d", "#D", nullptr, 1, 0},
  {".dd", "#D", nullptr, 1, 0},
  {".di", "#D", nullptr, 1, 0},
  {".mod", "#Modula-2", nullptr, 0, 0},
  {".m2i", "#Modula-2", nullptr, 0, 0},
  {".c", "@c", nullptr, 0, 1},
  {"@c", compiler_spec_c, nullptr, 0, 1},
  {"-", compiler_spec_stdin, nullptr, 0, 0},
  {".h", "@c-header", nullptr, 0, 0},
  {"@c-header", compiler_spec_c_header, nullptr, 0, 0},
  {".i", "@cpp-output", nullptr, 0, 0},
  {"@cpp-output", compiler_spec_cpp_output, nullptr, 0, 0},
  {".s", "@assembler", nullptr, 0, 0},
  {"@assembler", compiler_spec_assembler, nullptr, 0, 0},
  {".sx", "@assembler-with-cpp", nullptr, 0, 0},
  {".S", "@assembler-with-cpp", nullptr, 0, 0},
  {"@assembler-with-cpp", compiler_spec_assembler_with_cpp, nullptr, 0, 0},
  {".cc", "@c++", nullptr, 0, 0},
  {".cp", "@c++", nullptr, 0, 0},
  {".cxx", "@c++", nullptr, 0, 0},
  {".cpp", "@c++", nullptr, 0, 0},
  {".c++", "@c++", nullptr, 0, 0},
  {".C", "@c++", nullptr, 0, 0},
  {".CPP", "@c++", nullptr, 0, 0},
  {".H", "@c++-header", nullptr, 0, 0},
  {".hpp", "@c++-header", nullptr, 0, 0},
  {".hp", "@c++-header", nullptr, 0, 0},
  {".hxx", "@c++-header", nullptr, 0, 0},
  {".h++", "@c++-header", nullptr, 0, 0},
  {".HPP", "@c++-header", nullptr, 0, 0},
  {".tcc", "@c++-header", nullptr, 0, 0},
  {".hh", "@c++-header", nullptr, 0, 0},
  {"@c++-header", compiler_spec_cxx_header, "-D_KIV_SOURCE %(cpp)", 0, 0},
  {"@c++-system-header", compiler_spec_cxx_system_header, "-D_KIV_SOURCE %(cpp)", 0, 0},
  {"@c++-user-header", compiler_spec_cxx_user_header, "-D_KIV_SOURCE %(cpp)", 0, 0},
  {"@c++", compiler_spec_cxx, "-D_KIV_SOURCE %(cpp)", 0, 0},
  {".ii", "@c++-cpp-output", nullptr, 0, 0},
  {"@c++-cpp-output", compiler_spec_cxx_cpp_output, nullptr, 0, 0},
  {"@lto", compiler_spec_lto, nullptr, 1, 0},
  {nullptr, nullptr, nullptr, 0, 0},
};

// Takes down the text each static variable holds at the time of the call, as a pointer and not a
// copy. It therefore has to run before anything replaces those texts.
void fill_static_spec_defaults()
{
  for (spec_entry &e : static_spec_table)
    e.default_text = *e.current;
}

// Spec files may define tens of thousands of specs, so names are looked
// up through an index rather than by walking named_specs.  The index
// follows the list: new entries only ever go in front, and a list whose
// head is not the one indexed is indexed afresh.
struct spec_name_key {
  // Need not end in a null character: hashing and comparison both go by length, so a name can be
  // looked up in the middle of a longer text.
  const char *name;
  size_t length;
};

static uint32_t hash_spec_name(const char *name, size_t length)
{
  return hash_bytes_seeded(name, length, 0);
}

// Must give the same value as hash_spec_name does for a bare key, or entries put in by one path
// would not be found by the other.
static uint32_t hash_spec_entry(const void *entry)
{
  const spec_entry *e = static_cast<const spec_entry *>(entry);
  return hash_spec_name(e->name, e->name_length);
}

// The lengths are compared first, which keeps memcmp within both names and stops "asm" from
// matching "asm_debug".
static int spec_entry_has_name(const void *entry, const void *key)
{
  const spec_entry *e = static_cast<const spec_entry *>(entry);
  const spec_name_key *k = static_cast<const spec_name_key *>(key);
  return (size_t)e->name_length == k->length && memcmp(e->name, k->name, k->length) == 0;
}

static open_hash_table *spec_index;
// The list head at the time the index was last brought up to date. Setting it to null forces a
// rebuild at the next lookup.
static spec_entry *indexed_head;

// The first entry of a name in list order is the one lookups find.
static void index_spec_entry(spec_entry *e)
{
  spec_name_key key = {e->name, (size_t)e->name_length};
  void **slot = find_open_hash_table_slot_hashed(spec_index, &key, hash_spec_entry(e), OPEN_INSERT);
  // A slot already taken belongs to an entry nearer the front of the list, and is left alone so
  // that the earlier entry keeps winning.
  if (*slot == OPEN_HASH_EMPTY)
    *slot = e;
}

static void refresh_spec_index()
{
  // Only the head is compared, so an entry linked in further down goes unnoticed unless
  // indexed_head is cleared as well.
  if (indexed_head == named_specs && spec_index)
    return;
  if (!spec_index)
    spec_index = create_open_hash_table(64, hash_spec_entry, spec_entry_has_name, nullptr);
  else
    empty_open_hash_table(spec_index);
  for (spec_entry *e = named_specs; e; e = e->next)
    index_spec_entry(e);
  indexed_head = named_specs;
}

// Chains the rows in table order and makes the first one the head. Any entries linked in front
// before are dropped from the list, and clearing indexed_head makes the index follow, even where
// the head is the same row as before.
static void link_static_rows()
{
  for (int i = 0; i < 44; i++)
    static_spec_table[i].next = &static_spec_table[i + 1];
  static_spec_table[44].next = nullptr;
  named_specs = &static_spec_table[0];
  indexed_head = nullptr;
}

static spec_entry *find_spec_entry(const char *name, size_t length)
{
  refresh_spec_index();
  spec_name_key key = {name, length};
  return static_cast<spec_entry *>(
    find_open_hash_table_entry_hashed(spec_index, &key, hash_spec_name(name, length)));
}

// The text belongs to the spec and may be freed when the spec is next redefined, so it should not
// be held across define_user_spec or set_static_spec. Null comes back for an unknown name, and
// also for a known one whose variable is null.
const char *find_named_spec(const char *name, size_t length)
{
  spec_entry *e = find_spec_entry(name, length);
  return e ? *e->current : nullptr;
}

// Finds the row by the address of the variable, not by its name. With ALLOCATED true the table
// takes over TEXT and frees it at the next replacement. A variable without a row ends in the
// failed assertion.
void set_static_spec(const char **variable, const char *text, bool allocated)
{
  for (spec_entry &e : static_spec_table) {
    if (e.current != variable)
      continue;
    // Callers build the new text out of the old one, as with link_spec, and have finished reading
    // it by the time it is freed here.
    if (e.allocated)
      free(const_cast<char *>(*e.current));
    *e.current = text;
    e.allocated = allocated;
    return;
  }
  report_failed_assertion(__FILE__, __LINE__, "set_static_spec");
}

void define_user_spec(const char *name, const char *text, bool user)
{
  // A spec file can be the first source of specs, so the static rows are linked here on demand.
  // Without them a section such as "*link" would create a separate entry and leave link_spec
  // untouched.
  if (!named_specs)
    link_static_rows();
  size_t length = strlen(name);
  spec_entry *e = find_spec_entry(name, length);
  if (!e) {
    e = static_cast<spec_entry *>(checked_calloc(1, sizeof *e));
    e->name = duplicate_string(name);
    e->name_length = length;
    e->own_text = "";
    e->current = &e->own_text;
    // The new entry goes in front, and index and indexed_head move along with it. Otherwise each
    // new definition would cause a full rebuild at the next lookup.
    e->next = named_specs;
    named_specs = e;
    index_spec_entry(e);
    indexed_head = e;
  }
  const char *old = *e->current ? *e->current : "";
  // A text that starts with '+' and a blank or newline is appended, and the blank is kept as
  // separator: "-a" with "+ -b" gives "-a -b". Without the blank, "+b" replaces the old text as it
  // stands. The result is built before the old text is freed, since the join still reads it.
  char *updated;
  if (text[0] == '+' && (text[1] == ' ' || text[1] == '\t' || text[1] == '\n'))
    updated = join_strings(old, text + 1, nullptr);
  else
    updated = duplicate_string(text);
  if (e->allocated)
    free(const_cast<char *>(*e->current));
  *e->current = updated;
  e->user = user;
  e->allocated = true;
}

// The libzav choice between the static and the shared runtime.
static void append_libzav_choice(obstack *ob, const char *static_name, const char *eh_name)
{
  // For "-lzav" and "-lzav_eh" a static link gets "-lzav -lzav_eh". Otherwise the default is
  // "-lzav --push-state --as-needed -lzav_s --pop-state", while -shared-libzav gives "-lzav_s",
  // followed by " -lzav" unless -shared is present too. The five braces at the end close !shared,
  // shared-libzav and the three nested negative conditions, in that order.
  const char *pieces[] = {
    "%{static|static-libzav|static-pie:", static_name, " ", eh_name,
    "}%{!static:%{!static-libzav:%{!static-pie:%{!shared-libzav:", static_name,
    " --push-state --as-needed ", "-lzav_s", " --pop-state}%{shared-libzav:", "-lzav_s",
    "%{!shared: ", static_name, "}}}}}",
  };
  for (const char *piece : pieces)
    obstack_grow_text(ob, piece);
}

void load_builtin_specs()
{
  // A second run would expand libzav_spec again and put the link options in front twice, so a list
  // that already exists ends the call.
  if (named_specs)
    return;
  if (verbose_flag)
    fnotice(stderr, "Using built-in specs.\n");
  jorn_cpu_entry.own_text = jorn_cpu_spec_text;
  link_static_rows();
  // Appending at the tail leaves the head as it was, which the index would not notice. It works
  // here because link_static_rows has just cleared indexed_head and no lookup comes in between.
  static_spec_table[44].next = &jorn_cpu_entry;

  obstack ob;
  obstack_init(&ob);
  for (const char *p = libzav_spec; *p;) {
    // A library name counts only at the start of the text or after a space, so in "-L/x-lzav"
    // nothing is replaced and the characters are copied as they are.
    bool at_word = p == libzav_spec || p[-1] == ' ';
    if (at_word && strncmp(p, "-lzav", 5) == 0) {
      append_libzav_choice(&ob, "-lzav", "-lzav_eh");
      p += 5;
    } else if (at_word && strncmp(p, "libzav.a%s", 10) == 0) {
      append_libzav_choice(&ob, "libzav.a%s", "libzav_eh.a%s");
      p += 10;
    } else {
      obstack_1grow(&ob, *p++);
    }
  }
  obstack_1grow(&ob, '\0');
  // The loop above reads libzav_spec through P, so the variable is replaced only once the whole
  // text has been copied out.
  set_static_spec(&libzav_spec, duplicate_string(static_cast<char *>(obstack_finish(&ob))), true);
  obstack_free(&ob, nullptr);

  set_static_spec(&link_spec,
                  join_strings("%{!r:--build-id} ", "%{!static|static-pie:--eh-frame-hdr} ",
                               link_spec, nullptr),
                  true);
  named_specs = &static_spec_table[0];
}

// Writes the section format that read_spec_file accepts. An empty spec comes out as its header
// line and two empty lines, and those three newlines in a row are what lets the reader see an
// empty body instead of running on into the next header.
void dump_specs()
{
  for (spec_entry *e = named_specs; e; e = e->next)
    printf("*%s:\n%s\n\n", e->name, *e->current ? *e->current : "");
  if (link_command)
    printf("*link_command:\n%s\n\n", link_command);
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Skips blanks, newlines and '#' comment lines; a blank line is never
// skipped into the next section.
static const char *skip_spec_file_blanks(const char *p)
{
  for (;;) {
    if (*p == '#') {
      while (*p && *p != '\n')
        p++;
    } else if (*p == '\n' && p[1] == '\n' && p[2] == '\n') {
      return p + 1;
    } else if (*p == ' ' || *p == '\t' || *p == '\n') {
      p++;
    } else {
      return p;
    }
  }
}

// Spec files that include each other would read for ever.
static const int max_spec_file_nesting = 50;
// Files being read at the moment, the outermost included. Fifty may be open inside one another;
// the fifty-first is fatal.
static int spec_file_nesting;

// Returns a heap buffer with a terminator that the caller frees. The size is taken once from
// fstat, so an empty file gives "" without a read, and bytes added to the file later are not seen.
static char *read_whole_file(const char *path, size_t *size)
{
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) < 0)
    fatal_error(unknown_location, "cannot read spec file %qs: %m", path);
  char *buffer = static_cast<char *>(checked_malloc(st.st_size + 1));
  size_t done = 0;
  while (done < (size_t)st.st_size) {
    ssize_t n = read(fd, buffer + done, st.st_size - done);
    if (n < 0 && errno == EINTR)
      continue;
    // Zero means that the file ended before the size fstat gave, which is treated as a failed read
    // and not as a shorter text.
    if (n <= 0)
      fatal_error(unknown_location, "cannot read spec file %qs: %m", path);
    done += n;
  }
  close(fd);
  buffer[done] = '\0';
  *size = done;
  return buffer;
}

// Works in place, since the text can only stay as long or get shorter. A carriage return beside a
// newline is dropped and a lone one becomes a newline: "a\r\nb" and "a\rb" both end up as "a\nb".
// The section parser looks only for '\n'.
static void normalise_line_ends(char *text)
{
  char *out = text;
  for (char *p = text; *p; p++) {
    if (*p == '\r') {
      if ((p > text && p[-1] == '\n') || p[1] == '\n')
        continue;
      *out++ = '\n';
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
}

// Rows the table has room for, the zero row included; it grows by
// doubling, since spec files may add many rows.
static int compiler_capacity;

static void add_compiler_row(const char *suffix, const char *spec)
{
  // Room is needed for the new row and for the zero row behind it. With the default table, 72 rows
  // and a capacity of 73, the first added row already asks for 74, and the capacity doubles to
  // 146.
  if (compiler_count + 2 > compiler_capacity) {
    compiler_capacity = std::max(compiler_capacity * 2, compiler_count + 2);
    compiler_table = static_cast<compiler_entry *>(
      checked_realloc(compiler_table, compiler_capacity * sizeof(compiler_entry)));
  }
  // The row keeps both pointers, so the caller must pass heap texts it will not free.
  compiler_entry &c = compiler_table[compiler_count++];
  c.suffix = suffix;
  c.spec = spec;
  c.cpp_spec = nullptr;
  c.combinable = 0;
  c.needs_preprocessing = 0;
  memset(&compiler_table[compiler_count], 0, sizeof(compiler_entry));
}

static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Handles one '%' line of a spec file. LINE is not terminated at END but runs on into the rest of
// TEXT, hence the length tests before each comparison. TEXT itself serves to compute the offsets
// in the messages. A line that is neither an include nor a rename is fatal.
static void spec_file_directive(const char *file, const char *text, const char *line,
                                const char *end, bool user)
{
  long offset = line - text;
  size_t length = end - line;
  bool noerr = false;
  if (length > 14 && strncmp(line, "%include_noerr", 14) == 0 && is_blank(line[14]))
    noerr = true;
  // The blank required after the word keeps "%include_noerr" from being read as a plain
  // "%include".
  if (noerr || (length > 8 && strncmp(line, "%include", 8) == 0 && is_blank(line[8]))) {
    const char *p = line + (noerr ? 14 : 8);
    while (is_blank(*p))
      p++;
    // The '>' has to be the very last character of the line, so trailing blanks make the line
    // malformed. From "%include <a.specs>" the name "a.specs" is taken.
    if (*p != '<' || end[-1] != '>')
      fatal_error(unknown_location, "specs %%include syntax malformed after %ld characters",
                  (long)(p - text));
    char *name = duplicate_string_n(p + 1, end - 1 - (p + 1));
    // A name not found on the prefixes is then opened as written, and failure there is fatal. With
    // %include_noerr that second try is left out, and the miss is mentioned only in verbose mode.
    char *found = find_on_prefixes(&startfile_prefixes, name, R_OK, true);
    if (found)
      read_spec_file(found, false, user);
    else if (!noerr)
      read_spec_file(name, false, user);
    else if (verbose_flag) {
      char *shown = escape_for_display(name);
      fnotice(stderr, "could not find specs file %s\n", shown);
      free(shown);
    }
    free(found);
    free(name);
    return;
  }
  if (length > 7 && strncmp(line, "%rename", 7) == 0 && is_blank(line[7])) {
    const char *p = line + 7;
    while (is_blank(*p))
      p++;
    if (!is_letter(*p))
      fatal_error(unknown_location, "specs %%rename syntax malformed after %ld characters",
                  (long)(p - text));
    const char *old_start = p;
    while (p < end && !is_blank(*p))
      p++;
    char *old_name = duplicate_string_n(old_start, p - old_start);
    while (p < end && is_blank(*p))
      p++;
    if (p == end || !is_letter(*p))
      fatal_error(unknown_location, "specs %%rename syntax malformed after %ld characters",
                  (long)(p - text));
    const char *new_start = p;
    while (p < end && !is_blank(*p))
      p++;
    // The new name has to reach the end of the line, so a third word or even a trailing blank is
    // an error.
    if (p != end)
      fatal_error(unknown_location, "specs %%rename syntax malformed after %ld characters",
                  (long)(p - text));
    char *new_name = duplicate_string_n(new_start, p - new_start);
    spec_entry *old_entry = find_spec_entry(old_name, strlen(old_name));
    if (!old_entry)
      fatal_error(unknown_location, "specs %s spec was not found to be renamed",
                  escape_for_display(old_name));
    // Has to come before the test for an existing target, which would otherwise reject a rename of
    // a spec to itself.
    if (strcmp(old_name, new_name) == 0) {
      free(old_name);
      free(new_name);
      return;
    }
    if (find_spec_entry(new_name, strlen(new_name)))
      fatal_error(unknown_location, "%s: attempt to rename spec %qs to already defined spec %qs",
                  escape_for_display(file), old_name, new_name);
    if (verbose_flag) {
      char *shown_old = escape_for_display(old_name);
      char *shown_new = escape_for_display(new_name);
      fnotice(stderr, "rename spec %s to %s\n", shown_old, shown_new);
      free(shown_old);
      free(shown_new);
    }
    // Copies the text to the new name before the old one is released. Adding an entry does not
    // move the others, so old_entry stays valid across the call.
    define_user_spec(new_name, *old_entry->current ? *old_entry->current : "", user);
    // The old entry stays in the list with an empty text, because static variables are read
    // directly elsewhere and need something to point at. The literal must not be freed later, so
    // allocated is cleared. Since the entry remains, the old name still counts as defined for a
    // later %rename.
    if (old_entry->allocated)
      free(const_cast<char *>(*old_entry->current));
    *old_entry->current = "";
    old_entry->allocated = false;
    free(old_name);
    free(new_name);
    return;
  }
  fatal_error(unknown_location, "specs unknown %% command after %ld characters", offset);
}

// Reads sections until the text ends. A header is whatever stands before the first colon on its
// line: "*name" sets a named spec, and other names add a compiler row. With MAIN_FILE true, '%'
// lines are not treated as directives. USER is recorded with each named spec and handed on to
// included files.
void read_spec_file(const char *path, bool main_file, bool user)
{
  if (spec_file_nesting == max_spec_file_nesting)
    fatal_error(unknown_location, "spec nesting too deep at %qs", path);
  spec_file_nesting++;
  if (verbose_flag) {
    char *shown = escape_for_display(path);
    fnotice(stderr, "Reading specs from %s\n", shown);
    free(shown);
  }
  size_t size;
  char *text = read_whole_file(path, &size);
  normalise_line_ends(text);

  const char *p = text;
  for (;;) {
    p = skip_spec_file_blanks(p);
    if (!*p)
      break;
    if (!main_file && *p == '%') {
      const char *end = strchr(p, '\n');
      if (!end)
        end = p + strlen(p);
      spec_file_directive(path, text, p, end, user);
      p = end;
      continue;
    }
    const char *colon = p;
    while (*colon && *colon != ':' && *colon != '\n')
      colon++;
    if (*colon != ':')
      fatal_error(unknown_location, "specs file malformed after %ld characters",
                  (long)(colon - text));
    const char *name_end = colon;
    while (name_end > p && is_blank(name_end[-1]))
      name_end--;
    char *name = duplicate_string_n(p, name_end - p);
    // The body may begin on the header's own line or on a later one, as single newlines and
    // comment lines after the colon are skipped.
    p = skip_spec_file_blanks(colon + 1);
    if (p[0] == '\0' || p[1] == '\0')
      fatal_error(unknown_location, "specs file malformed after %ld characters",
                  (long)(p - text));
    // A single newline belongs to the body; an empty line or a newline at the very end of the text
    // closes it. The body can therefore span several lines.
    const char *body_end = p;
    while (*body_end && !(body_end[0] == '\n' && (body_end[1] == '\n' || body_end[1] == '\0')))
      body_end++;

    // Join backslash-newline lines and drop '#' comments.
    char *body = static_cast<char *>(checked_malloc(body_end - p + 1));
    // The copy never outgrows the source, so the buffer sized from the body is enough. "a\"
    // followed by a line "b" becomes "ab", while "a #x" followed by "b" keeps the newline after
    // the dropped comment. A '#' starts a comment anywhere in a line.
    char *out = body;
    for (const char *q = p; q < body_end; q++) {
      if (q[0] == '\\' && q + 1 < body_end && q[1] == '\n') {
        q++;
        continue;
      }
      if (*q == '#') {
        while (q < body_end && *q != '\n')
          q++;
        // A comment on the last line ends at body_end, where there is nothing left to copy; going
        // on would take in the newline that closes the section.
        if (q == body_end)
          break;
      }
      *out++ = *q;
    }
    *out = '\0';
    p = body_end;

    if (name[0] == '*') {
      if (strcmp(name, "*link_command") == 0) {
        // A later section replaces an earlier one's text.
        free(link_command_from_section);
        // The body is kept, not copied, and replaces the earlier command outright: a leading "+ "
        // has no appending effect here, unlike in define_user_spec.
        link_command = link_command_from_section = body;
      } else {
        define_user_spec(name + 1, body, user);
        free(body);
      }
      free(name);
    } else {
      // The table now owns name and body, so neither is freed. For an empty name the same body
      // also becomes the link command, and it is left out of link_command_from_section so that a
      // later section does not free a text the row still uses.
      add_compiler_row(name, body);
      if (name[0] == '\0')
        link_command = body;
    }
  }
  if (!link_command)
    fatal_error(unknown_location, "spec file has no spec for linking");
  free(text);
  spec_file_nesting--;
}

// Interprets SPEC as if its result had been typed on the command line: the arguments it leaves in
// argument_buffer are decoded and added to the switches. Since a result without a leading '-'
// would be an input file, it is fatal.
void apply_self_spec(const char *spec)
{
  interpret_spec_fresh(spec, nullptr);
  // Done even when the spec yields no arguments, because a spec may exist only to drop switches.
  // The second bit makes the removal last beyond this one interpretation.
  for (int i = 0; i < switches.count; i++)
    if (switches.entries[i].live_bits & live_ignored)
      switches.entries[i].live_bits |= live_ignored_always;
  if (vec_safe_is_empty(argument_buffer))
    return;
  unsigned argc = argument_buffer->length();
  // Two extra slots: an empty program name in front, which is why the loop over the decoded
  // options starts at 1, and the closing null.
  const char **argv = static_cast<const char **>(checked_malloc((argc + 2) * sizeof(char *)));
  argv[0] = "";
  for (unsigned i = 0; i < argc; i++)
    argv[i + 1] = (*argument_buffer)[i];
  argv[argc + 1] = nullptr;

  decoded_option *decoded;
  unsigned count;
  decode_argv_options(argc + 1, argv, 0x80000, &decoded, &count);
  for (unsigned i = 1; i < count; i++) {
    const decoded_option &o = decoded[i];
    if (o.option_index == special_input_file) {
      if (strcmp(o.argument, "-") == 0)
        fatal_error(unknown_location, "spec-generated switch is just %<-%>");
      fatal_error(unknown_location, "switch %qs does not start with %<-%>", o.argument);
    }
    switch (o.option_index) {
    // These options are stored as switches directly instead of going through the option handlers.
    case OPT_fcompare_debug_second:
    case OPT_fcompare_debug:
    case OPT_fcompare_debug_:
    case OPT_o:
      keep_decoded_switch(&o, false, true);
      break;
    default:
      read_cmdline_option(&current_option_values, &option_set_marks, &o, unknown_location,
                          0x80000, &driver_handlers, global_diagnostic_engine);
      break;
    }
  }
  end_switch_table();
  free(decoded);
  free(argv);
}

void apply_option_default_spec(const char *key, const char *spec)
{
  const char *value = nullptr;
  // A key without a configured value leaves the switches unchanged.
  for (const configured_option_default &d : configured_option_defaults)
    if (strcmp(d.key, key) == 0)
      value = d.value;
  if (!value)
    return;
  obstack ob;
  obstack_init(&ob);
  // Puts the value in place of each "%(VALUE)" before interpretation: for the key "arch",
  // "-march=%(VALUE)" becomes "-march=x86-64". The value is thus read as spec text itself, and a
  // '%' in it would have its special meaning.
  for (const char *p = spec; *p;) {
    if (strncmp(p, "%(VALUE)", 8) == 0) {
      obstack_grow_text(&ob, value);
      p += 8;
    } else {
      obstack_1grow(&ob, *p++);
    }
  }
  obstack_1grow(&ob, '\0');
  apply_self_spec(static_cast<char *>(obstack_finish(&ob)));
  obstack_free(&ob, nullptr);
}

// Validates the switches that SPEC names in its conditions.
static void validate_spec_switches(const char *spec, bool user)
{
  // Any other '%' pair is stepped over as a unit, so in "%%{a}" the second '%' does not open a
  // condition. For the marked forms the walk resumes where mark_named_switches_valid stopped.
  for (const char *p = spec; *p;) {
    if (p[0] == '%' && (p[1] == '{' || p[1] == '<'))
      p = mark_named_switches_valid(p + 2, user, p[1] == '{');
    else if (p[0] == '%' && (p[1] == 'W' || p[1] == '@') && p[2] == '{')
      p = mark_named_switches_valid(p + 3, user, true);
    else if (p[0] == '%' && p[1])
      p += 2;
    else
      p++;
  }
}

// Validation only ever sets the bit, so the order of the walk does not
// matter and, once every switch has it, the rest of the walk can change
// nothing.  The named specs go first: they name the switches most command
// lines hold, so the long compiler rows are seldom walked.
static bool some_switch_unvalidated()
{
  for (int i = 0; i < switches.count; i++)
    if (!switches.entries[i].validated)
      return true;
  return false;
}

void validate_all_switches()
{
  for (spec_entry *e = named_specs; e; e = e->next)
    if (*e->current) {
      if (!some_switch_unvalidated())
        return;
      validate_spec_switches(*e->current, e->user);
    }
  if (link_command && some_switch_unvalidated())
    validate_spec_switches(link_command, false);
  for (int i = 0; i < compiler_count; i++)
    if (compiler_table[i].spec) {
      if (!some_switch_unvalidated())
        return;
      validate_spec_switches(compiler_table[i].spec, false);
    }
}

void install_compiler_table()
{
  // The count leaves out the zero row and the capacity includes it; both follow the size of
  // default_compiler_table. The table is copied to the heap because add_compiler_row reallocates
  // it.
  compiler_count = 72;
  compiler_capacity = 73;
  compiler_table = static_cast<compiler_entry *>(
    duplicate_memory(default_compiler_table, sizeof default_compiler_table,
                     sizeof default_compiler_table));
}

// The order matters throughout: the command line supplies the switches that specs test, spec files
// may change the static specs read further down, and the prefixes must be complete before the
// user's spec files are searched for. Validation and the multilib choice come last, when specs and
// switches are settled.
void prepare_specs(unsigned decoded_count, decoded_option *decoded)
{
  process_command(decoded_count, decoded);
  install_compiler_table();

  char *specs_file = find_on_prefixes(&startfile_prefixes, "specs", R_OK, true);
  // A result that is just the bare name is not taken as the main spec file, and the built-in specs
  // are used in its place.
  if (specs_file && strcmp(specs_file, "specs") != 0)
    read_spec_file(specs_file, true, false);
  else
    load_builtin_specs();
  free(specs_file);
  char *machine_specs = join_strings("/usr/lib/zav/", just_machine_suffix, "specs", nullptr);
  if (access(machine_specs, R_OK) == 0)
    read_spec_file(machine_specs, true, false);
  free(machine_specs);

  for (const option_default_spec &d : option_default_specs)
    apply_option_default_spec(d.key, d.spec);
  for (const char *spec : driver_self_specs)
    apply_self_spec(spec);

  // Read only now because a "*cross_compile" section in the files above may have changed it.
  bool native = strcmp(cross_compile_spec, "0") == 0;
  if (native && *md_exec_prefix_spec)
    insert_search_prefix(&exec_prefixes, md_exec_prefix_spec, "ZAV", 1, 0, 0);

  if (*sysroot_suffix_spec && !current_option_values.opt_no_sysroot_suffix
      && interpret_spec_fresh(sysroot_suffix_spec, nullptr) == 0) {
    if (vec_safe_length(argument_buffer) > 1)
      error_at_input("spec failure: more than one argument to %<SYSROOT_SUFFIX_SPEC%>");
    else if (vec_safe_length(argument_buffer) == 1)
      target_sysroot_suffix = (*argument_buffer)[0];
  }
  // Comes after the main spec files so that it also covers a link spec they set. A user spec file
  // read further down can still replace the whole text, this reference included.
  if (target_system_root)
    set_static_spec(&link_spec, join_strings("%(sysroot_spec) ", link_spec, nullptr), true);
  if (*sysroot_hdrs_suffix_spec && interpret_spec_fresh(sysroot_hdrs_suffix_spec, nullptr) == 0) {
    if (vec_safe_length(argument_buffer) > 1)
      error_at_input("spec failure: more than one argument to %<SYSROOT_HEADERS_SUFFIX_SPEC%>");
    else if (vec_safe_length(argument_buffer) == 1)
      target_sysroot_hdrs_suffix = (*argument_buffer)[0];
  }

  // Directories from this spec take the place of the standard ones. If it yields none, the
  // standard ones are added for a native driver or one with a system root; a cross driver without
  // a system root gets neither.
  if (*startfile_prefix_spec && interpret_spec_fresh(startfile_prefix_spec, nullptr) == 0
      && !vec_safe_is_empty(argument_buffer)) {
    for (unsigned i = 0; i < argument_buffer->length(); i++)
      insert_sysrooted_prefix((*argument_buffer)[i], "KORDEL");
  } else if (native || target_system_root) {
    if (*md_startfile_prefix_spec)
      insert_sysrooted_prefix(md_startfile_prefix_spec, "ZAV");
    if (*md_startfile_prefix_1_spec)
      insert_sysrooted_prefix(md_startfile_prefix_1_spec, "ZAV");
    if (native) {
      // Climbs three levels from the machine directory: with a suffix of "x/9/" the path
      // /usr/lib/zav/x/9/../../../ is /usr/lib/.
      char *prefix = join_strings(exec_prefix ? exec_prefix : "/usr/lib/zav/", machine_suffix,
                                  "../../../", nullptr);
      insert_search_prefix(&startfile_prefixes, prefix, nullptr, 1, 0, 1);
      free(prefix);
    }
    insert_sysrooted_prefix("/lib/", "KORDEL");
    insert_sysrooted_prefix("/usr/lib/", "KORDEL");
  }

  for (unsigned i = 0; i < vec_safe_length(user_spec_files); i++) {
    const char *name = (*user_spec_files)[i];
    char *found = find_on_prefixes(&startfile_prefixes, name, R_OK, true);
    read_spec_file(found ? found : name, false, true);
    free(found);
  }
  // Applied after the user's spec files because they may define or extend self_spec.
  for (spec_entry *e = named_specs; e; e = e->next)
    if (e->name_length == 9 && strcmp(e->name, "self_spec") == 0 && *e->current)
      apply_self_spec(*e->current);

  // Follows the last self spec, so that the switches those added are in both sets.
  if (compare_debug_mode != 0)
    prepare_compare_debug_switches();

  // Delayed until here because the start-file prefix above appends machine_suffix to exec_prefix
  // itself; done earlier, the suffix would appear twice there.
  if (exec_prefix) {
    char *with_machine = join_strings(exec_prefix, machine_suffix, nullptr);
    free(exec_prefix);
    exec_prefix = with_machine;
  }
  validate_all_switches();
  select_multilib();
}

// The switch set of the other compilation of a debug-comparison run.
static switch_table other_compare_debug_switches;

// Duplicates the array, including the one entry after the last, but not what the entries point to:
// both tables share the switch texts.
static switch_table copy_switch_table(const switch_table &t)
{
  switch_table copy = t;
  copy.capacity = t.count + 1;
  copy.entries = static_cast<driver_switch *>(
    duplicate_memory(t.entries, (t.count + 1) * sizeof(driver_switch),
                     (t.count + 1) * sizeof(driver_switch)));
  return copy;
}

// Calling it twice restores the first state. The swap exchanges whole tables, so pointers into
// switches.entries refer to the other set afterwards.
void swap_compare_debug_switches()
{
  switch_table t = switches;
  switches = other_compare_debug_switches;
  other_compare_debug_switches = t;
}

// Runs the same self spec for both compilations, telling them apart by the sign of
// compare_debug_mode. With a mode of 1, the main switches are handled at 1, then the copy is
// swapped in and handled at -1, and finally mode and tables are put back. In a process that is
// itself the second compilation, only the pass at -1 runs, and the mode stays negative.
void prepare_compare_debug_switches()
{
  bool second = current_option_values.flag_compare_debug_second;
  if (!second) {
    other_compare_debug_switches = copy_switch_table(switches);
    apply_self_spec("%:compare-debug-self-opt()");
    swap_compare_debug_switches();
  }
  int saved_mode = save_temps_mode;
  // Switched off for the second compilation's pass alone; the saved mode is put back right after
  // it.
  save_temps_mode = save_temps_none;
  compare_debug_mode = -compare_debug_mode;
  apply_self_spec("%:compare-debug-self-opt()");
  save_temps_mode = saved_mode;
  if (!second) {
    compare_debug_mode = -compare_debug_mode;
    swap_compare_debug_switches();
  }
}

// Passes CALLBACK the text of each switch that the configured defaults produce. It borrows the
// global switch table for this, emptying it before and after, so switches recorded earlier are
// lost. The handlers must be set up first, since apply_self_spec decodes options through them.
void driver_get_configure_time_options(void (*callback)(const char *text, void *data),
                                       void *data)
{
  if (!option_obstack_begun())
    begin_option_obstack();
  set_up_driver_handlers();
  switches.count = 0;
  for (const option_default_spec &d : option_default_specs)
    apply_option_default_spec(d.key, d.spec);
  for (int i = 0; i < switches.count; i++) {
    zav_assert(switches.entries[i].text);
    callback(switches.entries[i].text, data);
  }
  switches.count = 0;
  end_switch_table();
}
