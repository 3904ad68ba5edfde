// The simple event path and the texts around paths.
#include "diagnostic-path.h"

#include "intl.h"
#include "support/checked-alloc.h"

#include <cstdlib>
#include <cstring>

// Implements event paths, the ordered events that explain a report. Clients grow an event_path
// with add_path_event, which formats the description in the path's printer and stores a new
// path_event; the path owns its events and deletes them. Other functions read a path: one tells
// whether it crosses functions or stack depths, and others hand it to the engine's print_path hook
// or attach it to a debug note. The name tables are indexed by the numbers in event_meaning, with
// null for zero.
static const char *const verb_names[] = {nullptr,  "acquire", "release", "enter", "exit",
                                         "call",   "return",  "branch",  "danger"};
static const char *const noun_names[] = {nullptr,  "taint",  "sensitive", "function",
                                         "lock",   "memory", "resource"};
static const char *const property_names[] = {nullptr, "true", "false"};

const char *maybe_get_verb_str(int verb)
{
  zav_assert(verb >= 0 && verb < (int) (sizeof verb_names / sizeof *verb_names));
  return verb_names[verb];
}

const char *maybe_get_noun_str(int noun)
{
  zav_assert(noun >= 0 && noun < (int) (sizeof noun_names / sizeof *noun_names));
  return noun_names[noun];
}

const char *maybe_get_property_str(int property)
{
  zav_assert(property >= 0 && property < (int) (sizeof property_names / sizeof *property_names));
  return property_names[property];
}

path_event::path_event(location_t location, void *function, int depth, const char *description)
    : location(location), function(function), depth(depth),
      description(duplicate_string(description))
{
}

path_event::~path_event()
{
  free(description);
}

event_path::~event_path()
{
  for (int i = 0; i < count; i++)
    delete events[i];
  free(events);
}

const path_event *event_path::path_event_at(int index) const
{
  zav_assert(index >= 0 && index < count);
  return events[index];
}

// Returns the index of the new event. Text pending in the path's printer is discarded, both before
// and after.
int add_path_event(event_path *path, location_t location, void *function, int depth,
                   const char *format, ...)
{
  text_printer *printer = path->printer;
  pp_reset_output(printer);
  va_list ap;
  va_start(ap, format);
  annotated_location where;
  init_annotated_location(&where, current_linemap_table, unknown_location, nullptr);
  text_record text = {_(format), &ap, 0, nullptr, &where};
  pp_format(printer, &text);
  pp_output_formatted_text(printer);
  va_end(ap);
  // The constructor copies the description, so the printer can be reset and reused below.
  path_event *event = new path_event(location, function, depth, pp_current_text(printer));
  destroy_annotated_location(&where);
  if (path->count == path->capacity) {
    // The capacity goes 0, 4, 8, 16 and so on.
    path->capacity = path->capacity ? path->capacity * 2 : 4;
    path->events = static_cast<path_event **>(
        checked_realloc(path->events, path->capacity * sizeof(path_event *)));
  }
  path->events[path->count++] = event;
  pp_reset_output(printer);
  return path->count - 1;
}

bool path_is_interprocedural(const event_path *path)
{
  int n = path->count_path_events();
  int first = 0;
  // Leading events with no function at depth 0 are skipped, since comparing them with the first
  // real event would make a path inside one function look interprocedural.
  while (first < n && !path->path_event_at(first)->get_function()
         && path->path_event_at(first)->get_stack_depth() == 0)
    first++;
  if (first == n)
    return false;
  const path_event *base = path->path_event_at(first);
  for (int i = first + 1; i < n; i++) {
    const path_event *event = path->path_event_at(i);
    // Recursion counts as well: the same function at another depth makes the path interprocedural.
    if (event->get_function() != base->get_function()
        || event->get_stack_depth() != base->get_stack_depth())
      return true;
  }
  return false;
}

void print_report_path(diagnostic_engine *engine, annotated_location *location)
{
  if (location->path && engine->print_path)
    engine->print_path(engine, location->path);
}

void print_event_meaning(text_printer *printer, event_meaning meaning)
{
  pp_append_string(printer, "{");
  // Stays empty until something is printed, so a meaning with verb 0, noun 1 and property 1 starts
  // with its noun and has a single comma.
  const char *separator = "";
  if (const char *verb = maybe_get_verb_str(meaning.verb)) {
    pp_formatted_print(printer, "verb: %qs", verb);
    separator = ", ";
  }
  if (const char *noun = maybe_get_noun_str(meaning.noun)) {
    pp_append_string(printer, separator);
    pp_formatted_print(printer, "noun: %qs", noun);
    separator = ", ";
  }
  if (const char *property = maybe_get_property_str(meaning.property)) {
    pp_append_string(printer, separator);
    pp_formatted_print(printer, "property: %qs", property);
  }
  pp_append_string(printer, "}");
}

void note_debug_path(event_path *path)
{
  annotated_location where;
  init_annotated_location(&where, current_linemap_table, unknown_location, nullptr);
  where.path = path;
  inform(&where, "debug path");
  destroy_annotated_location(&where);
}
