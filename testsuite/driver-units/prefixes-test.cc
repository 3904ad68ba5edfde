// Search prefixes, their walk and lookups, on a pretend file system; the
// install-prefix translation; the environment manager.
#include "diagnostic.h"
#include "zav-env.h"
#include "zav-prefixes.h"
#include "zav-relocate.h"
#include "zav-state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

// The pretend file system, made of exact path strings; a path in neither set does not exist.
static std::set<std::string> fake_files, fake_dirs;

// The access mode is ignored, and directories count as accessible, as they do for access().
static bool fake_accessible(const char *path, int) { return fake_files.count(path) || fake_dirs.count(path); }
static bool fake_is_directory(const char *path)
{
  std::string p = path;
  // A path asked for as "/usr/lib/." is looked up as "/usr/lib/", which is why such directories
  // are entered with a trailing slash.
  if (p.size() > 2 && p.compare(p.size() - 2, 2, "/.") == 0)
    p.erase(p.size() - 1);
  return fake_dirs.count(p) != 0;
}
static const file_probe fake_probe = {fake_accessible, fake_is_directory};

class prefix_test : public ::testing::Test {
protected:
  search_prefix_list list = {nullptr, 0, "test"};
  void SetUp() override
  {
    current_file_probe = &fake_probe;
    fake_files.clear();
    fake_dirs.clear();
    multilib_dir = multilib_os_dir = multiarch_dir = nullptr;
  }
  void TearDown() override
  {
    free_search_prefixes(&list);
    // The install_prefix tests look at real directories such as /tmp, so the system probe has to
    // be back in place.
    current_file_probe = &system_file_probe;
    multilib_dir = multilib_os_dir = multiarch_dir = nullptr;
  }
  std::vector<std::string> walk(bool multilib)
  {
    std::vector<std::string> seen;
    // The callback returns null for each path, so the walk runs to its end and all candidates are
    // seen.
    walk_search_prefixes(&list, multilib, 0,
                         [](char *path, void *data) -> void * {
                           static_cast<std::vector<std::string> *>(data)->push_back(path);
                           return nullptr;
                         },
                         &seen);
    return seen;
  }
};

using paths = std::vector<std::string>;

TEST_F(prefix_test, dash_b_prefixes_come_first_in_order)
{
  // The fourth argument is the priority: entries with 0 go before those with 1, and equal ones
  // keep the order of insertion. That places /opt/x/ and /opt/y/ ahead of a prefix inserted before
  // them.
  insert_search_prefix(&list, "/usr/lib/zav/", nullptr, 1, 1, 0);
  insert_search_prefix(&list, "/opt/x/", nullptr, 0, 1, 0);
  insert_search_prefix(&list, "/opt/y/", nullptr, 0, 1, 0);
  insert_search_prefix(&list, "/late/", nullptr, 1, 1, 0);
  std::vector<std::string> order;
  for (prefix_entry *e = list.head; e; e = e->next)
    order.push_back(e->prefix);
  EXPECT_EQ(order, (paths{"/opt/x/", "/opt/y/", "/usr/lib/zav/", "/late/"}));
}

TEST_F(prefix_test, machine_suffix_requirements)
{
  // A requirement of 2 yields the forms with version and with machine name only, never the bare
  // prefix; the 0 used further down yields the versioned form and the bare prefix.
  insert_search_prefix(&list, "/usr/lib/zav/", nullptr, 1, 2, 0);
  EXPECT_EQ(walk(false), (paths{"/usr/lib/zav/x86_64-zq-linux-kiv/31.7.2/",
                                "/usr/lib/zav/x86_64-zq-linux-kiv/"}));
  free_search_prefixes(&list);
  insert_search_prefix(&list, "/p/", nullptr, 1, 0, 0);
  EXPECT_EQ(walk(false), (paths{"/p/x86_64-zq-linux-kiv/31.7.2/", "/p/"}));
}

TEST_F(prefix_test, multilib_forms_then_plain_forms)
{
  multilib_dir = "32";
  insert_search_prefix(&list, "/usr/lib/zav/", nullptr, 1, 0, 0);
  // All forms ending in 32/ come before any form without it, so a multilib file wins over a plain
  // one even from the bare prefix.
  EXPECT_EQ(walk(true), (paths{"/usr/lib/zav/x86_64-zq-linux-kiv/31.7.2/32/", "/usr/lib/zav/32/",
                               "/usr/lib/zav/x86_64-zq-linux-kiv/31.7.2/", "/usr/lib/zav/"}));
}

TEST_F(prefix_test, program_lookup_skips_directories)
{
  insert_search_prefix(&list, "/a/", nullptr, 1, 0, 0);
  insert_search_prefix(&list, "/b/", nullptr, 1, 0, 0);
  // The pretend probe reports this directory as accessible, so only a separate directory check can
  // make the lookup pass on to /b/.
  fake_dirs.insert("/a/as");
  fake_files.insert("/b/as");
  char *found = find_on_prefixes(&list, "as", X_OK, false);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "/b/as");
  free(found);
  EXPECT_EQ(find_on_prefixes(&list, "missing", X_OK, false), nullptr);
}

TEST_F(prefix_test, linker_directories)
{
  fake_dirs = {"/usr/lib/", "/usr/lib64/", "/lib/"};
  // With the second argument true, /usr/lib is refused with or without its trailing slash,
  // although it exists; with false, existing is enough.
  EXPECT_FALSE(is_usable_directory("/usr/lib", true));
  EXPECT_FALSE(is_usable_directory("/usr/lib/", true));
  EXPECT_TRUE(is_usable_directory("/usr/lib64", true));
  EXPECT_TRUE(is_usable_directory("/usr/lib", false));
}

TEST(install_prefix, translation_and_cleaning)
{
  // The length is that of "/usr". The translation puts the value of ZAV_ROOT in its place while
  // the variable is set.
  set_standard_prefix("/usr", 4);
  setenv("ZAV_ROOT", "/opt/x", 1);
  char *p = translate_prefix_path("/usr/lib/zav/", "ZAV");
  EXPECT_STREQ(p, "/opt/x/lib/zav/");
  free(p);
  unsetenv("ZAV_ROOT");
  p = translate_prefix_path("/usr/lib/zav/", "ZAV");
  EXPECT_STREQ(p, "/usr/lib/zav/");
  free(p);
  // The first four characters match the standard prefix, but the match must end at a component
  // boundary, so /usr2 is left alone.
  p = translate_prefix_path("/usr2/lib/", "ZAV");
  EXPECT_STREQ(p, "/usr2/lib/");
  free(p);
  // With a null key only the cleaning applies: "missing/.." is folded away because that directory
  // does not exist.
  p = translate_prefix_path("/nonexistent-dir-zav/missing/../lib/", nullptr);
  EXPECT_STREQ(p, "/nonexistent-dir-zav/lib/");
  free(p);
  p = translate_prefix_path("/tmp/../lib/", nullptr);
  EXPECT_STREQ(p, "/tmp/../lib/") << "an existing directory keeps its \"..\"";
  free(p);
}

TEST(install_prefix_death, self_reference_is_bounded)
{
  // This test has no fixture to do it, and the fatal error goes through the diagnostic engine.
  init_diagnostic_engine(global_diagnostic_engine, 0);
  // The value names the key whose variable is being read, so each expansion leads back to
  // LOOP_ROOT.
  setenv("LOOP_ROOT", "@LOOP", 1);
  EXPECT_EXIT(free(translate_prefix_path("/usr/x", "LOOP")), ::testing::ExitedWithCode(1),
              "expands too deeply");
}

TEST(environment, restore_puts_values_back)
{
  env_manager env = {};
  env.set_modes(true, false);
  unsetenv("ZAVTEST_ENV_A");
  env.xput("ZAVTEST_ENV_A=1");
  // Two puts of one variable need undoing in reverse: putting back the unset state first and then
  // "1" would leave the variable set.
  env.xput("ZAVTEST_ENV_A=2");
  EXPECT_STREQ(getenv("ZAVTEST_ENV_A"), "2");
  env.restore_saved();
  EXPECT_EQ(getenv("ZAVTEST_ENV_A"), nullptr);
  setenv("ZAVTEST_ENV_B", "old", 1);
  env.xput("ZAVTEST_ENV_B=new");
  env.restore_saved();
  EXPECT_STREQ(getenv("ZAVTEST_ENV_B"), "old");
}

TEST(environment_death, assignment_without_equals_is_internal)
{
  init_diagnostic_engine(global_diagnostic_engine, 0);
  env_manager env = {};
  env.set_modes(true, false);
  // An internal error exits with status 4, where an ordinary fatal error exits with 1.
  EXPECT_EXIT(env.xput("NOEQUALS"), ::testing::ExitedWithCode(4), "internal compiler error: in xput");
}
