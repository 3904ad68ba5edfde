// varn-pp end to end under -traditional-cpp and -fdirectives-only: exact
// output with and without line markers, includes, comments, reports and
// the exit status.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the real preprocessor through the shell and compares its standard output, standard error
// and exit status with exact strings. A work_dir owns a temporary directory: a test first writes
// its sources there, then run executes the program inside it, captures both streams in files
// beside the sources and reads them back. The fixture prepares one main file and one header for
// the tests that compare modes on the same input, while the other tests build their own directory.
const std::string varn_pp = VARN_PP_PATH;

// Opened as binary so that carriage returns reach the comparison unchanged. A file that cannot be
// opened gives an empty string.
std::string read_all(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The destructor removes the whole tree, so a copy would delete the directory under the original;
// run therefore takes it by reference.
class work_dir {
public:
  work_dir()
  {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a string
    // literal.
    char name[] = "/tmp/varn-pp-modes-XXXXXX";
    path = mkdtemp(name);
  }
  ~work_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
  void file(const std::string &name, const std::string &contents)
  {
    std::string full = path + "/" + name;
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
      mkdir((path + "/" + name.substr(0, slash)).c_str(), 0700);
    // The temporary stream is closed at the end of the statement, so the contents are written out
    // before the program runs.
    std::ofstream(full, std::ios::binary) << contents;
  }
  std::string path;
};

struct run_result {
  int status;
  std::string out;
  std::string err;
};

// Runs varn-pp with ARGS in DIR (the file names relative to it).
run_result run(work_dir &dir, const std::string &args)
{
  // Changing directory first keeps the temporary path out of line markers and reports. The path of
  // the program must still resolve from there.
  std::string command = "cd '" + dir.path + "' && " + varn_pp + " " + args + " >stdout 2>stderr";
  int status = std::system(command.c_str());
  run_result result;
  // A shell that did not exit normally gives -1, which no expected status equals.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_all(dir.path + "/stdout");
  result.err = read_all(dir.path + "/stderr");
  return result;
}

const char main_source[] = "#define f(x) [x]\n"
                           "#include \"h.h\"\n"
                           "f(INC) f\n"
                           "(3)\n"
                           "#if __has_include(<h.h>)\n"
                           "has\n"
                           "#endif\n"
                           "\n\n\n\n\n\n\n\n\n\n"
                           "far __LINE__\n";
// INC is used again in the main file, which shows that a header's macros outlive it.
const char header_source[] = "#define INC 2\ninc INC\n";

class varn_pp_modes : public ::testing::Test {
protected:
  void SetUp() override
  {
    dir.file("main.c", main_source);
    dir.file("inc/h.h", header_source);
  }
  work_dir dir;
};

TEST_F(varn_pp_modes, traditional_with_line_markers)
{
  run_result r = run(dir, "-traditional-cpp -Iinc main.c");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "# 1 \"main.c\"\n"
                   "# 1 \"inc/h.h\" 1\n"
                   "\n"
                   "inc 2\n"
                   "# 3 \"main.c\" 2\n"
                   "[2] [3]\n"
                   "\n"
                   "\n"
                   "has\n"
                   "\n\n\n\n\n\n\n\n\n\n\n"
                   "far 18\n");
}

TEST_F(varn_pp_modes, traditional_without_line_markers)
{
  run_result r = run(dir, "-P -traditional-cpp -Iinc main.c");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\ninc 2\n[2] [3]\n\n\nhas\n\n\n\n\n\n\n\n\n\n\n\nfar 18\n");
}

TEST_F(varn_pp_modes, directives_only_with_line_markers)
{
  run_result r = run(dir, "-fdirectives-only -Iinc main.c");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Directives are obeyed, so the header is included and the #if is decided, but text lines keep
  // f, INC and __LINE__ unexpanded. Here the first #define does leave its empty line.
  EXPECT_EQ(r.out, "# 1 \"main.c\"\n"
                   "\n"
                   "# 1 \"inc/h.h\" 1\n"
                   "\n"
                   "inc INC\n"
                   "# 3 \"main.c\" 2\n"
                   "f(INC) f\n"
                   "(3)\n"
                   "\n"
                   "has\n"
                   "\n\n\n\n\n\n\n\n\n\n\n"
                   "far __LINE__\n");
}

TEST_F(varn_pp_modes, directives_only_without_line_markers)
{
  run_result r = run(dir, "-P -fdirectives-only -Iinc main.c");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n\ninc INC\nf(INC) f\n(3)\n\nhas\n\n\n\n\n\n\n\n\n\n\n\nfar __LINE__\n");
}

TEST_F(varn_pp_modes, dependencies_in_both_modes)
{
  for (const char *mode : {"-traditional-cpp", "-fdirectives-only"}) {
    run_result r = run(dir, std::string("-M ") + mode + " -Iinc main.c");
    EXPECT_EQ(r.status, 0) << mode << r.err;
    EXPECT_EQ(r.out, "main.o: main.c inc/h.h\n") << mode;
  }
}

TEST(varn_pp_traditional, kept_comments_keep_their_lines)
{
  work_dir dir;
  dir.file("c.c", "a /* one\r\ntwo */ b\r\n// c\r\nd\r\n");
  run_result r = run(dir, "-C -P -traditional-cpp c.c");
  EXPECT_EQ(r.status, 0) << r.err;
  // The line ends become plain newlines, and the comment still spans two lines.
  EXPECT_EQ(r.out, "a /* one\ntwo */ b\n// c\nd\n");
}

TEST(varn_pp_traditional, header_names_and_macro_named_includes)
{
  work_dir dir;
  // Inside <...> a "/*" starts no comment and a macro's name is text.
  dir.file("inc/x/*a.h", "in_a\n");
  dir.file("inc/name.h", "in_name\n");
  dir.file("b.h", "in_b\n");
  // The final "name" expands to "oops", which proves that the macro was live when <name.h> was
  // read literally. H, by contrast, has to be expanded to find its header.
  dir.file("m.c", "#include <x/*a.h>\n#define name oops\n#include <name.h>\n"
                  "#define H \"b.h\"\n#include H\nname\n");
  run_result r = run(dir, "-P -traditional-cpp -Iinc m.c");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "in_a\nin_name\nin_b\noops\n");
}

TEST(varn_pp_traditional, errors_give_status_one)
{
  work_dir dir;
  dir.file("err.c", "#define f(x) x\nf(1\n");
  run_result r = run(dir, "-traditional-cpp err.c");
  EXPECT_EQ(r.status, 1);
  // The failed call is still written out unexpanded; an error changes the exit status but does not
  // suppress the output.
  EXPECT_EQ(r.out, "# 1 \"err.c\"\n\nf(1\n");
  EXPECT_EQ(r.err, "err.c:2: error: unterminated argument list invoking macro \"f\"\n");
}

TEST(varn_pp_directives_only, text_passes_byte_for_byte)
{
  work_dir dir;
  // Only the #define line may change, to a bare newline. The "#x" starts a line inside a raw
  // string, so it must not be taken for a directive.
  std::string text = "a\r\n#define Z\r\nb /* \r\n */ c\t'#' R\"(\n#x)\" Z\r\n";
  dir.file("crlf.cc", text);
  run_result r = run(dir, "-P -fdirectives-only crlf.cc");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\r\n\nb /* \r\n */ c\t'#' R\"(\n#x)\" Z\r\n");
}

TEST(varn_pp_directives_only, errors_give_status_one)
{
  work_dir dir;
  dir.file("e.c", "x\n#error stop\ny /* z\n");
  run_result r = run(dir, "-P -fdirectives-only e.c");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "x\n\ny /* z\n");
  EXPECT_EQ(r.err, "e.c:2:2: error: #error stop\ne.c:3:3: error: unterminated comment\n");
}

} // namespace
