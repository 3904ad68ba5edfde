// Files the driver must not overwrite or write through, and a temporary
// directory that refuses files.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using zavtest::driver_sandbox;

namespace {

// The output is the source under another name: the run stops before any
// child could overwrite it.
TEST(file_safety, output_that_is_an_input_is_refused)
{
  struct {
    const char *how;
    std::string output;
  } cases[] = {
    {"same name", "hello.c"},
    {"dotted path", "./hello.c"},
    {"symbolic link", "soft.c"},
    {"hard link", "hard.c"},
  };
  for (const auto &c : cases) {
    driver_sandbox box;
    box.write_file("hello.c", "int main() { return 0; }\n");
    ASSERT_EQ(symlink("hello.c", (box.work() + "/soft.c").c_str()), 0);
    ASSERT_EQ(link((box.work() + "/hello.c").c_str(), (box.work() + "/hard.c").c_str()), 0);
    auto r = box.run({"-c", "hello.c", "-o", c.output});
    EXPECT_EQ(r.status, 1) << c.how << "\n" << r.err;
    EXPECT_NE(r.err.find("fatal error: input file '" + c.output +
                         "' is the same as output file"),
              std::string::npos)
      << c.how << "\n" << r.err;
    EXPECT_TRUE(box.sibling_log().empty()) << c.how;
    EXPECT_EQ(box.read_file("hello.c"), "int main() { return 0; }\n") << c.how;
  }

  // A copy is another file.
  driver_sandbox box;
  box.write_file("hello.c", "int main() { return 0; }\n");
  box.write_file("copy.c", "int main() { return 0; }\n");
  auto r = box.run({"-c", "hello.c", "-o", "copy.c"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// The response file of -save-temps has a name known in advance: a link
// already standing there is replaced, never written through.
TEST(file_safety, save_temps_response_file_replaces_a_link)
{
  struct {
    const char *how;
    const char *target;          // what a.args.0 points to
    bool target_exists;
  } cases[] = {
    {"link to a file", "victim", true},
    {"dangling link", "created", false},
  };
  for (const auto &c : cases) {
    driver_sandbox box;
    box.write_file("a.c", "int a;\n");
    box.write_file("opts.rsp", "-DX\n");
    if (c.target_exists)
      box.write_file(c.target, "precious\n");
    ASSERT_EQ(symlink(c.target, (box.work() + "/a.args.0").c_str()), 0);
    auto r = box.run({"-save-temps", "@opts.rsp", "a.c"});
    EXPECT_EQ(r.status, 0) << c.how << "\n" << r.err;
    if (c.target_exists)
      EXPECT_EQ(box.read_file(c.target), "precious\n") << c.how;
    else
      EXPECT_FALSE(box.exists(c.target)) << c.how;
    struct stat st;
    ASSERT_EQ(lstat((box.work() + "/a.args.0").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.how;
    EXPECT_EQ(box.read_file("a.args.0").rfind("a.o\n", 0), 0u) << box.read_file("a.args.0");
  }

  // A file left by an earlier run is replaced too.
  driver_sandbox box;
  box.write_file("a.c", "int a;\n");
  box.write_file("opts.rsp", "-DX\n");
  box.write_file("a.args.0", "stale\n");
  auto r = box.run({"-save-temps", "@opts.rsp", "a.c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read_file("a.args.0").rfind("a.o\n", 0), 0u) << box.read_file("a.args.0");
}

// A temporary directory that passes the checks but refuses files ends the
// run with a message and status 1.
TEST(file_safety, temporary_directory_that_refuses_files)
{
  driver_sandbox box;
  box.write_file("a.cc", "int a;\n");
  // 4088 characters: a directory the system takes, names in it it does not.
  std::string deep = box.root() + "/deep";
  while (4088 - deep.size() > 101)
    deep += "/" + std::string(100, 'd');
  deep += "/" + std::string(4088 - deep.size() - 1, 'd');
  for (size_t i = box.root().size() + 1; i <= deep.size(); i++)
    if (i == deep.size() || deep[i] == '/')
      mkdir(deep.substr(0, i).c_str(), 0755);
  ASSERT_EQ(deep.size(), 4088u);
  ASSERT_NE(deep.back(), '/');
  ASSERT_EQ(access(deep.c_str(), W_OK), 0);

  std::vector<std::string> dirs = {deep};
  // Only root passes the checks for /proc; others fall back to /tmp.
  if (access("/proc", R_OK | W_OK | X_OK) == 0)
    dirs.push_back("/proc");
  for (const std::string &dir : dirs) {
    box.set("TMPDIR", dir);
    auto r = box.run({"-c", "a.cc"});
    EXPECT_EQ(r.signal, 0) << dir.substr(0, 40);
    EXPECT_EQ(r.status, 1) << dir.substr(0, 40) << "\n" << r.err;
    EXPECT_NE(r.err.find("zavdrv: Cannot create temporary file in " + dir + "/: "),
              std::string::npos)
      << r.err;
    EXPECT_TRUE(box.sibling_log().empty());
  }
}

}  // namespace
