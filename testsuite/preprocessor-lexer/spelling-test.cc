// Token spelling and paste avoidance: the spelling of every token lexes
// back into that token, and a token sequence printed with its blanks
// lexes back into the same sequence, over small tables and over the
// machine's system headers.
#include "lexer-fixture.h"
#include "testsuite/kit/system-dirs.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Kind, digraph flag and spelling: what a re-lex must reproduce.
std::string identity(const plain_token &token)
{
  // The digraph flag has to show because <: and [ share one kind; %: gives the kind of #, then
  // "d:%:". White space and line flags stay out, so text printed with other blanks still compares
  // equal.
  return std::to_string(token.kind) + ((token.flags & TF_IS_DIGRAPH) ? "d" : "") + ":" +
         token.spelling;
}

TEST(spelling, identifiers_with_extended_characters)
{
  lex_session session(LANG_GNUC17, "");
  const char utf8[] = "a\xC3\xA9" "b";
  identifier_node *node = lookup_identifier(session.instance, (const unsigned char *) utf8, 4);
  identifier_node *written =
      lookup_identifier(session.instance, (const unsigned char *) "a\\u00e9b", 8);
  preprocessor_token token = preprocessor_token();
  token.kind = TK_NAME;
  token.value.identifier.node = node;
  token.value.identifier.spelling = written;
  // Forty is ten bytes, the length of a \U escape with eight digits, for each of the four UTF-8
  // bytes of the name.
  EXPECT_EQ(token_length_bound(&token), 40u);
  // The last argument picks the form: false spells the node with \U escapes, true gives back the
  // spelling as written in the source.
  EXPECT_EQ(token_spelling_text(session.instance, &token, false), "a\\U000000e9b");
  EXPECT_EQ(token_spelling_text(session.instance, &token, true), "a\\u00e9b");
  EXPECT_STREQ((const char *) token_as_text(session.instance, &token), "a\\U000000e9b");
  // With the node as its own written form, the same call hands back plain UTF-8.
  token.value.identifier.spelling = node;
  EXPECT_EQ(token_spelling_text(session.instance, &token, true), utf8);

  // There is room for exactly one escape and no terminator, hence the string built with an
  // explicit length below. The returned 4 counts the UTF-8 bytes read, not the ten characters
  // written.
  unsigned char out[10];
  EXPECT_EQ(utf8_to_ucn(out, (const unsigned char *) "\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(std::string((char *) out, 10), "\\U0001f600");
}

TEST(spelling, kinds_and_output)
{
  EXPECT_STREQ(token_kind_name(TK_OPEN_SQUARE, TF_IS_DIGRAPH), "<:");
  EXPECT_STREQ(token_kind_name(TK_OR_OR, TF_NAMED_OPERATOR), "or");
  EXPECT_STREQ(token_kind_name(TK_LSHIFT_EQ, 0), "<<=");
  EXPECT_STREQ(token_kind_name(TK_PADDING, 0), "PADDING");

  lex_session session(LANG_CXX11, "<stdio.h> bitand %: x");
  // Set before the first token is fetched, as it decides whether < opens a header name. The name
  // is then printed inside double quotes with its angle brackets kept.
  session.instance->state.header_names_allowed = 1;
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  for (const preprocessor_token *token = session.next(); token->kind != TK_EOF;
       token = session.next()) {
    output_token(token, stream);
    fputc('|', stream);
  }
  // Closing flushes the memory stream. The text may be read after that, and the buffer is the
  // caller's to free.
  fclose(stream);
  EXPECT_STREQ(text, "\"<stdio.h>\"|bitand|%:|x|");
  free(text);
}

TEST(spelling, unspellable_tokens_are_reported)
{
  lex_session session(LANG_GNUC17, "");
  preprocessor_token padding = session.instance->spacer_token;
  unsigned char out[8];
  EXPECT_EQ(spell_token(session.instance, &padding, out, false), out);
  ASSERT_EQ(session.reports.size(), 1u);
  EXPECT_EQ(session.reports[0].text, "unspellable token PADDING");
  EXPECT_EQ(session.reports[0].level, level_internal_error);
}

TEST(spelling, line_as_text)
{
  lex_session session(LANG_GNUC17, "a  b+c \"d\"\n");
  // A given directive name is put in front as "#ident ", and the two blanks after a shrink to one.
  unsigned char *text = line_as_text(session.instance, (const unsigned char *) "ident");
  EXPECT_STREQ((const char *) text, "#ident a b+c \"d\"");
  free(text);
  // A long line outgrows the first buffer.
  std::string line;
  // These names and their blanks make 1490 characters.
  for (int i = 0; i < 200; i++)
    line += "name" + std::to_string(i) + " ";
  lex_session long_line(LANG_GNUC17, line);
  text = line_as_text(long_line.instance, nullptr);
  // The text ends with the last token, so the blank after name199 has to go before comparing.
  line.pop_back();
  EXPECT_EQ(std::string((const char *) text), line);
  free(text);
}

TEST(spelling, tokens_equal)
{
  lex_session session(LANG_GNUC17, "a a b 1 1 2 ## + +");
  std::vector<preprocessor_token> tokens;
  session.instance->keep_tokens_depth++;
  for (const preprocessor_token *t = session.next(); t->kind != TK_EOF; t = session.next())
    tokens.push_back(*t);
  session.instance->keep_tokens_depth--;
  // The first a starts the line and the second follows a blank, so their flags differ. Copying
  // them leaves kind and value to decide.
  tokens[1].flags = tokens[0].flags;
  EXPECT_TRUE(tokens_equal(&tokens[0], &tokens[1]));
  EXPECT_FALSE(tokens_equal(&tokens[1], &tokens[2]));
  EXPECT_TRUE(tokens_equal(&tokens[3], &tokens[4]));
  EXPECT_FALSE(tokens_equal(&tokens[4], &tokens[5]));
  EXPECT_TRUE(tokens_equal(&tokens[7], &tokens[8]));
  // Two ## tokens of the same kind and flags still differ when their paste_position does.
  preprocessor_token paste = tokens[6];
  paste.value.paste_position = 3;
  EXPECT_FALSE(tokens_equal(&tokens[6], &paste));
  EXPECT_TRUE(token_is_identifier(&tokens[2], "b"));
  EXPECT_FALSE(token_is_identifier(&tokens[2], "a"));
}

// Lexes TEXT and returns its tokens' identities.
std::vector<std::string> identities(int language, const std::string &text)
{
  lex_session session(language, text);
  std::vector<std::string> result;
  for (const plain_token &token : session.tokens())
    result.push_back(identity(token));
  return result;
}

// Prints the tokens of each source line with their blanks: a blank where
// the source had white space or where avoid_paste asks for one.
std::string print_lines(lex_session &session, std::vector<std::string> *expected)
{
  std::string out;
  bool have_previous = false;
  preprocessor_token previous = preprocessor_token();
  for (const preprocessor_token *token = session.next(); token->kind != TK_EOF;
       token = session.next()) {
    bool line_start = token->flags & TF_LINE_START;
    // The newline goes out before the second and later lines, so source lines without tokens
    // vanish and the text gets no final newline.
    if (line_start && !out.empty()) {
      // A line ending in a backslash must not join the next one.
      if (out.back() == '\\')
        out += "/**/";
      out += '\n';
      // The newline already separates the tokens, so the last token of the old line must not ask
      // for a blank.
      have_previous = false;
    }
    if (have_previous &&
        ((token->flags & TF_WHITE_BEFORE) || avoid_paste(session.instance, &previous, token)))
      out += ' ';
    plain_token plain = session.to_plain(token);
    out += plain.spelling;
    expected->push_back(identity(plain));
    // Kept as a copy, since the lexer can reuse the storage behind the pointer once it starts a
    // new line.
    previous = *token;
    have_previous = true;
  }
  return out;
}

// Every ordered pair of these tokens, printed with avoid_paste's blank or
// without one, lexes back into the same two tokens.
TEST(avoid_paste, every_pair_lexes_back)
{
  std::vector<std::string> samples;
  for (int kind = 0; kind < token_kind_count; kind++)
    if (token_spellings[kind].category == TOKEN_CATEGORY_OPERATOR)
      samples.push_back(token_spellings[kind].text);
  // The extras add digraphs, prefixes that can grow into literals, and numbers such as 1e and 0x1p
  // that a following sign can continue.
  for (const char *extra :
       {"<:", ":>", "<%", "%>", "%:", "%:%:", "a", "L", "u", "U", "R", "u8", "LR", "x_1", "1",
        "1.5", ".5", "1e", "0x1p", "1'2", "'a'", "\"s\"", "L'a'", "u'a'", "U\"s\"", "u8\"s\"",
        "u8'a'", "R\"(x)\"", "\"s\"_x", "'a'_y", "\\", "`", "and", "or_eq", "bitand", "$"})
    samples.push_back(extra);
  static const int languages[] = {LANG_GNUC17, LANG_STDC89, LANG_STDC2X, LANG_CXX98,
                                  LANG_CXX11,  LANG_CXX14,  LANG_GNUCXX20, LANG_CXX23};
  for (int language : languages) {
    // The samples that are one token in this language, lexed one per line
    // and kept as copies.
    std::string listing;
    // A bare backslash before the newline would splice its line to the next; the empty comment
    // keeps them apart.
    for (const std::string &sample : samples)
      listing += sample + (sample == "\\" ? "/**/\n" : "\n");
    lex_session base(language, listing);
    std::vector<std::vector<preprocessor_token>> lines;
    base.instance->keep_tokens_depth++;
    for (const preprocessor_token *t = base.next(); t->kind != TK_EOF; t = base.next()) {
      if ((t->flags & TF_LINE_START) || lines.empty())
        lines.emplace_back();
      lines.back().push_back(*t);
    }
    base.instance->keep_tokens_depth--;
    // Every sample must have given one group of tokens, since lines[i] is matched with samples[i]
    // below. A group may still hold several: u8'a' is a name and a character in GNU C17, so it is
    // dropped for that language.
    ASSERT_EQ(lines.size(), samples.size());
    std::vector<preprocessor_token> singles;
    std::vector<std::string> spellings;
    for (size_t i = 0; i < lines.size(); i++)
      if (lines[i].size() == 1) {
        singles.push_back(lines[i][0]);
        spellings.push_back(samples[i]);
      }

    std::string text;
    std::vector<std::string> expected;
    for (size_t i = 0; i < singles.size(); i++)
      for (size_t j = 0; j < singles.size(); j++) {
        bool blank = avoid_paste(base.instance, &singles[i], &singles[j]);
        std::string line = spellings[i] + (blank ? " " : "") + spellings[j];
        if (line.back() == '\\')
          line += "/**/";
        text += line + "\n";
        // The printed line follows the two identities in parentheses, for failure messages. The
        // comparison cuts at the last " (", which works as long as no printed line has a blank
        // right before a parenthesis.
        expected.push_back(identity(base.to_plain(&singles[i])) + " " +
                           identity(base.to_plain(&singles[j])) + " (" + line + ")");
      }
    lex_session check(language, text);
    std::vector<std::string> got;
    for (const plain_token &token : check.tokens()) {
      if (token.flags & TF_LINE_START)
        got.emplace_back();
      if (!got.empty())
        got.back() += (got.back().empty() ? "" : " ") + identity(token);
    }
    // Fatal on purpose: the loop below indexes expected with positions from got.
    ASSERT_EQ(got.size(), expected.size()) << "language " << language;
    for (size_t k = 0; k < got.size(); k++) {
      const std::string &want = expected[k];
      EXPECT_EQ(got[k], want.substr(0, want.rfind(" ("))) << "language " << language << ": " << want;
    }
  }
}

TEST(avoid_paste, edge_cases)
{
  // The answer depends on the language. A dot and a star would form .* in C++ but stay apart in C,
  // a name after a string would become its suffix in C++11, and two question marks could begin a
  // trigraph in ISO C89. x takes a blank before 1.5, whose digit would extend the name, but none
  // before .5.
  struct {
    int language;
    const char *first, *second;
    bool blank;
  } cases[] = {
      {LANG_GNUC17, "+", "+=", true},   {LANG_GNUC17, "-", ">", true},
      {LANG_GNUC17, "x", "1", true},    {LANG_GNUC17, "x", "1.5", true},
      {LANG_GNUC17, "x", "1e+5", true}, {LANG_GNUC17, "x", ".5", false},
      {LANG_GNUC17, "%:", "%", true},   {LANG_GNUC17, "x", "y", true},
      {LANG_GNUC17, "x", "+", false},   {LANG_GNUC17, "L", "'a'", true},
      {LANG_GNUC17, "x", "u8\"s\"", true}, {LANG_CXX11, ".", "*", true},
      {LANG_GNUC17, ".", "*", false},   {LANG_CXX11, "\"s\"", "x", true},
      {LANG_CXX11, "'c'", "x", true},   {LANG_GNUC17, "\"s\"", "x", false},
      {LANG_CXX11, "1", "u'a'", true},  {LANG_GNUC17, "(", ")", false},
      {LANG_STDC89, "?", "?", true},    {LANG_GNUC17, "?", "?", false},
      {LANG_CXX11, "\"s\"_x", "1", true}, {LANG_CXX11, "\"s\"", "1", false},
      {LANG_CXX11, "<:", ":", true},
  };
  for (auto c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    lex_session session(c.language, std::string(c.first) + " " + c.second);
    // The first token is copied because another is fetched after it; the second can stay a
    // pointer, as nothing is lexed later.
    preprocessor_token a = *session.next();
    const preprocessor_token *b = session.next();
    EXPECT_EQ(avoid_paste(session.instance, &a, b), c.blank);
  }
}

std::vector<std::string> system_headers()
{
  std::vector<std::string> result;
  std::string multiarch = multiarch_dir("/usr/include");
  for (const std::string &dir : {std::string("/usr/include"), multiarch + "/bits",
                                 multiarch + "/sys"}) {
    // A directory that cannot be opened is skipped, so a machine without it still runs the test on
    // the others.
    DIR *d = opendir(dir.c_str());
    if (!d)
      continue;
    while (dirent *entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0)
        result.push_back(std::string(dir) + "/" + name);
    }
    closedir(d);
  }
  // readdir gives no fixed order; sorting makes runs repeatable.
  std::sort(result.begin(), result.end());
  return result;
}

std::string read_file(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Over the system headers, in C and in C++: each token's spelling alone
// lexes into that token, and each line printed with its blanks lexes back
// into the same tokens.
TEST(spelling, round_trip_over_system_headers)
{
  std::vector<std::string> headers = system_headers();
  if (headers.empty())
    GTEST_SKIP() << "no system headers";
  size_t token_count = 0;
  for (int language : {LANG_GNUC17, LANG_GNUCXX17}) {
    for (const std::string &path : headers) {
      SCOPED_TRACE(path);
      std::string source = read_file(path);
      std::vector<std::string> expected;
      std::string printed;
      std::string one_per_line;
      {
        lex_session session(language, source);
        printed = print_lines(session, &expected);
      }
      {
        // print_lines has used up the first session, so the same source is lexed afresh.
        lex_session session(language, source);
        for (const plain_token &token : session.tokens()) {
          one_per_line += token.spelling;
          one_per_line += token.spelling == "\\" ? "/**/\n" : "\n";
        }
      }
      token_count += expected.size();
      // A fatal check stops at the first header that differs.
      ASSERT_EQ(identities(language, one_per_line), expected);
      ASSERT_EQ(identities(language, printed), expected);
    }
  }
  // Guards against a pass over nearly empty headers; the count adds up both languages.
  EXPECT_GT(token_count, 10000u);
}

} // namespace
