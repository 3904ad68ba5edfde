// The text output format: report prefixes, location texts, the include
// chain, the -Werror summary and the machine-parseable fix-it lines.
#include "diagnostic.h"
#include "diagnostic-color.h"
#include "hash-table.h"
#include "input.h"
#include "intl.h"
#include "support/checked-alloc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Turns a report into text in two steps around the message itself. start_text_report prints the
// include chain when it is new and installs the prefix under which the message is written;
// finish_text_report ends the line, quotes source and flushes. The printer's prefix is shared
// state: output that must not carry it takes the prefix off first and puts it back afterwards.
// Built strings come from the heap and the caller frees them or hands them on, while line_text
// returns a static buffer.
const char *program_name = "zavdrv";

// report_include_chain computes the index, so the order is fixed: even entries open a chain, odd
// ones continue it. Entry 0 is never picked, because need_include is still true on the first line.
static const char *const include_chain_phrases[] = {
  nullptr,
  N_("                 from"),
  N_("In file included from"),
  N_("        included from"),
  N_("In module"),
  N_("of module"),
  N_("In module imported at"),
  N_("imported at"),
};

char *build_report_string(const char *format, ...)
{
  va_list ap;
  va_start(ap, format);
  char *result = vformat_new_string(format, ap);
  va_end(ap);
  return result;
}

// Zero counts as one digit; 1234 is divided three times before it drops below 10 and gives 4.
int num_digits(int n)
{
  zav_assert(n >= 0);
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    digits++;
  }
  return digits;
}

// Shifts a column that counts from 1 so that it counts from column_origin: with origin 0, column 5
// is shown as 4. Unit 1 keeps the stored column, unit 0 converts it to a display column using
// tab_stop. A result of -1 means there is no column, and line_text then prints the line alone.
int compute_reported_column(diagnostic_engine *engine, expanded_location location)
{
  if (location.column == 0)
    return -1;
  switch (engine->column_unit) {
  case 1:
    return location.column + engine->column_origin - 1;
  case 0: {
    int display = location_display_column(location, engine->tab_stop);
    return display > 0 ? display + engine->column_origin - 1 : -1;
  }
  default:
    zav_unreachable();
  }
}

// ":LINE" or ":LINE:COLUMN"; empty for line 0 and the built-in file.
static const char *line_text(diagnostic_engine *engine, expanded_location location,
                             bool with_column)
{
  // Each call overwrites the previous result, so callers copy or print it before calling again.
  static char buffer[32];
  buffer[0] = '\0';
  if (location.line == 0 || (location.file && strcmp(location.file, _("<built-in>")) == 0))
    return buffer;
  int column = with_column && engine->show_column ? compute_reported_column(engine, location) : -1;
  // Zero is a real column when column_origin is 0, so only negative values leave the column out.
  if (column >= 0)
    snprintf(buffer, sizeof buffer, ":%d:%d", location.line, column);
  else
    snprintf(buffer, sizeof buffer, ":%d", location.line);
  return buffer;
}

char *format_location_text(diagnostic_engine *engine, expanded_location location)
{
  bool colors = engine->printer->show_color;
  return build_report_string("%s%s%s:%s", color_start_sequence(colors, "locus"),
                             location.file ? location.file : program_name,
                             line_text(engine, location, true), color_stop_sequence(colors));
}

// Builds text such as "a.c:3:5: error: " from range 0, the primary location. A kind without a
// colour key gets empty colour sequences.
char *diagnostic_build_prefix(diagnostic_engine *engine, diagnostic_record *record)
{
  zav_assert(record->kind >= 0 && record->kind < kind_limit);
  bool colors = engine->printer->show_color;
  const char *text = _(kind_prefix_text(record->kind));
  const char *color = kind_color_key(record->kind);
  const char *start = color ? color_start_sequence(colors, color) : "";
  const char *stop = color ? color_stop_sequence(colors) : "";
  char *location = format_location_text(engine, expand_annotated_range(record->location, 0));
  char *prefix = build_report_string("%s %s%s%s", location, start, text, stop);
  free(location);
  return prefix;
}

// Asking also marks: the first question about an include point stores it and answers false, later
// ones answer true. A map with no include point counts as reported, which ends the walk in
// report_include_chain at the outermost file.
bool include_already_reported(diagnostic_engine *engine, const file_line_map *map)
{
  if (map->included_from == unknown_location)
    return true;
  if (map->reason == LC_RENAME)
    map = find_includer_map(current_linemap_table, map);
  if (!map || map->reason == LC_MODULE)
    return false;
  if (!engine->include_seen)
    engine->include_seen = new hash_table<int_hash<location_t>>(13);
  location_t *slot = engine->include_seen->find_slot(map->included_from, INSERT);
  if (*slot == map->included_from)
    return true;
  *slot = map->included_from;
  return false;
}

void report_include_chain(diagnostic_engine *engine, location_t location)
{
  text_printer *printer = engine->printer;
  if (printer->newline_pending) {
    pp_line_break(printer);
    printer->newline_pending = false;
  }
  if (location < reserved_location_count)
    return;
  const file_line_map *map = nullptr;
  linemap_resolve_location(current_linemap_table, location, resolve_definition_point, &map);
  // Successive reports from one map stop here, so the chain is considered again only when the map
  // changes.
  if (!map || map == engine->last_module_map)
    return;
  engine->last_module_map = map;
  if (include_already_reported(engine, map))
    return;

  bool was_module = map->reason == LC_MODULE;
  bool first = true;
  bool need_include = true;
  const char *separator = "";
  // Each turn prints one includer and moves out to it. For c.h included by b.h, itself included by
  // a.c, the first turn takes phrase 2, "In file included from", and the second phrase 0 + 1, the
  // aligned "from". Only the first line may show a column.
  for (;;) {
    const file_line_map *includer = find_includer_map(current_linemap_table, map);
    if (!includer)
      break;
    bool is_module = includer->reason == LC_MODULE;
    expanded_location where = linemap_expand_location(current_linemap_table, includer,
                                                      map->included_from);
    const char *line = line_text(engine, where, first);
    int phrase = (was_module ? 6 : is_module ? 4 : need_include ? 2 : 0) + (first ? 0 : 1);
    pp_plain_print(printer, "%s%s %r%s%s%R", separator, _(include_chain_phrases[phrase]),
                   "locus", includer->file_name, line);
    separator = is_module ? ", " : ",\n";
    // Tested after printing, so the chain still names the file where it joins one already shown.
    if (include_already_reported(engine, includer))
      break;
    first = false;
    // Must read was_module before the next line overwrites it. The turn after a module line then
    // says "imported at" (6 + 1), and the turn after that "included from" (2 + 1) if it names a
    // file.
    need_include = was_module;
    was_module = is_module;
    map = includer;
  }
  pp_plain_print(printer, ":");
  pp_line_break(printer);
}

void start_text_report(diagnostic_engine *engine, diagnostic_record *record)
{
  report_include_chain(engine, get_range_location(record->location, 0));
  pp_replace_prefix(engine->printer, diagnostic_build_prefix(engine, record));
}

void print_span_start(diagnostic_engine *engine, expanded_location location)
{
  char *text = format_location_text(engine, location);
  pp_append_string(engine->printer, text);
  free(text);
  pp_line_break(engine->printer);
}

// Without its prefix the printer can quote source lines that do not start with the location and
// kind again.
void finish_text_report(diagnostic_engine *engine, diagnostic_record *record, int)
{
  text_printer *printer = engine->printer;
  char *saved_prefix = pp_release_prefix(printer);
  pp_line_break(printer);
  show_source_lines(engine, record->location, record->kind);
  pp_replace_prefix(printer, saved_prefix);
  pp_flush_if_set(printer);
}

void report_werror_summary(diagnostic_engine *engine)
{
  // This counter covers warnings raised by the global flag and by a single option's
  // classification; the flag only selects the wording.
  if (engine->kind_counts[kind_warning_as_error] == 0)
    return;
  text_printer *printer = engine->printer;
  if (engine->warnings_as_errors)
    pp_plain_print(printer, _("%s: all warnings being treated as errors"), program_name);
  else
    pp_plain_print(printer, _("%s: some warnings being treated as errors"), program_name);
  pp_line_break_and_flush(printer);
}

// Prints a note without going through report_diagnostic_record, so it is not counted, takes no
// lock, opens no group and consults no option classification.
void append_note_to_report(diagnostic_engine *engine, location_t location, const char *format, ...)
{
  if (engine->inhibit_notes)
    return;
  int saved_errno = errno;
  va_list ap;
  va_start(ap, format);
  annotated_location annotated;
  init_annotated_location(&annotated, current_linemap_table, location, nullptr);
  diagnostic_record record;
  memset(&record, 0, sizeof record);
  diagnostic_set_info(&record, format, &ap, &annotated, kind_note);
  record.text.saved_errno = saved_errno;

  text_printer *printer = engine->printer;
  // The surrounding report's prefix is set aside here, and comes back only after the note's own
  // prefix has been freed.
  char *saved_prefix = pp_release_prefix(printer);
  pp_replace_prefix(printer, diagnostic_build_prefix(engine, &record));
  pp_format(printer, &record.text);
  pp_output_formatted_text(printer);
  pp_free_prefix(printer);
  pp_replace_prefix(printer, saved_prefix);
  pp_line_break(printer);
  show_source_lines(engine, &annotated, kind_note);
  destroy_annotated_location(&annotated);
  va_end(ap);
}

void print_escaped_string(text_printer *printer, const char *text)
{
  zav_assert(printer && text);
  pp_append_char(printer, '"');
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    char escape[8];
    switch (*p) {
    case '\\':
      pp_append_string(printer, "\\\\");
      break;
    case '\t':
      pp_append_string(printer, "\\t");
      break;
    case '\n':
      pp_append_string(printer, "\\n");
      break;
    case '"':
      pp_append_string(printer, "\\\"");
      break;
    default:
      if (*p >= 0x20 && *p < 0x7f) {
        pp_append_char(printer, *p);
      } else {
        // Always three octal digits: byte 0xC3 splits into 3, 0 and 3 and prints as \303.
        snprintf(escape, sizeof escape, "\\%o%o%o", *p >> 6, (*p >> 3) & 7, *p & 7);
        pp_append_string(printer, escape);
      }
      break;
    }
  }
  pp_append_char(printer, '"');
}

// A fix-it column: byte or display column, -1 when there is none.
static int fixit_column(expanded_location location, int column_unit, int tab_stop)
{
  if (location.column == 0)
    return -1;
  if (column_unit == 1)
    return location.column;
  int display = location_display_column(location, tab_stop);
  return display > 0 ? display : -1;
}

// Writes one unprefixed line for each edit, such as fix-it:"a.c":{3:5-3:8}:"foo". Unlike the
// columns in report prefixes, these are not shifted by column_origin.
void print_parseable_fixits(text_printer *printer, annotated_location *location,
                            int column_unit, int tab_stop)
{
  zav_assert(printer && location);
  char *saved_prefix = pp_release_prefix(printer);
  for (int i = 0; i < location->fixit_count; i++) {
    const fixit_edit *edit = get_fixit_edit(location, i);
    expanded_location start = expand_location(edit->start);
    expanded_location next = expand_location(edit->next);
    pp_append_string(printer, "fix-it:");
    print_escaped_string(printer, start.file ? start.file : "");
    char braces[80];
    snprintf(braces, sizeof braces, ":{%i:%i-%i:%i}:", start.line,
             fixit_column(start, column_unit, tab_stop), next.line,
             fixit_column(next, column_unit, tab_stop));
    pp_append_string(printer, braces);
    print_escaped_string(printer, edit->text);
    pp_line_break(printer);
  }
  printer->prefix = saved_prefix;
}

char *locus_file_prefix(text_printer *printer, const char *file_name)
{
  return build_report_string("%s%s:%s ", color_start_sequence(printer->show_color, "locus"),
                             file_name, color_stop_sequence(printer->show_color));
}
