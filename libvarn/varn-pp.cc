// varn-pp: the preprocessor library's command-line client.  Preprocesses
// one file and prints the tokens as a compiler's -E does: with blanks
// where the source had white space or where two tokens would otherwise
// lex as one, and line markers '# LINE "FILE" FLAGS' unless -P.  Reports
// go to stderr as FILE:LINE:COL: KIND: TEXT; any error makes the exit
// status 1.
#include "libvarn/annotated-location.h"
#include "libvarn/line-map.h"
#include "libvarn/varnlib.h"
#include "support/checked-alloc.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct language_name {
  const char *name;
  int language;
};

// Names as they follow "-std=". Several may share a language, as c++98 and c++03 do; parse_options
// compares the whole name, so each alias needs its own row.
const language_name standards[] = {
    {"c89", LANG_STDC89},        {"c90", LANG_STDC89},        {"iso9899:1990", LANG_STDC89},
    {"iso9899:199409", LANG_STDC94},
    {"c99", LANG_STDC99},        {"c9x", LANG_STDC99},        {"iso9899:1999", LANG_STDC99},
    {"c11", LANG_STDC11},        {"c1x", LANG_STDC11},        {"iso9899:2011", LANG_STDC11},
    {"c17", LANG_STDC17},        {"c18", LANG_STDC17},        {"iso9899:2017", LANG_STDC17},
    {"iso9899:2018", LANG_STDC17},
    {"c2x", LANG_STDC2X},        {"c23", LANG_STDC2X},
    {"gnu89", LANG_GNUC89},      {"gnu90", LANG_GNUC89},
    {"gnu99", LANG_GNUC99},      {"gnu9x", LANG_GNUC99},
    {"gnu11", LANG_GNUC11},      {"gnu1x", LANG_GNUC11},
    {"gnu17", LANG_GNUC17},      {"gnu18", LANG_GNUC17},
    {"gnu2x", LANG_GNUC2X},      {"gnu23", LANG_GNUC2X},
    {"c++98", LANG_CXX98},       {"c++03", LANG_CXX98},
    {"gnu++98", LANG_GNUCXX98},  {"gnu++03", LANG_GNUCXX98},
    {"c++11", LANG_CXX11},       {"c++0x", LANG_CXX11},
    {"gnu++11", LANG_GNUCXX11},  {"gnu++0x", LANG_GNUCXX11},
    {"c++14", LANG_CXX14},       {"c++1y", LANG_CXX14},
    {"gnu++14", LANG_GNUCXX14},  {"gnu++1y", LANG_GNUCXX14},
    {"c++17", LANG_CXX17},       {"c++1z", LANG_CXX17},
    {"gnu++17", LANG_GNUCXX17},  {"gnu++1z", LANG_GNUCXX17},
    {"c++20", LANG_CXX20},       {"c++2a", LANG_CXX20},
    {"gnu++20", LANG_GNUCXX20},  {"gnu++2a", LANG_GNUCXX20},
    {"c++23", LANG_CXX23},       {"c++2b", LANG_CXX23},
    {"gnu++23", LANG_GNUCXX23},  {"gnu++2b", LANG_GNUCXX23},
};

// What the command line asked for.
struct options {
  // "-" stands for standard input; main passes it to the library as an empty name.
  const char *input = nullptr;
  // Null or "-" means standard output. With -M and -MM this names the file for the rules instead.
  const char *output = nullptr;
  // -1 means that no -std= was given and choose_language decides.
  int language = -1;  // from -std=
  int source_kind = 0; // -x: 0 by suffix, 1 C, 2 C++
  bool no_line_markers = false;
  bool keep_comments = false;
  bool traditional = false;
  bool directives_only = false;
  bool pedantic = false;
  int deps_style = 0;       // 1 user headers, 2 all
  bool deps_only = false;   // -M and -MM: no preprocessed output
  // From -MF; when set it wins over the names main would otherwise derive.
  const char *deps_file = nullptr;
  bool phony_targets = false; // -MP
  // Options taken in order: -D, -U, -include, -MT, -MQ, and the directories.
  struct item {
    // One list for all kinds keeps their relative order, which matters for -D and -U of the same
    // macro. Main walks it once for each purpose and picks the kinds it needs.
    char kind; // 'D', 'U', 'i' (-include), 'T' (-MT), 'Q' (-MQ), 'I', 'q' (-iquote),
               // 's' (-isystem)
    const char *value;
  };
  // Grown by add_item and freed by main. The values point into argv and are not owned.
  item *items = nullptr;
  unsigned item_count = 0;
};

const char *program_name = "varn-pp";
// Raised by on_diagnostic and by the failures this program reports itself; main turns a nonzero
// count into exit status 1.
unsigned error_count;
// Set by on_diagnostic and polled by the reading loops, which stop at the next token or line.
bool fatal_seen;

// FORMAT must hold exactly one %s, for ARGUMENT. It does not return, and the callers rely on that:
// parse_options goes on as if the argument had been good.
void usage_error(const char *format, const char *argument)
{
  fprintf(stderr, "%s: error: ", program_name);
  fprintf(stderr, format, argument);
  fputc('\n', stderr);
  exit(1);
}

void add_item(options *o, char kind, const char *value)
{
  o->items = (options::item *) checked_realloc(o->items, (o->item_count + 1) * sizeof(options::item));
  o->items[o->item_count++] = {kind, value};
}

// An option that takes a value, joined ("-Ifoo") or separate ("-I foo").
bool take_value(int argc, char **argv, int *i, const char *name, const char **value)
{
  // A prefix match, so -Ifoo yields "foo" from within the same argument.
  size_t length = strlen(name);
  const char *arg = argv[*i];
  if (strncmp(arg, name, length) != 0)
    return false;
  if (arg[length]) {
    *value = arg + length;
    return true;
  }
  if (*i + 1 >= argc)
    usage_error("missing argument to '%s'", name);
  *value = argv[++*i];
  return true;
}

// Flags without a value are compared whole, and those with a value by prefix through take_value. A
// repeated single-valued option keeps its last value, while list options pile up in items.
void parse_options(int argc, char **argv, options *o)
{
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    const char *value;
    // A lone "-" is an input name, not an option.
    if (arg[0] != '-' || !strcmp(arg, "-")) {
      if (o->input)
        usage_error("more than one input file: '%s'", arg);
      o->input = arg;
    } else if (!strcmp(arg, "-P")) {
      o->no_line_markers = true;
    } else if (!strcmp(arg, "-C")) {
      o->keep_comments = true;
    } else if (!strcmp(arg, "-traditional-cpp")) {
      o->traditional = true;
    } else if (!strcmp(arg, "-fdirectives-only")) {
      o->directives_only = true;
    } else if (!strcmp(arg, "-pedantic")) {
      o->pedantic = true;
    } else if (!strncmp(arg, "-std=", 5)) {
      // Reset first, so that an unknown name is caught even after an earlier valid -std=.
      o->language = -1;
      for (const language_name &row : standards)
        if (!strcmp(row.name, arg + 5))
          o->language = row.language;
      if (o->language < 0)
        usage_error("unrecognized command-line option '%s'", arg);
    } else if (!strcmp(arg, "-M") || !strcmp(arg, "-MM")) {
      // The character after "-M" tells them apart: -M ends there and gives 2, -MM has another 'M'
      // and gives 1.
      o->deps_style = arg[2] ? 1 : 2;
      o->deps_only = true;
    } else if (!strcmp(arg, "-MD") || !strcmp(arg, "-MMD")) {
      // Likewise 'M' in -MMD gives 1 and 'D' in -MD gives 2. Unlike -M, these leave the
      // preprocessed output on.
      o->deps_style = arg[2] == 'M' ? 1 : 2;
    } else if (!strcmp(arg, "-MP")) {
      o->phony_targets = true;
    } else if (take_value(argc, argv, &i, "-MQ", &value)) {
      add_item(o, 'Q', value);
    } else if (take_value(argc, argv, &i, "-MF", &value)) {
      o->deps_file = value;
    } else if (take_value(argc, argv, &i, "-MT", &value)) {
      add_item(o, 'T', value);
    } else if (take_value(argc, argv, &i, "-x", &value)) {
      if (!strcmp(value, "c"))
        o->source_kind = 1;
      else if (!strcmp(value, "c++"))
        o->source_kind = 2;
      else
        usage_error("language %s not recognized", value);
    } else if (take_value(argc, argv, &i, "-iquote", &value)) {
      add_item(o, 'q', value);
    } else if (take_value(argc, argv, &i, "-isystem", &value)) {
      add_item(o, 's', value);
    } else if (take_value(argc, argv, &i, "-include", &value)) {
      add_item(o, 'i', value);
    } else if (take_value(argc, argv, &i, "-I", &value)) {
      add_item(o, 'I', value);
    } else if (take_value(argc, argv, &i, "-D", &value)) {
      add_item(o, 'D', value);
    } else if (take_value(argc, argv, &i, "-U", &value)) {
      add_item(o, 'U', value);
    } else if (take_value(argc, argv, &i, "-o", &value)) {
      o->output = value;
    } else {
      usage_error("unrecognized command-line option '%s'", arg);
    }
  }
  if (!o->input)
    usage_error("%s", "no input file");
}

// Compares everything from the last dot, with case: ".C" is C++ while ".c" is not. A dot in a
// directory name does no harm, as in "x.cc/foo", where ".cc/foo" matches no suffix.
bool has_cxx_suffix(const char *name)
{
  const char *dot = strrchr(name, '.');
  if (!dot)
    return false;
  static const char *const suffixes[] = {".cc", ".cp", ".cxx", ".cpp", ".CPP", ".c++", ".C",
                                         ".hh", ".hpp", ".hxx", ".h++", ".H", ".ii"};
  for (const char *suffix : suffixes)
    if (!strcmp(dot, suffix))
      return true;
  return false;
}

// An explicit -std= outranks -x, and -x outranks the suffix. Standard input without either option
// is taken as C, since "-" has no suffix.
int choose_language(const options *o)
{
  if (o->language >= 0)
    return o->language;
  bool cxx = o->source_kind == 2 || (o->source_kind == 0 && has_cxx_suffix(o->input));
  return cxx ? LANG_GNUCXX17 : LANG_GNUC17;
}

// -MD and -MMD without -MF: the output's name, or else the input's base
// name, with its suffix replaced by ".d".
char *default_deps_file(const options *o)
{
  // Pointer identity with o->input below tells which name was chosen. The output keeps its
  // directory, the input loses its own: -o out/a.i gives "out/a.d", while src/a.c alone gives
  // "a.d".
  const char *name = o->output && strcmp(o->output, "-") ? o->output : o->input;
  if (name == o->input) {
    if (const char *slash = strrchr(name, '/'))
      name = slash + 1;
    // Standard input has no name to derive from, so the rules go to "stdin.d".
    if (!strcmp(name, "-"))
      name = "stdin";
  }
  const char *dot = strrchr(name, '.');
  const char *slash = strrchr(name, '/');
  // A dot counts as a suffix only after the last slash: "out.d/a" becomes "out.d/a.d" and is not
  // cut at the directory.
  size_t stem = dot && (!slash || dot > slash) ? (size_t) (dot - name) : strlen(name);
  // Room for the stem, ".d" and the final null. The caller frees it.
  char *file = (char *) checked_malloc(stem + 3);
  memcpy(file, name, stem);
  memcpy(file + stem, ".d", 3);
  return file;
}

// SOURCE_DATE_EPOCH, when set, is the build time of __DATE__ and __TIME__.
time_t source_date_epoch(preprocessor_instance *)
{
  const char *text = getenv("SOURCE_DATE_EPOCH");
  // Unset and empty are treated alike: -1 says there is no fixed time.
  if (!text || !*text)
    return (time_t) -1;
  time_t value = 0;
  bool valid = true;
  for (const char *c = text; *c && valid; c++) {
    // The overflow test comes before the multiplication, since signed overflow is undefined. At
    // 922337203685477580 a next digit 7 is still accepted, as it gives INT64_MAX exactly, and 8 is
    // refused.
    if (*c < '0' || *c > '9' || value > (INT64_MAX - (*c - '0')) / 10)
      valid = false;
    else
      value = value * 10 + (*c - '0');
  }
  if (!valid) {
    fprintf(stderr, "%s: error: SOURCE_DATE_EPOCH is not a number of seconds: '%s'\n",
            program_name, text);
    // Written straight to stderr and not through on_diagnostic, so the error has to be counted
    // here.
    error_count++;
    return (time_t) -1;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Reports.

// The library's messages may quote with the diagnostics' %< %> and %q
// directives; printf knows neither, so they become quote characters.
char *printf_format(const char *message)
{
  // Builds a new string, which the caller frees. Only quoting changes: the conversions keep their
  // number and order, so the message's arguments still match.
  size_t length = strlen(message);
  // The largest growth is %qs, three characters turned into the four of '%s', so twice the length
  // is ample.
  char *format = (char *) checked_malloc(length * 2 + 1);
  char *out = format;
  for (const char *p = message; *p; p++) {
    if (p[0] == '%' && (p[1] == '<' || p[1] == '>')) {
      *out++ = '\'';
      p++;
    } else if (p[0] == '%' && p[1] == 'q' && p[2]) {
      *out++ = '\'';
      *out++ = '%';
      *out++ = p[2];
      *out++ = '\'';
      p += 2;
    } else {
      // Copies "%%" as a pair; otherwise the second '%' could be taken with the next character as
      // a directive, as in "%%<".
      if (p[0] == '%' && p[1] == '%')
        *out++ = *p++;
      *out++ = *p;
    }
  }
  *out = '\0';
  return format;
}

bool on_diagnostic(preprocessor_instance *, int level, int, annotated_location *location,
                   const char *message, va_list *args)
{
  const char *kind;
  switch (level) {
  case level_error:
    kind = "error";
    break;
  case level_fatal:
    kind = "fatal error";
    break;
  case level_internal_error:
    kind = "internal compiler error";
    break;
  case level_note:
    kind = "note";
    break;
  // Everything else, pedantic reports included, prints as a warning and leaves the exit status
  // alone.
  default:
    kind = "warning";
    break;
  }
  if (level == level_error || level == level_fatal || level == level_internal_error)
    error_count++;
  if (level == level_fatal)
    fatal_seen = true;
  expanded_location where = expand_annotated_range(location, 0);
  // Pushes out the text printed so far, so that a report appears after it when both streams go to
  // the same place.
  fflush(stdout);
  // Without a usable file and line the report is headed by the program's name instead.
  if (where.file && where.line) {
    fprintf(stderr, "%s:%d:", *where.file ? where.file : "<stdin>", where.line);
    if (where.column)
      fprintf(stderr, "%d:", where.column);
    fputc(' ', stderr);
  } else {
    fprintf(stderr, "%s: ", program_name);
  }
  fprintf(stderr, "%s: ", kind);
  char *format = printf_format(message);
  va_list copy;
  // Formatting uses up a va_list, so a copy is consumed and the caller's list stays usable.
  va_copy(copy, *args);
  vfprintf(stderr, format, copy);
  va_end(copy);
  free(format);
  fputc('\n', stderr);
  return true;
}

// ---------------------------------------------------------------------------
// Printing.

struct printer {
  // Null with -M and -MM. The line and file callbacks are then absent or return early, so nothing
  // writes through it.
  FILE *out;
  // False with -P; the file and line below are tracked all the same.
  bool line_markers;
  const char *file;     // file of the current output line
  // Advanced with every newline written, so that move_to_line can tell how far the output lags
  // behind the source.
  unsigned line;        // its source line
  bool printed;         // something is on the current output line
  // False at the start of a line, where there is nothing the next token could paste with.
  bool have_previous;
  preprocessor_token previous; // a copy: token slots are reused line by line
  // Padding since the last token: its source decides the blank.
  bool seen_padding;
  // May be null even when seen_padding is set: the padding then has no source, and the next
  // token's own white space decides.
  const preprocessor_token *padding_source;
};

// Global because the library's line and file callbacks receive no pointer of ours.
printer the_printer;

// Ends an unfinished line, since a marker must start its own. File and line are recorded even when
// no marker is printed, so that later moves count from the right place.
void print_marker(printer *p, unsigned line, const char *file, const char *flags)
{
  if (p->printed)
    fputc('\n', p->out);
  p->printed = false;
  p->have_previous = false;
  if (p->line_markers) {
    fprintf(p->out, "# %u \"", line);
    // Backslashes and quotes are escaped because the name is read back as a string literal.
    for (const char *c = *file ? file : "<stdin>"; *c; c++) {
      if (*c == '\\' || *c == '"')
        fputc('\\', p->out);
      fputc(*c, p->out);
    }
    fprintf(p->out, "\"%s\n", flags);
  }
  p->file = file;
  p->line = line;
}

// Moves the output to LINE of the current file.
void move_to_line(printer *p, const char *file, unsigned line)
{
  if (p->printed) {
    fputc('\n', p->out);
    p->printed = false;
    p->line++;
  }
  p->have_previous = false;
  if (file != p->file || line < p->line || line > p->line + 8) {
    if (p->line_markers) {
      print_marker(p, line, file, "");
      return;
    }
    // With -P the distance is dropped instead of filled, so long gaps vanish from the output.
    p->line = line;
  }
  while (p->line < line) {
    fputc('\n', p->out);
    p->line++;
  }
}

void on_line_change(preprocessor_instance *instance, const preprocessor_token *token,
                    int collecting_args)
{
  // While a macro's arguments are being collected, line changes are ignored, so that the expansion
  // stays on the line where the call began.
  if (collecting_args || token->kind == TK_EOF)
    return;
  linemap_table *table = current_linemap_table;
  const file_line_map *map = nullptr;
  // Resolves to the expansion point: a token that comes from a macro counts as standing where the
  // macro was used, not where it was defined.
  location_t where =
      linemap_resolve_location(table, token->location, resolve_expansion_point, &map);
  if (!map)
    return;
  expanded_location x = linemap_expand_location(table, map, where);
  move_to_line(&the_printer, map->file_name, (unsigned) x.line);
  (void) instance;
}

// The -include files, entered one after another before the main file's
// first line: the next one when the last has been left.
struct pending_includes {
  const char **names;
  unsigned count;
  unsigned next;
  // False with -M and -MM; on_file_change must then still enter the remaining files, but without
  // markers.
  bool printing;
};

pending_includes the_includes;

void enter_next_include(preprocessor_instance *instance)
{
  // A file that cannot be entered is passed over for the next. After one is entered the rest wait,
  // until on_file_change sees the return to the main file.
  while (the_includes.next < the_includes.count)
    if (push_command_line_include(instance, the_includes.names[the_includes.next++]))
      return;
}

void on_file_change(preprocessor_instance *instance, const file_line_map *map)
{
  if (!map)
    return;
  // The next -include file is entered only after this change is printed:
  // entering it adds maps, which may move MAP.
  bool next_include = map->reason == LC_LEAVE && current_linemap_table->depth == 1;
  // Checked here and not by leaving the callback out, because the chain of -include files depends
  // on it.
  if (!the_includes.printing) {
    if (next_include)
      enter_next_include(instance);
    return;
  }
  // The flags of GNU line markers: 1 enters a file, 2 returns to one, 3 marks a system header and
  // 4 one whose contents count as extern "C".
  const char *flags = "";
  // The main file has no includer, so it does not get the 1.
  if (map->reason == LC_ENTER && map->included_from)
    flags = map->in_system_header == 2 ? " 1 3 4" : map->in_system_header ? " 1 3" : " 1";
  else if (map->reason == LC_LEAVE)
    flags = map->in_system_header == 2 ? " 2 3 4" : map->in_system_header ? " 2 3" : " 2";
  else if (map->in_system_header)
    flags = map->in_system_header == 2 ? " 3 4" : " 3";
  print_marker(&the_printer, map->first_line, map->file_name, flags);
  if (next_include)
    enter_next_include(instance);
}

// Prints the expanded tokens of the whole run. Newlines and markers do not come from here:
// on_line_change and on_file_change write them to the same printer while the next token is
// fetched, so p->printed may change during that call.
void print_tokens(preprocessor_instance *instance, printer *p)
{
  for (;;) {
    const preprocessor_token *token = get_expanded_token(instance);
    if (token->kind == TK_EOF || fatal_seen)
      break;
    if (token->kind == TK_PADDING) {
      // The first padding's source speaks for the white space, unless a
      // later padding without a source follows one with no white space.
      const preprocessor_token *source = token->value.source;
      // Example: padding whose source has no white space, followed by padding without a source,
      // leaves null here, so the next token's own flag is used. If the first source had white
      // space, it stays.
      if (!p->seen_padding || !p->padding_source
          || (!(p->padding_source->flags & TF_WHITE_BEFORE) && !source))
        p->padding_source = source;
      p->seen_padding = true;
      continue;
    }
    bool blank = false;
    if (p->printed && p->seen_padding) {
      // After padding the tokens did not necessarily touch in the source, so even without white
      // space a blank is put where the two would lex as one.
      const preprocessor_token *source = p->padding_source ? p->padding_source : token;
      blank = (source->flags & TF_WHITE_BEFORE)
              || (p->have_previous && avoid_paste(instance, &p->previous, token));
    } else if (p->printed) {
      // Tokens that touched in the source print touching: they lex the
      // same way again.
      blank = (token->flags & TF_WHITE_BEFORE) != 0;
    } else {
      // A '#' first on a line would read back as a directive.
      blank = token->kind == TK_HASH;
    }
    if (blank)
      fputc(' ', p->out);
    output_token(token, p->out);
    p->printed = true;
    p->previous = *token;
    p->have_previous = true;
    // Padding affects just the one token after it, so both fields are cleared once that token is
    // out.
    p->seen_padding = false;
    p->padding_source = nullptr;
  }
  if (p->printed)
    fputc('\n', p->out);
  p->printed = false;
}

// Traditional mode: the logical lines as the library leaves them.
void print_traditional_lines(preprocessor_instance *instance, printer *p)
{
  linemap_table *table = current_linemap_table;
  // Each call replaces the current logical line, so it is printed before the next is read.
  while (read_logical_line_trad(instance) && !fatal_seen) {
    size_t length;
    location_t first_line;
    const unsigned char *text = traditional_output_line(instance, &length, &first_line);
    const file_line_map *map = nullptr;
    location_t where = linemap_resolve_location(table, first_line, resolve_expansion_point, &map);
    if (map)
      move_to_line(p, map->file_name, (unsigned) linemap_expand_location(table, map, where).line);
    fwrite(text, 1, length, p->out);
    // Set even for an empty line, so that the next move ends it with a newline.
    p->printed = true;
    // A logical line may hold newlines of its own; counting them keeps p->line true for the next
    // move_to_line.
    for (size_t i = 0; i < length; i++)
      if (text[i] == '\n')
        p->line++;
  }
  if (p->printed)
    fputc('\n', p->out);
  p->printed = false;
}

// Directives-only mode: the text between directives as it stands, and
// the tokens of module control lines.
void print_directives_only(preprocessor_instance *instance, int task, void *data, ...)
{
  // Null with -M and -MM: the arguments are then read and dropped.
  printer *p = static_cast<printer *>(data);
  va_list args;
  va_start(args, data);
  // TASK fixes the number and types of the arguments that follow, so the va_arg calls must match
  // the caller's in type and order.
  if (task == DIRECTIVES_ONLY_PRINT) {
    unsigned lines = va_arg(args, unsigned);
    const unsigned char *text = va_arg(args, const unsigned char *);
    size_t length = va_arg(args, size_t);
    if (p) {
      fwrite(text, 1, length, p->out);
      // The caller's count is used, not a count of the newlines in the text.
      p->line += lines;
      // Text that ends in a newline leaves the output at a line start, so no further newline is
      // owed.
      p->printed = length && text[length - 1] != '\n';
    }
  } else if (task == DIRECTIVES_ONLY_LOCATION) {
    location_t location = va_arg(args, location_t);
    linemap_table *table = current_linemap_table;
    const file_line_map *map = nullptr;
    location_t where = linemap_resolve_location(table, location, resolve_expansion_point, &map);
    if (p && map)
      move_to_line(p, map->file_name, (unsigned) linemap_expand_location(table, map, where).line);
  } else if (task == DIRECTIVES_ONLY_TOKEN) {
    const preprocessor_token *token = va_arg(args, const preprocessor_token *);
    if (p && token->kind != TK_PADDING && token->kind != TK_PRAGMA_EOL) {
      // Padding is skipped and not remembered in this mode, so the token's own flag and the paste
      // check decide alone.
      if (p->printed && ((token->flags & TF_WHITE_BEFORE)
                         || (p->have_previous && avoid_paste(instance, &p->previous, token))))
        fputc(' ', p->out);
      output_token(token, p->out);
      p->printed = true;
      p->previous = *token;
      p->have_previous = true;
    }
  }
  va_end(args);
}

// Failure ends the program, so callers get a usable stream. It may be stdout, which they must not
// close as their own.
FILE *open_output(const char *name)
{
  if (!name || !strcmp(name, "-"))
    return stdout;
  FILE *stream = fopen(name, "w");
  if (!stream) {
    fprintf(stderr, "%s: fatal error: %s: %s\n", program_name, name, strerror(errno));
    exit(1);
  }
  return stream;
}

} // namespace

int main(int argc, char **argv)
{
  set_allocation_program_name(program_name);
  options o;
  parse_options(argc, argv, &o);

  linemap_table table;
  init_linemap_table(&table, builtins_location);
  // Short tokens keep their spans inside the location itself.
  table.default_span_bits = 5;
  // The callbacks find the table through this global, so it is set before the library can call
  // them.
  current_linemap_table = &table;

  preprocessor_instance *instance =
      create_preprocessor_instance(choose_language(&o), nullptr, &table);
  preprocessor_settings *settings = get_settings(instance);
  settings->drop_comments = !o.keep_comments;
  settings->traditional_mode = o.traditional;
  settings->directives_only = o.directives_only;
  settings->pedantic = o.pedantic;
  settings->deps.style = o.deps_style;
  // Pedantic-only reports stay quiet without a -pedantic.
  settings->warn_dollars = 0;

  preprocessor_callbacks *callbacks = get_callbacks(instance);
  callbacks->on_diagnostic = on_diagnostic;
  callbacks->on_file_change = on_file_change;
  callbacks->read_source_date_epoch = source_date_epoch;
  settings->deps.phony_targets = o.phony_targets;
  the_includes.printing = !o.deps_only;
  if (!o.deps_only)
    callbacks->on_line_change = on_line_change;

  // The include chains: -iquote, then -I, then -isystem; angle brackets
  // start at the first -I or -isystem directory.
  unsigned dir_count = 0;
  // Counted first so that the array can be allocated once: the entries link to each other by
  // address and must not move.
  for (unsigned i = 0; i < o.item_count; i++)
    if (strchr("Iqs", o.items[i].kind))
      dir_count++;
  // Zeroed memory leaves the last entry's next null, which ends the chain. At least one entry is
  // allocated, so the size is not zero.
  search_dir *dirs = (search_dir *) checked_calloc(dir_count ? dir_count : 1, sizeof(search_dir));
  unsigned used = 0;
  search_dir *bracket = nullptr;
  static const char kinds[] = "qIs";
  // The outer loop orders by kind, the inner keeps command-line order. With -isystem s -I a
  // -iquote q -I b the chain is q, a, b, s, and bracket points at a.
  for (const char *k = kinds; *k; k++)
    for (unsigned i = 0; i < o.item_count; i++)
      if (o.items[i].kind == *k) {
        search_dir *dir = &dirs[used];
        dir->name = o.items[i].value;
        dir->length = (unsigned) strlen(dir->name);
        dir->system_level = *k == 's';
        if (used)
          dirs[used - 1].next = dir;
        if (!bracket && *k != 'q')
          bracket = dir;
        used++;
      }
  // Both chains share the array: the quote chain runs through all of it and the bracket chain is
  // its tail, null when only -iquote was given.
  set_include_chains(instance, used ? dirs : nullptr, bracket, false);

  the_printer.out = o.deps_only ? nullptr : open_output(o.output);
  the_printer.line_markers = !o.no_line_markers;

  finish_settings(instance);
  // The built-in macros come first, so that -D and -U from the command line are applied on top of
  // them.
  define_initial_builtins(instance, true);
  // Taken in command-line order: -DX -UX leaves X undefined, -UX -DX leaves it defined.
  for (unsigned i = 0; i < o.item_count; i++) {
    if (o.items[i].kind == 'D')
      define_macro_from_text(instance, o.items[i].value);
    else if (o.items[i].kind == 'U')
      undefine_macro_text(instance, o.items[i].value);
    else if ((o.items[i].kind == 'T' || o.items[i].kind == 'Q') && get_dependency_set(instance))
      add_target(get_dependency_set(instance), o.items[i].value, o.items[i].kind == 'Q');
  }

  const char *input = strcmp(o.input, "-") ? o.input : "";
  if (read_main_file(instance, input, false)) {
    // One more than the item count, which is enough for any mix of items and not zero without
    // them.
    the_includes.names = (const char **) checked_calloc(o.item_count + 1, sizeof(char *));
    for (unsigned i = 0; i < o.item_count; i++)
      if (o.items[i].kind == 'i')
        the_includes.names[the_includes.count++] = o.items[i].value;
    // Entered after the main file is open but before its first token is read, so the text of the
    // -include files comes out ahead of it.
    enter_next_include(instance);
    if (o.traditional) {
      if (o.deps_only) {
        // Nothing is printed; reading to the end is what makes the library meet the #include
        // lines.
        while (read_logical_line_trad(instance) && !fatal_seen) {
        }
      } else {
        print_traditional_lines(instance, &the_printer);
      }
    } else if (o.directives_only) {
      cpp_directive_only_process(instance, o.deps_only ? nullptr : &the_printer,
                                 print_directives_only);
      // With a null printer nothing sets printed, so the null stream is not touched here.
      if (the_printer.printed)
        fputc('\n', the_printer.out);
    } else if (o.deps_only) {
      while (get_expanded_token(instance)->kind != TK_EOF && !fatal_seen) {
      }
    } else {
      print_tokens(instance, &the_printer);
    }
  }

  FILE *deps_stream = nullptr;
  char *deps_file = nullptr;
  if (o.deps_style) {
    // Only -MD and -MMD without -MF need a derived name, because their standard place is already
    // used by the preprocessed output.
    if (!o.deps_file && !o.deps_only)
      deps_file = default_deps_file(&o);
    // -M and -MM write the rules where the output would go.
    const char *name = o.deps_file ? o.deps_file : o.deps_only ? o.output : deps_file;
    deps_stream = open_output(name);
  }
  // Called even when the main file could not be read; the stream is null when no rules were asked
  // for.
  finish_preprocessing(instance, deps_stream);
  // Buffered data may fail to reach the disk as late as fclose, so its result counts as an error.
  // Standard output is checked at the end instead.
  if (deps_stream && deps_stream != stdout && fclose(deps_stream) != 0)
    error_count++;
  free(deps_file);
  destroy_preprocessor_instance(instance);

  // Released after the instance, which was created with a pointer to it. The directories are
  // likewise freed only once the instance is gone.
  release_linemap_table(&table);
  free(dirs);
  free(the_includes.names);
  free(o.items);

  if (the_printer.out && the_printer.out != stdout && fclose(the_printer.out) != 0)
    error_count++;
  // Flushing first makes a write error that was still hidden in the buffer show up, for example on
  // a full disk.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "%s: error: writing the output failed\n", program_name);
    error_count++;
  }
  // Folded to 0 or 1, since an exit status is cut to eight bits on POSIX systems and a count of
  // 256 would read as success.
  return error_count ? 1 : 0;
}
