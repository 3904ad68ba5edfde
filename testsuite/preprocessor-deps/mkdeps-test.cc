// Dependency sets: targets, vpath stripping, make quoting and wrapping,
// the binary save and restore, and make itself reading the rules back.
#include "libvarn/mkdeps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Builds dependency sets, writes them as make rules into a string and compares the text exactly,
// so order, quoting and line breaks all count. Most tests fill the fixture's set with targets and
// dependencies and then call rules_of, whose flags choose wrapping, phony rules and module rules.
// Two tests go further: one saves a set to a binary stream and restores it into another, and the
// last runs make on generated rules in a temporary directory.
std::string rules_of(const dependency_set *set, unsigned limit = 0, bool phony = false,
                     bool modules = false)
{
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  write_dependency_rules(set, stream, limit, phony, modules);
  // Closing the stream completes the buffer and its size. The buffer then belongs to the caller,
  // hence the copy and the free.
  fclose(stream);
  std::string result(text, size);
  free(text);
  return result;
}

struct deps_test : ::testing::Test {
  // The test framework builds a new fixture for each test, so every test starts with an empty set.
  dependency_set *set = new_dependency_set();
  ~deps_test() override { free_dependency_set(set); }
};

TEST_F(deps_test, default_target_from_the_main_file)
{
  struct {
    const char *main_file;
    const char *target;
  } cases[] = {{"dir/foo.cc", "foo.o"}, {"prog", "prog.o"}, {"", "-"}, {"a.b.c", "a.b.o"}};
  for (const auto &c : cases) {
    dependency_set *s = new_dependency_set();
    add_default_target(s, c.main_file);
    add_dependency(s, "x.h");
    EXPECT_EQ(rules_of(s), std::string(c.target) + ": x.h\n") << c.main_file;
    free_dependency_set(s);
  }
}

TEST_F(deps_test, explicit_target_wins_over_the_default)
{
  add_target(set, "mine.o", true);
  // A default target is added only if the set has none, so this call changes nothing after the
  // explicit one.
  add_default_target(set, "foo.cc");
  add_dependency(set, "foo.cc");
  EXPECT_EQ(rules_of(set), "mine.o: foo.cc\n");
}

TEST_F(deps_test, vpath_and_leading_dot_slashes_are_stripped)
{
  add_vpath(set, "src:lib");
  add_target(set, "t", true);
  add_dependency(set, "src/a.h");
  add_dependency(set, "src/../a.h");
  add_dependency(set, "./././b.h");
  add_dependency(set, ".//c.h");
  add_dependency(set, "lib/d.h");
  add_dependency(set, "srcx/e.h");
  EXPECT_EQ(rules_of(set), "t: a.h src/../a.h b.h c.h d.h srcx/e.h\n");
}

TEST_F(deps_test, names_are_quoted_for_make)
{
  add_target(set, "t", true);
  add_dependency(set, "a b.h");
  // A backslash directly before a space is doubled and the space gets its own, making three. The
  // one in back\slash has no blank after it and is left alone.
  add_dependency(set, "a\\ b.h");
  add_dependency(set, "$x");
  add_dependency(set, "c#d");
  add_dependency(set, "tab\there");
  add_dependency(set, "back\\slash");
  EXPECT_EQ(rules_of(set), "t: a\\ b.h a\\\\\\ b.h $$x c\\#d tab\\\there back\\slash\n");
}

TEST_F(deps_test, long_rules_wrap_at_the_limit)
{
  add_target(set, "target.o", true);
  std::string expected = "target.o:";
  unsigned column = 9;
  for (int i = 0; i < 12; i++) {
    std::string name = "dir/header-" + std::to_string(i) + ".h";
    add_dependency(set, name.c_str());
    // Repeats the writer's rule by hand. Names of 14 characters take the column from 9 to 24, 39,
    // 54 and 69; the fifth would reach 83, so it wraps, and the new line starts at column 1 after
    // its space.
    if (column + name.size() > 72) {
      expected += " \\\n";
      column = 1;
    } else {
      column++;
    }
    expected += " " + name;
    column += name.size();
  }
  expected += "\n";
  EXPECT_EQ(rules_of(set, 72), expected);
  // Limits below 34 are raised to 34, so rules stay readable.
  EXPECT_EQ(rules_of(set, 5), rules_of(set, 34));
  for (size_t start = 0, end; (end = rules_of(set, 72).find('\n', start)) != std::string::npos;
       start = end + 1)
    EXPECT_LE(end - start, 74u);
}

TEST_F(deps_test, phony_rules_skip_the_main_file_unless_it_is_standard_input)
{
  add_default_target(set, "m.c");
  // The main file is the first dependency and gets no phony rule, while the header gets one with
  // the same quoting as in the main rule.
  add_dependency(set, "m.c");
  add_dependency(set, "a b.h");
  EXPECT_EQ(rules_of(set, 0, true), "m.o: m.c a\\ b.h\na\\ b.h:\n");

  dependency_set *from_stdin = new_dependency_set();
  add_default_target(from_stdin, "");
  // An empty name is left out of the rule, so x.h comes first in the list and must still get its
  // phony rule.
  add_dependency(from_stdin, "");
  add_dependency(from_stdin, "x.h");
  EXPECT_EQ(rules_of(from_stdin, 0, true), "-: x.h\nx.h:\n");
  free_dependency_set(from_stdin);
}

TEST_F(deps_test, unquoted_targets_stay_in_front)
{
  add_target(set, "q$1", true);
  // Unquoted targets keep their order and their single $, but are written ahead of the quoted one
  // even though it was added first.
  add_target(set, "u$1", false);
  add_target(set, "u$2", false);
  add_dependency(set, "d");
  EXPECT_EQ(rules_of(set), "u$1 u$2 q$$1: d\n");
}

TEST_F(deps_test, module_rules)
{
  add_target(set, "m.o", true);
  add_dependency(set, "m.cc");
  // With modules on, mod.gcm joins the targets and the phony mod.c++m leads to it. The bar makes
  // m.o an order-only prerequisite: it is built first, but being newer does not cause a rebuild.
  deps_add_module_target(set, "mod", "mod.gcm", false);
  add_module_dependency(set, "other");
  EXPECT_EQ(rules_of(set, 0, false, true),
            "m.o mod.gcm: m.cc\n"
            "m.o mod.gcm: other.c++m\n"
            "mod.c++m: mod.gcm\n"
            ".PHONY: mod.c++m\n"
            "mod.gcm:| m.o\n"
            "CXX_IMPORTS += other.c++m\n");
  // Without the modules setting only the plain rule is written.
  EXPECT_EQ(rules_of(set), "m.o: m.cc\n");
}

TEST_F(deps_test, save_and_restore_round_trip)
{
  add_dependency(set, "main.c");
  add_dependency(set, "a.h");
  add_dependency(set, "dir/b c.h");
  FILE *stream = tmpfile();
  ASSERT_EQ(save_dependencies(set, stream), 0);
  rewind(stream);
  dependency_set *restored = new_dependency_set();
  add_target(restored, "t", true);
  // The name passed in is skipped while restoring, so a.h is missing from the result. The target
  // comes from the new set.
  ASSERT_EQ(restore_dependencies(restored, stream, "a.h"), 0);
  EXPECT_EQ(rules_of(restored), "t: main.c dir/b\\ c.h\n");
  free_dependency_set(restored);

  // A stream cut short anywhere is refused.
  long size = ftell(stream);
  for (long cut = 0; cut < size; cut++) {
    rewind(stream);
    char *bytes = static_cast<char *>(malloc(size));
    ASSERT_EQ(fread(bytes, 1, size, stream), (size_t) size);
    FILE *partial = tmpfile();
    fwrite(bytes, 1, cut, partial);
    rewind(partial);
    dependency_set *s = new_dependency_set();
    EXPECT_EQ(restore_dependencies(s, partial, nullptr), -1) << cut;
    free_dependency_set(s);
    fclose(partial);
    free(bytes);
  }
  fclose(stream);
}

// make is the reader these rules are for: odd names must name the files.
TEST_F(deps_test, make_reads_the_rules_back)
{
  // mkdtemp writes the final name into this buffer, so it must be an array and not a string
  // literal.
  char dir_template[] = "/tmp/mkdeps-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  const char *names[] = {"plain.h", "a b.h", "$x.h", "c#d.h", "e\\ f.h"};
  auto path = [&](const std::string &name) { return dir + "/" + name; };
  for (const char *name : names) {
    FILE *f = fopen(path(name).c_str(), "w");
    ASSERT_NE(f, nullptr) << name;
    fclose(f);
    // Names are added without the directory, because make is run inside it with -C.
    add_dependency(set, name);
  }
  add_target(set, "out", true);
  FILE *rules = fopen(path("out.d").c_str(), "w");
  write_dependency_rules(set, rules, 40, true, false);
  fclose(rules);
  FILE *makefile = fopen(path("Makefile").c_str(), "w");
  fputs("out:\n\ttouch out\ninclude out.d\n", makefile);
  fclose(makefile);

  // Times in the past, so make sees no clock skew.
  time_t base = time(nullptr) - 10000;
  auto set_time = [&](const std::string &name, time_t when) {
    struct utimbuf times = {when, when};
    return utime(path(name).c_str(), &times);
  };
  std::string make = "make -s -C '" + dir + "' ";
  // The first run creates out, so that its time can be set below.
  ASSERT_EQ(system((make + "out >/dev/null").c_str()), 0);
  for (const char *name : names)
    ASSERT_EQ(set_time(name, base), 0);
  ASSERT_EQ(set_time("out", base + 10), 0);
  EXPECT_EQ(system((make + "-q out").c_str()), 0) << "up to date after the build";
  // Times rise by 100 a step: plain.h at base + 200, out at 300, a b.h at 400. With -q make runs
  // nothing and only tells by its exit status whether out is stale, so each odd name is tested
  // alone.
  time_t when = base + 100;
  for (const char *name : names) {
    ASSERT_EQ(set_time(name, when += 100), 0);
    EXPECT_NE(system((make + "-q out").c_str()), 0) << name << " newer: rebuild";
    ASSERT_EQ(set_time("out", when += 100), 0);
    EXPECT_EQ(system((make + "-q out").c_str()), 0) << name;
  }
  std::string cleanup = "rm -rf '" + dir + "'";
  ASSERT_EQ(system(cleanup.c_str()), 0);
}

} // namespace
