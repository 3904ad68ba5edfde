// Macro definitions: parameter lists, the '#' and '##' constraints,
// __VA_OPT__ in definitions, redefinitions and their reports, the extra
// '##' tokens, and a definition written back as text.
#include "macro-fixture.h"

#include <gtest/gtest.h>

// Gives the definition of the node's macro as text, or null when the name has no definition.
const unsigned char *macro_definition_text(preprocessor_instance *instance, identifier_node *node);

namespace {

// One source to read and what it must report. An empty string in reports means that the source has
// to pass without any report.
struct definition_case {
  const char *source;
  const char *reports; // the texts of every report, '|'-joined
};

// Reads each case in a session of its own, so a macro defined by one case cannot cause a
// redefinition report in another. The source is added to a failure message to tell which case went
// wrong.
void check_reports(const definition_case *cases, size_t count, int language = LANG_GNUC17,
                   const expander_session::setup &change = nullptr)
{
  for (size_t i = 0; i < count; i++) {
    expander_session session(cases[i].source, language, change);
    session.read_all();
    EXPECT_EQ(session.report_texts(), cases[i].reports) << cases[i].source;
  }
}

TEST(definitions, parameter_list_errors)
{
  // Each faulty list gives exactly one report, for the first thing that does not fit. Where a
  // token is in the way the report quotes it; at the end of the line the wording tells what was
  // due: a ')' after a parameter, as in "h(a", or a name after '(' or ',', as in "h(a,". The last
  // two cases are valid lists, among them an empty one and a named variadic parameter, and must
  // stay silent.
  static const definition_case cases[] = {
      {"#define g(a,a) a\n", "duplicate macro parameter \"a\""},
      {"#define h(a,) a\n", "expected parameter name, found \")\""},
      {"#define h(,a) a\n", "expected parameter name, found \",\""},
      {"#define h(a b) a\n", "expected ',' or ')', found \"b\""},
      {"#define h(1) a\n", "expected parameter name, found \"1\""},
      {"#define h(a\n", "expected ')' before end of line"},
      {"#define h(\n", "expected parameter name before end of line"},
      {"#define h(a,\n", "expected parameter name before end of line"},
      {"#define h(... x) a\n", "expected ')' after \"...\""},
      {"#define h(a..., b) a\n", "expected ')' after \"...\""},
      {"#define h(... ...) a\n", "expected ')' after \"...\""},
      {"#define h() 1\n#define h2(a, b, c) 1\n#define h3(...) 1\n#define h4(a, ...) 1\n", ""},
      {"#define h(a, b...) b\n", ""},
  };
  check_reports(cases, sizeof cases / sizeof *cases);
}

TEST(definitions, variadic_forms_in_pedantic_dialects)
{
  // The named form "x..." is reported in both languages, in C17 and C++17 alike. The plain "..."
  // is accepted by C17 and reported only in the older dialects below, each naming the standard
  // that brought it in.
  auto pedantic = [](preprocessor_settings *s, preprocessor_callbacks *) { s->pedantic = 1; };
  static const definition_case c[] = {
      {"#define p(x...) x\n", "ISO C does not permit named variadic macros"},
      {"#define q(...) __VA_ARGS__\n", ""},
  };
  check_reports(c, 2, LANG_STDC17, pedantic);
  static const definition_case cxx[] = {
      {"#define p(x...) x\n", "ISO C++ does not permit named variadic macros"},
  };
  check_reports(cxx, 1, LANG_CXX17, pedantic);
  static const definition_case c90[] = {
      {"#define q(...) __VA_ARGS__\n", "anonymous variadic macros were introduced in C99"},
  };
  check_reports(c90, 1, LANG_STDC89, pedantic);
  static const definition_case cxx98[] = {
      {"#define q(...) __VA_ARGS__\n", "anonymous variadic macros were introduced in C++11"},
  };
  check_reports(cxx98, 1, LANG_CXX98, pedantic);
}

TEST(definitions, va_args_is_reserved_for_variadic_macros)
{
  expander_session session("#define v(...) __VA_ARGS__\nv(1)\n#define w __VA_ARGS__\n");
  session.read_all();
  ASSERT_EQ(session.reports.size(), 1u) << session.report_texts();
  // Only the name is looked for, so the wording of the report can change without breaking the
  // test.
  EXPECT_NE(session.reports[0].text.find("__VA_ARGS__"), std::string::npos);
  EXPECT_EQ(session.reports[0].line, 3);
}

TEST(definitions, hash_and_paste_constraints)
{
  // In "# ## x" the '#' is followed by '##' and not by the parameter, so it fails although x comes
  // later. Parentheses inside __VA_OPT__ are matched: in "__VA_OPT__(x (y)" the only ')' closes
  // the inner '(', which leaves the outer one open. The last case shows what is allowed: nested
  // groups, '#' before __VA_OPT__, and '##' between a token and __VA_OPT__.
  static const definition_case cases[] = {
      {"#define f(x) # y\n", "'#' is not followed by a macro parameter"},
      {"#define f(x) x #\n", "'#' is not followed by a macro parameter"},
      {"#define f(x) # ## x\n", "'#' is not followed by a macro parameter"},
      // __VA_OPT__ means nothing outside a variadic macro.
      {"#define f(x) #x #__VA_OPT__(x)\n",
       "__VA_OPT__ can only appear in the expansion of a C++20 variadic macro|"
       "'#' is not followed by a macro parameter"},
      // In an object-like macro '#' is an ordinary token.
      {"#define o # y\n", ""},
      {"#define q ## x\n", "'##' cannot appear at either end of a macro expansion"},
      {"#define r x ##\n", "'##' cannot appear at either end of a macro expansion"},
      {"#define r(x) x ## ##\n", "'##' cannot appear at either end of a macro expansion"},
      {"#define s(...) __VA_OPT__(## x)\n", "'##' cannot appear at either end of __VA_OPT__"},
      {"#define s(...) __VA_OPT__(x ##)\n", "'##' cannot appear at either end of __VA_OPT__"},
      {"#define s(...) __VA_OPT__(x\n", "unterminated __VA_OPT__"},
      {"#define s(...) __VA_OPT__(x (y)\n", "unterminated __VA_OPT__"},
      {"#define s(...) __VA_OPT__ x\n", "__VA_OPT__ must be followed by an open parenthesis"},
      {"#define s(...) __VA_OPT__(__VA_OPT__())\n", "__VA_OPT__ may not appear in a __VA_OPT__"},
      {"#define s(...) __VA_OPT__((x) (y)) #__VA_OPT__(z) x ## __VA_OPT__(a)\n", ""},
  };
  // The dialect is C++20 because the cases rely on __VA_OPT__ being available.
  check_reports(cases, sizeof cases / sizeof *cases, LANG_GNUCXX20);
}

TEST(definitions, a_failed_definition_keeps_the_old_one)
{
  // The second line fails on its '#', so the call on the third line still uses the first
  // definition and prints [1].
  expander_session session("#define m(x) [x]\n#define m(x) # y\nm(1)\n");
  EXPECT_EQ(session.printed(), "[1]");
  // This is the only report: a definition that fails is not reported as a redefinition as well.
  EXPECT_EQ(session.report_texts(), "'#' is not followed by a macro parameter");
  // And the parameter names are ordinary names again.
  expander_session names("#define x 7\n#define m(x) # y\nx\n");
  // x was a macro before it served as a parameter name. Getting 7 shows that the failed definition
  // gave the name back with its old meaning.
  EXPECT_EQ(names.printed(), "7");
}

TEST(definitions, assembler_lets_hash_through)
{
  // The same '#' before a name that is no parameter is an error in the C dialects. Here it stays
  // in the replacement as an ordinary token, and x after it is still replaced by 1.
  expander_session session("#define f(x) # y x\nf(1)\n", LANG_ASM);
  EXPECT_EQ(session.printed(), "# y 1");
  EXPECT_EQ(session.report_texts(), "");
}

TEST(definitions, whitespace_after_the_name)
{
  // The third case is silent for three reasons: a blank follows a, the '(' right after b opens a
  // parameter list, and c ends at the end of the line.
  static const definition_case c99[] = {
      {"#define a+ 1\n", "ISO C99 requires whitespace after the macro name"},
      {"#define a\"x\"\n", "ISO C99 requires whitespace after the macro name"},
      {"#define a 1\n#define b(x) x\n#define c\n", ""},
  };
  check_reports(c99, 3, LANG_STDC99);
  static const definition_case cxx[] = {
      {"#define a+ 1\n", "ISO C++11 requires whitespace after the macro name"},
  };
  check_reports(cxx, 1, LANG_CXX11);
  // C90 allows basic punctuation there; only other characters warn.
  expander_session c90("#define a+ 1\n#define b` 1\n", LANG_STDC89);
  c90.read_all();
  // Both definitions give the same text, so the level tells them apart: '+' is basic punctuation
  // and only warns, while '`' is not and gets the stronger level_pedwarn.
  ASSERT_EQ(c90.reports.size(), 2u);
  EXPECT_EQ(c90.reports[0].text, "missing whitespace after the macro name");
  EXPECT_EQ(c90.reports[0].level, level_warning);
  EXPECT_EQ(c90.reports[1].text, "missing whitespace after the macro name");
  EXPECT_EQ(c90.reports[1].level, level_pedwarn);
}

TEST(definitions, traditional_c_warnings)
{
  // The strings are examined when s is defined, so s need not be called. "x y" names both
  // parameters, 'x' names one again, and "z" names none, which makes three reports. The fourth
  // comes from the f that has no '(' after it; that f is left as it is, while f(1) becomes 1.
  expander_session session("#define s(x, y) \"x y\" 'x' \"z\"\n#define f(a) a\nf + f(1)\n",
                           LANG_GNUC17, [](preprocessor_settings *s, preprocessor_callbacks *) {
                             s->warn_traditional = 1;
                           });
  EXPECT_EQ(session.printed(), "f + 1");
  std::vector<std::string> seen;
  // Other kinds of report are left out, so only the traditional ones and their order count.
  for (const macro_report &report : session.reports)
    if (report.reason == REASON_TRADITIONAL)
      seen.push_back(report.text);
  std::vector<std::string> expected = {
      "macro argument \"x\" would be stringified in traditional C",
      "macro argument \"y\" would be stringified in traditional C",
      "macro argument \"x\" would be stringified in traditional C",
      "function-like macro \"f\" must be used with arguments in traditional C"};
  EXPECT_EQ(seen, expected);
}

// A redefinition reports "redefined" with a note at the earlier one,
// unless the two definitions are the same.
TEST(redefinition, same_and_different_definitions)
{
  expander_session session("\n"
                           "#define OBJ_LIKE (1-1)\n"
                           "#define OBJ_LIKE /* white space */ (1-1) /* other */\n"
                           "#define FUNC_LIKE(a) ( a )\n"
                           "#define FUNC_LIKE( a )( /* note the white space */ \\\n"
                           " a /* other stuff on this line\n"
                           " */ )\n"
                           "#define OBJ_LIKE (0)\n"
                           "#define OBJ_LIKE (1 - 1)\n"
                           "#define FUNC_LIKE(b) ( a )\n"
                           "#define FUNC_LIKE(b) ( b )\n"
                           "#define FUNC_LIKE(b) ( b )\n"
                           "#define FUNC_LIKE(b,c) ( b )\n"
                           "#define FUNC_LIKE ( b )\n"
                           "#define V(...) __VA_ARGS__\n"
                           "#define V(x...) x\n");
  session.read_all();
  std::vector<std::string> seen;
  for (const macro_report &report : session.reports)
    seen.push_back(std::to_string(report.line) + " " + report.text);
  std::vector<std::string> expected = {
      "8 \"OBJ_LIKE\" redefined",   "3 this is the location of the previous definition",
      "9 \"OBJ_LIKE\" redefined",   "8 this is the location of the previous definition",
      "10 \"FUNC_LIKE\" redefined", "5 this is the location of the previous definition",
      "11 \"FUNC_LIKE\" redefined", "10 this is the location of the previous definition",
      "13 \"FUNC_LIKE\" redefined", "12 this is the location of the previous definition",
      "14 \"FUNC_LIKE\" redefined", "13 this is the location of the previous definition",
      "16 \"V\" redefined",         "15 this is the location of the previous definition",
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(session.reports[0].level, level_pedwarn);
  EXPECT_EQ(session.reports[1].level, level_note);
}

TEST(redefinition, a_report_the_client_drops_has_no_note)
{
  expander_session session("\n#define A 1\n#define A 2\n", LANG_GNUC17,
                           [](preprocessor_settings *, preprocessor_callbacks *c) {
                             // Replaces the way reports are collected for this session. The lambda
                             // captures nothing, so it finds the session through current().
                             c->on_diagnostic = [](preprocessor_instance *, int level, int,
                                                   annotated_location *, const char *message,
                                                   va_list *) {
                               expander_session::current()->reports.push_back(
                                   {level, 0, message, "", 0, 0});
                               // False means that the report was dropped. The redefinition comes
                               // as a level_pedwarn, so it is the one refused, and the note that
                               // would follow must not be sent.
                               return level != level_pedwarn;
                             };
                           });
  session.read_all();
  ASSERT_EQ(session.reports.size(), 1u);
  // The callback stores the message before its arguments are filled in, so the "%s" is still
  // there.
  EXPECT_EQ(session.reports[0].text, "\"%s\" redefined");
}

TEST(redefinition, built_in_and_reserved_names)
{
  // The first three names are built in, and the rest begin with __STDC_. The names ending in
  // LIMIT_MACROS and FORMAT_MACROS may be defined again with the same text without a report.
  const char *source = "#define __LINE__ 1\n#define __DATE__ 1\n#define __FILE__ 1\n"
                       "#define __STDC_FOO 1\n#define __STDC_FOO 1\n"
                       "#define __STDC_LIMIT_MACROS 1\n#define __STDC_LIMIT_MACROS 1\n"
                       "#define __STDC_FORMAT_MACROS\n#define __STDC_FORMAT_MACROS\n";
  expander_session warned(source);
  warned.read_all();
  std::vector<std::string> seen;
  for (const macro_report &report : warned.reports)
    seen.push_back(std::to_string(report.reason) + " " + report.text);
  // __STDC_FOO is reported even when defined the same: it is reserved.
  std::vector<std::string> expected = {
      "0 \"__LINE__\" redefined", "11 \"__DATE__\" redefined", "11 \"__FILE__\" redefined",
      "0 \"__STDC_FOO\" redefined", "0 this is the location of the previous definition"};
  EXPECT_EQ(seen, expected);

  expander_session quiet(source, LANG_GNUC17, [](preprocessor_settings *s, preprocessor_callbacks *) {
    s->warn_builtin_macro_redefined = 0;
  });
  quiet.read_all();
  seen.clear();
  for (const macro_report &report : quiet.reports)
    seen.push_back(report.text);
  // With the setting off, exactly the two reports with reason 11 are gone. Those with reason 0,
  // for __LINE__ and __STDC_FOO, do not depend on it.
  expected = {"\"__LINE__\" redefined", "\"__STDC_FOO\" redefined",
              "this is the location of the previous definition"};
  EXPECT_EQ(seen, expected);

  // This flag on the node marks the names that are reported even for an equal definition. The two
  // excepted __STDC_ names do not carry it.
  EXPECT_TRUE(warned.node("__STDC_FOO")->node_flags & NODE_WARN_ON_REDEFINE);
  EXPECT_FALSE(warned.node("__STDC_LIMIT_MACROS")->node_flags & NODE_WARN_ON_REDEFINE);
  EXPECT_FALSE(warned.node("__STDC_FORMAT_MACROS")->node_flags & NODE_WARN_ON_REDEFINE);
}

TEST(redefinition, unused_macros_are_reported_before_they_go)
{
  // The second definition of U is equal to the first, so it brings no redefinition report, yet it
  // replaces a macro that was never used. W is used and serves as the contrast.
  expander_session session("#define U 1\n#define U 1\n#define W 2\nW\n", LANG_GNUC17,
                           [](preprocessor_settings *s, preprocessor_callbacks *) {
                             s->warn_unused_macros = 1;
                           });
  session.read_all();
  ASSERT_FALSE(session.reports.empty());
  // Only the first report is looked at. Its line is 1, so it concerns the definition being
  // replaced and not the one taking its place.
  EXPECT_EQ(session.reports[0].text, "macro \"U\" is not used");
  EXPECT_EQ(session.reports[0].reason, REASON_UNUSED_MACROS);
  EXPECT_EQ(session.reports[0].line, 1);
}

// "x ## ## y": the second '##' is kept at the end of the definition, in
// comparisons only.
TEST(extra_paste_tokens, kept_for_comparison_not_expansion)
{
  expander_session session("#define m x ## ## y\nm\n#define m x ## ## y\n#define m x ## y\n"
                           "#define n a ## ## b ## ## ## c\nn\n");
  std::string printed = session.printed();
  EXPECT_EQ(printed, "xy abc");
  std::vector<std::string> seen;
  for (const macro_report &report : session.reports)
    seen.push_back(report.text);
  std::vector<std::string> expected = {"\"m\" redefined",
                                       "this is the location of the previous definition"};
  EXPECT_EQ(seen, expected);

  const macro_definition *n = session.node("n")->value.macro;
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->extra_paste_tokens);
  // Of the five '##' in n, two are the real pastes and are not stored as tokens of their own. The
  // other three are stored after a, b and c, which makes 6 tokens, of which 3 are real.
  EXPECT_EQ(n->count, 6u);
  EXPECT_EQ(macro_real_count(n), 3u);
  // The extra tokens all follow the real ones, so code that expands the macro must stop at
  // macro_real_count and not at count.
  for (unsigned i = 3; i < 6; i++)
    EXPECT_EQ(static_cast<const preprocessor_token *>(n->exp.tokens)[i].kind, TK_PASTE) << i;
  // Each extra '##' counts the tokens kept before it, extra ones too.
  const preprocessor_token *tokens = n->exp.tokens;
  // For "a ## ## b ## ## ## c" the first extra one comes after a alone, giving 1. The next follows
  // a, that extra one and b, giving 3, and the last has one more before it, giving 4.
  EXPECT_EQ(tokens[3].value.paste_position, 1u);
  EXPECT_EQ(tokens[4].value.paste_position, 3u);
  EXPECT_EQ(tokens[5].value.paste_position, 4u);
}

TEST(extra_paste_tokens, their_places_tell_definitions_apart)
{
  expander_session session("\n#define m a ## ## b ## c\n#define m a ## b ## ## c\n"
                           "#define m a ## b ## ## c\n");
  session.read_all();
  std::vector<std::string> seen;
  for (const macro_report &report : session.reports)
    seen.push_back(std::to_string(report.line) + " " + report.text);
  std::vector<std::string> expected = {"3 \"m\" redefined",
                                       "2 this is the location of the previous definition"};
  EXPECT_EQ(seen, expected);
}

// The definition as text: name, parameters without blanks, one blank,
// and the replacement with its operators.
TEST(definition_text, written_back)
{
  // A name without a replacement still gets its blank, so "m" becomes "m ". The blank after '#' is
  // dropped, turning "# x" into "#x". A '##' gets a blank before it in the text, but one after it
  // only where the source had one: "x##x ## x" becomes "x ##x ## x". Extra '##' tokens are not
  // written.
  struct {
    const char *definition;
    const char *text;
  } cases[] = {
      {"m(a, b...) a ## b", "m(a,b...) a ## b"},
      {"m(a, ...) a __VA_ARGS__", "m(a,...) a __VA_ARGS__"},
      {"m(...) #__VA_ARGS__", "m(...) #__VA_ARGS__"},
      {"m() 1", "m() 1"},
      {"m", "m "},
      {"m   1   +   2", "m 1 + 2"},
      {"m(x) # x  #x", "m(x) #x #x"},
      {"m(x) x##x ## x", "m(x) x ##x ## x"},
      {"m x ## ## y", "m x ## y"},
      {"m(x) \"x\" 'c' 1.5e+3 ... <<=", "m(x) \"x\" 'c' 1.5e+3 ... <<="},
      // Digraphs stay digraphs; a pasting one is written "##".
      {"m %: %:%: <: <%", "m %: ## <: <%"},
      // The name with universal character names, the rest as written.
      {"m(\xc3\xa9, ...) \xc3\xa9 z\xc3\xa9 #__VA_ARGS__", "m(\xc3\xa9,...) \xc3\xa9 z\xc3\xa9 #__VA_ARGS__"},
      {"\xc3\xa9t(\xc3\xa9\xc3\xa9\xc3\xa9) \xc3\xa9\xc3\xa9\xc3\xa9", "\\U000000e9t(\xc3\xa9\xc3\xa9\xc3\xa9) \xc3\xa9\xc3\xa9\xc3\xa9"},
  };
  for (const auto &c : cases) {
    std::string source = std::string("#define ") + c.definition + "\n";
    expander_session session(source, LANG_GNUC17);
    session.read_all();
    // The macro's name ends at the first '(' or blank of the definition, or at its end if it has
    // neither, as for "m".
    std::string name(c.definition, strcspn(c.definition, "( "));
    identifier_node *node = session.node(name.c_str());
    const unsigned char *text = macro_definition_text(session.instance, node);
    // If the definition failed there is no text to compare, so the message shows the reports that
    // explain why.
    ASSERT_NE(text, nullptr) << c.definition << session.report_texts();
    EXPECT_EQ(std::string((const char *) text), c.text) << c.definition;
  }
}

TEST(definition_text, no_text_without_a_definition)
{
  // The name still has a node after #undef, but no definition, and the result is then null rather
  // than an empty text.
  expander_session session("#define gone 1\n#undef gone\n");
  session.read_all();
  EXPECT_EQ(macro_definition_text(session.instance, session.node("gone")), nullptr);
}

TEST(definition_text, long_definitions_fit)
{
  // Builds 3000 groups: " x0 #p" when the index is a multiple of 3, otherwise such as " x1 ## y".
  // Together with a parameter name of 200 characters this gives a text far longer than the other
  // cases, to check that the room for it is worked out in full.
  std::string body;
  for (int i = 0; i < 3000; i++)
    body += " x" + std::to_string(i) + (i % 3 ? " ## y" : " #p");
  std::string source = "#define long_one(p, " + std::string(200, 'q') + ")" + body + "\n";
  expander_session session(source);
  session.read_all();
  const unsigned char *text = macro_definition_text(session.instance, session.node("long_one"));
  ASSERT_NE(text, nullptr) << session.report_texts().substr(0, 200);
  // The body is already spaced the way the text is written, with single blanks and one on each
  // side of '##', so it must come back unchanged. Only the blank after the comma in the parameter
  // list goes.
  EXPECT_EQ(std::string((const char *) text),
            "long_one(p," + std::string(200, 'q') + ")" + body);
}

} // namespace
