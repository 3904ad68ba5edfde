// varn-pp end to end: its output for files of plain tokens matches clang's
// preprocessed output token for token; line markers, reports and the exit
// status.
#include "lexer-fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Holds what one shell command left behind, filled in by run() and compared by the tests. A test
// makes a temp_dir, writes its input there with file(), passes a command line to run() and checks
// the exit status and the two captured streams. The comparisons with clang lex both outputs once
// more, so that layout alone cannot decide the result.
struct run_result {
  int status;
  std::string out;
  std::string err;
};

std::string read_all(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class temp_dir {
public:
  temp_dir()
  {
    // mkdtemp writes the unique suffix over the X's in place, so the template must be a writable
    // array, not a pointer to a literal.
    char name[] = "/tmp/varn-pp-test-XXXXXX";
    path = mkdtemp(name);
  }
  // Takes the captured stdout and stderr along with the inputs, so results must be in strings
  // before the directory goes.
  ~temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string &name, const std::string &contents)
  {
    std::string full = path + "/" + name;
    // The temporary stream closes at the end of this statement, which puts the contents on disk
    // before a child process opens the file.
    std::ofstream(full, std::ios::binary) << contents;
    return full;
  }
  std::string path;
};

// Captures into two fixed names inside DIR, so a second run in the same directory overwrites the
// first one's files; the result keeps its own copies. When COMMAND is a pipeline, the redirections
// bind to its last program, and the status is that program's too.
run_result run(const std::string &command, temp_dir &dir)
{
  std::string out = dir.path + "/stdout", err = dir.path + "/stderr";
  int status = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
  run_result result;
  // A shell that was ended by a signal or could not be started gives -1, which differs from every
  // status the tests expect.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_all(out);
  result.err = read_all(err);
  return result;
}

bool have_clang()
{
  return std::system("clang --version >/dev/null 2>&1") == 0;
}

const std::string varn_pp = VARN_PP_PATH;

// Kind, digraph flag and spelling of every token of TEXT.
std::vector<std::string> token_identities(int language, const std::string &text)
{
  // White space flags are left out of the identity, so "a  b" and "a b" give equal lists, while
  // "ab" does not.
  lex_session session(language, text);
  std::vector<std::string> result;
  for (const plain_token &token : session.tokens())
    result.push_back(std::to_string(token.kind) + ((token.flags & TF_IS_DIGRAPH) ? "d" : "") +
                     ":" + token.spelling);
  return result;
}

// LANGUAGE selects the lexer for the comparison, STD_NAME and CLANG_LANGUAGE the mode of both
// programs, so the three must describe the same dialect. A failed ASSERT returns from this
// function only; the caller goes on to its next comparison.
void expect_same_tokens_as_clang(const std::string &source, int language, const char *std_name,
                                 const char *clang_language)
{
  temp_dir dir;
  // The name has no extension, so the language comes from -x alone.
  std::string input = dir.file("input", source);
  run_result ours = run(varn_pp + " -P -std=" + std_name + " -x " + clang_language + " " + input,
                        dir);
  ASSERT_EQ(ours.status, 0) << ours.err;
  run_result theirs = run(std::string("clang -E -P -w -std=") + std_name + " -x " +
                              clang_language + " " + input,
                          dir);
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  std::vector<std::string> a = token_identities(language, ours.out);
  std::vector<std::string> b = token_identities(language, theirs.out);
  EXPECT_EQ(a, b) << "ours:\n" << ours.out << "\nclang's:\n" << theirs.out;
  // Two empty lists would compare equal, so require at least one token.
  EXPECT_GT(a.size(), 0u);
}

// Holds spots where a lost or added blank changes the tokens: a+++b is a ++ + b, and a- -b must
// not become a--b. The spliced lines give the one identifier long_name and y+z, and 1..2 is a
// single preprocessing number.
const char plain_tokens[] =
    "int main(int argc, char **argv)\n"
    "{\n"
    "  x = a+++b; y = a- -b; z = a-->b; p->q; r.s; t += 1; u <<= 2; v >>= 3;\n"
    "  w = c ? d : e; f(g, h); i[j]; { k; } l && m || !n; o != q == r <= s >= t;\n"
    "  n = 0x1p-3 + 1.e+5 + .5e-3f + 1e10 + 0x1Fu + 07 + 12ul + 1..2;\n"
    "  s = \"str\\\"ing\" L\"wide\" u8\"utf8\" u\"16\" U\"32\"; c = 'a' + L'b' + '\\'';\n"
    "  q = a /* comment */ + /* c2 */ b; // line comment\n"
    "  long_na\\\n"
    "me = 1; x = y\\\n"
    "+z;\n"
    "  d = <: :> <% %> %: %:%: ;\n"
    "  e = a ^ b | c & d ~ e % f / g * h , i;\n"
    "}\n"
    "\n\n\n\n\n\n\n\n\n\n\n\n"
    "tail after many blank lines\n";

TEST(varn_pp, plain_tokens_match_clang)
{
  if (!have_clang())
    GTEST_SKIP() << "clang not found";
  expect_same_tokens_as_clang(plain_tokens, LANG_STDC17, "c17", "c");
  expect_same_tokens_as_clang(plain_tokens, LANG_CXX17, "c++17", "c++");
  // Kept out of the shared text because C has no .*, ->* or ::, and <=> is one token only from
  // C++20 on.
  expect_same_tokens_as_clang(std::string(plain_tokens) + "a.*b->*c::d<=>e;\n", LANG_CXX20,
                              "c++20", "c++");
}

// Random token sequences, with and without white space between them, so
// that the printer must keep apart whatever would join.
TEST(varn_pp, random_token_sequences_match_clang)
{
  if (!have_clang())
    GTEST_SKIP() << "clang not found";
  // Many neighbours join when no blank falls between them: L before 'c' makes a wide character, 1e
  // before + continues the number, and two %: make %:%:.
  static const char *const pool[] = {
      "a", "b1", "L", "u", "u8", "R", "x_", "0", "1", "1.5", ".5", "1e", "0x1p", "'c'",
      "\"s\"", "L'w'", "+", "++", "-", "--", "->", ".", "...", "<", "<<", "<=", ">", ">>",
      ">=", "=", "==", "!", "!=", "&", "&&", "|", "||", "^", "~", "*", "/", "%", "#", "##",
      ":", "?", ",", ";", "(", ")", "[", "]", "{", "}", "<:", ":>", "<%", "%>", "%:", "+=",
  };
  // The fixed seed repeats the same sequence on each run. Both standards draw from this one
  // generator, so C++ gets other lines than C.
  std::mt19937 rng(2024);
  for (const char *std_name : {"c17", "c++17"}) {
    bool cxx = std_name[1] == '+';
    std::string source;
    for (int line = 0; line < 200; line++) {
      // At least one piece per line, and blanks only follow pieces, so a line never starts with
      // white space and the filter below can look at column one.
      int count = std::uniform_int_distribution<int>(1, 12)(rng);
      for (int i = 0; i < count; i++) {
        const char *piece =
            pool[std::uniform_int_distribution<size_t>(0, sizeof pool / sizeof *pool - 1)(rng)];
        source += piece;
        // A literal's suffix without '_' is an error for clang in C++.
        bool literal = strchr(piece, '\'') || strchr(piece, '"');
        // Other pieces get a blank one time in three. The forced blank skips the draw, so changing
        // this condition shifts everything generated after it.
        if ((cxx && literal) || std::uniform_int_distribution<int>(0, 2)(rng) == 0)
          source += ' ';
      }
      source += '\n';
    }
    // Lines that begin with '#' would be directives for clang.
    std::string filtered;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("#", 0) != 0 && line.rfind("%:", 0) != 0)
        filtered += line + "\n";
    // Our own lexing of the input is the reference for which pieces join.
    expect_same_tokens_as_clang(filtered, cxx ? LANG_CXX17 : LANG_STDC17, std_name,
                                cxx ? "c++" : "c");
  }
}

TEST(varn_pp, line_markers)
{
  temp_dir dir;
  std::string input = dir.file("m.c", "a\nb\n\n\nc\n\n\n\n\n\n\n\n\n\n\n\nd\n");
  run_result result = run(varn_pp + " " + input, dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "# 1 \"" + input + "\"\na\nb\n\n\nc\n# 17 \"" + input + "\"\nd\n");
  run_result plain = run(varn_pp + " -P " + input, dir);
  // The input has no '#' of its own, so one in the output could only come from a marker.
  EXPECT_EQ(plain.out.find('#'), std::string::npos);
}

TEST(varn_pp, reports_and_exit_status)
{
  temp_dir dir;
  std::string warning = dir.file("w.c", "x \"open\n");
  run_result warned = run(varn_pp + " -P " + warning, dir);
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err, warning + ":1:3: warning: missing terminating \" character\n");

  // The report points to where the comment opens, not to the end of the file, and the lines before
  // it are still printed.
  std::string error = dir.file("e.c", "a\nb\n/* open\n");
  run_result failed = run(varn_pp + " -P " + error, dir);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, error + ":3:1: error: unterminated comment\n");
  EXPECT_EQ(failed.out, "a\nb\n");

  // Both lines have such a comment, but only the first is reported, followed by the note.
  std::string c90 = dir.file("c90.c", "a // x\nb // y\n");
  run_result noted = run(varn_pp + " -P -std=c89 " + c90, dir);
  EXPECT_EQ(noted.status, 1);
  EXPECT_EQ(noted.err, c90 + ":1:3: error: C++ style comments are not allowed in ISO C90\n" + c90 +
                           ":1:3: note: (this will be reported only once per input file)\n");

  run_result missing = run(varn_pp + " " + dir.path + "/absent.c", dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("fatal error: " + dir.path + "/absent.c: No such file or directory"),
            std::string::npos);

  // This input fails with status 1 by itself, so it is the message that shows the option was
  // rejected.
  run_result bad_option = run(varn_pp + " -frobnicate " + error, dir);
  EXPECT_EQ(bad_option.status, 1);
  EXPECT_NE(bad_option.err.find("unrecognized command-line option '-frobnicate'"),
            std::string::npos);
}

TEST(varn_pp, options_output_and_standard_input)
{
  temp_dir dir;
  std::string input = dir.file("o.cc", "a <::b> /* c */ d\n");
  dir.file("f.h", "");
  std::string out = dir.path + "/out.i";
  // Mixes arguments joined to their option, as in -UY, with separate ones, as in -D X=1. The
  // forced include is empty and adds no text.
  run_result result =
      run(varn_pp + " -P -C -D X=1 -UY -I " + dir.path + " -iquote q -isystem s -include f.h "
                    "-MD -MF " + dir.path + "/deps -MT t -traditional-cpp -fdirectives-only -o " +
              out + " " + input,
          dir);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  // Traditional mode copies the text through as it is; -C keeps the
  // comment.
  EXPECT_EQ(read_all(out), "a <::b> /* c */ d\n");

  // Without traditional mode the two blanks shrink to one.
  run_result from_stdin = run("printf 'x  y\\n' | " + varn_pp + " -P -", dir);
  EXPECT_EQ(from_stdin.status, 0);
  EXPECT_EQ(from_stdin.out, "x y\n");
  run_result marker = run("printf 'z\\n' | " + varn_pp + " -", dir);
  EXPECT_EQ(marker.out, "# 1 \"<stdin>\"\nz\n");
}

} // namespace
