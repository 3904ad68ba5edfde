/*
 * Checks how argument text is split into null-terminated vectors, how vectors are written back as
 * text, copied and counted, and how "@file" arguments are replaced by the contents of the files
 * they name. Small helpers turn the raw vectors into std::vector<std::string>, so that
 * expectations compare text. The response file tests run on a fixture that makes a scratch
 * directory per test and passes its inputs through expand(), which also checks the count and who
 * owns the result. Cases that must end the process run as exit tests.
 */
#include "support/argv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A null vector gives an empty result, just as one holding only the terminator does, so a test
// that cares about the difference has to look at the raw pointer.
std::vector<std::string> to_strings(char **argv) {
  std::vector<std::string> r;
  for (char **p = argv; p && *p; p++)
    r.push_back(*p);
  return r;
}

std::vector<std::string> split(const char *text) {
  char **argv = split_argument_string(text);
  std::vector<std::string> r = to_strings(argv);
  free_argument_vector(argv);
  return r;
}

typedef std::vector<std::string> args;

// Blank text still yields one empty argument, not an empty vector. Quoted pieces that touch are
// joined, so 'it''s' becomes its, and an unclosed quote runs to the end of the text.
TEST(SupportSplitArguments, Table) {
  struct {
    const char *text;
    args expected;
  } cases[] = {
      {"a b   'c d' \"e\\\"f\"", {"a", "b", "c d", "e\"f"}},
      {"", {""}},
      {"   \t\n", {""}},
      {"a  ", {"a"}},
      {"  a", {"a"}},
      {"x\\ y", {"x y"}},
      {"'it''s'", {"its"}},
      {"\"it's\"", {"it's"}},
      {"'a\\'b'", {"a'b"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"'open quote", {"open quote"}},
      {"one\ntwo\r\nthree\fvt\vx", {"one", "two", "three", "vt", "x"}},
      // A trailing backslash escapes nothing and ends the argument.
      {"abc\\", {"abc"}},
      {"\\", {""}},
      {"a b\\", {"a", "b"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split(c.text), c.expected) << c.text;
  EXPECT_EQ(split_argument_string(nullptr), nullptr);
}

TEST(SupportSplitArguments, ManyArgumentsGrowTheVector) {
  std::string text;
  for (int i = 0; i < 100; i++)
    text += std::to_string(i) + " ";
  // The text ends in a space, which must not add a 101st, empty argument.
  args result = split(text.c_str());
  ASSERT_EQ(result.size(), 100u);
  EXPECT_EQ(result[99], "99");
}

std::string write_to_string(char **argv, int *status) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buffer, &size);
  *status = write_argument_vector(argv, f);
  // open_memstream settles the buffer and size only at a flush or close, so the stream is closed
  // before either is read; the buffer then belongs to the caller.
  fclose(f);
  std::string r(buffer, size);
  free(buffer);
  return r;
}

TEST(SupportWriteArguments, QuotesAndRoundTrips) {
  const char *argv[] = {"a b", "", "x'y", nullptr};
  int status = -1;
  std::string text = write_to_string(const_cast<char **>(argv), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "a\\ b\n\"\"\nx\\'y\n");
  EXPECT_EQ(split(text.c_str()), (args{"a b", "", "x'y"}));

  const char *odd[] = {"tab\there", "back\\slash", "quote\"", "\\", " ", nullptr};
  text = write_to_string(const_cast<char **>(odd), &status);
  EXPECT_EQ(split(text.c_str()), (args{"tab\there", "back\\slash", "quote\"", "\\", " "}));
  EXPECT_EQ(write_argument_vector(const_cast<char **>(argv), nullptr), 1);
}

TEST(SupportWriteArguments, FailedWriteGivesOne) {
  FILE *f = fopen("/dev/full", "w");
  if (!f)
    GTEST_SKIP() << "no /dev/full";
  // Without buffering the bytes go to the device during the call. With it, the few bytes of abc
  // could wait in the stream and fail only in fclose, after the status was returned.
  setvbuf(f, nullptr, _IONBF, 0);
  const char *argv[] = {"abc", nullptr};
  EXPECT_EQ(write_argument_vector(const_cast<char **>(argv), f), 1);
  fclose(f);
}

TEST(SupportArgumentVectors, CopyCountFree) {
  const char *argv[] = {"p", "q", nullptr};
  char **copy = copy_argument_vector(const_cast<char **>(argv));
  EXPECT_EQ(to_strings(copy), (args{"p", "q"}));
  EXPECT_NE(copy[0], argv[0]);
  EXPECT_EQ(count_argument_vector(copy), 2);
  EXPECT_EQ(count_argument_vector(nullptr), 0);
  EXPECT_EQ(copy_argument_vector(nullptr), nullptr);
  free_argument_vector(copy);
  free_argument_vector(nullptr);
}

struct SupportResponseFiles : ::testing::Test {
  std::string dir;
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/zav-argv-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    (void)!system(("rm -rf '" + dir + "'").c_str());
  }
  std::string file(const std::string &name, const std::string &contents) {
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
    return path;
  }
  // Expands ARGS; checks that the caller's vector was left alone.
  args expand(const args &input) {
    std::vector<char *> argv;
    for (const auto &a : input)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Holds the pointers, not the text: the later comparison shows that no element was replaced,
    // added or removed.
    std::vector<char *> original = argv;
    int argc = (int)input.size();
    char **v = argv.data();
    splice_response_files(&argc, &v);
    EXPECT_EQ(argv, original);
    args result = to_strings(v);
    EXPECT_EQ((int)result.size(), argc);
    // A changed v is a new vector that the caller must free. An unchanged one still points into
    // argv, whose storage and strings belong to C++ objects.
    if (v != argv.data())
      free_argument_vector(v);
    return result;
  }
};

TEST_F(SupportResponseFiles, ExpandInPlaceAndNested) {
  std::string inner = file("inner", "x 'y z'\n");
  std::string outer = file("outer", "-c @" + inner + " -o out.o\n");
  EXPECT_EQ(expand({"zav", "a.cc", "@" + outer, "last"}),
            (args{"zav", "a.cc", "-c", "x", "y z", "-o", "out.o", "last"}));
}

TEST_F(SupportResponseFiles, EmptyAndMissingFiles) {
  std::string empty = file("empty", "");
  std::string blank = file("blank", " \n\t\n");
  // A blank file adds no argument here, although splitting blank text directly gives one empty
  // string.
  EXPECT_EQ(expand({"zav", "@" + empty, "@" + blank, "b"}), (args{"zav", "b"}));
  EXPECT_EQ(expand({"zav", "@" + dir + "/missing", "@"}),
            (args{"zav", "@" + dir + "/missing", "@"}));
  // The program name is never expanded, nor is a count of one.
  std::string f = file("f", "q");
  EXPECT_EQ(expand({"@" + f}), (args{"@" + f}));
  EXPECT_EQ(expand({"@" + f, "@" + f}), (args{"@" + f, "q"}));
}

TEST_F(SupportResponseFiles, UnreadableFileStaysAsItIs) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  std::string f = file("locked", "hidden");
  chmod(f.c_str(), 0);
  EXPECT_EQ(expand({"zav", "@" + f}), (args{"zav", "@" + f}));
}

TEST_F(SupportResponseFiles, SelfReferenceEndsTheRun) {
  std::string self = dir + "/self";
  file("self", "@" + self + "\n");
  // Expanding the file puts the same argument back, so only the limit on @-files stops the loop.
  // The message starts with element 0 of the vector.
  EXPECT_EXIT(expand({"zavdrv", "@" + self}), ::testing::ExitedWithCode(1),
              "^zavdrv: error: too many @-files encountered\n$");
}

TEST_F(SupportResponseFiles, DirectoryEndsTheRun) {
  EXPECT_EXIT(expand({"zavdrv", "x", "@" + dir}), ::testing::ExitedWithCode(1),
              "^zavdrv: error: @-file refers to a directory\n$");
}

// Many files spliced in front of a long tail, and files nested in a
// chain: the arguments come out in order, each file where it was named.
TEST_F(SupportResponseFiles, ManyFilesAheadOfALongTail) {
  std::string two = file("two", "b c\n");
  std::string text;
  for (int i = 0; i < 1000; i++)
    text += "@" + two + "\n";
  args expected = {"zav", "first"};
  for (int i = 0; i < 1000; i++) {
    expected.push_back("b");
    expected.push_back("c");
  }
  for (int i = 0; i < 100000; i++) {
    text += "t" + std::to_string(i) + " ";
    expected.push_back("t" + std::to_string(i));
  }
  expected.push_back("last");
  std::string outer = file("outer", text);
  EXPECT_EQ(expand({"zav", "first", "@" + outer, "last"}), expected);

  // File k names file k + 1 before its own word, so the deepest word, a499, comes out first and a0
  // last.
  for (int k = 0; k < 500; k++)
    file("chain" + std::to_string(k),
         (k < 499 ? "@" + dir + "/chain" + std::to_string(k + 1) + " " : std::string()) + "a" +
             std::to_string(k));
  args chain = {"zav"};
  for (int k = 499; k >= 0; k--)
    chain.push_back("a" + std::to_string(k));
  chain.push_back("z");
  EXPECT_EQ(expand({"zav", "@" + dir + "/chain0", "z"}), chain);
}

// Every "@" argument met counts toward the limit, expanded or not.
TEST_F(SupportResponseFiles, LimitCountsEveryAtArgument) {
  std::string empty = file("empty", "");
  std::string text;
  for (int i = 0; i < 1997; i++)
    text += "@" + empty + "\n";
  text += "@" + dir + "/missing\n";
  std::string outer = file("outer", text);
  // The count is 1 for outer, 1997 for the empty files and 1 for the missing one: 1999 passes. The
  // extra line in over makes it 2000, which ends the run.
  EXPECT_EQ(expand({"zav", "@" + outer}), (args{"zav", "@" + dir + "/missing"}));
  std::string over = file("over", text + "@" + empty + "\n");
  EXPECT_EXIT(expand({"zavdrv", "@" + over}), ::testing::ExitedWithCode(1),
              "^zavdrv: error: too many @-files encountered\n$");
}

TEST_F(SupportResponseFiles, WrittenFilesReadBack) {
  const char *argv[] = {"has space", "", "q\"uote", "back\\", nullptr};
  std::string path = dir + "/written";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_EQ(write_argument_vector(const_cast<char **>(argv), f), 0);
  fclose(f);
  EXPECT_EQ(expand({"zav", "@" + path}),
            (args{"zav", "has space", "", "q\"uote", "back\\"}));
}

} // namespace
