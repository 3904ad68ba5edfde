// The SARIF 2.1.0 report format: a builder turns each report into a
// result while reports arrive, remembers the files, rules and CWE numbers
// used, and writes one log object when the engine finishes.
#include "diagnostic-format.h"

#include "diagnostic-path.h"
#include "diagnostic.h"
#include "hash-table.h"
#include "input.h"
#include "json.h"
#include "libvarn/charset.h"
#include "support/checked-alloc.h"
#include "support/paths.h"

#include <cerrno>
#include <cstring>

#ifndef ZAV_SARIF_SCHEMA_HOST
// Used only when the build has not already defined a host. The value is pasted into the $schema
// string of the log.
#define ZAV_SARIF_SCHEMA_HOST "docs.oasis-open.org"
#endif

// The log's invocation object plus the state needed to finish it. The two fields live outside the
// JSON properties while reports arrive, and sarif_write_log turns them into properties at the end.
class sarif_run_invocation : public json_object {
public:
  sarif_run_invocation() : notifications(new json_array), success(true) {}
  // Belongs to the builder until it is set as a property. From then on the JSON tree deletes it,
  // which is why the builder's destructor looks the property up first.
  json_array *notifications;
  // Starts true and is cleared by the first internal error. Ordinary errors leave it true.
  bool success;
};

// A result that later reports of the same group can still add to.
class sarif_result_record : public json_object {
public:
  sarif_result_record() : related_locations(nullptr) {}
  // Null until a second report arrives in the group. After that it is a borrowed pointer to the
  // array held by the "relatedLocations" property, so it must not be deleted separately.
  json_array *related_locations;
};

class sarif_failure_notification : public json_object {};

// Integers hashed by their value, 0 and 1 being the markers.
typedef int_hash<int> cwe_hash;

// State gathered between init_sarif_output and the final flush. The JSON parts belong to the
// builder until the log tree takes them, and each pointer handed over must then be nulled, or the
// destructor deletes it a second time.
struct sarif_log_builder {
  diagnostic_engine *engine;
  sarif_run_invocation *invocation;
  json_array *results;
  // The result made by the first report of the open group, or null when the next report must start
  // a new one. It is borrowed, since the results array owns the record.
  sarif_result_record *current_group_result;
  // Holds the name pointers themselves, not copies, so the names must stay valid until the log is
  // written. Each entry becomes one artifact.
  hash_table<pointer_hash<const char>> files;
  // Set as soon as one file name without a leading slash is written. It decides whether the run
  // needs to define the "PWD" base.
  bool relative_paths;
  // Owns the option names it holds. It makes sure that an option used by many results gets a
  // single rule object.
  hash_table<owned_string_hash> rule_ids;
  // Rule objects in order of first use. The driver component takes the array and leaves null here.
  json_array *rules;
  hash_table<cwe_hash> cwes;
  // Copied from the engine at construction, so a later change of the engine's tab stop does not
  // reach the columns in this log.
  int tab_stop;

  explicit sarif_log_builder(diagnostic_engine *engine)
      : engine(engine), invocation(new sarif_run_invocation), results(new json_array),
        current_group_result(nullptr), files(13), relative_paths(false), rule_ids(13),
        rules(new json_array), cwes(13), tab_stop(engine->tab_stop) {}
  // Only what the log did not take over is left to delete.
  ~sarif_log_builder() {
    // An invocation without this property has never been through sarif_write_log, so nothing else
    // would delete the notifications array.
    if (invocation && !invocation->get("toolExecutionNotifications"))
      delete invocation->notifications;
    delete invocation;
    delete results;
    delete rules;
  }
};

static sarif_log_builder *global_sarif_builder;
static char *sarif_log_base_name;

// Indexed by diagnostic kind, with a last entry for kind_limit itself, so the order must follow
// the kind enumeration. The trailing colon and space matter: make_rule_id_for_diagnostic_kind
// asserts them and cuts them off.
static const char *const sarif_kind_texts[kind_limit + 1] = {
  "", "", "fatal error: ", "internal compiler error: ", "error: ",
  "sorry, unimplemented: ", "warning: ", "anachronism: ", "note: ", "debug: ",
  "path: ", "pedwarn: ", "permerror: ", "error: ", "internal compiler error: ",
  "must-not-happen",
};

// Returns null for kinds without a level of their own here, such as a fatal error. The caller then
// leaves the "level" property out.
static const char *sarif_level_text(int kind)
{
  switch (kind) {
  case kind_error: return "error";
  case kind_warning: return "warning";
  case kind_anachronism:
  case kind_note: return "note";
  default: return nullptr;
  }
}

static json_object *build_sarif_message(const char *text)
{
  json_object *message = new json_object;
  message->set("text", new json_string(text));
  return message;
}

// Converts a location to a column as displayed rather than a byte offset, using the tab stop and a
// width lookup for each character. Regions and fix-it edits both go through it, so their columns
// agree.
static int sarif_display_column(sarif_log_builder *builder, expanded_location location)
{
  column_width_rules rules = {builder->tab_stop, 1, lookup_codepoint_width};
  return display_column_of(rules, location);
}

// Also records in the builder that a relative name was used. FILE_NAME must not be null, as its
// first character is read at once; callers check this or pass names that were already checked.
static json_object *build_sarif_artifact_location(sarif_log_builder *builder,
                                                  const char *file_name)
{
  json_object *result = new json_object;
  result->set("uri", new json_string(file_name));
  if (file_name[0] != '/') {
    result->set("uriBaseId", new json_string("PWD"));
    builder->relative_paths = true;
  }
  return result;
}

// The span ends of LOCATION, expanded, when they make a region in the
// caret's file.
static bool sarif_region_ends(location_t location, expanded_location *start,
                              expanded_location *finish)
{
  location_t caret = strip_location_span(current_linemap_table, location);
  // Unknown and built-in locations have no source text to point at.
  if (caret <= builtins_location)
    return false;
  location_span span = get_location_span(current_linemap_table, location);
  expanded_location caret_expanded = expand_location(caret);
  *start = expand_location(span.start);
  *finish = expand_location(span.finish);
  // The file names are compared as pointers. A span with an end in another file, for instance one
  // that crosses into an included header, gives no region, because a region's lines are read
  // against the caret's file alone.
  return start->file == caret_expanded.file && finish->file == caret_expanded.file;
}

static json_object *build_sarif_region(sarif_log_builder *builder, location_t location)
{
  expanded_location start, finish;
  if (!sarif_region_ends(location, &start, &finish))
    return nullptr;
  json_object *region = new json_object;
  region->set("startLine", new json_integer(start.line));
  region->set("startColumn", new json_integer(sarif_display_column(builder, start)));
  // SARIF takes a missing endLine to be the start line, so one-line regions leave it out.
  if (finish.line != start.line)
    region->set("endLine", new json_integer(finish.line));
  // The finish location is the last character inside the span, while a SARIF endColumn is the
  // column just after it, hence the added one.
  region->set("endColumn", new json_integer(sarif_display_column(builder, finish) + 1));
  return region;
}

// Joins the lines FIRST to LAST, both included, each followed by a newline. One unreadable line
// gives up the whole snippet, so the text cannot silently skip a line.
static json_object *build_sarif_snippet(const char *file_name, int first, int last)
{
  size_t capacity = 256, used = 0;
  char *text = static_cast<char *>(checked_malloc(capacity));
  for (int line = first; line <= last; line++) {
    const char *bytes;
    int length;
    if (!cached_source_line(file_name, line, &bytes, &length)) {
      free(text);
      return nullptr;
    }
    // The extra byte is for the newline. With 200 bytes used and a line of 80, 281 bytes are
    // needed, which is over 256, so the buffer grows to 562. Doubling keeps the number of
    // reallocations low for long ranges.
    if (used + length + 1 > capacity) {
      capacity = (used + length + 1) * 2;
      text = static_cast<char *>(checked_realloc(text, capacity));
    }
    memcpy(text + used, bytes, length);
    used += length;
    text[used++] = '\n';
  }
  json_object *snippet = nullptr;
  // JSON text has to be Unicode, so source bytes in another encoding produce no snippet. The
  // context region still keeps its line numbers.
  if (check_utf8_well_formed(reinterpret_cast<const unsigned char *>(text), used)) {
    snippet = new json_object;
    snippet->set("text", new json_string(text, used));
  }
  free(text);
  return snippet;
}

// Covers the same lines as build_sarif_region but carries no columns, so it stands for whole
// lines, matching the full-line text in the snippet.
static json_object *build_sarif_context_region(location_t location)
{
  expanded_location start, finish;
  if (!sarif_region_ends(location, &start, &finish))
    return nullptr;
  json_object *region = new json_object;
  region->set("startLine", new json_integer(start.line));
  if (finish.line != start.line)
    region->set("endLine", new json_integer(finish.line));
  if (json_object *snippet = build_sarif_snippet(start.file, start.line, finish.line))
    region->set("snippet", snippet);
  return region;
}

static json_object *build_sarif_physical_location(sarif_log_builder *builder,
                                                  location_t location)
{
  // The location must expand to a real file name. Both callers test for that before calling.
  const char *file_name = expand_location(location).file;
  json_object *result = new json_object;
  result->set("artifactLocation", build_sarif_artifact_location(builder, file_name));
  *builder->files.find_slot(file_name, INSERT) = file_name;
  if (json_object *region = build_sarif_region(builder, location))
    result->set("region", region);
  if (json_object *context = build_sarif_context_region(location))
    result->set("contextRegion", context);
  return result;
}

static const char *const sarif_logical_kind_texts[] = {
  nullptr, "function", "member", "module", "namespace", "type", "returnType", "parameter",
  "variable",
};

// Maps a logical location kind to its SARIF word. Kind 0 gives null, and the "kind" property is
// then left out. The upper bound in the assertion must move together with the table above.
static const char *maybe_get_sarif_kind(int kind)
{
  zav_assert(kind >= 0 && kind <= 8);
  return sarif_logical_kind_texts[kind];
}

static json_object *build_sarif_logical_location(const logical_location *where)
{
  json_object *result = new json_object;
  if (const char *name = where->short_name())
    result->set("name", new json_string(name));
  if (const char *name = where->scoped_name())
    result->set("fullyQualifiedName", new json_string(name));
  if (const char *name = where->internal_name())
    result->set("decoratedName", new json_string(name));
  if (const char *kind = maybe_get_sarif_kind(where->location_kind()))
    result->set("kind", new json_string(kind));
  return result;
}

static json_array *build_sarif_logical_locations(const logical_location *where)
{
  json_array *result = new json_array;
  result->append(build_sarif_logical_location(where));
  return result;
}

// Builds a location from whichever parts are known. A report without a usable file yields an
// object with no physicalLocation, and with a null LOGICAL as well the object is empty until the
// caller adds to it.
static json_object *build_sarif_location(sarif_log_builder *builder,
                                         annotated_location *location,
                                         const logical_location *logical)
{
  json_object *result = new json_object;
  location_t primary = get_range_location(location, 0);
  if (primary > builtins_location && expand_location(primary).file)
    result->set("physicalLocation", build_sarif_physical_location(builder, primary));
  if (logical)
    result->set("logicalLocations", build_sarif_logical_locations(logical));
  return result;
}

// The array has exactly one element. The logical location is asked of the client at this moment,
// so it describes the code being processed when the report ends, not when the log is written.
static json_array *build_sarif_locations(sarif_log_builder *builder,
                                         annotated_location *location)
{
  client_data_hooks *hooks = builder->engine->client_hooks;
  json_array *result = new json_array;
  result->append(build_sarif_location(builder, location,
                                      hooks ? hooks->current_logical_location() : nullptr));
  return result;
}

// Unlike build_sarif_region, nothing is added to the end column, because the edit's next location
// already lies just after the replaced text. Replacing columns 5 to 7 has next at 8 and gives
// endColumn 8. An insertion has start equal to next, so its region is empty.
static json_object *build_sarif_fixit_region(sarif_log_builder *builder,
                                             const fixit_edit *hint)
{
  expanded_location start = expand_location(hint->start);
  expanded_location next = expand_location(hint->next);
  json_object *region = new json_object;
  region->set("startLine", new json_integer(start.line));
  region->set("startColumn", new json_integer(sarif_display_column(builder, start)));
  if (next.line != start.line)
    region->set("endLine", new json_integer(next.line));
  region->set("endColumn", new json_integer(sarif_display_column(builder, next)));
  return region;
}

// Puts every edit of the report into one change to one file, that of the primary location, so the
// edits have to belong to that file. Their order is kept.
static json_object *build_sarif_fix(sarif_log_builder *builder, annotated_location *location)
{
  json_object *change = new json_object;
  const char *file_name = expand_location(get_range_location(location, 0)).file;
  json_object *artifact = new json_object;
  if (file_name) {
    delete artifact;
    artifact = build_sarif_artifact_location(builder, file_name);
  }
  change->set("artifactLocation", artifact);
  json_array *replacements = new json_array;
  for (int i = 0; i < location->fixit_count; i++) {
    const fixit_edit *hint = get_fixit_edit(location, i);
    json_object *replacement = new json_object;
    replacement->set("deletedRegion", build_sarif_fixit_region(builder, hint));
    json_object *content = new json_object;
    content->set("text", new json_string(hint->text));
    replacement->set("insertedContent", content);
    replacements->append(replacement);
  }
  change->set("replacements", replacements);
  json_array *changes = new json_array;
  changes->append(change);
  json_object *fix = new json_object;
  fix->set("artifactChanges", changes);
  return fix;
}

// Returns null when the event has no verb, noun or property, so that the step omits "kinds"
// instead of carrying an empty array.
static json_array *build_sarif_event_kinds(event_meaning meaning)
{
  if (!meaning.verb && !meaning.noun && !meaning.property)
    return nullptr;
  json_array *kinds = new json_array;
  if (meaning.verb)
    kinds->append(new json_string(maybe_get_verb_str(meaning.verb)));
  if (meaning.noun)
    kinds->append(new json_string(maybe_get_noun_str(meaning.noun)));
  if (meaning.property)
    kinds->append(new json_string(maybe_get_property_str(meaning.property)));
  return kinds;
}

static json_object *build_sarif_event_location(sarif_log_builder *builder,
                                               const path_event *event)
{
  json_object *result = new json_object;
  location_t location = event->get_location();
  if (location > builtins_location && expand_location(location).file)
    result->set("physicalLocation", build_sarif_physical_location(builder, location));
  // The event hands back an untyped pointer, which must really point to a logical_location for
  // this cast to hold.
  if (const void *logical = event->get_logical_location())
    result->set("logicalLocations",
                build_sarif_logical_locations(static_cast<const logical_location *>(logical)));
  result->set("message", build_sarif_message(event->get_description()));
  return result;
}

// Puts all events of the path, in order, into a single thread flow. The stack depth becomes the
// nesting level, which lets a viewer indent calls.
static json_object *build_sarif_code_flow(sarif_log_builder *builder, const event_path *path)
{
  json_array *locations = new json_array;
  for (int i = 0; i < path->count_path_events(); i++) {
    const path_event *event = path->path_event_at(i);
    json_object *step = new json_object;
    step->set("location", build_sarif_event_location(builder, event));
    if (json_array *kinds = build_sarif_event_kinds(event->get_meaning()))
      step->set("kinds", kinds);
    step->set("nestingLevel", new json_integer(event->get_stack_depth()));
    locations->append(step);
  }
  json_object *thread_flow = new json_object;
  thread_flow->set("locations", locations);
  json_array *thread_flows = new json_array;
  thread_flows->append(thread_flow);
  json_object *code_flow = new json_object;
  code_flow->set("threadFlows", thread_flows);
  return code_flow;
}

// Derives a rule id for reports that no option controls: "warning: " has 9 characters, and
// dropping the last 2 leaves "warning". The assertions reject the kinds whose text is empty or
// lacks the colon and space. The caller frees the result.
static char *make_rule_id_for_diagnostic_kind(int kind)
{
  zav_assert(kind >= 0 && kind <= kind_limit);
  const char *text = sarif_kind_texts[kind];
  size_t length = strlen(text);
  zav_assert(length > 2);
  zav_assert(text[length - 2] == ':' && text[length - 1] == ' ');
  return duplicate_string_n(text, length - 2);
}

// Called only when an option name is first seen, which keeps the rules array free of duplicates.
// The URL from the hook is owned here and freed after use; a null one just leaves out helpUri.
static void build_sarif_option_rule(sarif_log_builder *builder, const char *name, int option)
{
  json_object *rule = new json_object;
  rule->set("id", new json_string(name));
  diagnostic_engine *engine = builder->engine;
  if (engine->option_url_hook)
    if (char *url = engine->option_url_hook(engine, option)) {
      rule->set("helpUri", new json_string(url));
      free(url);
    }
  builder->rules->append(rule);
}

static char *format_int(int n)
{
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%i", n);
  return duplicate_string(buffer);
}

// Besides building the reference, it adds the number to the builder's set. That set later produces
// the taxonomy in which the reference can be looked up.
static json_object *build_sarif_cwe_reference(sarif_log_builder *builder, int cwe)
{
  zav_assert(cwe > 0);
  *builder->cwes.find_slot(cwe, INSERT) = cwe;
  json_object *result = new json_object;
  char *id = format_int(cwe);
  result->set("id", new json_string(id));
  free(id);
  json_object *component = new json_object;
  component->set("name", new json_string("cwe"));
  result->set("toolComponent", component);
  return result;
}

// Consumes the message text waiting in the engine's printer. KIND0 names the rule when there is no
// option, while record->kind sets the level, so a report with kind0 warning and final kind error
// gets the rule id "warning" and the level "error".
static sarif_result_record *build_sarif_result(sarif_log_builder *builder,
                                               diagnostic_engine *engine,
                                               diagnostic_record *record, int kind0)
{
  sarif_result_record *result = new sarif_result_record;
  char *name = engine->option_name_hook
                   ? engine->option_name_hook(engine, record->option, kind0, record->kind)
                   : nullptr;
  if (name) {
    result->set("ruleId", new json_string(name));
    // The hook's string is owned here. A new name passes to the table, which keeps it; a repeated
    // one is freed, since the table already has an equal string and the rule exists.
    char **slot = builder->rule_ids.find_slot(name, INSERT);
    if (*slot) {
      free(name);
    } else {
      *slot = name;
      build_sarif_option_rule(builder, name, record->option);
    }
  } else {
    // Ids made from a kind are not entered in the rules array; only option names get rule objects.
    char *rule = make_rule_id_for_diagnostic_kind(kind0);
    result->set("ruleId", new json_string(rule));
    free(rule);
  }
  if (record->metadata && record->metadata->cwe) {
    json_array *taxa = new json_array;
    taxa->append(build_sarif_cwe_reference(builder, record->metadata->cwe));
    result->set("taxa", taxa);
  }
  if (const char *level = sarif_level_text(record->kind))
    result->set("level", new json_string(level));
  result->set("message", build_sarif_message(pp_current_text(engine->printer)));
  // The printer must be emptied here, or this message would also appear at the front of the next
  // one.
  pp_reset_output(engine->printer);
  result->set("locations", build_sarif_locations(builder, record->location));
  if (record->location->path) {
    json_array *flows = new json_array;
    flows->append(build_sarif_code_flow(builder, record->location->path));
    result->set("codeFlows", flows);
  }
  if (record->location->fixit_count) {
    json_array *fixes = new json_array;
    fixes->append(build_sarif_fix(builder, record->location));
    result->set("fixes", fixes);
  }
  return result;
}

static void add_sarif_related_location(sarif_log_builder *builder,
                                       sarif_result_record *result,
                                       diagnostic_engine *engine, diagnostic_record *record)
{
  // The array is created on first use, so a result whose group had a single report has no
  // relatedLocations property.
  if (!result->related_locations) {
    result->related_locations = new json_array;
    result->set("relatedLocations", result->related_locations);
  }
  // Related locations carry their own message but no logical location, level or rule id; those
  // stay with the group's first report.
  json_object *location = build_sarif_location(builder, record->location, nullptr);
  location->set("message", build_sarif_message(pp_current_text(engine->printer)));
  pp_reset_output(engine->printer);
  result->related_locations->append(location);
}

// Internal errors describe the tool's run rather than the user's source, so they go to the
// invocation and mark the run as unsuccessful.
static void add_sarif_failure_notification(sarif_log_builder *builder,
                                           diagnostic_engine *engine,
                                           diagnostic_record *record)
{
  builder->invocation->success = false;
  sarif_failure_notification *notification = new sarif_failure_notification;
  notification->set("locations", build_sarif_locations(builder, record->location));
  notification->set("message", build_sarif_message(pp_current_text(engine->printer)));
  pp_reset_output(engine->printer);
  notification->set("level", new json_string("error"));
  builder->invocation->notifications->append(notification);
}

// Chooses where a report goes. Internal errors are tested first, so one raised inside a group is
// never attached to the open result. Otherwise the first report of a group becomes the result and
// the later ones, typically notes, become its related locations.
static void sarif_record_report(sarif_log_builder *builder, diagnostic_engine *engine,
                                diagnostic_record *record, int kind0)
{
  if (record->kind == kind_internal || record->kind == kind_internal_no_backtrace) {
    add_sarif_failure_notification(builder, engine, record);
  } else if (builder->current_group_result) {
    add_sarif_related_location(builder, builder->current_group_result, engine, record);
  } else {
    sarif_result_record *result = build_sarif_result(builder, engine, record, kind0);
    builder->results->append(result);
    builder->current_group_result = result;
  }
}

// The log.

static json_object *make_artifact_location_object_for_pwd()
{
  json_object *result = new json_object;
  if (const char *directory = get_current_directory()) {
    size_t length = strlen(directory);
    char *uri = join_strings("file://", directory,
                             length && directory[length - 1] == '/' ? "" : "/", nullptr);
    size_t uri_length = strlen(uri);
    zav_assert(uri_length > 0);
    zav_assert(uri[uri_length - 1] == '/');
    result->set("uri", new json_string(uri));
    free(uri);
  }
  return result;
}

// Lists each CWE number used by the results once, in the table's order, which is not sorted.
static json_object *build_sarif_cwe_taxonomy(sarif_log_builder *builder)
{
  json_object *taxonomy = new json_object;
  taxonomy->set("name", new json_string("CWE"));
  taxonomy->set("version", new json_string("4.7"));
  taxonomy->set("organization", new json_string("MITRE"));
  taxonomy->set("shortDescription",
                build_sarif_message("The MITRE Common Weakness Enumeration"));
  json_array *taxa = new json_array;
  for (int cwe : builder->cwes) {
    json_object *rule = new json_object;
    char *id = format_int(cwe);
    rule->set("id", new json_string(id));
    free(id);
    if (char *url = cwe_definition_url(cwe)) {
      rule->set("helpUri", new json_string(url));
      free(url);
    }
    taxa->append(rule);
  }
  taxonomy->set("taxa", taxa);
  return taxonomy;
}

// Embeds the whole source text when it can be read and is valid UTF-8. Otherwise the artifact has
// only its location, and the language if the client knows it.
static json_object *build_sarif_artifact(sarif_log_builder *builder, const char *file_name)
{
  json_object *artifact = new json_object;
  artifact->set("location", build_sarif_artifact_location(builder, file_name));
  const char *text;
  int length;
  if (whole_source_file(file_name, &text, &length) &&
      check_utf8_well_formed(reinterpret_cast<const unsigned char *>(text), length)) {
    json_object *contents = new json_object;
    contents->set("text", new json_string(text, length));
    artifact->set("contents", contents);
  }
  if (client_data_hooks *hooks = builder->engine->client_hooks)
    if (const char *language = hooks->source_language_of(file_name))
      artifact->set("sourceLanguage", new json_string(language));
  return artifact;
}

namespace {
// Gathers one component per plugin while the client walks its plugins. The objects are not freed
// by the lister, so the caller has to place them in the tree.
class sarif_plugin_lister : public client_plugin_visitor {
public:
  void sarif_add_plugin_component(const client_plugin_info *plugin) override
  {
    json_object *component = new json_object;
    vec_safe_push(components, component);
    if (const char *text = plugin->short_name())
      component->set("name", new json_string(text));
    if (const char *text = plugin->full_name())
      component->set("fullName", new json_string(text));
    if (const char *text = plugin->version_text())
      component->set("version", new json_string(text));
  }
  // Stays null until the first push allocates it, so a run without plugins needs no allocation.
  vec<json_object *> *components = nullptr;
};
}  // namespace

static json_object *build_sarif_driver_component(sarif_log_builder *builder,
                                                 const client_version_info *info)
{
  json_object *driver = new json_object;
  if (info) {
    if (const char *text = info->tool_name())
      driver->set("name", new json_string(text));
    if (char *text = info->tool_full_name()) {
      driver->set("fullName", new json_string(text));
      free(text);
    }
    if (const char *text = info->tool_version())
      driver->set("version", new json_string(text));
    if (char *text = info->tool_info_url()) {
      driver->set("informationUri", new json_string(text));
      free(text);
    }
  }
  driver->set("rules", builder->rules);
  // The driver object now owns the rules; without this the builder's destructor would delete them
  // again.
  builder->rules = nullptr;
  return driver;
}

static json_object *build_sarif_tool(sarif_log_builder *builder)
{
  client_data_hooks *hooks = builder->engine->client_hooks;
  const client_version_info *info = hooks ? hooks->version_info() : nullptr;
  json_object *tool = new json_object;
  tool->set("driver", build_sarif_driver_component(builder, info));
  if (info) {
    sarif_plugin_lister lister;
    info->visit_plugins(&lister);
    if (!vec_safe_is_empty(lister.components)) {
      json_array *extensions = new json_array;
      for (json_object *component : *lister.components)
        extensions->append(component);
      tool->set("extensions", extensions);
    }
    // Frees only the vector of pointers. The components themselves now belong to the extensions
    // array.
    vec_free(lister.components);
  }
  return tool;
}

// Moves the builder's collected parts into the run. The invocation and results are owned by the
// tree from here on, but the builder's pointers to them are cleared only later, in
// sarif_write_log.
static json_object *build_sarif_run(sarif_log_builder *builder)
{
  json_object *run = new json_object;
  run->set("tool", build_sarif_tool(builder));
  if (builder->cwes.elements()) {
    json_array *taxonomies = new json_array;
    taxonomies->append(build_sarif_cwe_taxonomy(builder));
    run->set("taxonomies", taxonomies);
  }
  json_array *invocations = new json_array;
  invocations->append(builder->invocation);
  run->set("invocations", invocations);
  // Artifacts are built first: their locations can set the relative-path flag.
  json_array *artifacts = new json_array;
  for (const char *file_name : builder->files)
    artifacts->append(build_sarif_artifact(builder, file_name));
  if (builder->relative_paths) {
    json_object *bases = new json_object;
    bases->set("PWD", make_artifact_location_object_for_pwd());
    run->set("originalUriBaseIds", bases);
  }
  run->set("artifacts", artifacts);
  run->set("results", builder->results);
  return run;
}

static json_object *build_sarif_log(sarif_log_builder *builder)
{
  json_object *log = new json_object;
  log->set("$schema", new json_string("https://" ZAV_SARIF_SCHEMA_HOST
                                      "/oasis-tcs/sarif-spec/master/Schemata/"
                                      "sarif-schema-2.1.0.json"));
  log->set("version", new json_string("2.1.0"));
  json_array *runs = new json_array;
  runs->append(build_sarif_run(builder));
  log->set("runs", runs);
  return log;
}

// Can run only once per builder, since it hands the builder's parts to a tree that it deletes. The
// success flag and notifications become properties here, at the latest moment, so that they cover
// every report received.
static void sarif_write_log(sarif_log_builder *builder, FILE *stream)
{
  sarif_run_invocation *invocation = builder->invocation;
  invocation->set("executionSuccessful", new json_literal(invocation->success));
  invocation->set("toolExecutionNotifications", invocation->notifications);
  json_object *log = build_sarif_log(builder);
  dump_json_value(log, stream);
  // Deleting the log below frees both objects, so the builder must let go of them before its own
  // destructor runs.
  builder->invocation = nullptr;
  builder->results = nullptr;
  fputc('\n', stream);
  fflush(stream);
  delete log;
}

// Ends the builder's life. A report arriving after this fails the assertion in
// sarif_end_diagnostic unless the output is initialised again. The stream stays open for the
// caller.
static void sarif_flush_to_file(FILE *stream)
{
  zav_assert(global_sarif_builder);
  sarif_write_log(global_sarif_builder, stream);
  delete global_sarif_builder;
  global_sarif_builder = nullptr;
}

// Nothing to print up front: the finished text is picked up from the printer when the report ends.
static void sarif_begin_report(diagnostic_engine *, diagnostic_record *) {}

static void sarif_end_diagnostic(diagnostic_engine *engine, diagnostic_record *record, int kind0)
{
  zav_assert(global_sarif_builder);
  sarif_record_report(global_sarif_builder, engine, record, kind0);
}

// No work is needed, because the group's result is created by its first report.
static void sarif_open_group(diagnostic_engine *) {}

static void sarif_end_group(diagnostic_engine *)
{
  zav_assert(global_sarif_builder);
  // Without this reset, the first report of the next group would be attached to the previous
  // group's result.
  global_sarif_builder->current_group_result = nullptr;
}

static void sarif_crash_handler(diagnostic_engine *engine)
{
  // The engine is finished first so that the log gets written even though the compiler is
  // crashing. The plain notice comes after it and so cannot land in the middle of the JSON on
  // stderr.
  finish_diagnostic_engine(engine);
  fnotice(stderr, "Internal compiler error:\n");
}

static void sarif_stderr_final_cb(diagnostic_engine *)
{
  zav_assert(global_sarif_builder);
  sarif_flush_to_file(stderr);
}

static void sarif_file_final_cb(diagnostic_engine *)
{
  char *file_name = join_strings(sarif_log_base_name, ".sarif", nullptr);
  FILE *stream = fopen(file_name, "w");
  if (!stream) {
    // The file cannot be opened, so the reason goes to stderr as plain text and no log is written.
    fnotice(stderr, "error: unable to open '%s' for writing: %s\n", file_name,
            strerror(errno));
  } else {
    zav_assert(global_sarif_builder);
    sarif_flush_to_file(stream);
    fclose(stream);
  }
  free(file_name);
}

// Shared by both public entry points, which must still set the final callback themselves. Any
// builder left from an earlier initialisation is dropped along with its reports.
static void init_sarif_output(diagnostic_engine *engine)
{
  delete global_sarif_builder;
  global_sarif_builder = new sarif_log_builder(engine);
  engine->starter = sarif_begin_report;
  engine->finalizer = sarif_end_diagnostic;
  // Paths are written as codeFlows, so the engine has no need to print them as text.
  engine->print_path = nullptr;
  engine->ice_handler = sarif_crash_handler;
  engine->begin_group = sarif_open_group;
  engine->end_group = sarif_end_group;
  // These settings keep CWE numbers, rules, option names and colour codes out of the message text,
  // which goes into the JSON as it stands. The option and CWE appear as ruleId and taxa instead.
  engine->show_cwe = false;
  engine->show_rules = false;
  engine->show_option = false;
  engine->printer->show_color = false;
}

void init_sarif_stderr_output(diagnostic_engine *engine)
{
  init_sarif_output(engine);
  engine->final = sarif_stderr_final_cb;
}

void init_sarif_file_output(diagnostic_engine *engine, const char *base_name)
{
  init_sarif_output(engine);
  engine->final = sarif_file_final_cb;
  // The name is kept as a private copy because it is needed only when the engine finishes, perhaps
  // long after the caller's string is gone. A second call replaces the earlier copy.
  free(sarif_log_base_name);
  sarif_log_base_name = duplicate_string(base_name);
}
