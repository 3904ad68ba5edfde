// Traditional mode: logical lines after text substitution, with their
// reports.
#include "trad-fixture.h"

#include <gtest/gtest.h>

namespace {

// Feeds small sources to the traditional-mode reader and compares what comes out as exact text.
// The table rows and the single tests go through run_traditional, which hands back the output, the
// reports joined by '|' and the first line number of each logical line. The tests on macro
// definitions mostly keep a lex_session open instead: they read it to its end so that the
// directives take effect, then look up the identifiers and inspect the stored macros. Rows are
// independent of one another, since a macro defined in one input is not expected in the next.
struct trad_case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores, as the test framework demands.
  const char *name;
  const char *input;
  const char *output;
  // Report texts in the order they are issued, with '|' between them. An empty string means that
  // no report may appear, because the whole string is compared.
  const char *reports;
  // Option bits to be or-ed together, such as KEEP_COMMENTS | KEEP_MACRO_COMMENTS; 0 turns none of
  // them on.
  unsigned options;
};

// In arguments_across_lines, f takes one parameter but "f(1,\n2)" passes two arguments, so the
// call is reported and written back as "f(1, 2)", its line break now a blank. The same call of g
// succeeds, and that blank stays at the front of the second argument: a+b gives "1+ 2". In
// empty_parameter_list, "e()" passes nothing and expands, while the blank in "e( )" counts as one
// argument and is refused.
const trad_case cases[] = {
    // Parameters are replaced inside literals; an argument's own quotes
    // are escaped inside a string.
    {"string_parameter", "#define str(x) \"x\"\nstr(a)\nstr(\"b\")\n",
     "\"a\"\n\"\\\"b\\\"\"\n", "", 0},
    {"char_parameter", "#define ch(x) 'x'\nch(z)\n", "'z'\n", "", 0},
    {"argument_string_escapes", "#define str(x) \"x\"\nstr(\"a\\n\" \"b\\\"c\")\n",
     "\"\\\"a\\\\n\\\" \\\"b\\\\\\\"c\\\"\"\n", "", 0},
    {"string_outside_parameter", "#define q(x) \"x\" x\nq(\"s\")\n", "\"\\\"s\\\"\" \"s\"\n", "",
     0},
    {"line_comment_is_text", "a // b\n", "a // b\n", "", 0},
    {"across_line_break", "#define f(x) x\nf\n(1)\n", "1\n", "", 0},
    {"arguments_across_lines", "#define f(x) <x>\nf(1,\n2)\n#define g(a,b) a+b\ng(1,\n2)\n",
     "f(1, 2)\n1+ 2\n", "macro \"f\" passed 2 arguments, but takes just 1|macro \"f\" defined here",
     0},
    {"name_without_parenthesis", "#define f(x) x\nf + 1\n", "f + 1\n", "", 0},
    // The line break stays, so the name does not join the next line.
    {"name_then_other_line", "#define f(x) x\nf\nx\n", "f\nx\n", "", 0},
    {"object_recursion", "#define a a\na\n", "a\n",
     "detected recursion whilst expanding macro \"a\"", 0},
    {"mutual_recursion", "#define a b\n#define b a\na b\n", "a b\n",
     "detected recursion whilst expanding macro \"a\"|"
     "detected recursion whilst expanding macro \"b\"",
     0},
    {"function_recursion_depth", "#define r(x) r(x)\nr(1)\n", "r(1)\n",
     "detected recursion whilst expanding macro \"r\"", 0},
    {"indented_hash_is_text", "  #define y 1\ny\n", "  #define y 1\ny\n", "", 0},
    {"object_like_parenthesis", "#define g (x)\ng\n", "(x)\n", "", 0},
    {"parameter_list_errors",
     "#define h(x,)\n#define h2(x\n#define h3(1) a\n#define h4(x y) a\nh h2 h3 h4\n",
     "h h2 h3 h4\n",
     "syntax error in macro parameter list|syntax error in macro parameter list|"
     "syntax error in macro parameter list|syntax error in macro parameter list",
     0},
    {"duplicate_parameter", "#define d(a,a) a\nd(1,2) a\n", "d(1,2) a\n",
     "duplicate macro parameter \"a\"", 0},
    {"parameters_in_blanks_and_comments", "#define p( a , /* c */ b ) b a\np(1,2)\n", "2 1\n", "",
     0},
    {"empty_parameter_list", "#define e() E\ne()\ne( )\n", "E\ne( )\n",
     "macro \"e\" passed 1 arguments, but takes just 0|macro \"e\" defined here", 0},
    {"too_few_arguments", "#define two(a,b) a b\ntwo(1)\n", "two(1)\n",
     "macro \"two\" requires 2 arguments, but only 1 given|macro \"two\" defined here", 0},
    {"arguments_not_expanded_first", "#define A 1\n#define id(x) x\n#define s(x) \"x\"\nid(A) s(A)\n",
     "1 \"A\"\n", "", 0},
    {"nested_invocation", "#define f(x) [x]\n#define g(x) f(x)\ng(3)\n", "[3]\n", "", 0},
    {"argument_parentheses", "#define f(x) [x]\nf((a,b),c)\nf((a,b))\n", "f((a,b),c)\n[(a,b)]\n",
     "macro \"f\" passed 2 arguments, but takes just 1|macro \"f\" defined here", 0},
    {"no_operators", "#define cat(a,b) a##b\n#define st(x) #x\ncat(x,y) st(foo)\n", "x##y #foo\n",
     "", 0},
    {"paste_by_comment", "#define paste(a,b) a/**/b\npaste(x,y)\n", "xy\n", "", 0},
    {"comment_dropped", "a/**/b a /* c */ b\n", "ab a  b\n", "", 0},
    {"comment_kept", "a /* c */ b\n", "a /* c */ b\n", "", KEEP_COMMENTS},
    {"comment_over_lines_kept", "a /* c\nd */ b\nnext\n", "a /* c\nd */ b\nnext\n", "",
     KEEP_COMMENTS},
    {"comment_over_crlf_lines_kept", "a /* c\r\nd\r\ne */ b\r\nnext\r\n",
     "a /* c\nd\ne */ b\nnext\n", "", KEEP_COMMENTS},
    {"comment_over_joined_lines_kept", "a /* c\\\n d\ne */ b\n", "a /* c d\ne */ b\n", "",
     KEEP_COMMENTS},
    {"comment_over_lines_dropped", "a /* c\nd */ b\nnext\n", "a  b\nnext\n", "", 0},
    {"unterminated_comment", "a /* b\n", "a \n", "unterminated comment", 0},
    {"unterminated_comment_kept", "a /* b\n", "a /* b*/\n", "unterminated comment",
     KEEP_COMMENTS},
    {"unterminated_comment_over_lines_kept", "a /* b\nc\n", "a /* b\nc*/\n",
     "unterminated comment", KEEP_COMMENTS},
    {"comments_in_definition_kept", "#define C a /* c */ b\n#define M a /* x\ny */ b\nC\nM\n",
     "a /* c */ b\na /* x y */ b\n", "", KEEP_COMMENTS | KEEP_MACRO_COMMENTS},
    {"unterminated_argument_list", "#define f(x) x\nf(1\n", "f(1\n",
     "unterminated argument list invoking macro \"f\"", 0},
    {"quotes_block_expansion", "#define A 1\n\"A\" A 'A' \"a\\\"A\" A\n",
     "\"A\" 1 'A' \"a\\\"A\" 1\n", "", 0},
    {"apostrophe_quotes_to_line_end", "#define A 1\ndon't A\nA\n", "don't A\n1\n", "", 0},
    {"conditionals", "#define ONE 1\n#if ONE\nyes\n#else\nno\n#endif\n#ifdef ONE\nd\n#endif\n",
     "yes\nd\n", "", 0},
    {"defined_of_function_like", "#define F(x) x\n#if defined F && defined(F)\nyes\n#endif\n",
     "yes\n", "", 0},
    {"function_like_in_if", "#define F(x) x\n#define Z 0\n#if F(1)\nyes\n#endif\n"
                            "#if F(defined Z)\nyes2\n#endif\n",
     "yes\nyes2\n", "", 0},
    {"assertion_in_if", "#assert machine(x86)\n#if #machine(x86)\nyes\n#endif\n", "yes\n",
     "#assert is a deprecated ZAV extension|assertions are a deprecated extension", 0},
    // The scanner takes \" for an escaped quote, the tokenizer re-lexing
    // the line finds a comment opener: the comment ends with the line.
    {"directive_comment_only_the_tokenizer_sees", "#assert m(\\\"\"/*\nnext\n", "next\n",
     "#assert is a deprecated ZAV extension|unterminated comment|missing ')' to complete answer",
     KEEP_COMMENTS | KEEP_MACRO_COMMENTS},
    {"directive_raw_string_open_at_its_end", "#if R\"(\n#endif\nnext\n", "next\n",
     "unterminated raw string|token \"R\"(\" is not valid in preprocessor expressions", 0},
    {"empty_directive", "#\n# /* c */\na\n", "a\n", "", 0},
    {"unknown_directive", "#foo bar\nbaz\n", "baz\n", "invalid preprocessing directive #foo", 0},
    {"skipped_group", "#if 0\n#define X 1\nhidden X\n#foo\n#endif\nX\n", "X\n", "", 0},
    {"undef", "#define X 1\n#undef X\nX\n", "X\n", "", 0},
    {"line_and_file", "a __LINE__\n\nb __LINE__ __FILE__\n", "a 1\n\nb 3 \"test.c\"\n", "",
     BUILTINS},
    {"has_include_in_if", "#if __has_include(\"no-such-header.h\")\nyes\n#else\nno\n#endif\n",
     "no\n", "", BUILTINS},
    // Traditional C has no standard macros.
    {"no_stdc", "__STDC__ _Pragma\n", "__STDC__ _Pragma\n", "", BUILTINS},
    {"redefinitions",
     "#define A  x   y\n#define A x y\n#define A x z\n"
     "#define F(a,b) a  +  b\n#define F(a,b) a + b\n#define F(a,b) b + a\n"
     "#define S \"a  b\"\n#define S \"a b\"\n",
     "",
     "\"A\" redefined|this is the location of the previous definition|"
     "\"F\" redefined|this is the location of the previous definition|"
     "\"S\" redefined|this is the location of the previous definition",
     0},
    // Trigraphs stay as written.
    {"no_trigraphs", "?\?= ?\?/\nx\n", "?\?= ?\?/\nx\n", "", 0},
};

// Value-parameterised, so a failing row is reported by itself and does not stop the rows after it.
class traditional_table : public ::testing::TestWithParam<trad_case> {};

TEST_P(traditional_table, output_and_reports)
{
  const trad_case &c = GetParam();
  trad_run run = run_traditional(c.input, c.options);
  EXPECT_EQ(run.output, c.output);
  // Equality covers the number and order of the reports as well as their wording, so one extra
  // report fails a row whose output is right.
  EXPECT_EQ(run.reports, c.reports);
}

INSTANTIATE_TEST_SUITE_P(cases, traditional_table, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<trad_case> &info) {
                           // Without this function the framework would number the rows; with it a
                           // row can be picked by name in a test filter.
                           return std::string(info.param.name);
                         });

TEST(traditional, logical_lines_know_their_first_line)
{
  trad_run run = run_traditional("#define f(x) x\na\nf\n(1)\n/* c\n*/ b\nlast\n");
  EXPECT_EQ(run.output, "a\n1\n b\nlast\n");
  EXPECT_EQ(run.first_lines, (std::vector<int>{2, 3, 5, 7}));
}

TEST(traditional, assembler_passes_unknown_hash_lines)
{
  // The options are spelled out as 0 only to reach the language argument. In the default language
  // an unknown name after '#' is an error, as the unknown_directive row shows; here such lines are
  // text while #define still works.
  trad_run run = run_traditional("# a comment\n#123\n#define X 1\nX\n", 0, LANG_ASM);
  EXPECT_EQ(run.output, "# a comment\n#123\n1\n");
  EXPECT_EQ(run.reports, "");
}

TEST(traditional, has_include_outside_directive_keeps_the_line)
{
  // The header name never closes before the argument's end; reading it
  // must stop at the argument, not end the file.
  trad_run run = run_traditional("a __has_include(<x.h) b\nnext\n", BUILTINS);
  // The built-in gives 0 and consumes its operand up to the closing parenthesis, so " b" and the
  // next line survive.
  EXPECT_EQ(run.output, "a 0 b\nnext\n");
  // Compares the first report only. If there is just one, find returns npos and substr keeps the
  // whole string.
  EXPECT_EQ(run.reports.substr(0, run.reports.find('|')),
            "\"__has_include\" used outside of preprocessing directive");
}

TEST(traditional, built_in_leaves_no_token_behind)
{
  // Each built-in here reads past its operand; the directive after it
  // must still see its own name, and #if its own expression.
  for (const char *line : {"a __has_include(<x.h) b\n", "a __has_include() b\n",
                           "#if __has_include(<x.h)\n#endif\n"}) {
    trad_run run = run_traditional(std::string(line) + "#define Y 1\nY\n", BUILTINS);
    // Picks out the last output line. The search starts at size - 2 to step over the final
    // newline: in "a 0 b\n1\n" it finds the newline at index 5 and takes the text from 6. With a
    // single line rfind gives npos, and adding 1 wraps to 0, the start of the output.
    EXPECT_EQ(run.output.substr(run.output.rfind('\n', run.output.size() - 2) + 1), "1\n")
        << line;
    // Looks for this one text alone, so other reports about the malformed operands do not fail the
    // test.
    EXPECT_EQ(run.reports.find("#if with no expression"), std::string::npos) << line;
  }
}

// Definitions as blocks, compared and written back as text.
class trad_definitions : public ::testing::Test {
protected:
  // Writes a stored macro back as its head, a blank and its replacement. The session must have
  // read the #define already, since the lookup sees only what has been processed.
  std::string text_of(lex_session &session, const char *name)
  {
    identifier_node *node =
        lookup_identifier(session.instance, (const unsigned char *) name, strlen(name));
    if (node->node_kind != NODE_USER_MACRO)
      return "<none>";
    // Returning a std::string copies the text, so a result does not depend on storage that a later
    // call may reuse.
    return (const char *) macro_definition_text_of(session.instance, node, node->value.macro);
  }
};

TEST_F(trad_definitions, text_with_parameter_names)
{
  lex_session session(LANG_GNUC17,
                      "#define F(a, bb) a + bb \"a\" /**/ xa\n#define O  one  two  \n"
                      "#define E()\n#define V\n#define L(long_name) [long_name]long_name\n",
                      settings_for(0, true));
  // The body is empty because only the side effect counts: reading the lines carries out the
  // directives, and before this loop no macro exists.
  while (read_logical_line_trad(session.instance)) {
  }
  // The blank after the comma in the parameter list is gone. The dropped comment leaves the blanks
  // from both its sides, and "xa" stays whole because a parameter is matched as a complete
  // identifier.
  EXPECT_EQ(text_of(session, "F"), "F(a,bb) a + bb \"a\"  xa");
  EXPECT_EQ(text_of(session, "O"), "O one  two");
  // The blank after the head is written even when the replacement is empty.
  EXPECT_EQ(text_of(session, "E"), "E() ");
  EXPECT_EQ(text_of(session, "V"), "V ");
  EXPECT_EQ(text_of(session, "L"), "L(long_name) [long_name]long_name");
  identifier_node *f = lookup_identifier(session.instance, (const unsigned char *) "F", 1);
  // The length counts parameters by their spelled names, and neither the head nor a final NUL: 14
  // characters here.
  EXPECT_EQ(replacement_text_length(f->value.macro), strlen("a + bb \"a\"  xa"));
  EXPECT_EQ(session.report_texts(), "");
}

TEST_F(trad_definitions, long_replacements_grow_their_storage)
{
  // Many blocks, beyond one scratch buffer, and a long line.
  std::string body, expected;
  // Two parameter uses a round make 6000 in the definition and 12000 characters of body. The
  // arguments are as long as the parameter names, so the expected text grows in step.
  for (int i = 0; i < 3000; i++) {
    body += "x+y-";
    expected += "1+2-";
  }
  trad_run run = run_traditional("#define F(x,y) " + body + "\nF(1,2)\n");
  EXPECT_EQ(run.output, expected + "\n");
  EXPECT_EQ(run.reports, "");
}

TEST_F(trad_definitions, comparison_canonicalises_white_space_outside_quotes)
{
  lex_session session(LANG_GNUC17,
                      "#define A1 x \t y\n#define A2 x y\n#define B1 \"x  y\"\n#define B2 \"x y\"\n"
                      "#define C1(p) p  q 'p  r'\n#define C2(p) p q 'p  r'\n#define C3(p) p q 'p r'\n",
                      settings_for(0, true));
  while (read_logical_line_trad(session.instance)) {
  }
  // Does not check the node's kind, so it may be called only with names defined in the session
  // above.
  auto macro = [&](const char *name) {
    return lookup_identifier(session.instance, (const unsigned char *) name, strlen(name))
        ->value.macro;
  };
  EXPECT_FALSE(expansions_differ_trad(macro("A1"), macro("A2")));
  EXPECT_TRUE(expansions_differ_trad(macro("B1"), macro("B2")));
  EXPECT_FALSE(expansions_differ_trad(macro("C1"), macro("C2")));
  // The two differ only after the quoted p. As p is a parameter even inside quotes, the comparison
  // has to remember across it that a quote is open; otherwise the blanks before r would be folded
  // and the macros judged equal.
  EXPECT_TRUE(expansions_differ_trad(macro("C2"), macro("C3")));
  EXPECT_TRUE(expansions_differ_trad(macro("A1"), macro("C1")));
}

} // namespace
