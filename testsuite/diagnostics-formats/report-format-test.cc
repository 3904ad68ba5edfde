// The JSON and SARIF report formats, through the engine's entry points.
#include "diagnostic-format.h"
#include "diagnostic.h"
#include "diagnostic-path.h"
#include "edit-context.h"
#include "support/checked-alloc.h"
#include "testsuite/diagnostics-formats/source-fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Drives the JSON and SARIF formats end to end: a test writes a small source file, makes locations
// in it, selects a format, emits reports and then examines what the engine writes when it is
// finished. Both formats hold their output back until that point, which is why several tests check
// that stderr stays empty while reports are emitted. The engine, the selected format and the
// current line table are globals, so the fixture sets them up and puts them back around each test.
// A format must be selected after the engine is initialised and before the first report meant for
// it.
#define EXPECT_CONTAINS(text, part) \
  EXPECT_NE((text).find(std::string(part)), std::string::npos) << (text)
// Streaming the whole text makes a failure show the real output, where the search alone would show
// just a position.
#define EXPECT_LACKS(text, part) \
  EXPECT_EQ((text).find(std::string(part)), std::string::npos) << (text)

// The one option number that the hook in name_options gives a name. For any other, 0 included, the
// hook returns null, and the SARIF rule id is then the kind, such as "error" or "warning".
const int option_foo = 3;

class report_format : public source_test {
protected:
  diagnostic_engine *e = global_diagnostic_engine;
  void SetUp() override
  {
    // The base comes first because it creates the line table and the temporary directory that the
    // tests' sources and output files go into.
    source_test::SetUp();
    program_name = "zavdrv";
    init_diagnostic_engine(e, 8);
  }
  void TearDown() override
  {
    // A printer that is still set is taken as the sign that the test left the engine running.
    // Finishing has to come before the base TearDown, which releases the line table and deletes
    // the source files.
    if (e->printer)
      finish_diagnostic_engine(e);
    // The selected format is a global, so leaving it changed would carry it into the next test.
    selected_output_format = output_text;
    source_test::TearDown();
  }
  // The base name matters to the file formats, which add their own suffix to it: ".zav.json" or
  // ".sarif". The stderr formats are selected without one.
  void select(int format, const char *base = nullptr)
  {
    diagnostic_output_format_init(e, base, format);
  }
  // Finishes the engine and gives what it wrote on stderr.
  std::string finish()
  {
    // Capturing starts here, so text written earlier isn't in the result. Captures of stderr can't
    // nest: a test that started its own must collect it before calling this.
    CaptureStderr();
    finish_diagnostic_engine(e);
    return GetCapturedStderr();
  }
  void name_options()
  {
    // The hook returns a mutable pointer, so it hands out a fresh copy of the name and not the
    // literal.
    e->option_name_hook = [](diagnostic_engine *, int option, int, int) -> char * {
      return option == option_foo ? duplicate_string("-Wfoo") : nullptr;
    };
  }
  // A file that can't be opened gives an empty string, so a missing output file shows up as a
  // failed comparison.
  static std::string slurp(const std::string &path)
  {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Gives the expected JSON for one position, with the same number for all three columns. That
  // holds only where each character before the position is one byte and one column wide; after a
  // tab the display and byte columns differ, so json_columns_in_both_units spells its text out.
  std::string pos(const char *file, int line, int column)
  {
    std::string n = std::to_string(column);
    return std::string("{\"file\": \"") + file + "\", \"line\": " + std::to_string(line) +
           ", \"display-column\": " + n + ", \"byte-column\": " + n + ", \"column\": " + n +
           "}";
  }
};

TEST_F(report_format, json_without_reports_is_an_empty_array)
{
  select(output_json_stderr);
  EXPECT_EQ(finish(), "[]\n");
}

TEST_F(report_format, json_group_puts_the_note_among_the_children)
{
  const char *file = source("a.c", "int x;\nint y;\n");
  location_t error_at_x = at(1, 5), note_at_y = at(2, 5);
  select(output_json_stderr);
  CaptureStderr();
  // The first report of the group becomes the top-level entry and the note goes into its children.
  // The child object carries neither a "children" nor a "column-origin" member of its own.
  open_diagnostic_group();
  error_at(error_at_x, "bad %qs", "x");
  inform(note_at_y, "see here");
  close_diagnostic_group();
  // Nothing may reach stderr yet: the array is written as a whole when the engine finishes.
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(finish(),
            "[{\"kind\": \"error\", \"message\": \"bad 'x'\", \"children\": ["
            "{\"kind\": \"note\", \"message\": \"see here\", \"locations\": [{\"caret\": " +
                pos(file, 2, 5) + "}], \"escape-source\": false}], \"column-origin\": 1, "
                                  "\"locations\": [{\"caret\": " +
                pos(file, 1, 5) + "}], \"escape-source\": false}]\n");
}

TEST_F(report_format, json_ranges_fixits_options_and_metadata)
{
  const char *file = source("b.c", "int value = 0;\n");
  location_t start = at(1, 5), finish_ = at(1, 9), after = at(1, 10);
  (void) after;
  // The word "value" fills columns 5 to 9. The caret equals the start, so the expected location
  // has a caret and a finish but no separate start.
  location_t range = span(start, start, finish_);
  select(output_json_stderr);
  name_options();
  annotated_location where;
  init_annotated_location(&where, &table, range, nullptr);
  add_ranged_location(&where, builtins_location, range_with_caret, nullptr);
  add_ranged_location(&where, unknown_location, range_with_caret, nullptr);
  add_replacement_at(&where, range, "name");
  // Metadata with nothing set still prints as an empty object; reports made without metadata have
  // no such member.
  report_metadata metadata = {0, nullptr, 0};
  warning_meta(&where, &metadata, option_foo, "unused");
  // The location is gone before the engine finishes, so whatever the output needs from it must be
  // taken while the warning is emitted.
  destroy_annotated_location(&where);
  std::string out = finish();
  EXPECT_CONTAINS(out, ("\"kind\": \"warning\", \"message\": \"unused\", \"option\": \"-Wfoo\", "
                             "\"children\": []"));
  EXPECT_CONTAINS(out, ("\"locations\": [{\"caret\": " + pos(file, 1, 5) +
                             ", \"finish\": " + pos(file, 1, 9) + "}, "
                             "{\"caret\": {\"file\": \"<built-in>\", \"line\": 0, "
                             "\"display-column\": -1, \"byte-column\": -1, \"column\": -1}}]"));
  // A fixit's "next" is exclusive: replacing columns 5 to 9 gives 10, while "finish" above names
  // the last column itself, 9.
  EXPECT_CONTAINS(out, ("\"fixits\": [{\"start\": " + pos(file, 1, 5) + ", \"next\": " +
                             pos(file, 1, 10) + ", \"string\": \"name\"}]"));
  EXPECT_CONTAINS(out, ("\"metadata\": {}, \"escape-source\": false}]\n"));
}

TEST_F(report_format, json_file_output_and_its_failure)
{
  std::string base = dir + "/out";
  select(output_json_file, base.c_str());
  error_at(unknown_location, "oops");
  EXPECT_EQ(finish(), "");
  EXPECT_EQ(slurp(base + ".zav.json"),
            "[{\"kind\": \"error\", \"message\": \"oops\", \"children\": [], "
            "\"column-origin\": 1, \"locations\": [], \"escape-source\": false}]\n");

  // The call to finish ended the engine, so it needs initialising again before another format can
  // be selected.
  init_diagnostic_engine(e, 8);
  std::string missing = dir + "/no/such";
  select(output_json_file, missing.c_str());
  // The failure to open is reported on finishing, not on selecting: the capture starts after
  // select has returned.
  EXPECT_EQ(finish(), "error: unable to open '" + missing +
                          ".zav.json' for writing: No such file or directory\n");
}

// The expected empty log is cut in two around the host of the schema's address, which neither part
// checks.
const char empty_sarif_prefix[] =
    "{\"$schema\": \"https://";
const char empty_sarif_rest[] =
    "/oasis-tcs/sarif-spec/master/Schemata/sarif-schema-2.1.0.json\", "
    "\"version\": \"2.1.0\", \"runs\": [{\"tool\": {\"driver\": {\"rules\": []}}, "
    "\"invocations\": [{\"executionSuccessful\": true, \"toolExecutionNotifications\": []}], "
    "\"artifacts\": [], \"results\": []}]}\n";

TEST_F(report_format, sarif_without_reports)
{
  select(output_sarif_stderr);
  std::string out = finish();
  // A backward search from position 0 can match only there, so this tests that the output starts
  // with the prefix.
  EXPECT_EQ(out.rfind(empty_sarif_prefix, 0), 0u) << out;
  EXPECT_CONTAINS(out, (empty_sarif_rest));
}

TEST_F(report_format, sarif_rules_levels_and_related_locations)
{
  const char *file = source("c.c", "a\n\tb\nc\nd\ne\n");
  location_t a = at(1, 1), tab_b = at(2, 2), c = at(3, 1), e5 = at(5, 1);
  location_t three_lines = span(c, c, e5);
  select(output_sarif_stderr);
  name_options();
  CaptureStderr();
  warning_at(a, option_foo, "first");
  warning_at(tab_b, option_foo, "second");
  open_diagnostic_group();
  error_at(three_lines, "no option");
  inform(a, "related");
  close_diagnostic_group();
  // Set after the first two warnings, so just the last one is promoted. Its level becomes "error"
  // while its rule id stays "warning".
  e->warnings_as_errors = true;
  warning_at(a, 0, "promoted");
  EXPECT_EQ(GetCapturedStderr(), "");
  std::string out = finish();
  std::string f = file;
  // Two warnings share -Wfoo but the rule is listed once, and the ids "error" and "warning" get no
  // entry of their own.
  EXPECT_CONTAINS(out, ("\"rules\": [{\"id\": \"-Wfoo\"}]"));
  EXPECT_CONTAINS(out, (
      "{\"ruleId\": \"-Wfoo\", \"level\": \"warning\", \"message\": {\"text\": \"first\"}, "
      "\"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": \"" + f + "\"}, "
      "\"region\": {\"startLine\": 1, \"startColumn\": 1, \"endColumn\": 2}, "
      "\"contextRegion\": {\"startLine\": 1, \"snippet\": {\"text\": \"a\\n\"}}}}]}"));
  EXPECT_CONTAINS(out, ("\"region\": {\"startLine\": 2, \"startColumn\": 9, \"endColumn\": 10}"));
  EXPECT_CONTAINS(out, (
      "{\"ruleId\": \"error\", \"level\": \"error\", \"message\": {\"text\": \"no option\"}, "
      "\"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": \"" + f + "\"}, "
      "\"region\": {\"startLine\": 3, \"startColumn\": 1, \"endLine\": 5, \"endColumn\": 2}, "
      "\"contextRegion\": {\"startLine\": 3, \"endLine\": 5, \"snippet\": {\"text\": \"c\\nd\\ne\\n\"}}}}], "
      "\"relatedLocations\": [{\"physicalLocation\": "));
  EXPECT_CONTAINS(out, ("\"message\": {\"text\": \"related\"}}]}"));
  EXPECT_CONTAINS(out, ("{\"ruleId\": \"warning\", \"level\": \"error\", \"message\": {\"text\": \"promoted\"}"));
  // Five reports point into this file, yet it is listed as one artifact with its full text.
  EXPECT_CONTAINS(out, ("\"artifacts\": [{\"location\": {\"uri\": \"" + f +
                             "\"}, \"contents\": {\"text\": \"a\\n\\tb\\nc\\nd\\ne\\n\"}}]"));
  // The source's path is absolute, so no base directory is needed, and no report carries a CWE
  // that would call for a taxonomy.
  EXPECT_LACKS(out, "originalUriBaseIds");
  EXPECT_LACKS(out, "taxonomies");
}

TEST_F(report_format, sarif_fixes_cwes_and_invalid_utf8)
{
  // The byte 0xff can't occur in UTF-8, so this file's text can't be put into the log as a JSON
  // string.
  const char *file = source("d.c", "int \xff = 0;\n");
  location_t at5 = at(1, 5), at6 = at(1, 6);
  (void) at6;
  select(output_sarif_stderr);
  report_metadata metadata = {416, nullptr, 0};
  // The same CWE is reported twice to show that the taxonomy lists it once.
  for (int i = 0; i < 2; i++) {
    annotated_location where;
    init_annotated_location(&where, &table, at5, nullptr);
    add_insertion_before_at(&where, at5, "x");
    warning_meta(&where, &metadata, 0, "cwe");
    destroy_annotated_location(&where);
  }
  std::string out = finish();
  std::string f = file;
  EXPECT_CONTAINS(out, ("\"taxa\": [{\"id\": \"416\", \"toolComponent\": {\"name\": \"cwe\"}}]"));
  EXPECT_CONTAINS(out, ("\"taxonomies\": [{\"name\": \"CWE\", \"version\": \"4.7\", "
                             "\"organization\": \"MITRE\", \"shortDescription\": {\"text\": "
                             "\"The MITRE Common Weakness Enumeration\"}, \"taxa\": [{\"id\": \"416\""));
  size_t taxonomy = out.find("taxonomies"), invocations = out.find("\"invocations\"");
  // Also stops the test when "taxonomies" is missing, since the search then gives npos and substr
  // would throw.
  ASSERT_LT(taxonomy, invocations);
  std::string taxa = out.substr(taxonomy, invocations - taxonomy);
  // Each result names 416 as well, so only the slice between the two members is searched. Equal
  // first and last positions mean a single occurrence.
  EXPECT_EQ(taxa.find("\"id\": \"416\""), taxa.rfind("\"id\": \"416\"")) << taxa;
  // An insertion deletes an empty region, so start and end are both column 5.
  EXPECT_CONTAINS(out, ("\"fixes\": [{\"artifactChanges\": [{\"artifactLocation\": {\"uri\": \"" +
                             f + "\"}, \"replacements\": [{\"deletedRegion\": {\"startLine\": 1, "
                             "\"startColumn\": 5, \"endColumn\": 5}, \"insertedContent\": "
                             "{\"text\": \"x\"}}]}]}]"));
  // With text that isn't valid UTF-8, the context region has no snippet and the artifact below has
  // no contents.
  EXPECT_CONTAINS(out, ("\"contextRegion\": {\"startLine\": 1}}"));
  EXPECT_CONTAINS(out, ("\"artifacts\": [{\"location\": {\"uri\": \"" + f + "\"}}]"));
}

TEST_F(report_format, sarif_relative_names_carry_the_working_directory)
{
  char *saved = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  source("rel.c", "x\n");
  // The helper above entered the file by its absolute path; entering it again by its bare name
  // makes the locations that follow relative.
  enter("rel.c");
  location_t x = at(1, 1);
  select(output_sarif_stderr);
  error_at(x, "relative");
  // Finishing happens while still in the directory, where the name "rel.c" can be resolved. The
  // old directory is restored before TearDown removes this one.
  std::string out = finish();
  ASSERT_EQ(chdir(saved), 0);
  free(saved);
  EXPECT_CONTAINS(out, ("{\"uri\": \"rel.c\", \"uriBaseId\": \"PWD\"}"));
  EXPECT_CONTAINS(out, ("\"originalUriBaseIds\": {\"PWD\": {\"uri\": \"file://"));
  EXPECT_CONTAINS(out, ("/\"}}, \"artifacts\""));
}

TEST_F(report_format, sarif_file_output)
{
  std::string base = dir + "/log";
  select(output_sarif_file, base.c_str());
  EXPECT_EQ(finish(), "");
  EXPECT_CONTAINS(slurp(base + ".sarif"), (empty_sarif_rest));
}

TEST_F(report_format, sarif_internal_error_is_a_failed_invocation)
{
  // The statement runs in a child process, so the exit doesn't end the test program and the
  // parent's engine is left as SetUp made it. The pattern shows that the internal error isn't
  // listed among the results.
  EXPECT_EXIT(
      {
        select(output_sarif_stderr);
        internal_error("broken %d", 1);
      },
      ::testing::ExitedWithCode(4),
      "\"results\": \\[\\]\\}\\]\\}");
}

TEST_F(report_format, sarif_internal_error_becomes_a_notification)
{
  EXPECT_EXIT(
      {
        select(output_sarif_stderr);
        internal_error("broken %d", 1);
      },
      ::testing::ExitedWithCode(4),
      "\"executionSuccessful\": false, \"toolExecutionNotifications\": \\[\\{\"locations\": "
      "\\[\\{\\}\\], \"message\": \\{\"text\": \"broken 1\"\\}, \"level\": \"error\"\\}\\]");
}

TEST_F(report_format, the_engine_hands_fixits_to_its_applier)
{
  const char *file = source("e.c", "int x\n");
  location_t x = at(1, 5), end = at(1, 6);
  (void) end;
  // Once set, the applier goes with the engine: finishing it leaves the pointer null, so the
  // edited content has to be fetched before that.
  e->fixits = new_fixit_applier();
  annotated_location where;
  init_annotated_location(&where, &table, x, nullptr);
  add_insertion_after_at(&where, x, ";");
  CaptureStderr();
  // No format is selected here, so the report is ordinary text; it is captured just to keep it out
  // of the test's output. The insertion after column 5 turns "int x" into "int x;".
  error_at(&where, "expected %qs", ";");
  GetCapturedStderr();
  destroy_annotated_location(&where);
  char *content = applier_file_content(e->fixits, file);
  EXPECT_STREQ(content, "int x;\n");
  free(content);
  finish_diagnostic_engine(e);
  EXPECT_EQ(e->fixits, nullptr);
}

TEST_F(report_format, sarif_event_paths_become_code_flows)
{
  const char *file = source("p.c", "a\nb\n");
  location_t a = at(1, 1), b = at(2, 1);
  select(output_sarif_stderr);
  event_path path(e->printer);
  add_path_event(&path, a, nullptr, 0, "first %s", "step");
  add_path_event(&path, b, nullptr, 1, "second");
  // An event without a known place keeps its message and nesting level but gets no
  // physicalLocation. The number passed with each event, here 2, comes out as its nestingLevel.
  add_path_event(&path, unknown_location, nullptr, 2, "nowhere");
  annotated_location where;
  init_annotated_location(&where, &table, a, nullptr);
  where.path = &path;
  CaptureStderr();
  error_at(&where, "flow");
  GetCapturedStderr();
  where.path = nullptr;
  // The path is a local object and was detached on the line before, so the location no longer
  // points to it when destroyed.
  destroy_annotated_location(&where);
  std::string out = finish();
  std::string f = file;
  EXPECT_CONTAINS(out, "\"codeFlows\": [{\"threadFlows\": [{\"locations\": [{\"location\": "
                       "{\"physicalLocation\": {\"artifactLocation\": {\"uri\": \"" + f + "\"}");
  EXPECT_CONTAINS(out, "\"message\": {\"text\": \"first step\"}}, \"nestingLevel\": 0}");
  EXPECT_CONTAINS(out, "\"message\": {\"text\": \"second\"}}, \"nestingLevel\": 1}");
  EXPECT_CONTAINS(out, "{\"location\": {\"message\": {\"text\": \"nowhere\"}}, \"nestingLevel\": 2}]}]}]");
}

TEST_F(report_format, json_columns_in_both_units)
{
  const char *file = source("t.c", "\tx\n");
  location_t x = at(1, 2);
  select(output_json_stderr);
  // With this unit "column" follows the byte column: x comes after one tab, so it is byte 2 but
  // display column 9.
  e->column_unit = 1;
  error_at(x, "tab");
  std::string out = finish();
  EXPECT_CONTAINS(out, std::string("{\"caret\": {\"file\": \"") + file +
                       "\", \"line\": 1, \"display-column\": 9, \"byte-column\": 2, \"column\": 2}}");
}

class test_plugin : public client_plugin_info {
public:
  const char *short_name() const override { return "plug"; }
  // A null name leaves its member out: the expected extension has no "fullName".
  const char *full_name() const override { return nullptr; }
  const char *version_text() const override { return "0.1"; }
};

class test_version : public client_version_info {
public:
  const char *tool_name() const override { return "zav"; }
  char *tool_full_name() const override { return duplicate_string("zav 31.7.2"); }
  const char *tool_version() const override { return "31.7.2"; }
  char *tool_info_url() const override { return nullptr; }
  void visit_plugins(client_plugin_visitor *visitor) const override
  {
    // The plugin is a member of this object and not a local, so the pointer passed on stays valid
    // after the visit ends.
    visitor->sarif_add_plugin_component(&plugin);
  }
  test_plugin plugin;
};

class test_function : public logical_location {
public:
  const char *short_name() const override { return "f"; }
  const char *scoped_name() const override { return "ns::f"; }
  const char *internal_name() const override { return nullptr; }
  // Kind 1 is written as "function" in the log.
  int location_kind() const override { return 1; }
};

// Holds the version and function objects by value and gives out pointers to them, so those
// pointers are good only as long as the hooks object lives.
class test_hooks : public client_data_hooks {
public:
  const client_version_info *version_info() const override { return &version; }
  const logical_location *current_logical_location() const override { return &function; }
  const char *source_language_of(const char *) const override { return "c"; }
  test_version version;
  test_function function;
};

TEST_F(report_format, sarif_with_client_hooks_names_the_tool_and_functions)
{
  source("h.c", "x\n");
  location_t x = at(1, 1);
  select(output_sarif_stderr);
  // The hooks are in place before the report is made, so the current function can be asked for and
  // attached to it.
  e->client_hooks = new test_hooks;
  error_at(x, "hooked");
  std::string out = finish();
  EXPECT_CONTAINS(out, "\"tool\": {\"driver\": {\"name\": \"zav\", \"fullName\": \"zav 31.7.2\", "
                       "\"version\": \"31.7.2\", \"rules\": []}, "
                       "\"extensions\": [{\"name\": \"plug\", \"version\": \"0.1\"}]}");
  EXPECT_CONTAINS(out, "\"logicalLocations\": [{\"name\": \"f\", \"fullyQualifiedName\": "
                       "\"ns::f\", \"kind\": \"function\"}]");
  EXPECT_CONTAINS(out, "\"contents\": {\"text\": \"x\\n\"}, \"sourceLanguage\": \"c\"}");
}

}  // namespace
