// Event paths: an ordered list of events that explains how a problem
// arises, carried by a report's annotated location.
#ifndef ZAV_DIAGNOSTIC_PATH_H
#define ZAV_DIAGNOSTIC_PATH_H

#include "diagnostic.h"

// What an event means, for the machine-readable outputs.
struct event_meaning {
  int verb;       // 0 none, 1 "acquire" ... 8 "danger"
  int noun;       // 0 none, 1 "taint" ... 6 "resource"
  int property;   // 0 none, 1 "true", 2 "false"
};

const char *maybe_get_verb_str(int verb);
const char *maybe_get_noun_str(int noun);
const char *maybe_get_property_str(int property);

class path_event {
public:
  path_event(location_t location, void *function, int depth, const char *description);
  virtual ~path_event();
  virtual location_t get_location() const { return location; }
  virtual void *get_function() const { return function; }
  virtual int get_stack_depth() const { return depth; }
  virtual const char *get_description() const { return description; }
  virtual const void *get_logical_location() const { return nullptr; }
  virtual event_meaning get_meaning() const { return event_meaning{0, 0, 0}; }

  path_event(const path_event &) = delete;
  path_event &operator=(const path_event &) = delete;

private:
  location_t location;
  void *function;
  int depth;
  char *description;   // owned
};

// The simple path that clients fill with add_path_event.
struct event_path {
  explicit event_path(text_printer *printer) : printer(printer) {}
  virtual ~event_path();
  virtual int count_path_events() const { return count; }
  virtual const path_event *path_event_at(int index) const;

  event_path(const event_path &) = delete;
  event_path &operator=(const event_path &) = delete;

  path_event **events = nullptr;
  int count = 0;
  int capacity = 0;
  text_printer *printer;   // formats event descriptions; not owned
};

int add_path_event(event_path *path, location_t location, void *function, int depth,
                   const char *format, ...);
bool path_is_interprocedural(const event_path *path);
void print_report_path(diagnostic_engine *engine, annotated_location *location);
void print_event_meaning(text_printer *printer, event_meaning meaning);
void note_debug_path(event_path *path);

#endif
