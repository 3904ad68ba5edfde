// The report of a failed check: each case runs the report in a child
// process and compares its whole stderr; the child must end by SIGABRT.
#include "libtolk-v3/include/debug/formatter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace dbgtest {
// Reports use just the typeid and the address of these two types, so they need no members. Their
// qualified names appear literally in the expected texts, so renaming a type or its namespace
// breaks those comparisons.
struct vec {};
struct vec_iter {};
} // namespace dbgtest

namespace kivtest {
namespace __cxx1998 {
// The typeid name of this type contains "__cxx1998::", which the report is expected to drop: it
// must print as "kivtest::vector".
struct vector {};
} // namespace __cxx1998
} // namespace kivtest

namespace {

using namespace __kiv_debug;
using _Parameter = _Error_formatter::_Parameter;

// The defaults describe a failure: if run_report cannot even open its pipe, aborted stays false
// and the caller's EXPECT_TRUE fails.
struct outcome {
  bool aborted = false;
  std::string err;
};

// Runs the report with KIVLIBCXX_DEBUG_MESSAGE_LENGTH set to width (unset
// for null).  A child still running after a few seconds is killed by
// SIGALRM, so a report that loops fails instead of hanging.
outcome run_report(const std::function<void()>& report, const char* width = nullptr)
{
  int fds[2];
  if (pipe(fds) != 0)
    return {};
  // The child works on a copy of the parent's memory, so a report may change captured objects
  // without the parent seeing it, while addresses formatted in the parent still match those the
  // child prints.
  pid_t pid = fork();
  if (pid == 0) {
    // Once both original descriptors are closed, descriptor 2 is the child's one write end, so the
    // pipe reaches its end when the child dies.
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    // The variable is changed in the child alone, so the parent's environment and the next row are
    // unaffected.
    if (width)
      setenv("KIVLIBCXX_DEBUG_MESSAGE_LENGTH", width, 1);
    else
      unsetenv("KIVLIBCXX_DEBUG_MESSAGE_LENGTH");
    alarm(5);
    report();
    // Reached only if the report returns, which then shows up as a normal exit instead of an
    // abort. _exit skips the exit handlers and does not flush stdio buffers inherited from the
    // test runner, so nothing is printed twice.
    _exit(0);
  }
  // The parent must drop its own write end first; otherwise read would never return 0 and the loop
  // below would wait for ever.
  close(fds[1]);
  outcome out;
  // The size is tested before a piece is appended, so err can end up to 4095 bytes past 1048576.
  // Beyond that the loop still reads and discards, because a child blocked on a full pipe could
  // not finish.
  char buf[4096];
  ssize_t n;
  // A report that loops writes without end: keep only its start.
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    if (out.err.size() < (1u << 20))
      out.err.append(buf, std::size_t(n));
  close(fds[0]);
  // The child is reaped only after the pipe is drained. Waiting first could deadlock on a report
  // larger than the pipe's buffer.
  int status = 0;
  waitpid(pid, &status, 0);
  // WTERMSIG has a meaning only when WIFSIGNALED holds, hence the order. A death by SIGALRM or a
  // normal exit both leave aborted false.
  out.aborted = WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
  return out;
}

// The expected texts take their addresses from here, so they match only as long as the report
// prints pointers the way "%p" does.
std::string pointer_text(const void* p)
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// These live at namespace scope so that their addresses stay fixed for the whole run and the
// strings below can be built once and shared by the cases.
const dbgtest::vec the_sequence{};
const dbgtest::vec_iter the_iterator{};
const std::string seq_at = pointer_text(&the_sequence);
const std::string iter_at = pointer_text(&the_iterator);

_Error_formatter past_the_end_dereference()
{
  _Error_formatter f("file.cc", 42, "void dbgtest::f()");
  // The arguments are name, type, address, constness, state, sequence and sequence type. This is
  // parameter 1, the one that the "%1.state;" of the bad-dereference message reads, giving
  // "past-the-end".
  f._M_iterator("this", &typeid(dbgtest::vec_iter), &the_iterator, __mutable_iterator, __end,
                &the_sequence, &typeid(dbgtest::vec))
    ._M_message(__msg_bad_deref);
  return f;
}

TEST(debug_report, past_the_end_dereference)
{
  outcome r = run_report([] { past_the_end_dereference()._M_error(); });
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.err, "file.cc:42:\n"
                   "In function:\n"
                   "    void dbgtest::f()\n"
                   "\n"
                   "Error: attempt to dereference a past-the-end iterator.\n"
                   "\n"
                   "Objects involved in the operation:\n"
                   "    iterator \"this\" @ " + iter_at + " {\n"
                   "      type = dbgtest::vec_iter (mutable iterator);\n"
                   "      state = past-the-end;\n"
                   "      references sequence with type 'dbgtest::vec' @ " + seq_at + "\n"
                   "    }\n");
}

TEST(debug_report, header_lines)
{
  // A null file, a zero line and a null function each drop their own part of the header. With
  // neither file nor line the whole location line goes, so the fourth row starts directly with
  // "Error:".
  struct row {
    const char* file;
    unsigned line;
    const char* function;
    const char* head;
  } rows[] = {
    {"a.h", 7, nullptr, "a.h:7:\n"},
    {"a.h", 0, nullptr, "a.h:\n"},
    {nullptr, 7, nullptr, "7:\n"},
    {nullptr, 0, nullptr, ""},
    {nullptr, 0, "int g(int)", "In function:\n    int g(int)\n\n"},
  };
  for (const row& r : rows) {
    // No parameter is added, so the report has no "Objects involved" section and ends after the
    // error line.
    outcome o = run_report([&] {
      _Error_formatter(r.file, r.line, r.function)._M_message(__msg_empty)._M_error();
    });
    EXPECT_TRUE(o.aborted);
    EXPECT_EQ(o.err, std::string(r.head) + "Error: attempt to access an element in an empty "
                                           "container.\n");
  }
}

TEST(debug_report, object_descriptions)
{
  int object = 0;
  const std::string at = pointer_text(&object);
  // Each row adds one parameter and gives the block expected for it. A null name drops the quoted
  // name, a null type drops the type line, and a value type has no address to print.
  struct row {
    std::function<void(_Error_formatter&)> add;
    std::string description;
  } rows[] = {
    {[&](_Error_formatter& f) { f._M_sequence("v", &typeid(dbgtest::vec), &object); },
     "    sequence \"v\" @ " + at + " {\n      type = dbgtest::vec;\n    }\n"},
    {[&](_Error_formatter& f) { f._M_instance(nullptr, nullptr, &object); },
     "    instance @ " + at + " {\n    }\n"},
    {[&](_Error_formatter& f) { f._M_iterator_value_type("x", &typeid(int)); },
     "    iterator::value_type \"x\"  {\n      type = int;\n    }\n"},
    {[&](_Error_formatter& f) { f._M_iterator_value_type(nullptr, nullptr); },
     "    iterator::value_type  {\n    }\n"},
    // Without a type there is no type line, so no constness either.
    {[&](_Error_formatter& f) {
       f._M_iterator("it", nullptr, &object, __const_iterator, __singular, nullptr, nullptr);
     },
     "    iterator \"it\" @ " + at + " {\n      state = singular;\n    }\n"},
    {[&](_Error_formatter& f) {
       // The two unknown enumerators print nothing: no "(... iterator)" after the type and no
       // state line. That differs from the out-of-range values in the next row, which print
       // placeholders. A sequence without a type is still referenced by its address.
       f._M_iterator(nullptr, &typeid(int), &object, __unknown_constness, __unknown_state,
                     &object, nullptr);
     },
     "    iterator @ " + at + " {\n      type = int;\n      references sequence @ " + at +
       "\n    }\n"},
    // Kind indexes from outside the tables read as unknown.
    {[&](_Error_formatter& f) {
       f._M_iterator("it", &typeid(int), &object, _Iterator_constness(7), _Iterator_state(99),
                     nullptr, nullptr);
     },
     "    iterator \"it\" @ " + at + " {\n      type = int (<unknown constness> iterator);\n"
     "      state = <unknown state>;\n    }\n"},
  };
  for (const row& r : rows) {
    outcome o = run_report([&] {
      _Error_formatter f(nullptr, 0);
      // The integer and the string take slots 1 and 2 but are absent from the expected text: they
      // are not objects, so they get no description. The row's own parameter lands in slot 3.
      f._M_integer(1, "n")._M_string("s");
      r.add(f);
      f._M_message(__msg_self_move_assign)._M_error();
    });
    EXPECT_TRUE(o.aborted);
    EXPECT_EQ(o.err, "Error: attempt to self move assign.\n\nObjects involved in the "
                     "operation:\n" + r.description);
  }
}

TEST(debug_report, several_objects_share_one_header)
{
  // Descriptions follow the order in which the parameters were added, under a single heading.
  outcome o = run_report([] {
    _Error_formatter f(nullptr, 0);
    f._M_sequence(nullptr, nullptr, &the_sequence)
      ._M_instance(nullptr, nullptr, &the_iterator)
      ._M_message(__msg_equal_allocs)
      ._M_error();
  });
  EXPECT_TRUE(o.aborted);
  EXPECT_EQ(o.err, "Error: allocators must be equal.\n\nObjects involved in the operation:\n"
                   "    sequence @ " + seq_at + " {\n    }\n"
                   "    instance @ " + iter_at + " {\n    }\n");
}

// The message texts with their parameters, unwrapped.
TEST(debug_report, message_expansion)
{
  // The rows fix which slots a message reads. The subscript message gets 0, 7 and 3 but shows 7
  // and 3, so slot 1 goes unprinted; likewise the range message with y and z ignores x in slot 1.
  struct row {
    std::function<void(_Error_formatter&)> fill;
    const char* text;
  } rows[] = {
    {[](_Error_formatter& f) { f._M_integer(0)._M_integer(7)._M_integer(3)._M_message(__msg_subscript_oob); },
     "attempt to subscript container with out-of-bounds index 7, but container only holds 3 "
     "elements"},
    {[](_Error_formatter& f) {
       f._M_iterator("first", nullptr, nullptr, __mutable_iterator, __middle, nullptr, nullptr)
         ._M_integer(-12)
         ._M_message(__msg_advance_oob);
     },
     "attempt to advance a dereferenceable iterator -12 steps, which falls outside its valid "
     "range"},
    {[](_Error_formatter& f) {
       // The names go in as "__first" and "__last" and come out as "first" and "last", since
       // double underscores are removed from names.
       f._M_iterator("__first", nullptr, nullptr, __const_iterator,
                     __begin, nullptr, nullptr)
         ._M_iterator("__last", nullptr, nullptr, __const_iterator, __rend, nullptr, nullptr)
         ._M_message(__msg_valid_range);
     },
     "function requires a valid iterator range [first, last)"},
    {[](_Error_formatter& f) {
       f._M_iterator("a", nullptr, nullptr, __mutable_iterator, __singular, nullptr, nullptr)
         ._M_iterator("b", nullptr, nullptr, __mutable_iterator, __rbegin, nullptr, nullptr)
         ._M_message(__msg_iter_compare_bad);
     },
     "attempt to compare a singular iterator to a dereferenceable (start-of-reverse-sequence) "
     "iterator"},
    {[](_Error_formatter& f) {
       f._M_iterator("x", nullptr, nullptr, __mutable_iterator, __middle, nullptr, nullptr)
         ._M_iterator("y", nullptr, nullptr, __mutable_iterator, __middle, nullptr, nullptr)
         ._M_iterator("z", nullptr, nullptr, __mutable_iterator, __middle, nullptr, nullptr)
         ._M_message(__msg_valid_range2);
     },
     "function requires a valid iterator range (y, z), \"y\" shall be before and not equal to "
     "\"z\""},
    {[](_Error_formatter& f) { f._M_message(__msg_irreflexive_ordering); },
     "comparison doesn't meet irreflexive requirements, assert(!(a < a))"},
  };
  for (const row& r : rows) {
    // Width "0" turns wrapping off, so the whole message stays on one line and can be cut at the
    // first newline. If there is no newline, npos + 1 is 0, the cut is empty and the comparison
    // fails.
    outcome o = run_report(
      [&] {
        _Error_formatter f(nullptr, 0);
        r.fill(f);
        f._M_error();
      },
      "0");
    EXPECT_TRUE(o.aborted);
    // Only the message line: some rows also describe their iterators.
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), "Error: " + std::string(r.text) + ".\n");
  }
}

// The fields of each kind of parameter, through templates of the test's own.
TEST(debug_report, template_fields)
{
  int object = 0;
  const std::string at = pointer_text(&object);
  // The digit in a template is the position of a parameter in the chain below, counted from 1. An
  // integer or string prints its value for a bare "%5;" and its label for "%5.name;", while "%%"
  // yields a single '%'.
  struct row {
    const char* text;
    std::string expanded;
  } rows[] = {
    {"%1.name;|%1.type;|%1.address;|%1.constness;|%1.state;|%1.sequence;|%1.seq_type;",
     "it|dbgtest::vec_iter|" + at + "|constant|before-begin|" + seq_at + "|dbgtest::vec"},
    {"%2.type;|%2.seq_type;", "<unknown type>|<unknown seq_type>"},
    {"%3.name;|%3.type;|%3.address;", "v|kivtest::vector|" + at},
    {"%4.name;|%4.type;|%4.address;", "w|<unknown type>|" + at},
    {"%5.name; %5; %6.name; %6;", "count 12 label text"},
    {"%7.name;|%7.type;", "value|int"},
    {"100%% of %5;", "100% of 12"},
  };
  for (const row& r : rows) {
    outcome o = run_report(
      [&] {
        _Error_formatter f(nullptr, 0);
        // Slot 1 has every field set and slot 2 has none, so together they cover the real values
        // and the "<unknown ...>" placeholders.
        f._M_iterator("it", &typeid(dbgtest::vec_iter), &object, __const_iterator,
                      __before_begin, &the_sequence, &typeid(dbgtest::vec))
          ._M_iterator("bare", nullptr, nullptr, __unknown_constness, __unknown_state, nullptr,
                       nullptr)
          ._M_sequence("v", &typeid(kivtest::__cxx1998::vector), &object)
          ._M_instance("w", nullptr, &object)
          ._M_integer(12, "count")
          ._M_string("text", "label")
          ._M_iterator_value_type("value", &typeid(int));
        // Setting the text directly bypasses the message table, so a case can try any template.
        f._M_text = r.text;
        f._M_error();
      },
      "0");
    EXPECT_TRUE(o.aborted);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), "Error: " + r.expanded + ".\n");
  }
}

TEST(debug_report, percent_is_plain_text_without_parameters)
{
  outcome o = run_report([] {
    _Error_formatter f(nullptr, 0);
    // Without parameters the text is not parsed at all: "%%" stays doubled and a lone '%' is
    // harmless. With a parameter present, the same lone '%' would end in an assertion.
    f._M_text = "100%% %1; %";
    f._M_error();
  });
  EXPECT_TRUE(o.aborted);
  EXPECT_EQ(o.err, "Error: 100%% %1; %.\n");
}

TEST(debug_report, names_lose_their_double_underscores)
{
  outcome o = run_report([] {
    _Error_formatter f(nullptr, 0, "void std::__cxx1998::vector<int>::__at()");
    // The name shows the order of removal: "__cxx1998::" goes as a unit, then the remaining "__",
    // so "a__b__cxx1998::c" becomes "abc". Removing "__" first would leave "abcxx1998::c".
    f._M_sequence("a__b__cxx1998::c", &typeid(kivtest::__cxx1998::vector), &the_sequence)
      ._M_message(__msg_self_move_assign)
      ._M_error();
  });
  EXPECT_TRUE(o.aborted);
  EXPECT_EQ(o.err, "In function:\n    void std::vector<int>::at()\n\n"
                   "Error: attempt to self move assign.\n\n"
                   "Objects involved in the operation:\n"
                   "    sequence \"abc\" @ " + seq_at + " {\n"
                   "      type = kivtest::vector;\n    }\n");
}

// Names and function names come from user code: a '%' in them is printed
// as it stands, never read as template syntax.
TEST(debug_report, names_are_never_templates)
{
  outcome o = run_report(
    [] {
      // Each text would go wrong if parsed: "%1;" names an existing parameter, "%2.bogus;" has an
      // unknown field and "50%" lacks its digit. Expanding the template must therefore insert
      // names without scanning them again.
      _Error_formatter f(nullptr, 0, "f<%1;>()");
      f._M_iterator("%2.bogus;", nullptr, nullptr, __mutable_iterator, __middle, nullptr, nullptr)
        ._M_iterator("50%", nullptr, nullptr, __mutable_iterator, __middle, nullptr, nullptr)
        ._M_text = "[%1.name;, %2.name;)";
      f._M_error();
    },
    "0");
  EXPECT_TRUE(o.aborted);
  // The search finds the second of the two newlines before "Objects", so the kept part still ends
  // with the newline of the error line.
  EXPECT_EQ(o.err.substr(0, o.err.find("\nObjects")),
            "In function:\n    f<%1;>()\n\nError: [%2.bogus;, 50%).\n");
}

// A string parameter is a template over the same parameters.
TEST(debug_report, string_parameters_expand_as_templates)
{
  struct row {
    const char* value;
    const char* expanded;
  } rows[] = {
    {"50%% of %1.name;", "50% of first"},
    {"%2; of %1.name;", "7 of first"},
    {"[%4;]", "[inner first]"},  // a string naming another string
    {"plain 100%%", "plain 100%"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    outcome o = run_report(
      [&] {
        _Error_formatter f(nullptr, 0);
        // Slot 1 is the iterator, slot 2 the integer 7, slot 3 the row's string and slot 4 the
        // inner string. For "[%4;]", the text "%3;" expands to "[%4;]", then "[inner %1.name;]",
        // then "[inner first]".
        f._M_iterator("first", nullptr, nullptr, __mutable_iterator, __middle, nullptr, nullptr)
          ._M_integer(7, "n")
          ._M_string(r.value, "s")
          ._M_string("inner %1.name;", "t");
        f._M_text = "%3;";
        f._M_error();
      },
      "0");
    EXPECT_TRUE(o.aborted);
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), std::string("Error: ") + r.expanded + ".\n");
  }
}

// A string that reaches itself again, directly or through another, is a
// template fault rather than an endless expansion.
TEST(debug_report, self_expanding_strings_abort)
{
  // The first value names its own slot. The second goes through slot 2, whose "back to %1;"
  // returns to slot 1, so a check for direct self-reference alone would miss it.
  for (const char* value : {"again %1;", "via %2;"}) {
    SCOPED_TRACE(value);
    outcome o = run_report([&] {
      _Error_formatter f(nullptr, 0);
      f._M_string(value, "s")._M_string("back to %1;", "t");
      f._M_text = "%1;";
      f._M_error();
    });
    EXPECT_TRUE(o.aborted);
    EXPECT_NE(o.err.find("Assertion `a string parameter expands itself' failed."), std::string::npos)
      << o.err;
  }
}

_Error_formatter subscript_report()
{
  _Error_formatter f(nullptr, 0, "void dbgtest::checked_vector::at(unsigned long, unsigned long) const");
  f._M_integer(0)._M_integer(7)._M_integer(3)._M_message(__msg_subscript_oob);
  return f;
}

// The error text wraps without indent, the function name with four
// blanks; each line keeps the blank after its last word.
TEST(debug_report, line_length)
{
  // The first line holds 70 characters with its final blank; "container" would take it to 79, past
  // 78.
  const std::string at78 =
    "Error: attempt to subscript container with out-of-bounds index 7, but \n"
    "container only holds 3 elements.\n";
  const std::string function78 =
    "In function:\n"
    "    void dbgtest::checked_vector::at(unsigned long, unsigned long) const\n\n";
  // Here the first line holds 38 characters and "with" would make 42; the second holds 32 and
  // "container" would make 41.
  const std::string at40 =
    "Error: attempt to subscript container \n"
    "with out-of-bounds index 7, but \n"
    "container only holds 3 elements.\n";
  // After the indent and "void " 9 columns are used, and the next word has 36, so it moves down.
  // There 4 + 36 fills exactly 40 columns, and the blank kept after it is not counted against the
  // width.
  const std::string function40 =
    "In function:\n"
    "    void \n"
    "    dbgtest::checked_vector::at(unsigned \n"
    "    long, unsigned long) const\n\n";
  // The number may be decimal, hexadecimal or octal: 0x28 is 2 * 16 + 8 and 050 is 5 * 8, both 40.
  // Signs, surrounding blanks, trailing letters and overflow fall back to the default, which lays
  // the text out like 78. With "0" the function line is unchanged because its 72 columns fit
  // anyway.
  struct row {
    const char* width;
    std::string report;
  } rows[] = {
    {nullptr, function78 + at78},
    {"78", function78 + at78},
    {"40", function40 + at40},
    {"0x28", function40 + at40},
    {"050", function40 + at40},
    {"0",
     function78 + "Error: attempt to subscript container with out-of-bounds index 7, but container only "
     "holds 3 elements.\n"},
    // Not wholly an unsigned number: ignored.
    {"40abc", function78 + at78},
    {"", function78 + at78},
    {"-40", function78 + at78},
    {" 40", function78 + at78},
    {"40 ", function78 + at78},
    {"0x", function78 + at78},
    {"99999999999999999999999", function78 + at78},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.width ? r.width : "(unset)");
    outcome o = run_report([] { subscript_report()._M_error(); }, r.width);
    EXPECT_TRUE(o.aborted);
    EXPECT_EQ(o.err, r.report);
  }
}

// A word as wide as the line is printed where the line starts, so narrow
// widths still finish the report.
TEST(debug_report, narrow_lines_still_end_the_report)
{
  // At width 9, "Error: " already uses 7 columns, so "attempt" starts a new line. "dereference"
  // has 11 letters and is printed whole, and "a singular" would need 10, so those words are
  // separated too.
  outcome o = run_report(
    [] {
      _Error_formatter f(nullptr, 0);
      f._M_iterator(nullptr, nullptr, nullptr, __unknown_constness, __singular, nullptr, nullptr)
        ._M_message(__msg_bad_deref)
        ._M_error();
    },
    "9");
  EXPECT_TRUE(o.aborted);
  EXPECT_EQ(o.err.substr(0, o.err.find("\n\nObjects") + 1),
            "Error: \nattempt \nto \ndereference \na \nsingular \niterator.\n");

  // These widths check only that the report finishes. "past-the-end" contains no blank, so no
  // wrapping splits it and the search works at any width.
  for (const char* width : {"1", "2", "3", "4", "5", "6", "7", "8", "10", "12", "20"}) {
    SCOPED_TRACE(width);
    outcome n = run_report([] { past_the_end_dereference()._M_error(); }, width);
    EXPECT_TRUE(n.aborted);
    EXPECT_NE(n.err.find("past-the-end"), std::string::npos);
  }
}

// A malformed template is a fault of the library: it ends in the C
// library's assertion message and the abort, never in a stray read.
TEST(debug_report, malformed_templates_abort)
{
  // The expected assertion is searched for instead of comparing the whole output, because the C
  // library's line also carries the program, file and line number.
  struct row {
    const char* text;
    const char* assertion;
  } rows[] = {
    {"%0;", "a template reference lacks its digit"},
    {"%", "a template reference lacks its digit"},
    {"%x;", "a template reference lacks its digit"},
    {"%3;", "a template reference names a missing parameter"},
    {"%2;", "a template reference names an unused parameter"},
    {"%1", "a template reference lacks its ';'"},
    {"%1-name;", "a template reference lacks its ';'"},
    {"%1.name", "a template field name is unterminated"},
    {"%1.abcdefghijklmnop;", "a template field name is too long"},
    {"%1.bogus;", "a template field is unknown for its parameter"},
    {"%1.name;", "a template field names a parameter without a name"},
    {nullptr, "the report has a message template"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text ? r.text : "(null)");
    outcome o = run_report([&] {
      _Error_formatter f(nullptr, 0);
      // Slot 1 is a nameless iterator, which gives "%1.name;" its fault. With the count raised to
      // 2, "%2;" meets an unused slot, while "%3;" lies past the count and counts as missing.
      f._M_iterator(nullptr, nullptr, nullptr, __unknown_constness, __singular, nullptr, nullptr);
      f._M_param_count = 2;  // the second stays unused
      f._M_text = r.text;
      f._M_error();
    });
    EXPECT_TRUE(o.aborted);
    EXPECT_NE(o.err.find(std::string("Assertion `") + r.assertion + "' failed."),
              std::string::npos)
      << o.err;
  }

  // __msg_count is one past the last message id, so it has no template and must end in the same
  // assertion as a null text.
  outcome o = run_report([] {
    _Error_formatter(nullptr, 0)._M_message(_Debug_msg_id(__msg_count))._M_error();
  });
  EXPECT_TRUE(o.aborted);
  EXPECT_NE(o.err.find("the report has a message template"), std::string::npos);
}

TEST(debug_report, parameters_past_the_ninth_are_dropped)
{
  _Error_formatter f(nullptr, 0);
  // A reference has a single digit from 1 to 9, hence nine slots. Of the values 0 to 11, the first
  // nine are kept, so the last slot holds 8, and 9, 10 and 11 are ignored.
  for (int i = 0; i < 12; ++i)
    f._M_integer(i);
  EXPECT_EQ(f._M_param_count, 9u);
  EXPECT_EQ(f._M_params[8]._M_variant._M_integer._M_value, 8);

  outcome o = run_report([&] {
    _Error_formatter g = f;
    g._M_param_count = 40;  // a count beyond the array is clamped
    g._M_text = "%9;";
    g._M_error();
  });
  EXPECT_TRUE(o.aborted);
  EXPECT_EQ(o.err, "Error: 8.\n");
}

TEST(debug_report, every_message_has_a_template)
{
  for (int id = 0; id < __msg_count; ++id) {
    _Error_formatter f(nullptr, 0);
    f._M_message(_Debug_msg_id(id));
    ASSERT_NE(f._M_text, nullptr) << id;
    // This compares pointers, not characters: the formatter must refer to the table's own string.
    EXPECT_EQ(f._M_text, _S_debug_messages[id]);
  }
  // Spot checks on two texts catch a table whose entries have shifted against the enumeration,
  // which the loop above would not notice.
  EXPECT_STREQ(_S_debug_messages[__msg_bad_deref], "attempt to dereference a %1.state; iterator");
  EXPECT_STREQ(_S_debug_messages[__msg_irreflexive_ordering],
               "comparison doesn't meet irreflexive requirements, assert(!(a < a))");
}

} // namespace
