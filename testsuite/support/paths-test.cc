/*
 * Checks path and string helpers: joining, comparing, hashing, splitting, resolving links, finding
 * relocated prefixes and the current directory, plus a table of character classes. Results that
 * the caller must free go through one helper that copies and releases them, and shows null as
 * "(null)" so that failures fit into the same tables as text. Tests that need real files work in a
 * temporary directory made and removed by a fixture. The current directory is probed in child
 * processes, since its first answer is kept for the life of the process.
 */
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/char-table.h"

namespace {

// Takes ownership of s, so pass only heap strings, never a static buffer or a pointer into another
// string. Null is allowed, as free ignores it.
std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

TEST(SupportJoinStrings, Table) {
  EXPECT_EQ(take(join_strings("a", "", "bc", nullptr)), "abc");
  // The first null ends the list, so a null alone means no pieces and gives an empty string, not
  // null.
  EXPECT_EQ(take(join_strings(nullptr, nullptr)), "");
  EXPECT_EQ(take(join_strings("/usr/", "lib", "/", "x.o", nullptr)), "/usr/lib/x.o");
  EXPECT_EQ(compute_joined_length("ab", "cde", nullptr), 5u);
  char buffer[16];
  EXPECT_STREQ(join_strings_into(buffer, "x", "y", nullptr), "xy");
  // The static variant writes to whatever buffer this global points at, so it must be set first
  // and be large enough for the text and its terminator.
  join_strings_static_buffer = buffer;
  EXPECT_STREQ(join_strings_static("p", "q", "r", nullptr), "pqr");
  char *old = join_strings("old", nullptr);
  EXPECT_EQ(take(rejoin_strings(old, "new", "er", nullptr)), "newer");
}

TEST(SupportFileNames, Comparison) {
  struct {
    const char *a, *b;
    int sign;
  } cases[] = {{"a.c", "a.c", 0}, {"a.c", "b.c", -1}, {"B", "a", -1},
               {"dir/x", "dir/", 1}, {"", "", 0}};
  for (const auto &c : cases) {
    int r = compare_file_names(c.a, c.b);
    // Only the sign of the result matters, so it is reduced to -1, 0 or 1. "B" against "a" is
    // negative because 66 is less than 97: case counts here.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(file_names_equal(c.a, c.b), c.sign == 0);
  }
  // Three characters stop before the X and Y that differ, while four include them.
  EXPECT_EQ(compare_file_names_prefix("abcX", "abcY", 3), 0);
  EXPECT_LT(compare_file_names_prefix("abcX", "abcY", 4), 0);
}

// Names that differ only in case or slash direction share a hash although the comparison above
// tells case apart. Equal hashes therefore don't prove equal names. For "a" the sum is 97 - 113 =
// -16, which wraps to 4294967280 as an unsigned 32-bit value.
TEST(SupportFileNames, HashFoldsCaseAndBackslashes) {
  EXPECT_EQ(hash_file_name(""), 0u);
  EXPECT_EQ(hash_file_name("a"), (uint32_t)(97 - 113));
  EXPECT_EQ(hash_file_name("A/B"), hash_file_name("a\\b"));
  EXPECT_NE(hash_file_name("ab"), hash_file_name("ba"));
}

// The plain version splits at "/" only, while the DOS version also splits at a backslash and after
// a drive letter. A path ending in a separator has an empty base name. The result points into the
// argument and lives only as long as it does.
TEST(SupportFileNames, BaseNames) {
  struct {
    const char *path, *base, *dos_base;
  } cases[] = {
      {"/usr/bin/zav", "zav", "zav"},
      {"zav", "zav", "zav"},
      {"dir/", "", ""},
      {"/", "", ""},
      {"c:foo", "c:foo", "foo"},
      {"a\\b\\c", "a\\b\\c", "c"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(path_base_name(c.path), c.base) << c.path;
    EXPECT_STREQ(const_path_base_name(c.path), c.base) << c.path;
    EXPECT_STREQ(dos_path_base_name(c.path), c.dos_base) << c.path;
  }
  const char *p = "/a/b";
  EXPECT_EQ(path_base_name(p), p + 3);
}

struct SupportTempDir : ::testing::Test {
  std::string dir;
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and is
    // copied to dir only afterwards.
    char pattern[] = "/tmp/zav-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }
  std::string touch(const std::string &name, mode_t mode = 0644) {
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    fclose(f);
    // The mode is set separately because fopen takes none and the umask would limit the one it
    // uses.
    chmod(path.c_str(), mode);
    return path;
  }
};

TEST_F(SupportTempDir, RealPaths) {
  std::string file = touch("f");
  std::string link = dir + "/l";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  char real_dir[PATH_MAX];
  // The temporary directory may itself be reached through a link, so the expected text is built
  // from its resolved form.
  ASSERT_NE(realpath(dir.c_str(), real_dir), nullptr);
  EXPECT_EQ(take(copy_real_path(link.c_str())), std::string(real_dir) + "/f");
  // A path that can't be resolved comes back as an unchanged copy, not as null.
  EXPECT_EQ(take(copy_real_path("/nonexistent/zz")), "/nonexistent/zz");
  EXPECT_EQ(same_file_by_real_path(link.c_str(), file.c_str()), 1);
  std::string dotted = dir + "/./f";
  EXPECT_EQ(same_file_by_real_path(dotted.c_str(), file.c_str()), 1);
  std::string other = touch("g");
  EXPECT_EQ(same_file_by_real_path(other.c_str(), file.c_str()), 0);
}

// The brackets make the component borders visible in one string. The array ends with a null
// pointer and is released as a whole.
std::string joined_components(const char *path, int *count) {
  char **parts = split_path_components(path, count);
  if (!parts)
    return "(null)";
  std::string r;
  for (char **p = parts; *p; p++)
    r += std::string("[") + *p + "]";
  free_path_components(parts);
  return r;
}

// A component keeps the slashes that follow it, and leading slashes form a component of their own,
// so the parts put together give the path again. The count leaves out the closing null.
TEST(SupportPathComponents, Table) {
  struct {
    const char *path, *parts;
    int count;
  } cases[] = {
      {"/usr//lib/x", "[/][usr//][lib/][x]", 4},
      {"a/", "[a/]", 1},
      {"/", "[/]", 1},
      {"x", "[x]", 1},
      {"//a//b//", "[//][a//][b//]", 3},
  };
  for (const auto &c : cases) {
    int count = -1;
    EXPECT_EQ(joined_components(c.path, &count), c.parts) << c.path;
    EXPECT_EQ(count, c.count) << c.path;
  }
  int count = 7;
  EXPECT_EQ(split_path_components("", &count), nullptr);
}

// The first case shares "/" and "usr/" between bin and prefix. The one bin component left over
// becomes "../", then the rest of the prefix follows the program's directory: "/opt/t/bin/" +
// "../" + "libexec/zav/". A program that already sits in the bin directory gives null, as nothing
// has moved. Components are compared with their slashes, so "bin" and "bin/" differ.
TEST(SupportRelativePrefix, Table) {
  struct {
    const char *program, *bin, *prefix, *expected;
  } cases[] = {
      {"/opt/t/bin/zav", "/usr/bin/", "/usr/libexec/zav/", "/opt/t/bin/../libexec/zav/"},
      {"/usr/bin/zav", "/usr/bin/", "/usr/libexec/zav/", "(null)"},
      // Without its trailing slash the bin prefix never matches.
      {"/usr/bin/zav", "/usr/bin", "/usr/libexec/zav/", "/usr/bin/../libexec/zav/"},
      {"/opt/t/bin/zav", "/usr/local/bin/", "/usr/local/lib/zav/",
       "/opt/t/bin/../lib/zav/"},
      // Nothing shared at all.
      {"/opt/t/bin/zav", "usr/bin/", "lib/zav/", "(null)"},
      {"/opt/t/bin/zav", "/usr/bin/", nullptr, "(null)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(take(relative_prefix_keeping_links(c.program, c.bin, c.prefix)),
              c.expected)
        << c.program << " " << c.bin;
  EXPECT_EQ(take(compute_relative_prefix(nullptr, "/a/", "/b/", 0)), "(null)");
}

TEST_F(SupportTempDir, RelativePrefixSearchesPathAndResolvesLinks) {
  std::string bin = dir + "/real/bin";
  ASSERT_EQ(system(("mkdir -p '" + bin + "' '" + dir + "/other'").c_str()), 0);
  std::string program = bin + "/zavtool";
  FILE *f = fopen(program.c_str(), "w");
  fclose(f);
  // The PATH search looks for executable files, and fopen creates the file without that
  // permission.
  chmod(program.c_str(), 0755);
  std::string link = dir + "/other/zavtool";
  ASSERT_EQ(symlink(program.c_str(), link.c_str()), 0);
  // A directory of the same name earlier on PATH is skipped.
  ASSERT_EQ(system(("mkdir -p '" + dir + "/decoy/zavtool'").c_str()), 0);

  char real_dir[PATH_MAX];
  ASSERT_NE(realpath(dir.c_str(), real_dir), nullptr);
  const char *saved = getenv("PATH");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  std::string saved_path = saved ? saved : "";
  // One entry ends in a slash and the other doesn't. Both forms must work, and the result must not
  // contain a double slash.
  std::string path = dir + "/decoy:" + dir + "/other/";
  setenv("PATH", path.c_str(), 1);
  std::string resolved =
      take(relative_prefix_resolving_links("zavtool", "/usr/bin/", "/usr/lib/zav/"));
  std::string kept =
      take(relative_prefix_keeping_links("zavtool", "/usr/bin/", "/usr/lib/zav/"));
  setenv("PATH", saved_path.c_str(), 1);
  // Resolving follows the link to real/bin before the prefix is applied, while keeping links
  // starts from the directory where the link was found.
  EXPECT_EQ(resolved, std::string(real_dir) + "/real/bin/../lib/zav/");
  EXPECT_EQ(kept, dir + "/other/../lib/zav/");
}

TEST_F(SupportTempDir, CurrentDirectoryChecksPwd) {
  // The value is cached for the process, so probe it in a child.
  char real_dir[PATH_MAX];
  ASSERT_NE(realpath(dir.c_str(), real_dir), nullptr);
  ASSERT_EQ(system(("mkdir -p '" + dir + "/elsewhere'").c_str()), 0);
  std::string elsewhere = std::string(real_dir) + "/elsewhere";
  // PWD is accepted when it is absolute and names the directory the process is in, and its
  // spelling is then kept, even with ".." inside. A PWD that names another directory or is
  // relative gives way to the real path.
  struct {
    std::string pwd;
    std::string expected;
  } cases[] = {
      {real_dir, real_dir},
      {dir + "/../" + path_base_name(dir.c_str()), dir + "/../" + path_base_name(dir.c_str())},
      {elsewhere, real_dir},
      {"relative", real_dir},
  };
  for (const auto &c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (chdir(dir.c_str()) != 0)
        _exit(2);
      // PWD must be set before the first call, because that call fixes the answer for the rest of
      // the process.
      setenv("PWD", c.pwd.c_str(), 1);
      const char *cwd = get_current_directory();
      const char *again = get_current_directory();
      // Equal pointers, not just equal text, show that the second call returned the cached string.
      if (!cwd || cwd != again)
        _exit(3);
      (void)!write(fds[1], cwd, strlen(cwd));
      // _exit ends the child without running the parent's exit handlers or flushing its copied
      // output buffers a second time.
      _exit(0);
    }
    // The parent must close its own write end, or read would wait forever when the child exits
    // without writing.
    close(fds[1]);
    char buffer[PATH_MAX + 1];
    ssize_t n = read(fds[0], buffer, PATH_MAX);
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? (size_t)n : 0), c.expected) << c.pwd;
  }
}

TEST(SupportCharTable, Classes) {
  // Bytes from 128 up belong to no class and keep their value in case conversion, whatever the C
  // library's locale says about them.
  for (int c = 0; c < 256; c++) {
    bool ascii = c < 128;
    EXPECT_EQ(char_is_space(c), ascii && isspace(c) != 0) << c;
    EXPECT_EQ(char_is_digit(c), ascii && isdigit(c) != 0) << c;
    EXPECT_EQ(char_is_alpha(c), ascii && isalpha(c) != 0) << c;
    EXPECT_EQ(char_is_xdigit(c), ascii && isxdigit(c) != 0) << c;
    EXPECT_EQ(char_is_punct(c), ascii && ispunct(c) != 0) << c;
    EXPECT_EQ(char_is_print(c), ascii && isprint(c) != 0) << c;
    EXPECT_EQ(char_is_cntrl(c), ascii && iscntrl(c) != 0) << c;
    EXPECT_EQ(char_is_blank(c), c == ' ' || c == '\t') << c;
    EXPECT_EQ(char_to_lower(c), ascii ? tolower(c) : c) << c;
    EXPECT_EQ(char_to_upper(c), ascii ? toupper(c) : c) << c;
  }
  EXPECT_TRUE(char_is_idstart('_'));
  EXPECT_FALSE(char_is_idstart('1'));
  EXPECT_TRUE(char_is_idnum('1'));
  EXPECT_EQ(hex_digit_value('f'), 15);
  EXPECT_EQ(hex_digit_value('A'), 10);
  EXPECT_EQ(hex_digit_value('9'), 9);
  // An invalid digit gives 0, just as '0' does, so callers must test char_is_xdigit first if they
  // need to tell them apart.
  EXPECT_EQ(hex_digit_value('g'), 0);
}

} // namespace
