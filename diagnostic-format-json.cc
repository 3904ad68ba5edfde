// The JSON report format: every report becomes an object, and the run's
// reports are written as one array when the engine finishes.
#include "diagnostic-format.h"

#include "diagnostic.h"
#include "input.h"
#include "intl.h"
#include "json.h"
#include "support/checked-alloc.h"
#include "support/paths.h"

#include <cerrno>
#include <cstring>

// Gathers the reports from init_json_output until json_write_log dumps and deletes it; null before
// and after.
static json_array *json_top_array;
// The report under which later ones are nested, or null when the next report is to be a top-level
// one. It points into the tree of json_top_array and is set and cleared together with
// json_group_children.
static json_object *json_group_object;
static json_array *json_group_children;
static char *json_log_base_name;

// Kept apart from the engine's table: this format's texts must not change
// with the text layout.
static const char *const json_kind_texts[kind_limit + 1] = {
  "", "", "fatal error: ", "internal compiler error: ", "error: ",
  "sorry, unimplemented: ", "warning: ", "anachronism: ", "note: ", "debug: ",
  "path: ", "pedwarn: ", "permerror: ", "error: ", "internal compiler error: ",
  "must-not-happen",
};

static void json_begin_report(diagnostic_engine *, diagnostic_record *) {}

static void json_open_group(diagnostic_engine *) {}

// Only the pointers are dropped; the finished report stays in json_top_array.
static void json_close_group(diagnostic_engine *)
{
  json_group_object = nullptr;
  json_group_children = nullptr;
}

json_object *json_from_expanded_location(diagnostic_engine *engine, location_t location)
{
  expanded_location expanded = expand_location(location);
  json_object *result = new json_object;
  if (expanded.file)
    result->set("file", new json_string(expanded.file));
  result->set("line", new json_integer(expanded.line));
  // compute_reported_column takes the unit from the engine, so the unit is switched to 0 for
  // display columns, then to 1 for bytes, and put back afterwards. The plain "column" repeats
  // whichever of the two the saved unit selects.
  int saved_unit = engine->column_unit;
  engine->column_unit = 0;
  int display = compute_reported_column(engine, expanded);
  result->set("display-column", new json_integer(display));
  engine->column_unit = 1;
  int bytes = compute_reported_column(engine, expanded);
  result->set("byte-column", new json_integer(bytes));
  engine->column_unit = saved_unit;
  switch (saved_unit) {
  case 0: result->set("column", new json_integer(display)); break;
  case 1: result->set("column", new json_integer(bytes)); break;
  default: zav_unreachable();
  }
  return result;
}

static json_object *json_from_location_range(diagnostic_engine *engine,
                                             const ranged_location *range, unsigned index)
{
  // The caret is the location without its span. Start and finish are written only when they are
  // nonzero and differ from the caret, so a single-point range yields just "caret".
  location_t caret = strip_location_span(current_linemap_table, range->location);
  location_span span = get_location_span(current_linemap_table, range->location);
  json_object *result = new json_object;
  result->set("caret", json_from_expanded_location(engine, caret));
  if (span.start && span.start != caret)
    result->set("start", json_from_expanded_location(engine, span.start));
  if (span.finish && span.finish != caret)
    result->set("finish", json_from_expanded_location(engine, span.finish));
  if (range->caption) {
    caption_text label = range->caption->get_text(index);
    if (label.text) {
      result->set("label", new json_string(label.text));
      if (label.owned)
        free(const_cast<char *>(label.text));
    }
  }
  return result;
}

static json_object *json_from_fixit(diagnostic_engine *engine, const fixit_edit *hint)
{
  json_object *result = new json_object;
  result->set("start", json_from_expanded_location(engine, hint->start));
  result->set("next", json_from_expanded_location(engine, hint->next));
  result->set("string", new json_string(hint->text));
  return result;
}

static json_object *json_from_metadata(const report_metadata *metadata)
{
  json_object *result = new json_object;
  if (metadata->cwe)
    result->set("cwe", new json_integer(metadata->cwe));
  return result;
}

static void json_end_diagnostic(diagnostic_engine *engine, diagnostic_record *record, int kind0)
{
  json_object *report = new json_object;
  zav_assert(record->kind >= 0 && record->kind <= kind_limit);
  const char *kind_text = json_kind_texts[record->kind];
  size_t length = strlen(kind_text);
  // Kinds with an empty text stop here, and "must-not-happen" fails the check for ": " that
  // follows. "error: " has 7 characters, so the first 5 are kept as "error".
  zav_assert(length > 2);
  zav_assert(kind_text[length - 2] == ':' && kind_text[length - 1] == ' ');
  char *kind_copy = duplicate_string_n(kind_text, length - 2);
  report->set("kind", new json_string(kind_copy));
  free(kind_copy);

  // The printer's buffer holds the formatted message. It is emptied once the text is taken, or the
  // text would run into the next report.
  report->set("message", new json_string(pp_current_text(engine->printer)));
  pp_reset_output(engine->printer);

  if (engine->option_name_hook) {
    // The result is freed here, so the hook must return allocated text, or null to leave "option"
    // out.
    if (char *name = engine->option_name_hook(engine, record->option, kind0, record->kind)) {
      report->set("option", new json_string(name));
      free(name);
    }
  }
  if (engine->option_url_hook) {
    if (char *url = engine->option_url_hook(engine, record->option)) {
      report->set("option_url", new json_string(url));
      free(url);
    }
  }

  // The first report of a group becomes a top-level object with "children" and "column-origin";
  // later ones go into its children and have neither. An error with two notes is thus one array
  // element with two children. The report is attached before its remaining members are set, which
  // works because the tree holds pointers.
  if (json_group_object) {
    zav_assert(json_group_children);
    json_group_children->append(report);
  } else {
    json_top_array->append(report);
    json_group_object = report;
    json_group_children = new json_array;
    report->set("children", json_group_children);
    report->set("column-origin", new json_integer(engine->column_origin));
  }

  annotated_location *location = record->location;
  json_array *locations = new json_array;
  report->set("locations", locations);
  for (int i = 0; i < location->range_count; i++) {
    const ranged_location *range = get_ranged_location(location, i);
    // A range without a known position is skipped, so "locations" can be empty though it is always
    // present. The index passed on is still the range's own, as the label callback receives it.
    if (strip_location_span(current_linemap_table, range->location) != unknown_location)
      locations->append(json_from_location_range(engine, range, i));
  }

  if (location->fixit_count) {
    json_array *fixits = new json_array;
    report->set("fixits", fixits);
    for (int i = 0; i < location->fixit_count; i++)
      fixits->append(json_from_fixit(engine, get_fixit_edit(location, i)));
  }

  if (record->metadata)
    report->set("metadata", json_from_metadata(record->metadata));

  if (location->path && engine->make_json_for_path)
    if (json_value *path = engine->make_json_for_path(engine, location->path))
      report->set("path", path);

  report->set("escape-source", new json_literal(location->escape_on_output));
}

static void json_write_log(FILE *stream)
{
  dump_json_value(json_top_array, stream);
  fputc('\n', stream);
  fflush(stream);
  delete json_top_array;
  json_top_array = nullptr;
}

static void json_final_to_stderr(diagnostic_engine *)
{
  json_write_log(stderr);
}

static void json_final_to_file(diagnostic_engine *)
{
  // For the base name "main.c" this gives "main.c.zav.json"; the null pointer ends the argument
  // list.
  char *file_name = join_strings(json_log_base_name, ".zav.json", nullptr);
  if (FILE *stream = fopen(file_name, "w")) {
    json_write_log(stream);
    fclose(stream);
  } else {
    fnotice(stderr, "error: unable to open '%s' for writing: %s\n", file_name,
            strerror(errno));
  }
  free(file_name);
}

static void init_json_output(diagnostic_engine *engine)
{
  // Created only if absent, so a repeated call keeps the reports gathered so far.
  if (!json_top_array)
    json_top_array = new json_array;
  engine->starter = json_begin_report;
  engine->finalizer = json_end_diagnostic;
  engine->print_path = nullptr;
  engine->begin_group = json_open_group;
  engine->end_group = json_close_group;
  // The option and the CWE number have members of their own, and the message is taken from the
  // printer's buffer, so the text extras and colour escapes are switched off.
  engine->show_cwe = false;
  engine->show_rules = false;
  engine->show_option = false;
  engine->printer->show_color = false;
}

void init_json_stderr_output(diagnostic_engine *engine)
{
  init_json_output(engine);
  engine->final = json_final_to_stderr;
}

void init_json_file_output(diagnostic_engine *engine, const char *base_name)
{
  init_json_output(engine);
  engine->final = json_final_to_file;
  // Releases the name from an earlier call; free accepts null on the first. A private copy is kept
  // because the name is not used until the final hook runs.
  free(json_log_base_name);
  json_log_base_name = duplicate_string(base_name);
}
