// Report metadata and event paths.
#include "diagnostic-metadata.h"
#include "diagnostic-path.h"
#include "testsuite/diagnostics-source/source-fixture.h"

#include <cstring>
#include <string>

namespace {

using metadata_and_paths = source_fixture;

// Turns an allocated C string into a std::string and frees the original, so the calls under test
// don't leak. A null pointer becomes the text "<null>", because building a std::string from null
// is undefined; free accepts the null as it is.
std::string take(char *text)
{
  std::string result = text ? text : "<null>";
  free(text);
  return result;
}

TEST_F(metadata_and_paths, cwe_address_and_rules)
{
  std::string url = take(cwe_definition_url(476));
  EXPECT_EQ(url.substr(0, 8), "https://");
  // Only the scheme and the tail are pinned: 476 must end up in the path as
  // "/data/definitions/476.html", while the host may be anything.
  EXPECT_NE(url.find("/data/definitions/476.html"), std::string::npos);
  simple_metadata_rule named("R7", "https://rules.invalid/r7"), bare(nullptr, nullptr);
  EXPECT_EQ(take(named.make_text()), "R7");
  EXPECT_EQ(take(named.make_url()), "https://rules.invalid/r7");
  EXPECT_EQ(take(bare.make_text()), "<null>");
  EXPECT_EQ(take(bare.make_url()), "<null>");
}

TEST_F(metadata_and_paths, cwe_and_rule_tails_on_a_report)
{
  simple_metadata_rule rule("no-leaks", nullptr);
  metadata_rule *const rules[] = {&rule};
  report_metadata metadata = {401, rules, 1};
  annotated_location where;
  init_annotated_location(&where, nullptr, unknown_location, nullptr);
  // Both tails are opt-in. With the two switches set, the CWE tail is printed before the rule's,
  // and the rule shows its name even though its URL is null.
  e->show_cwe = e->show_rules = true;
  testing::internal::CaptureStderr();
  warning_meta(&where, &metadata, 0, "leak");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zavdrv: warning: leak [CWE-401] [no-leaks]\n");
  destroy_annotated_location(&where);
}

// Prints one meaning and hands back the text. The text is copied before the printer is reset, and
// the reset keeps one case from leaking into the next.
std::string meaning_text(text_printer *printer, event_meaning meaning)
{
  print_event_meaning(printer, meaning);
  std::string text = pp_current_text(printer);
  pp_reset_output(printer);
  return text;
}

TEST_F(metadata_and_paths, event_meanings)
{
  text_printer printer;
  // The three numbers are verb, noun and property, and a 0 leaves its part out: {7, 0, 2} prints a
  // verb and a property but no noun.
  EXPECT_EQ(meaning_text(&printer, {0, 0, 0}), "{}");
  EXPECT_EQ(meaning_text(&printer, {0, 4, 0}), "{noun: 'lock'}");
  EXPECT_EQ(meaning_text(&printer, {7, 0, 2}), "{verb: 'branch', property: 'false'}");
  EXPECT_EQ(meaning_text(&printer, {8, 6, 1}), "{verb: 'danger', noun: 'resource', property: 'true'}");
  EXPECT_EQ(maybe_get_verb_str(0), nullptr);
  EXPECT_STREQ(maybe_get_noun_str(2), "sensitive");
  // A number past the end of its table ends the process, so these checks run in a child. The empty
  // pattern accepts whatever is printed.
  EXPECT_DEATH(maybe_get_verb_str(9), "");
  EXPECT_DEATH(maybe_get_property_str(3), "");
}

TEST_F(metadata_and_paths, events_are_numbered_and_formatted)
{
  text_printer printer;
  event_path path(&printer);
  EXPECT_EQ(path.count_path_events(), 0);
  // The result is the new event's index, counted from 0, so the second call returns 1 while the
  // count is then 2.
  EXPECT_EQ(add_path_event(&path, 0, nullptr, 0, "first %d", 1), 0);
  EXPECT_EQ(add_path_event(&path, 0, nullptr, 0, "calling %qs", "f"), 1);
  EXPECT_EQ(path.count_path_events(), 2);
  EXPECT_STREQ(path.path_event_at(0)->get_description(), "first 1");
  EXPECT_STREQ(path.path_event_at(1)->get_description(), "calling 'f'");
  EXPECT_EQ(path.path_event_at(1)->get_logical_location(), nullptr);
  event_meaning meaning = path.path_event_at(1)->get_meaning();
  EXPECT_EQ(meaning.verb + meaning.noun + meaning.property, 0);
  EXPECT_STREQ(pp_current_text(&printer), "");   // the printer is left clear
}

TEST_F(metadata_and_paths, interprocedural_paths)
{
  text_printer printer;
  // Only the addresses of f and g are used, as two distinct functions; their values are never
  // read.
  int f, g;
  // A change of address or number between events makes a path interprocedural, but a leading
  // {nullptr, 0} doesn't count as one: {null, 0}, {&f, 1}, {&f, 1} is false, whereas {&f, 1},
  // {null, 0} is true.
  struct {
    std::vector<std::pair<void *, int>> events;
    bool interprocedural;
  } cases[] = {
    {{}, false},
    {{{nullptr, 0}, {nullptr, 0}}, false},
    {{{&f, 1}, {&f, 1}}, false},
    {{{nullptr, 0}, {&f, 1}, {&f, 1}}, false},
    {{{&f, 1}, {&g, 1}}, true},
    {{{&f, 1}, {&f, 2}}, true},
    {{{&f, 1}, {nullptr, 0}}, true},
  };
  for (const auto &c : cases) {
    event_path path(&printer);
    for (const auto &event : c.events)
      add_path_event(&path, 0, event.first, event.second, "e");
    EXPECT_EQ(path_is_interprocedural(&path), c.interprocedural) << c.events.size();
  }
}

TEST_F(metadata_and_paths, the_engine_prints_a_report_path)
{
  // Static so that the lambda can write to it without a capture, which would stop it converting to
  // a plain function pointer. It is cleared by hand because a static keeps its value if the test
  // is repeated.
  static int printed;
  printed = 0;
  e->print_path = [](diagnostic_engine *, const event_path *path) {
    printed = path->count_path_events();
  };
  text_printer printer;
  event_path path(&printer);
  add_path_event(&path, 0, nullptr, 0, "only");
  annotated_location where;
  init_annotated_location(&where, nullptr, unknown_location, nullptr);
  // The location carries no path yet, so the count stays 0; once where.path is set, the same call
  // reaches the hook with the one-event path.
  print_report_path(e, &where);
  EXPECT_EQ(printed, 0);
  where.path = &path;
  print_report_path(e, &where);
  EXPECT_EQ(printed, 1);
  destroy_annotated_location(&where);
}

}  // namespace
