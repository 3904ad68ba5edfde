#include "support/temp-names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The directory is chosen once per process, so each case runs in a child
// with its own environment; the child writes the name it made.
std::string name_in_child(const char *tmpdir, const char *tmp, const char *temp,
                          const char *suffix, bool change_later = false) {
  int fds[2];
  if (pipe(fds) != 0)
    return "(pipe)";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto set = [](const char *name, const char *value) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    };
    set("TMPDIR", tmpdir);
    set("TMP", tmp);
    set("TEMP", temp);
    char *name = create_temp_file(suffix);
    if (change_later) {
      unlink(name);
      setenv("TMPDIR", "/", 1);
      name = create_temp_file(suffix);
    }
    struct stat st;
    if (stat(name, &st) != 0 || st.st_size != 0 || !S_ISREG(st.st_mode))
      _exit(2);
    unlink(name);
    (void)!write(fds[1], name, strlen(name));
    _exit(0);
  }
  close(fds[1]);
  char buffer[4096];
  std::string result;
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    result.append(buffer, (size_t)n);
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "(failed)";
  return result;
}

struct SupportTempNames : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char pattern[] = "/tmp/zav-temp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { (void)!system(("rm -rf '" + dir + "'").c_str()); }
};

// NAME is PREFIX, "cc", six characters, SUFFIX.
void expect_shape(const std::string &name, const std::string &prefix,
                  const std::string &suffix) {
  ASSERT_EQ(name.size(), prefix.size() + 2 + 6 + suffix.size()) << name;
  EXPECT_EQ(name.compare(0, prefix.size() + 2, prefix + "cc"), 0) << name;
  EXPECT_EQ(name.compare(name.size() - suffix.size(), suffix.size(), suffix), 0) << name;
}

TEST_F(SupportTempNames, VariablesInOrder) {
  std::string file = dir + "/plain";
  FILE *f = fopen(file.c_str(), "w");
  fclose(f);
  std::string locked = dir + "/locked";
  mkdir(locked.c_str(), 0500);
  bool root = geteuid() == 0;
  std::string slashed = dir + "/";
  struct {
    const char *tmpdir, *tmp, *temp;
    std::string expected_dir;
  } cases[] = {
      {dir.c_str(), nullptr, nullptr, dir + "/"},
      {nullptr, dir.c_str(), nullptr, dir + "/"},
      {nullptr, nullptr, dir.c_str(), dir + "/"},
      {file.c_str(), nullptr, nullptr, "/tmp/"},
      {"/nonexistent", nullptr, dir.c_str(), dir + "/"},
      {root ? file.c_str() : locked.c_str(), nullptr, nullptr, "/tmp/"},
      // A trailing slash gives two in a row.
      {slashed.c_str(), nullptr, nullptr, dir + "//"},
  };
  for (const auto &c : cases) {
    std::string name = name_in_child(c.tmpdir, c.tmp, c.temp, ".s");
    expect_shape(name, c.expected_dir, ".s");
  }
  expect_shape(name_in_child(dir.c_str(), nullptr, nullptr, nullptr), dir + "/", "");
}

TEST_F(SupportTempNames, DirectoryIsChosenOnce) {
  std::string name = name_in_child(dir.c_str(), nullptr, nullptr, ".o", true);
  expect_shape(name, dir + "/", ".o");
}

TEST_F(SupportTempNames, PrefixAndUniqueness) {
  char *a = create_temp_file_with_affixes("zz", ".i");
  char *b = create_temp_file_with_affixes("zz", ".i");
  EXPECT_STRNE(a, b);
  std::string base = std::string(find_temp_directory()) + "zz";
  EXPECT_EQ(std::string(a).compare(0, base.size(), base), 0) << a;
  unlink(a);
  unlink(b);
  free(a);
  free(b);
}

// The death-test child exits inside the statement, past TearDown: it
// removes its own folder at exit.
std::string child_folder;
void remove_child_folder() { (void)!system(("rm -rf '" + child_folder + "'").c_str()); }

// A directory that passed the checks and then refuses the file is the
// user's setting: a message and status 1, not an abort.
TEST_F(SupportTempNames, FailureEndsWithStatusOne) {
  // A fresh process: the directory may already be chosen in this one.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  std::string locked = dir + "/gone";
  mkdir(locked.c_str(), 0700);
  EXPECT_EXIT(
      {
        child_folder = dir;
        atexit(remove_child_folder);
        setenv("TMPDIR", locked.c_str(), 1);
        find_temp_directory();
        rmdir(locked.c_str());
        create_temp_file(".s");
      },
      ::testing::ExitedWithCode(1),
      "Cannot create temporary file in /tmp/zav-temp-[A-Za-z0-9]+/gone/: No such file");

  // Names longer than the system takes.
  std::string deep = dir;
  while (4088 - deep.size() > 101)
    deep += "/" + std::string(100, 'd');
  deep += "/" + std::string(4088 - deep.size() - 1, 'd');
  for (size_t i = dir.size() + 1; i <= deep.size(); i++)
    if (i == deep.size() || deep[i] == '/')
      mkdir(deep.substr(0, i).c_str(), 0700);
  ASSERT_EQ(access(deep.c_str(), W_OK), 0);
  EXPECT_EXIT(
      {
        child_folder = dir;
        atexit(remove_child_folder);
        setenv("TMPDIR", deep.c_str(), 1);
        create_temp_file(".s");
      },
      ::testing::ExitedWithCode(1), "Cannot create temporary file in .*: File name too long");
}

} // namespace
