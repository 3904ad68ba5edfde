// Macro expansion: invocation and argument collection, stringification,
// pasting and its errors, the comma rule, __VA_OPT__, the no-recursion
// rule, padding, locations of expanded tokens and the pragmas met in
// arguments.
#include "macro-fixture.h"

#include <gtest/gtest.h>

void mark_macro_lazy(preprocessor_instance *instance, identifier_node *node, unsigned number);

namespace {

struct expansion_case {
  const char *source;
  const char *printed;
  const char *reports; // the texts of every report, '|'-joined
};

void check_cases(const expansion_case *cases, size_t count, int language)
{
  for (size_t i = 0; i < count; i++) {
    const expansion_case &c = cases[i];
    expander_session session(c.source, language);
    EXPECT_EQ(session.printed(), c.printed) << c.source;
    EXPECT_EQ(session.report_texts(), c.reports) << c.source;
  }
}

TEST(stringify, spacing_and_quoting)
{
  static const expansion_case cases[] = {
      {"#define f(x) #x\nf( a  \"b\\n\" )\n", "\"a \\\"b\\\\n\\\"\"", ""},
      {"#define f(x) #x\nf(  lead   and\ttrail  )\n", "\"lead and trail\"", ""},
      {"#define f(x) #x\nf(a\nb)\n", "\"a b\"", ""},
      {"#define f(x) #x\nf(/**/a/**/b/**/)\n", "\"a b\"", ""},
      {"#define f(x) #x\nf('\"' \"\\\\\" '\\'')\n", "\"'\\\"' \\\"\\\\\\\\\\\" '\\\\''\"", ""},
      {"#define f(x) #x\nf(L\"w\" u8\"x\" u\"y\" U'z')\n",
       "\"L\\\"w\\\" u8\\\"x\\\" u\\\"y\\\" U'z'\"", ""},
      {"#define f(x) #x\nf()\n", "\"\"", ""},
      {"#define f(x) #x\nf(( a , b ))\n", "\"( a , b )\"", ""},
      {"#define f(x) #x\nf(@ ` $)\n", "\"@ ` $\"", ""},
      // A final odd backslash cannot end a string literal.
      {"#define f(x) #x\nf(\\)\n", "\"\"", "invalid string literal, ignoring final '\\'"},
      {"#define f(x) #x\nf(a \\)\n", "\"a \"", "invalid string literal, ignoring final '\\'"},
      {"#define f(x) #x\nf(\\\\)\n", "\"\\\\\"", ""},
      // Stringification takes the argument unexpanded; one more level
      // expands it first.
      {"#define f(x) #x\n#define g(x) f(x)\n#define N 42\nf(N) g(N)\n", "\"N\" \"42\"", ""},
      // White space inside the argument comes from the expansions'
      // padding, not from the macro names.
      {"#define f(x) #x\n#define g(x) f(x)\n#define E\n#define P +\ng(E a) g(a E) g(a P b)\n",
       "\"a\" \"a\" \"a + b\"", ""},
      {"#define f(x) #x\n#define g(x) f(x)\n#define S(y) [y]\ng(S(1) S( 2 ))\n",
       "\"[1] [2]\"", ""},
      // A '#' stringifies each use of the parameter once.
      {"#define f(x) #x #x x\nf(q)\n", "\"q\" \"q\" q", ""},
  };
  check_cases(cases, sizeof cases / sizeof *cases, LANG_GNUC17);
}

TEST(paste, results_and_errors)
{
  static const expansion_case cases[] = {
      {"#define cat(a,b) a##b\ncat(x, y) cat(1, 2) cat(1,e3) cat(<,<=) cat(-,>) cat(%:,%:)\n",
       "xy 12 1e3 <<= -> %:%:", ""},
      {"#define cat(a,b) a##b\ncat(,y) cat(x,) cat(,) cat(L, \"s\") cat(u8, \"s\")\n",
       "y x L\"s\" u8\"s\"", ""},
      {"#define cat(a,b) a##b\ncat(1,+)\n", "1 +",
       "pasting \"1\" and \"+\" does not give a valid preprocessing token"},
      // Never a comment: the blank after '/' keeps the two apart.
      {"#define cat(a,b) a##b\ncat(/,/) cat(/,*)\n", "/ / / *",
       "pasting \"/\" and \"/\" does not give a valid preprocessing token|"
       "pasting \"/\" and \"*\" does not give a valid preprocessing token"},
      {"#define cat(a,b) a##b\ncat(/,=)\n", "/=", ""},
      {"#define cat(a,b) a##b\ncat(., .)\n", ". .",
       "pasting \".\" and \".\" does not give a valid preprocessing token"},
      // The paste joins the last token of one argument and the first of
      // the next; the rest stays as it was.
      {"#define cat(a,b) a##b\ncat(a b, c d)\n", "a bc d", ""},
      {"#define cat3(a,b,c) a##b##c\ncat3(a,,c) cat3(,,) cat3(1,.,e) cat3(x,1,y)\n",
       "ac 1.e x1y", ""},
      // A failed paste stops the chain; the tokens after it go on.
      {"#define cat3(a,b,c) a##b##c\ncat3(+,-,-)\n", "+--",
       "pasting \"+\" and \"-\" does not give a valid preprocessing token"},
      // Arguments next to ## are not expanded first; what is left of a
      // paste with an empty argument is rescanned.
      {"#define cat(a,b) a##b\n#define X 1\ncat(X, X) cat(X,)\n", "XX 1", ""},
      {"#define h # ## #\n#define s(x) #x\n#define xs(x) s(x)\nxs(a h b)\n", "\"a ## b\"", ""},
      // A macro name made by a paste is expanded when rescanned.
      {"#define cat(a,b) a##b\n#define xy 7\ncat(x,y)\n", "7", ""},
  };
  check_cases(cases, sizeof cases / sizeof *cases, LANG_GNUC17);
}

TEST(variadic, comma_paste_rule_and_va_args)
{
  static const expansion_case cases[] = {
      {"#define e(fmt, ...) f(fmt, ## __VA_ARGS__)\ne(x) e(x,) e(x, y, z) e(x,y)\n",
       "f(x) f(x,) f(x, y, z) f(x,y)", ""},
      {"#define e(fmt, args...) f(fmt, ## args)\ne(x) e(x,) e(x,1)\n", "f(x) f(x,) f(x,1)", ""},
      {"#define e(...) f(1, ## __VA_ARGS__)\ne() e(2)\n", "f(1) f(1,2)", ""},
      // Only a comma before the variadic parameter is taken away.
      {"#define e(a, b) f(a, ## b)\ne(x,)\n", "f(x,)", ""},
      {"#define d(...) fprintf(stderr, __VA_ARGS__)\nd(\"%d\", x)\n",
       "fprintf(stderr, \"%d\", x)", ""},
      {"#define s(...) #__VA_ARGS__\ns(a , b,c)\n", "\"a , b,c\"", ""},
      {"#define c(x, ...) x\nc(1) c(1, 2, 3)\n", "1 1", ""},
  };
  check_cases(cases, sizeof cases / sizeof *cases, LANG_GNUC17);
}

TEST(variadic, strict_mode_keeps_the_comma_for_one_empty_argument)
{
  const char *source = "#define e(...) f(1, ## __VA_ARGS__)\ne()\n";
  expander_session extended(source, LANG_GNUC17);
  EXPECT_EQ(extended.printed(), "f(1)");
  expander_session strict(source, LANG_STDC17);
  EXPECT_EQ(strict.printed(), "f(1,)");
}

TEST(va_opt, forms)
{
  static const expansion_case cases[] = {
      // The spacer after the __VA_OPT__ keeps a and b apart.
      {"#define v(...) __VA_OPT__(a)b\nv() v(1) v( )\n", "b a b b", ""},
      {"#define E\n#define v(...) [__VA_OPT__(x)]\nv(E) v(E E) v(,) v(E,)\n", "[] [] [x] [x]", ""},
      {"#define SV(...) #__VA_OPT__(__VA_ARGS__)\nSV() SV(a) SV(a  ,  b) SV( x##y )\n",
       "\"\" \"a\" \"a , b\" \"x##y\"", ""},
      {"#define SW(x, ...) #__VA_OPT__(x ## x __VA_ARGS__)\nSW(1) SW(1, 2) SW(,2)\n",
       "\"\" \"11 2\" \"2\"", ""},
      {"#define P1(x, ...) x ## __VA_OPT__(y)\nP1(a) P1(a, 1)\n", "a ay", ""},
      {"#define P2(x, ...) __VA_OPT__(y) ## x\nP2(a) P2(a, 1)\n", "a ya", ""},
      {"#define P3(x, ...) a __VA_OPT__() ## x\nP3(b) P3(b, 1)\n", "a b a b", ""},
      {"#define P4(...) <__VA_OPT__(__VA_ARGS__ ## 1)>\nP4() P4(a) P4(a b)\n", "<> <a1> <a b1>",
       ""},
      // The string of #__VA_OPT__ pastes with what follows.
      {"#define PS(...) #__VA_OPT__(x) ## y\nPS(1)\n", "\"x\"y", ""},
      // Parentheses nest inside it.
      {"#define N(...) __VA_OPT__((1, (2)))\nN(a)\n", "(1, (2))", ""},
      {"#define G(X, ...) f(0, X __VA_OPT__(,) __VA_ARGS__)\nG(a,b,c) G(a,) G(a)\n",
       "f(0, a , b,c) f(0, a ) f(0, a )", ""},
  };
  check_cases(cases, sizeof cases / sizeof *cases, LANG_GNUCXX20);
}

// Found by the macro fuzzer: the variadic argument used only next to
// '##' is expanded for __VA_OPT__'s sake, and its expansions add macro
// maps, which moves them while an expansion's own map is being filled.
TEST(va_opt, expanding_the_argument_for_va_opt_keeps_the_maps)
{
  std::string source = "#define A B\n#define B 1\n#define V(x, ...) x ## __VA_ARGS__ "
                       "__VA_OPT__(y) x __VA_OPT__(z)\nV(q, ";
  for (int i = 0; i < 2000; i++)
    source += "A ";
  source += ")\n";
  expander_session session(source, LANG_GNUCXX20);
  std::string printed = session.printed();
  EXPECT_EQ(printed.substr(0, 6), "qA 1 1");
  EXPECT_EQ(printed.substr(printed.size() - 9), "1 1 y q z");
  EXPECT_EQ(session.report_texts(), "");
}

TEST(va_opt, the_spacer_between_the_parts)
{
  // v(1) gives a, then the spacer that keeps it from b, then b.
  expander_session session("#define v(...) __VA_OPT__(a)b\nv(1)\n", LANG_GNUCXX20);
  std::vector<read_token> tokens = session.read_all();
  std::vector<std::string> kinds;
  for (const read_token &token : tokens)
    if (token.kind != TK_PADDING)
      kinds.push_back(token.spelling);
    else if (!token.padding_source)
      kinds.push_back("<spacer>");
  ASSERT_GE(kinds.size(), 3u);
  size_t a = 0;
  while (a < kinds.size() && kinds[a] != "a")
    a++;
  ASSERT_LT(a + 2, kinds.size());
  EXPECT_EQ(kinds[a + 1], "<spacer>");
  EXPECT_EQ(kinds[a + 2], "b");
}

TEST(invocation, argument_count_errors_with_the_note)
{
  expander_session session("\n#define f(x) x\nf(1,2)\n#define g(a,b) a\ng(1)\n");
  EXPECT_EQ(session.printed(), "f g");
  EXPECT_EQ(session.report_texts(),
            "macro \"f\" passed 2 arguments, but takes just 1|macro \"f\" defined here|"
            "macro \"g\" requires 2 arguments, but only 1 given|macro \"g\" defined here");
  const macro_report *note = session.find_report("macro \"f\" defined here");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->level, level_note);
  EXPECT_EQ(note->line, 2);
  EXPECT_EQ(session.find_report("macro \"g\" defined here")->line, 4);
}

TEST(invocation, variadic_with_the_dots_left_out)
{
  const char *source = "#define v(a, ...) a\nv(1)\n";
  expander_session quiet(source, LANG_STDC17);
  EXPECT_EQ(quiet.printed(), "1");
  EXPECT_EQ(quiet.report_texts(), "");
  expander_session pedantic(source, LANG_STDC17, [](preprocessor_settings *s,
                                                     preprocessor_callbacks *) {
    s->pedantic = 1;
  });
  EXPECT_EQ(pedantic.printed(), "1");
  EXPECT_EQ(pedantic.report_texts(),
            "ISO C99 requires at least one argument for the \"...\" in a variadic macro");
  expander_session cxx(source, LANG_CXX17, [](preprocessor_settings *s, preprocessor_callbacks *) {
    s->pedantic = 1;
  });
  cxx.printed();
  EXPECT_EQ(cxx.report_texts(),
            "ISO C++11 requires at least one argument for the \"...\" in a variadic macro");
  // C++20 allows it.
  expander_session cxx20(source, LANG_CXX20,
                         [](preprocessor_settings *s, preprocessor_callbacks *) { s->pedantic = 1; });
  cxx20.printed();
  EXPECT_EQ(cxx20.report_texts(), "");
}

TEST(invocation, empty_arguments_in_old_dialects)
{
  const char *source = "#define f(x) [x]\nf()\n";
  auto pedantic = [](preprocessor_settings *s, preprocessor_callbacks *) { s->pedantic = 1; };
  expander_session cxx98(source, LANG_CXX98, pedantic);
  EXPECT_EQ(cxx98.printed(), "[]");
  EXPECT_EQ(cxx98.report_texts(),
            "invoking macro f argument 1: empty macro arguments are undefined in ISO C++98");
  expander_session c90(source, LANG_STDC89, [](preprocessor_settings *s, preprocessor_callbacks *) {
    s->pedantic = 1;
    s->warn_c90_c99_compat = 1;
  });
  c90.printed();
  ASSERT_EQ(c90.reports.size(), 1u);
  EXPECT_EQ(c90.reports[0].reason, REASON_C90_C99_COMPAT);
  EXPECT_EQ(c90.reports[0].text,
            "invoking macro f argument 1: empty macro arguments are undefined in ISO C90");
  expander_session c99(source, LANG_STDC99, pedantic);
  c99.printed();
  EXPECT_EQ(c99.report_texts(), "");
}

TEST(invocation, name_without_arguments_leaves_the_end_of_file)
{
  // The name stays a name; the EOF is not taken by the search for '('.
  expander_session session("#define f(x) [x]\nf");
  EXPECT_EQ(session.tokens(), "f");
  EXPECT_EQ(session.report_texts(), "");

  expander_session later("#define f(x) [x]\nf\n+ f\n(1)\n");
  EXPECT_EQ(later.printed(), "f + [1]");
}

TEST(invocation, unterminated_argument_list)
{
  expander_session session("#define f(x) [x]\nf(1, (2)\n");
  EXPECT_EQ(session.tokens(), "f");
  EXPECT_EQ(session.report_texts(), "unterminated argument list invoking macro \"f\"");
}

TEST(invocation, arguments_across_lines_and_directives)
{
  expander_session session("#define f(x, y) <x|y>\nf(1\n,\n#define Q 5\n  Q\n)\nQ\n");
  EXPECT_EQ(session.printed(), "<1|5> 5");
}

TEST(recursion, a_macro_is_not_expanded_inside_itself)
{
  static const expansion_case cases[] = {
      {"#define a a b\n#define b a\na b\n", "a a a b", ""},
      {"#define f(x) f(x)\nf(f(1))\n", "f(f(1))", ""},
      {"#define f(x) x\nf(f)(1)\n", "f(1)", ""},
      {"#define g(x) x(1)\ng(g)\n", "g(1)", ""},
      // A function-like name at the end of an expansion takes its
      // arguments from what follows.
      {"#define f(x) x\n#define q(x) x f\nq(1)(2)\n", "1 2", ""},
      {"#define f(a) a*g\n#define g(a) f(a)\nf(2)(9)\n", "2*9*g", ""},
  };
  check_cases(cases, sizeof cases / sizeof *cases, LANG_GNUC17);
}

TEST(recursion, the_inner_name_gets_no_expand)
{
  expander_session session("#define a a\na\n");
  std::vector<read_token> tokens = session.read_all();
  unsigned names = 0;
  for (const read_token &token : tokens)
    if (token.kind == TK_NAME) {
      names++;
      EXPECT_TRUE(token.flags & TF_NO_EXPAND);
    }
  EXPECT_EQ(names, 1u);
}

TEST(recursion, nested_arguments_are_bounded)
{
  // Each invocation nested in an argument is pre-expanded inside the
  // one around it: past a depth no real code needs the expander stops
  // with an error instead of running out of stack.
  auto nested = [](int depth) {
    std::string text = "#define f(x) x\n";
    for (int i = 0; i < depth; i++)
      text += "f(";
    text += "1";
    for (int i = 0; i < depth; i++)
      text += ")";
    return text + "\n";
  };
  expander_session deep(nested(3000));
  deep.printed();
  EXPECT_EQ(deep.report_texts(), "macro invocations nested more than 500 deep in arguments");

  expander_session fine(nested(400));
  EXPECT_EQ(fine.printed(), "1");
  EXPECT_EQ(fine.report_texts(), "");
}

// The expansion looks the same whatever the location tracking.
TEST(tracking, every_level_gives_the_same_tokens)
{
  const char *source =
      "#define str(x) #x\n#define cat(a,b) a##b\n#define e(f, ...) g(f, ## __VA_ARGS__)\n"
      "#define v(...) __VA_OPT__(<__VA_ARGS__>)z\n#define id(x) x\n"
      "id(cat(a, b)) str(id( 1 )) e(x) e(x, y) v() v(1 2) id(id(id(q)))\n";
  std::string expected;
  for (int level = 0; level <= 2; level++) {
    expander_session session(source, LANG_GNUCXX20,
                             [level](preprocessor_settings *s, preprocessor_callbacks *) {
                               s->track_macro_expansion = (unsigned char) level;
                             });
    std::string printed = session.printed();
    if (level == 0)
      expected = printed;
    EXPECT_EQ(printed, expected) << "level " << level;
    EXPECT_EQ(session.report_texts(), "");
  }
  EXPECT_EQ(expected, "ab \"id( 1 )\" g(x) g(x, y) z <1 2>z q");
}

TEST(tracking, expanded_tokens_keep_their_spelling_points)
{
  expander_session session("#define twice(x) x + x\n#define one 1\n"
                           "int a = twice(b);\nint c = one;\n");
  std::vector<read_token> tokens = session.read_all();
  std::vector<std::string> spelled;
  for (const read_token &token : tokens)
    if (token.kind != TK_PADDING)
      spelled.push_back(token.spelling + "@" + session.where(token.location) + "/"
                        + session.where(token.location, resolve_expansion_point));
  std::vector<std::string> expected = {
      "int@3:1/3:1", "a@3:5/3:5", "=@3:7/3:7",   "b@3:15/3:9", "+@1:20/3:9", "b@3:15/3:9",
      ";@3:17/3:17", "int@4:1/4:1", "c@4:5/4:5", "=@4:7/4:7", "1@2:13/4:9", ";@4:12/4:12"};
  EXPECT_EQ(spelled, expected);
}

TEST(tracking, without_tracking_tokens_are_at_the_invocation)
{
  expander_session session("#define twice(x) x + x\nint a = twice(b);\n", LANG_GNUC17,
                           [](preprocessor_settings *s, preprocessor_callbacks *) {
                             s->track_macro_expansion = 0;
                           });
  for (const read_token &token : session.read_all())
    if (token.kind != TK_PADDING && (token.spelling == "b" || token.spelling == "+"))
      EXPECT_EQ(session.where(token.location), "2:9") << token.spelling;
}

// A #pragma line inside an argument list comes out after the expansion.
TEST(pragmas, a_pragma_in_arguments_moves_after_the_expansion)
{
  expander_session session("#define f(x) [x]\nf(a\n#pragma omp parallel\nb)\nend\n",
                           LANG_GNUC17, [](preprocessor_settings *, preprocessor_callbacks *) {});
  register_deferred_pragma(session.instance, "omp", "parallel", 7, true, false);
  std::string seen;
  for (const read_token &token : session.read_all()) {
    if (token.kind == TK_PADDING)
      continue;
    if (token.kind == TK_PRAGMA_EOL)
      seen += " <eol>";
    else
      seen += " " + token.spelling;
  }
  // The pragma's tokens are pushed over the expansion, so they are read
  // before it.
  EXPECT_EQ(seen, " #pragma <eol> [ a b ] end");
  EXPECT_EQ(session.report_texts(), "");
}

TEST(pragmas, pragma_operator_in_arguments_is_not_run_early)
{
  // _Pragma in an argument runs where the argument lands, once.
  expander_session session("#define f(x) [x]\nf(_Pragma(\"omp parallel\") c)\n");
  register_deferred_pragma(session.instance, "omp", "parallel", 7, true, false);
  std::string seen;
  for (const read_token &token : session.read_all()) {
    if (token.kind == TK_PADDING)
      continue;
    seen += " " + (token.kind == TK_PRAGMA_EOL ? std::string("<eol>") : token.spelling);
  }
  EXPECT_EQ(seen, " [ #pragma <eol> c ]");
}

// Found by the macro fuzzer: ')' with no '(' and nothing to reduce.
TEST(directive_expressions, a_lone_close_parenthesis)
{
  for (const char *source : {"#if a)\n#endif\n", "\n#define E a\n#if E)\n#endif\n"}) {
    expander_session session(source);
    session.read_all();
    ASSERT_EQ(session.reports.size(), 1u) << source;
    EXPECT_EQ(session.reports[0].text, "missing '(' in expression");
    EXPECT_EQ(session.reports[0].file, session.file_name);
  }
}

// Lazy and deferred definitions come from the client on first use.
struct client_macros {
  static macro_definition *lazy_seen;
  static unsigned lazy_index;
  static unsigned deferred_asked;
};
macro_definition *client_macros::lazy_seen;
unsigned client_macros::lazy_index;
unsigned client_macros::deferred_asked;

TEST(client_macros, lazy_definitions_are_filled_once)
{
  client_macros::lazy_seen = nullptr;
  expander_session session("#define L 1\nL L\n", LANG_GNUC17,
                           [](preprocessor_settings *, preprocessor_callbacks *c) {
                             c->on_define = [](preprocessor_instance *instance, location_t,
                                               identifier_node *node) {
                               mark_macro_lazy(instance, node, 4);
                             };
                             c->on_lazy_macro = [](preprocessor_instance *, macro_definition *m,
                                                   unsigned index) {
                               client_macros::lazy_seen = m;
                               client_macros::lazy_index = index;
                             };
                           });
  EXPECT_EQ(session.printed(), "1 1");
  identifier_node *l = session.node("L");
  ASSERT_NE(l->value.macro, nullptr);
  EXPECT_EQ(client_macros::lazy_seen, l->value.macro);
  EXPECT_EQ(client_macros::lazy_index, 4u);
  EXPECT_EQ(l->value.macro->lazy, 0);
}

TEST(client_macros, a_missing_deferred_definition_makes_the_name_void)
{
  client_macros::deferred_asked = 0;
  expander_session session("D D\n", LANG_GNUC17,
                           [](preprocessor_settings *, preprocessor_callbacks *c) {
                             c->load_deferred_macro = [](preprocessor_instance *, location_t,
                                                         identifier_node *) {
                               client_macros::deferred_asked++;
                               return (macro_definition *) nullptr;
                             };
                           });
  identifier_node *d = session.node("D");
  d->node_kind = NODE_USER_MACRO;
  d->value.macro = nullptr;
  EXPECT_EQ(session.printed(), "D D");
  EXPECT_EQ(d->node_kind, NODE_VOID);
  EXPECT_EQ(client_macros::deferred_asked, 1u);
}

// A conditional macro asks the client which macro, if any, it is.
std::vector<std::string> chosen;
identifier_node *choose(preprocessor_instance *instance, const preprocessor_token *token)
{
  const preprocessor_token *next = peek_token(instance, 0);
  chosen.push_back((const char *) token->value.identifier.node->text);
  if (next->kind == TK_OPEN_PAREN)
    return lookup_identifier(instance, (const unsigned char *) "chosen_one", 10);
  return nullptr;
}

TEST(client_macros, conditional_macros_are_chosen_by_the_client)
{
  chosen.clear();
  expander_session session("#define chosen_one(x) [x]\nc(1) c +c (2)\n#define c 7\nc\n", LANG_GNUC17,
                           [](preprocessor_settings *, preprocessor_callbacks *c) {
                             c->choose_macro = choose;
                           });
  identifier_node *c = session.node("c");
  // Known to the client, with no definition of its own yet.
  c->node_kind = NODE_USER_MACRO;
  c->node_flags |= NODE_CONDITIONAL | NODE_USED;
  c->value.macro = nullptr;
  // Neither reported as a redefinition nor conditional once defined.
  EXPECT_EQ(session.printed(), "[1] c +[2] 7");
  EXPECT_EQ(chosen, (std::vector<std::string>{"c", "c", "c"}));
  EXPECT_EQ(session.report_texts(), "");
  EXPECT_FALSE(c->node_flags & NODE_CONDITIONAL);
}

std::vector<std::string> uses;
void used_define(preprocessor_instance *, location_t, identifier_node *node)
{
  uses.push_back(std::string("define ") + (const char *) node->text);
}
void used_undef(preprocessor_instance *, location_t, identifier_node *node)
{
  uses.push_back(std::string("undef ") + (const char *) node->text);
}
void macro_used(preprocessor_instance *, location_t, identifier_node *node)
{
  uses.push_back(std::string("used ") + (const char *) node->text);
}

TEST(client_macros, uses_are_told)
{
  uses.clear();
  expander_session session("#define A 1\n#define F(x) x\nA A F(A)\n", LANG_GNUC17, [](preprocessor_settings *, preprocessor_callbacks *c) {
                             c->on_used_define = used_define;
                             c->on_used_undef = used_undef;
                             c->on_macro_used = macro_used;
                           });
  EXPECT_EQ(session.printed(), "1 1 1");
  // The first use of a definition is told once; every expansion is.
  std::vector<std::string> expected = {"define A", "used A", "used A", "used A",
                                       "define F", "used F"};
  EXPECT_EQ(uses, expected);
}

} // namespace
