// The diagnostic engine, the central report function, the public
// reporting entry points and the assertion routine.
//
// The internal-error backtrace passes over the frames of this file, so
// everything on the path from an entry point to the walk lives here.
#include "diagnostic.h"
#include "backtrace/backtrace.h"
#include "diagnostic-color.h"
#include "edit-context.h"
#include "hash-table.h"
#include "input.h"
#include "intl.h"
#include "support/checked-alloc.h"
#include "support/consistency.h"
#include "support/demangle.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

// Decides whether a report is shown, as which kind, and what happens after it. The entry points
// pack their arguments into a record on the stack and, mostly inside a group, pass it to
// report_diagnostic_record. That function settles the kind through is_report_enabled, counts it,
// drives the starter, printer and finalizer, and lets diagnostic_action_after_output end the
// process where the kind demands it. The entry points share one global engine, which must be
// initialised before a report can be printed and loses its printer when finished; failed
// assertions then write straight to stderr.
static diagnostic_engine global_engine;
diagnostic_engine *global_diagnostic_engine = &global_engine;
output_format_kind selected_output_format = output_text;
location_t default_report_location = unknown_location;

// Indexed by kind, as is kind_color_names below, so a new kind needs an entry at the same position
// in both tables. The extra slot lets kind_limit itself be looked up.
static const char *const kind_prefix_texts[kind_limit + 1] = {
  "",
  "",
  N_("fatal error: "),
  N_("internal compiler error: "),
  N_("error: "),
  N_("sorry, unimplemented: "),
  N_("warning: "),
  N_("anachronism: "),
  N_("note: "),
  N_("debug: "),
  N_("path: "),
  N_("pedwarn: "),
  N_("permerror: "),
  N_("error: "),
  N_("internal compiler error: "),
  "must-not-happen",
};

// A null entry means the kind has no colour; callers then emit no start sequence.
static const char *const kind_color_names[kind_limit + 1] = {
  nullptr, nullptr, "error", "error", "error", "error", "warning", "warning",
  "note", "note", "path", nullptr, nullptr, nullptr, "error", nullptr,
};

const char *kind_color_key(int kind)
{
  zav_assert(kind >= 0 && kind <= kind_limit);
  return kind_color_names[kind];
}

const char *kind_prefix_text(int kind)
{
  zav_assert(kind >= 0 && kind <= kind_limit);
  return kind_prefix_texts[kind];
}

// A usable COLUMNS value wins over the terminal attached to descriptor 0. Zero, negative or
// oversized values are passed over, and INT_MAX stands for no limit when neither source gives a
// width.
int query_terminal_columns()
{
  if (const char *columns = getenv("COLUMNS")) {
    char *end;
    long n = strtol(columns, &end, 10);
    if (n > 0 && n <= INT_MAX)
      return (int) n;
  }
  struct winsize size;
  if (ioctl(0, TIOCGWINSZ, &size) == 0 && size.ws_col != 0)
    return size.ws_col;
  return INT_MAX;
}

// Zero asks for the terminal's width if the output stream is a terminal. Other values lose one
// column, so 80 gives 79; a value of 1 would leave 0 and therefore means unlimited, as negative
// values do.
void set_source_quote_width(diagnostic_engine *engine, int value)
{
  int limit;
  if (value == 0)
    limit = isatty(fileno(engine->printer->buffer->stream)) ? query_terminal_columns() : INT_MAX;
  else
    limit = value - 1;
  engine->source_width_limit = limit <= 0 ? INT_MAX : limit;
}

void init_diagnostic_engine(diagnostic_engine *engine, int classified_options)
{
  // Has to come first, since it clears every pointer and counter. It frees nothing, so an engine
  // already in use must go through finish_diagnostic_engine before it is initialised again.
  memset(engine, 0, sizeof *engine);
  engine->printer = new text_printer(0);
  engine->warnings_as_errors = false;
  engine->classified_options = classified_options;
  engine->option_kinds = static_cast<int *>(checked_calloc(classified_options, sizeof(int)));
  engine->show_caret = false;
  // Needs the printer created above, both for line_length and for the stream that may be tested
  // for a terminal.
  set_source_quote_width(engine, engine->printer->line_length);
  memset(engine->caret_chars, '^', sizeof engine->caret_chars);
  engine->starter = start_text_report;
  engine->start_span = print_span_start;
  engine->finalizer = finish_text_report;
  engine->column_origin = 1;
  engine->tab_stop = 8;
  engine->final = report_werror_summary;

  const char *extra = getenv("ZAV_EXTRA_DIAGNOSTIC_OUTPUT");
  if (extra && strcmp(extra, "fixits-v1") == 0)
    engine->extra_output = 1;
  else if (extra && strcmp(extra, "fixits-v2") == 0)
    engine->extra_output = 2;

  // The support library's own consistency checks report like ours from now on.
  consistency_failure_handler = report_failed_assertion;
}

void finish_diagnostic_engine(diagnostic_engine *engine)
{
  // The final hook prints the -Werror summary, so it has to run while the printer still exists.
  if (engine->final)
    engine->final(engine);
  diagnostic_file_cache_fini();
  free(engine->option_kinds);
  engine->option_kinds = nullptr;
  delete engine->printer;
  // report_failed_assertion tests this pointer: once it is null, a failing check writes to stderr
  // directly instead of using the engine.
  engine->printer = nullptr;
  delete_fixit_applier(engine->fixits);
  engine->fixits = nullptr;
  delete engine->include_seen;
  engine->include_seen = nullptr;
  delete engine->client_hooks;
  engine->client_hooks = nullptr;
  // A later init starts from zero; the history must not leak then.
  free(engine->classification_history);
  engine->classification_history = nullptr;
  engine->history_length = 0;
  free(engine->push_stack);
  engine->push_stack = nullptr;
  engine->push_depth = 0;
}

// A negative mode selects tty_auto. The printer must exist, so this belongs between init and
// finish.
void apply_color_mode(diagnostic_engine *engine, int mode)
{
  engine->printer->show_color = colorize_init(mode < 0 ? tty_auto : mode);
}

void apply_url_mode(diagnostic_engine *engine, int mode)
{
  engine->printer->url_format = determine_url_format(mode < 0 ? tty_auto : mode);
}

// Classification.

static void append_history(diagnostic_engine *engine, location_t location, int option, int kind)
{
  // Entries are only ever appended, never removed or moved to another index. The push stack and
  // the pop entries rely on that, because they store indexes into this array.
  engine->classification_history = static_cast<classification_change *>(
    checked_realloc(engine->classification_history,
                    (engine->history_length + 1) * sizeof(classification_change)));
  engine->classification_history[engine->history_length++] = {location, option, kind};
}

// Returns the kind that applied before, or kind_unspecified when the option or kind is out of
// range. Without a location the change holds everywhere and goes into option_kinds; with one it
// becomes a history entry that affects only reports from that point on.
int set_option_diagnostic_kind(diagnostic_engine *engine, int option, int kind, location_t location)
{
  if (option < 0 || option >= engine->classified_options || kind < 0 || kind >= kind_limit)
    return kind_unspecified;
  int previous = engine->option_kinds[option];
  if (location == unknown_location) {
    engine->option_kinds[option] = kind;
    return previous;
  }
  if (previous == kind_unspecified) {
    bool off = engine->option_enabled_hook
      && !engine->option_enabled_hook(option, engine->language_mask, engine->option_state);
    previous = off ? kind_ignored : engine->warnings_as_errors ? kind_error : kind_warning;
    engine->option_kinds[option] = previous;
  }
  for (int i = engine->history_length - 1; i >= 0; i--)
    if (engine->classification_history[i].option == option) {
      previous = engine->classification_history[i].kind;
      break;
    }
  append_history(engine, location, option, kind);
  return previous;
}

// Remembers only the history length; the changes made after the push are the entries from that
// index on.
void push_classification_state(diagnostic_engine *engine)
{
  engine->push_stack = static_cast<int *>(
    checked_realloc(engine->push_stack, (engine->push_depth + 1) * sizeof(int)));
  engine->push_stack[engine->push_depth++] = engine->history_length;
}

void pop_classification_state(diagnostic_engine *engine, location_t location)
{
  // In a pop entry the option field holds the history index to jump back to. A pop without a push
  // uses 0, which hides the whole history before it and returns to the base kinds.
  int jump_back = engine->push_depth > 0 ? engine->push_stack[--engine->push_depth] : 0;
  append_history(engine, location, jump_back, kind_pop);
}

// The first 8 locations need no allocation. The ninth has heap index 0 and allocates 8 slots, the
// seventeenth has index 8 and doubles them to 16. capacity counts heap slots only, and whoever
// owns the record frees the heap part.
static void add_location_to_test(location_vector *vector, location_t location)
{
  if (vector->count < 8) {
    vector->inline_slots[vector->count++] = location;
    return;
  }
  int heap_index = vector->count - 8;
  if (heap_index >= vector->capacity) {
    vector->capacity = vector->capacity ? 2 * vector->capacity : 8;
    vector->heap = static_cast<location_t *>(
      checked_realloc(vector->heap, vector->capacity * sizeof(location_t)));
  }
  vector->heap[heap_index] = location;
  vector->count++;
}

static location_t location_to_test(const location_vector *vector, int i)
{
  return i < 8 ? vector->inline_slots[i] : vector->heap[i - 8];
}

// The history's say for LOCATION: the deciding kind, kind_unspecified when
// an unspecified entry ends the whole search, or -1 when nothing decides.
static int classify_from_history(diagnostic_engine *engine, location_t location, int option)
{
  for (int i = engine->history_length - 1; i >= 0; i--) {
    const classification_change &change = engine->classification_history[i];
    // Changes made after the location do not apply to it.
    if (linemap_compare_locations(current_linemap_table, location, change.location) > 0)
      continue;
    if (change.kind == kind_pop) {
      // Continue below the matching push, passing over its changes.
      i = change.option;
      continue;
    }
    // An entry for option 0 applies to every option.
    if (change.option != 0 && change.option != option)
      continue;
    return change.kind;
  }
  return -1;
}

// Answers whether the record is to be shown and may change its kind on the way. The history is
// asked first, then the option's base kind; the kind the record came with stands only if neither
// decides. It also fills locations_to_test, so the caller has to free the heap part afterwards.
bool is_report_enabled(diagnostic_engine *engine, diagnostic_record *record)
{
  location_t primary = get_range_location(record->location, 0);
  if (engine->set_locations_hook) {
    engine->set_locations_hook(engine, record);
  } else {
    add_location_to_test(&record->locations_to_test, primary);
    if (check_spelled_in_system_header(current_linemap_table, primary))
      record->all_in_system_headers = true;
  }

  int option = record->option;
  // Reports without an option, such as plain errors, cannot be reclassified, and neither can those
  // under the permissive option.
  if (option == 0 || option == engine->permissive_option)
    return true;
  if (engine->option_enabled_hook
      && !engine->option_enabled_hook(option, engine->language_mask, engine->option_state))
    return false;
  if (record->all_in_system_headers && !engine->warn_system_headers) {
    record->kind = kind_ignored;
    return false;
  }

  if (engine->history_length > 0) {
    // The locations are tried in order and the first one with a deciding entry settles the kind
    // for the whole report.
    for (int i = 0; i < record->locations_to_test.count; i++) {
      int kind = classify_from_history(engine, location_to_test(&record->locations_to_test, i),
                                       option);
      // An explicit unspecified entry gives the decision back to the base kind below, without
      // asking the remaining locations.
      if (kind == kind_unspecified)
        break;
      if (kind > kind_unspecified) {
        record->kind = kind;
        return kind != kind_ignored;
      }
    }
  }

  // Options outside the array (the driver classifies none) stay as reported.
  if (option > 0 && option < engine->classified_options
      && engine->option_kinds[option] != kind_unspecified) {
    record->kind = engine->option_kinds[option];
    return record->kind != kind_ignored;
  }
  return true;
}

// A dry run of is_report_enabled on a throwaway record: nothing is printed or counted. The record
// must be zeroed, because the location vector starts from its count and capacity.
bool would_emit_warning_at(location_t location, int option)
{
  annotated_location annotated;
  init_annotated_location(&annotated, current_linemap_table, location, nullptr);
  diagnostic_record record;
  memset(&record, 0, sizeof record);
  record.location = record.text.location = &annotated;
  record.kind = kind_warning;
  record.option = option;
  bool enabled = is_report_enabled(global_diagnostic_engine, &record);
  free(record.locations_to_test.heap);
  destroy_annotated_location(&annotated);
  return enabled;
}

// Reporting.

static int counted_errors(const diagnostic_engine *engine)
{
  // Fatal and internal errors are left out, as they end the run themselves.
  return engine->kind_counts[kind_error] + engine->kind_counts[kind_unimplemented]
    + engine->kind_counts[kind_warning_as_error];
}

// A max_errors of 0 means no limit. report_diagnostic_record asks before it prints, so with a
// limit of 2 two errors appear in full and the next report that is checked ends the run with
// status 1.
void check_error_limit(diagnostic_engine *engine, bool finish)
{
  if (engine->max_errors == 0 || counted_errors(engine) < engine->max_errors)
    return;
  fnotice(stderr, "compilation terminated due to -fmax-errors=%u.\n", engine->max_errors);
  if (finish)
    finish_diagnostic_engine(engine);
  exit(1);
}

// " [" TEXT "]" after the message, in the kind's colour, as a hyperlink
// to URL when there is one and links are on.
static void append_tail(diagnostic_engine *engine, int kind, const char *text, const char *url)
{
  text_printer *printer = engine->printer;
  char *saved_prefix = pp_release_prefix(printer);
  const char *color = kind_color_key(kind);
  pp_append_string(printer, " [");
  pp_append_string(printer, color ? color_start_sequence(printer->show_color, color) : "");
  bool link = url && printer->url_format != url_none;
  if (link)
    pp_begin_url(printer, url);
  pp_append_string(printer, text);
  if (link)
    pp_finish_url(printer);
  printer->prefix = saved_prefix;
  pp_append_string(printer, color_stop_sequence(printer->show_color));
  pp_append_string(printer, "]");
}

static void print_metadata_tails(diagnostic_engine *engine, diagnostic_record *record)
{
  const report_metadata *metadata = record->metadata;
  if (!metadata)
    return;
  if (engine->show_cwe && metadata->cwe) {
    char *text = build_report_string("CWE-%i", metadata->cwe);
    char *url = cwe_definition_url(metadata->cwe);
    append_tail(engine, record->kind, text, url);
    free(url);
    free(text);
  }
  if (engine->show_rules)
    for (int i = 0; i < metadata->rule_count; i++) {
      // A rule without text gets no tail at all, and its URL is not asked for.
      char *text = metadata->rules[i]->make_text();
      if (!text)
        continue;
      char *url = metadata->rules[i]->make_url();
      append_tail(engine, record->kind, text, url);
      free(url);
      free(text);
    }
}

static void print_option_tail(diagnostic_engine *engine, diagnostic_record *record, int kind0)
{
  if (!engine->show_option || !engine->option_name_hook)
    return;
  // The hook gets both the kind as issued and the final one, so it can tell a warning that became
  // an error from a plain error.
  char *name = engine->option_name_hook(engine, record->option, kind0, record->kind);
  if (!name)
    return;
  char *url = nullptr;
  if (engine->option_url_hook && engine->printer->url_format != url_none)
    url = engine->option_url_hook(engine, record->option);
  append_tail(engine, record->kind, name, url);
  free(url);
  free(name);
}

// Returns true only if the report was printed. For fatal and internal kinds it does not return
// after printing, because the action after the output ends the process.
bool report_diagnostic_record(diagnostic_engine *engine, diagnostic_record *record)
{
  location_t location = get_range_location(record->location, 0);
  int kind0 = record->kind;
  bool system_header_allows = true;

  if (record->kind == kind_warning || record->kind == kind_pedwarn) {
    if (engine->inhibit_warnings)
      return false;
    bool in_system_header = check_spelled_in_system_header(current_linemap_table, location);
    // A pedwarn in a system header is dropped at once. A plain warning waits until
    // is_report_enabled has run, since the locations hook may find that not all its locations lie
    // in system headers.
    system_header_allows = !in_system_header || engine->warn_system_headers;
    if (record->kind == kind_pedwarn && !system_header_allows)
      return false;
  }
  if (record->kind == kind_pedwarn) {
    record->kind = engine->pedantic_errors ? kind_error : kind_warning;
    // Moving kind0 along makes a pedwarn under pedantic_errors count as an ordinary error. If it
    // became a warning and is raised below, it counts as a warning made an error.
    kind0 = record->kind;
  }
  if (record->kind == kind_note && engine->inhibit_notes)
    return false;
  // Comes before is_report_enabled so that an option's own classification has the last word: with
  // the option set to kind_warning, the record goes from warning to error here and back to warning
  // there.
  if (engine->warnings_as_errors && record->kind == kind_warning)
    record->kind = kind_error;

  record->text.extra_data = &record->extra_slot;

  if (!is_report_enabled(engine, record))
    return false;
  if (!system_header_allows && record->all_in_system_headers)
    return false;

  // Notes pass even at the limit, so those that explain the last permitted error still appear.
  if (record->kind != kind_note && record->kind != kind_internal)
    check_error_limit(engine, false);

  bool internal = record->kind == kind_internal || record->kind == kind_internal_no_backtrace;
  // A lock above 0 means this report was raised while another was being printed. One internal
  // error may still interrupt the first report, after its partial line is flushed; that covers an
  // assertion failing inside the formatter. Deeper nesting, or another kind of report, ends the
  // run.
  if (engine->lock > 0) {
    if (internal && engine->lock == 1) {
      pp_line_break_and_flush(engine->printer);
    } else {
      if (engine->lock < 3)
        pp_line_break_and_flush(engine->printer);
      fnotice(stderr, "internal compiler error: error reporting routines re-entered.\n");
      diagnostic_action_after_output(engine, kind_internal);
      abort();
    }
  }
  engine->lock++;

  if (internal) {
    // After ordinary errors an internal error is likely to be their consequence, so only a short
    // message is given. With abort_on_error set the full report goes ahead.
    if ((engine->kind_counts[kind_error] > 0 || engine->kind_counts[kind_unimplemented] > 0)
        && !engine->abort_on_error) {
      expanded_location where = expand_location(location);
      // A report without a file is the driver's own: name the program.
      if (where.file)
        fnotice(stderr, "%s:%d: confused by earlier errors, bailing out\n",
                where.file, where.line);
      else
        fnotice(stderr, "%s: confused by earlier errors, bailing out\n", program_name);
      exit(4);
    }
    if (engine->internal_error_hook) {
      // The hook walks its own copy, so the formatter still sees every argument.
      va_list copy;
      va_copy(copy, *record->text.arguments);
      engine->internal_error_hook(engine, record->text.format, &copy);
      va_end(copy);
    }
  }

  zav_assert(record->kind >= 0 && record->kind < kind_limit);
  // kind0 still holds the issued kind here, which separates raised warnings from real errors;
  // report_werror_summary depends on this count.
  if (record->kind == kind_error && kind0 == kind_warning)
    engine->kind_counts[kind_warning_as_error]++;
  else
    engine->kind_counts[record->kind]++;

  // The group begins with its first printed report, so a group whose reports were all suppressed
  // triggers neither hook.
  if (engine->group_emission_count == 0 && engine->begin_group)
    engine->begin_group(engine);
  engine->group_emission_count++;

  // The order matters: pp_format prepares the text, the starter prints the include chain and
  // installs the prefix, and only then is the message written. The tails follow on the same line,
  // before the finalizer ends it.
  pp_format(engine->printer, &record->text);
  engine->starter(engine, record);
  pp_output_formatted_text(engine->printer);
  print_metadata_tails(engine, record);
  print_option_tail(engine, record, kind0);
  engine->finalizer(engine, record, kind0);
  if (engine->extra_output) {
    print_parseable_fixits(engine->printer, record->location,
                           engine->extra_output == 1 ? 1 : 0, engine->tab_stop);
    pp_flush_if_set(engine->printer);
  }
  if (engine->fixits && !record->location->fixits_not_auto_applicable)
    record_fixits(engine->fixits, record->location);
  // May end the process, so everything the report still has to print or record comes before it.
  diagnostic_action_after_output(engine, record->kind);
  record->extra_slot = nullptr;
  engine->lock--;
  // Runs after the lock is released, so a report issued by the hook is not taken for re-entry.
  if (record->location->path && engine->print_path)
    engine->print_path(engine, record->location->path);
  return true;
}

// Backtraces.

static const char own_source_path[] = __FILE__;

static const char *const backtrace_stop_names[] = {
  "main", "toplev::main", "execute_one_pass", "compile_file",
};

// A negative error number is passed over silently; zero prints the message without a system error
// text.
static void print_backtrace_error(void *, const char *message, int error_number)
{
  if (error_number < 0)
    return;
  fprintf(stderr, "%s%s%s\n", message, error_number > 0 ? ": " : "",
          error_number > 0 ? describe_error_number(error_number) : "");
}

// Returning 1 ends the walk, 0 goes on to the next frame. Frames with neither file nor function
// are left out.
static int print_backtrace_frame(void *data, uintptr_t pc, const char *file, int line,
                                 const char *function)
{
  int *count = static_cast<int *>(data);
  if (!file && !function)
    return 0;
  // Skips the reporting machinery at the top of the stack. Only base names are compared, so
  // differing build directories do not matter, and once a frame has been counted, later frames
  // from this source are shown.
  if (*count == 0 && file) {
    const char *base = strrchr(file, '/');
    base = base ? base + 1 : file;
    const char *own = strrchr(own_source_path, '/');
    own = own ? own + 1 : own_source_path;
    if (strcmp(base, own) == 0)
      return 0;
  }
  if (*count >= 20)
    return 1;
  ++*count;
  if (!function) {
    fprintf(stderr, "0x%lx %s\n\t%s:%d\n", (unsigned long) pc, "???", file ? file : "???", line);
    return 0;
  }
  char *demangled = demangle_symbol_name(function, DEMANGLE_BACKTRACE_OPTIONS);
  const char *name = demangled ? demangled : function;
  for (const char *stop : backtrace_stop_names) {
    size_t n = strlen(stop);
    // The character after the match must end the name or open a parameter list: "main" and
    // "main(int, char**)" stop the walk, "main_loop" does not.
    if (strncmp(name, stop, n) == 0 && (name[n] == '\0' || name[n] == '(')) {
      free(demangled);
      return 1;
    }
  }
  fprintf(stderr, "0x%lx %s\n\t%s:%d\n", (unsigned long) pc, name, file ? file : "???", line);
  free(demangled);
  return 0;
}

// The frames printed; 0 when the walk could not start.
static int print_own_backtrace()
{
  int count = 0;
  frame_lookup_state *state = create_frame_lookup_state(nullptr, 0, print_backtrace_error, nullptr);
  if (state)
    trace_current_stack(state, 2, print_backtrace_frame, print_backtrace_error, &count);
  return count;
}

// Warnings and notes simply continue. Errors continue too unless abort_on_error or fatal_errors is
// set, and this includes warnings raised to errors, since their kind is kind_error by now. Fatal
// errors exit with status 1, internal ones with 4. Kinds that should have been resolved earlier,
// such as kind_pedwarn, are not accepted.
void diagnostic_action_after_output(diagnostic_engine *engine, int kind)
{
  switch (kind) {
  case kind_warning:
  case kind_anachronism:
  case kind_note:
  case kind_debug:
    return;
  case kind_error:
  case kind_unimplemented:
    if (engine->abort_on_error)
      abort();
    if (engine->fatal_errors) {
      fnotice(stderr, "compilation terminated due to -Wfatal-errors.\n");
      finish_diagnostic_engine(engine);
      exit(1);
    }
    return;
  case kind_fatal:
    if (engine->abort_on_error)
      abort();
    // Finishing first puts the -Werror summary above the last line.
    finish_diagnostic_engine(engine);
    fnotice(stderr, "compilation terminated.\n");
    exit(1);
  case kind_internal:
  case kind_internal_no_backtrace: {
    if (engine_callback_fn handler = engine->ice_handler) {
      // Cleared before the call, so an internal error inside the handler does not call it again.
      engine->ice_handler = nullptr;
      handler(engine);
    }
    int frames = kind == kind_internal ? print_own_backtrace() : 0;
    if (engine->abort_on_error)
      abort();
    if (engine->report_bug)
      fnotice(stderr, "Please submit a full bug report, with preprocessed source.\n");
    else
      fnotice(stderr, "Please submit a full bug report, with preprocessed source "
                      "(by using -freport-bug).\n");
    if (frames > 0)
      fnotice(stderr, "Please include the complete backtrace with any bug report.\n");
    fnotice(stderr, "See %s for instructions.\n", "<" ZAV_BUG_URL ">");
    exit(4);
  }
  default:
    zav_unreachable();
  }
}

// Groups nest by counting. Each simple entry point opens its own, so a caller that wants several
// reports treated as one opens an outer group around them; every open needs its matching close.
void open_diagnostic_group()
{
  global_diagnostic_engine->group_depth++;
}

void close_diagnostic_group()
{
  diagnostic_engine *engine = global_diagnostic_engine;
  // Only the outermost close ends the group and resets the count for the next one.
  if (--engine->group_depth == 0) {
    if (engine->end_group && engine->group_emission_count > 0)
      engine->end_group(engine);
    engine->group_emission_count = 0;
  }
}

bool any_error_reported()
{
  // Warnings made errors count too: a run that printed "error:" fails.
  return counted_errors(global_diagnostic_engine) != 0;
}

// The entry points.

void diagnostic_set_info_translated(diagnostic_record *record, const char *format,
                                    va_list *args, annotated_location *location, int kind)
{
  zav_assert(location);
  int saved_errno = errno;
  record->text.format = format;
  record->text.arguments = args;
  record->text.saved_errno = saved_errno;
  record->text.location = location;
  record->location = location;
  record->metadata = nullptr;
  record->kind = kind;
  record->option = 0;
}

void diagnostic_set_info(diagnostic_record *record, const char *format, va_list *args,
                         annotated_location *location, int kind)
{
  zav_assert(location);
  // Saved before the translation lookup, which may change errno, and stored again below because
  // the call in between records its own value.
  int saved_errno = errno;
  diagnostic_set_info_translated(record, _(format), args, location, kind);
  record->text.saved_errno = saved_errno;
}

static bool dispatch_report(annotated_location *location, const report_metadata *metadata,
                            int option, const char *format, va_list *args, int kind)
{
  diagnostic_record record;
  memset(&record, 0, sizeof record);
  diagnostic_set_info(&record, format, args, location, kind);
  diagnostic_engine *engine = global_diagnostic_engine;
  // kind_permerror is resolved here and does not reach the engine: it becomes a warning when
  // permissive is set and an error otherwise. For other kinds, an option counts only with warnings
  // and pedwarns; elsewhere it is dropped.
  if (kind == kind_permerror) {
    record.kind = engine->permissive ? kind_warning : kind_error;
    record.option = engine->permissive_option;
  } else if (kind == kind_warning || kind == kind_pedwarn) {
    record.option = option;
  }
  record.metadata = metadata;
  bool emitted = report_diagnostic_record(engine, &record);
  free(record.locations_to_test.heap);
  return emitted;
}

static bool report_plural_diagnostic(annotated_location *location, const report_metadata *metadata,
                                     int option, unsigned long count, const char *singular,
                                     const char *plural, va_list *args, int kind)
{
  zav_assert(location);
  int saved_errno = errno;
  diagnostic_record record;
  memset(&record, 0, sizeof record);
  // The count selects and translates the singular or plural format, so the variant for translated
  // formats is used and the text is not looked up twice.
  diagnostic_set_info_translated(&record, translate_plural(singular, plural, count), args,
                                 location, kind);
  record.text.saved_errno = saved_errno;
  if (kind == kind_warning)
    record.option = option;
  record.metadata = metadata;
  bool emitted = report_diagnostic_record(global_diagnostic_engine, &record);
  free(record.locations_to_test.heap);
  return emitted;
}

// Wraps one report at a plain location in a group and an annotated
// location on the stack.
static bool report_at(location_t location, const report_metadata *metadata, int option,
                      const char *format, va_list *args, int kind)
{
  open_diagnostic_group();
  annotated_location annotated;
  init_annotated_location(&annotated, current_linemap_table, location, nullptr);
  bool emitted = dispatch_report(&annotated, metadata, option, format, args, kind);
  destroy_annotated_location(&annotated);
  close_diagnostic_group();
  return emitted;
}

// ENTRY names the caller's entry point when LOCATION is missing.
static bool report_at_annotated(annotated_location *location, const report_metadata *metadata,
                                int option, const char *format, va_list *args, int kind,
                                const char *entry)
{
  // A missing location is reported as a failed assertion, which does not return.
  if (!location)
    report_failed_assertion(__FILE__, __LINE__, entry);
  open_diagnostic_group();
  bool emitted = dispatch_report(location, metadata, option, format, args, kind);
  close_diagnostic_group();
  return emitted;
}

static bool report_plural_at(location_t location, int option, unsigned long count,
                             const char *singular, const char *plural, va_list *args, int kind)
{
  open_diagnostic_group();
  annotated_location annotated;
  init_annotated_location(&annotated, current_linemap_table, location, nullptr);
  bool emitted = report_plural_diagnostic(&annotated, nullptr, option, count, singular, plural,
                                          args, kind);
  destroy_annotated_location(&annotated);
  close_diagnostic_group();
  return emitted;
}

// Declares ap and result in the calling function, so it can be used once per function, and the
// call argument refers to that ap by name. last must be the final named parameter. The cast keeps
// functions that return nothing from leaving result unused.
#define WITH_ARGS(last, call)    \
  va_list ap;                    \
  va_start(ap, last);            \
  auto result = call;            \
  va_end(ap);                    \
  (void) result

bool report_with_kind(int kind, location_t location, int option, const char *format, ...)
{
  WITH_ARGS(format, report_at(location, nullptr, option, format, &ap, kind));
  return result;
}

bool report_with_kind(int kind, annotated_location *location, int option, const char *format, ...)
{
  WITH_ARGS(format, report_at_annotated(location, nullptr, option, format, &ap, kind, __func__));
  return result;
}

// For callers that already hold a va_list; they also end it. It opens no group, unlike the
// variadic forms.
bool report_with_kind_va(int kind, location_t location, int option, const char *format,
                         va_list *args)
{
  annotated_location annotated;
  init_annotated_location(&annotated, current_linemap_table, location, nullptr);
  bool emitted = dispatch_report(&annotated, nullptr, option, format, args, kind);
  destroy_annotated_location(&annotated);
  return emitted;
}

void inform(location_t location, const char *format, ...)
{
  WITH_ARGS(format, report_at(location, nullptr, 0, format, &ap, kind_note));
}

void inform(annotated_location *location, const char *format, ...)
{
  WITH_ARGS(format, report_at_annotated(location, nullptr, 0, format, &ap, kind_note, __func__));
}

void inform_plural(location_t location, unsigned long count, const char *singular,
                   const char *plural, ...)
{
  WITH_ARGS(plural, report_plural_at(location, 0, count, singular, plural, &ap, kind_note));
}

bool warning_at_input(int option, const char *format, ...)
{
  WITH_ARGS(format, report_at(default_report_location, nullptr, option, format, &ap,
                              kind_warning));
  return result;
}

bool warning_at(location_t location, int option, const char *format, ...)
{
  WITH_ARGS(format, report_at(location, nullptr, option, format, &ap, kind_warning));
  return result;
}

bool warning_at(annotated_location *location, int option, const char *format, ...)
{
  WITH_ARGS(format, report_at_annotated(location, nullptr, option, format, &ap,
                              kind_warning, __func__));
  return result;
}

bool warning_meta(annotated_location *location, const report_metadata *metadata, int option,
                  const char *format, ...)
{
  WITH_ARGS(format, report_at_annotated(location, metadata, option, format, &ap,
                              kind_warning, __func__));
  return result;
}

bool warning_n(location_t location, int option, unsigned long count, const char *singular,
               const char *plural, ...)
{
  WITH_ARGS(plural, report_plural_at(location, option, count, singular, plural, &ap,
                                     kind_warning));
  return result;
}

bool warning_n(annotated_location *location, int option, unsigned long count,
               const char *singular, const char *plural, ...)
{
  // Checked here because this overload skips report_at_annotated, which tests the location for the
  // other annotated entry points.
  if (!location)
    report_failed_assertion(__FILE__, __LINE__, __func__);
  open_diagnostic_group();
  WITH_ARGS(plural, report_plural_diagnostic(location, nullptr, option, count, singular, plural,
                                             &ap, kind_warning));
  close_diagnostic_group();
  return result;
}

bool pedwarn(location_t location, int option, const char *format, ...)
{
  WITH_ARGS(format, report_at(location, nullptr, option, format, &ap, kind_pedwarn));
  return result;
}

bool pedwarn(annotated_location *location, int option, const char *format, ...)
{
  WITH_ARGS(format, report_at_annotated(location, nullptr, option, format, &ap,
                              kind_pedwarn, __func__));
  return result;
}

bool permerror(location_t location, const char *format, ...)
{
  WITH_ARGS(format, report_at(location, nullptr, 0, format, &ap, kind_permerror));
  return result;
}

bool permerror(annotated_location *location, const char *format, ...)
{
  WITH_ARGS(format, report_at_annotated(location, nullptr, 0, format, &ap,
                              kind_permerror, __func__));
  return result;
}

void error_at_input(const char *format, ...)
{
  WITH_ARGS(format, report_at(default_report_location, nullptr, 0, format, &ap, kind_error));
}

void error_at(location_t location, const char *format, ...)
{
  WITH_ARGS(format, report_at(location, nullptr, 0, format, &ap, kind_error));
}

void error_at(annotated_location *location, const char *format, ...)
{
  WITH_ARGS(format, report_at_annotated(location, nullptr, 0, format, &ap, kind_error, __func__));
}

void error_plural(location_t location, unsigned long count, const char *singular,
                  const char *plural, ...)
{
  WITH_ARGS(plural, report_plural_at(location, 0, count, singular, plural, &ap, kind_error));
}

void unimplemented_at_input(const char *format, ...)
{
  WITH_ARGS(format, report_at(default_report_location, nullptr, 0, format, &ap,
                              kind_unimplemented));
}

void unimplemented_at(location_t location, const char *format, ...)
{
  WITH_ARGS(format, report_at(location, nullptr, 0, format, &ap, kind_unimplemented));
}

void fatal_error(location_t location, const char *format, ...)
{
  WITH_ARGS(format, report_at(location, nullptr, 0, format, &ap, kind_fatal));
  // The report above ends the process, so this line is reached only if it came back after all; the
  // function never returns to its caller.
  report_failed_assertion(__FILE__, __LINE__, "fatal_error");
}

void internal_error(const char *format, ...)
{
  WITH_ARGS(format, report_at(default_report_location, nullptr, 0, format, &ap, kind_internal));
  report_failed_assertion(__FILE__, __LINE__, "internal_error");
}

void internal_error_no_backtrace(const char *format, ...)
{
  WITH_ARGS(format, report_at(default_report_location, nullptr, 0, format, &ap,
                              kind_internal_no_backtrace));
  report_failed_assertion(__FILE__, __LINE__, "internal_error_no_backtrace");
}

// Bypasses the record machinery: no kind prefix is built, nothing is counted and no lock is taken.
void print_verbatim_message(const char *format, ...)
{
  int saved_errno = errno;
  va_list ap;
  va_start(ap, format);
  text_record text = {_(format), &ap, saved_errno, nullptr, nullptr};
  text_printer *printer = global_diagnostic_engine->printer;
  pp_format_plain(printer, &text);
  pp_line_break_and_flush(printer);
  va_end(ap);
}

void fnotice(FILE *stream, const char *format, ...)
{
  // Notices are dropped when JSON or SARIF goes to stderr, as plain text in between would break
  // the document. Other streams, and the formats that write to a file, are not affected.
  if (stream == stderr && global_diagnostic_engine) {
    switch (selected_output_format) {
    case output_text:
    case output_json_file:
    case output_sarif_file:
      break;
    case output_json_stderr:
    case output_sarif_stderr:
      // The machine-readable log owns stderr.
      return;
    default:
      zav_unreachable();
    }
  }
  va_list ap;
  va_start(ap, format);
  vfprintf(stream, _(format), ap);
  va_end(ap);
}

// Finds the source root by comparing path with this source's own path, both without leading "../".
// If this source is src/zav/diagnostic.cc, then src/zav/dumpfile.cc matches up to "src/zav/d" and
// is cut back to the last slash, which gives dumpfile.cc. The result points into path, so it is
// not to be freed.
const char *shorten_source_path(const char *path)
{
  const char *own = own_source_path;
  while (strncmp(path, "../", 3) == 0)
    path += 3;
  while (strncmp(own, "../", 3) == 0)
    own += 3;
  const char *p = path;
  while (*p && *p == *own) {
    p++;
    own++;
  }
  while (p > path && p[-1] != '/')
    p--;
  return p;
}

// With a working printer this becomes an ordinary internal error, which does not return. Before
// init or after finish it writes the message and backtrace itself and aborts.
void report_failed_assertion(const char *source_path, int line, const char *function)
{
  if (global_diagnostic_engine && global_diagnostic_engine->printer)
    internal_error("in %s, at %s:%d", function, shorten_source_path(source_path), line);
  fnotice(stderr, "internal compiler error: ");
  fnotice(stderr, "in %s, at %s:%d", function, shorten_source_path(source_path), line);
  fputc('\n', stderr);
  print_own_backtrace();
  abort();
}
