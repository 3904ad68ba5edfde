// Multilib selection and its listing, with the built-in rule texts and
// with texts such as a spec file would set.
#include "testsuite/driver-functions/function-fixture.h"
#include "testsuite/kit/heap-in-use.h"

#include "zav-multilib.h"
#include "zav-spec-texts.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <string>

namespace {

struct rules {
  const char *select = nullptr;   // null: the built-in texts
  const char *matches = "m64 m64;m32 m32;";
  const char *exclusions = "";
  const char *reuse = "";
  const char *defaults = "m64";
  const char *options = "m64/m32";
  const char *extra = "";
};

class multilib_test : public function_test {
protected:
  void SetUp() override
  {
    function_test::SetUp();
    use(rules());
  }
  void TearDown() override
  {
    use(rules());
    release_multilib_state();
    function_test::TearDown();
  }
  void use(const rules &r)
  {
    release_multilib_state();
    build_multilib_texts();
    if (r.select) {
      multilib_spec = r.select;
      multilib_matches_spec = r.matches;
      multilib_exclusions_spec = r.exclusions;
      multilib_reuse_spec = r.reuse;
      multilib_defaults_spec = r.defaults;
    }
    multilib_options_spec = r.options;
    multilib_extra_spec = r.extra;
  }
  // Selects for SWITCHES and gives "DIR OSDIR MULTIARCH", "-" for none.
  std::string select(const std::vector<const char *> &switch_texts)
  {
    release_multilib_state();
    set_switches(switch_texts);
    select_multilib();
    auto show = [](const char *t) { return std::string(t ? t : "-"); };
    return show(multilib_dir) + " " + show(multilib_os_dir) + " " + show(multiarch_dir);
  }
  std::string listing()
  {
    testing::internal::CaptureStdout();
    print_multilib_list();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(multilib_test, built_in_texts)
{
  EXPECT_STREQ(multilib_spec, ". !m64 !m32;.:../lib m64 !m32;.:../lib !m64 m32;");
  EXPECT_STREQ(multilib_matches_spec, "m64 m64;m32 m32;");
  EXPECT_STREQ(multilib_defaults_spec, "m64");
  EXPECT_STREQ(multilib_exclusions_spec, "");
  EXPECT_STREQ(multilib_reuse_spec, "");

  EXPECT_EQ(select({}), "- ../lib -");
  EXPECT_EQ(select({"-m64"}), "- ../lib -");
  EXPECT_EQ(select({"-m32"}), ". ../lib -");
  EXPECT_EQ(select({"-O2", "-mavx"}), "- ../lib -");
  EXPECT_EQ(listing(), ".;\n");
}

TEST_F(multilib_test, switch_removed_by_a_self_spec_does_not_count)
{
  release_multilib_state();
  set_switches({"-m32"});
  switches.entries[0].live_bits |= live_ignored;
  select_multilib();
  EXPECT_EQ(multilib_dir, nullptr);
  EXPECT_FALSE(multilib_switch_used("m32", 3));
  EXPECT_TRUE(multilib_switch_used("m64", 3));
}

TEST_F(multilib_test, defaults_and_matches)
{
  rules r;
  r.select = ". ;";
  r.matches = "m64 m64;m32 m32;mx32 m32;";
  r.defaults = "m64 \tmfoo";
  use(r);
  select({"-mx32"});
  EXPECT_TRUE(multilib_switch_used("m32", 3));
  EXPECT_FALSE(multilib_switch_used("mx32", 4));   // only its replacement counts
  EXPECT_FALSE(multilib_switch_used("m64", 3));    // displaced by m32
  EXPECT_FALSE(multilib_switch_used("mfoo", 4));   // no option group names it
  select({});
  EXPECT_TRUE(multilib_switch_used("m64", 3));
  EXPECT_FALSE(multilib_switch_used("m6", 2));
}

TEST_F(multilib_test, spec_file_texts)
{
  rules r;
  r.select = ". !m64 !m32;\n32:../lib32:i386-kiv m32;\n64:../lib64 m64;";
  use(r);
  EXPECT_EQ(select({}), "- ../lib64 -");
  EXPECT_EQ(select({"-m32"}), "32 ../lib32 i386-kiv");
  EXPECT_EQ(select({"-m64"}), "- ../lib64 -");
  EXPECT_EQ(listing(), ".;\n32;@m32\n");

  r.extra = "mextra  mmore";
  use(r);
  EXPECT_EQ(listing(), ".;@mextra@mmore\n32;@m32@mextra@mmore\n");

  // A multilib directory without an OS directory uses itself for both.
  r = rules();
  r.select = ". !m32;32 m32;";
  use(r);
  EXPECT_EQ(select({"-m32"}), "32 32 -");
  EXPECT_EQ(select({}), "- - -");

  // An empty OS part names ".", which is dropped without a directory.
  r.select = ". ;.: m64;";
  use(r);
  EXPECT_EQ(select({}), "- - -");
}

TEST_F(multilib_test, exclusions_and_reuse)
{
  rules r;
  r.select = ". !m64 !m32;32:../lib32 m32;";
  r.exclusions = "m32;";
  use(r);
  EXPECT_EQ(select({"-m32"}), "- - -");
  EXPECT_EQ(select({}), "- - -");
  // Listing skips entries whose arguments hold an exclusion.
  EXPECT_EQ(listing(), ".;\n");

  r.exclusions = "m32 !m64;";
  use(r);
  EXPECT_EQ(select({"-m32"}), "- - -");

  r.exclusions = "";
  r.select = ". !m64 !m32;";
  r.reuse = "\n32:../lib32 m32;";
  use(r);
  EXPECT_EQ(select({"-m32"}), "32 ../lib32 -");
  EXPECT_EQ(listing(), ".;\n");   // reused entries are not listed
}

TEST_F(multilib_test, listing_skips)
{
  rules r;
  r.select = ". !m64 !m32;.:../lib m64;.::multi m32;32 m32;32 m32 mfoo;64 m64 !m32;";
  use(r);
  // ".:../lib" only names an OS directory; ".::multi" does not; the
  // second "32" repeats the previous path; "64 m64 !m32" is the default.
  EXPECT_EQ(listing(), ".;\n.;@m32\n32;@m32\n");
}

using multilib_error_test = multilib_test;

// A program that selects again and again (a fuzz loop) gets back what
// each selection and listing took.
TEST_F(multilib_test, release_gives_back_the_selection)
{
  rules r;
  r.select = ".:os:arch !m32;32:lib32 m32;x ;";
  use(r);
  std::vector<const char *> given = {"-m32", "-O2"};
  auto one_round = [&] {
    EXPECT_EQ(select(given), "32 lib32 -");
    EXPECT_EQ(listing(), "32;@m32\nx;\n");
  };
  one_round();
  release_multilib_state();
  size_t before = zavtest::heap_in_use();
  for (int i = 0; i < 2000; i++)
    one_round();
  release_multilib_state();
  EXPECT_LT(zavtest::heap_in_use(), before + 16384);
}

TEST_F(multilib_error_test, malformed_texts_are_fatal)
{
  const ::testing::ExitedWithCode fatal_exit(1);
  rules r;
  // The matches text is read when a rule first asks about a switch.
  r.select = ". m64;";
  r.matches = "m64;";
  use(r);
  EXPECT_EXIT(select({"-m64"}), fatal_exit, "multilib spec 'm64;' is invalid");
  r.matches = "m64 m 64;";
  use(r);
  EXPECT_EXIT(select({"-m64"}), fatal_exit, "multilib spec 'm64 m 64;' is invalid");

  r = rules();
  r.select = ".;";
  use(r);
  EXPECT_EXIT(select({}), fatal_exit, "multilib select '.;' '' is invalid");
  EXPECT_EXIT(listing(), fatal_exit, "multilib select '.;' is invalid");
  r.select = ". m64";
  r.reuse = "x";
  use(r);
  EXPECT_EXIT(select({}), fatal_exit, "multilib select '. m64' 'x' is invalid");

  r = rules();
  r.select = ". ;";
  r.exclusions = "m32";
  use(r);
  EXPECT_EXIT(select({}), fatal_exit, "multilib exclusions 'm32' is invalid");
  EXPECT_EXIT(listing(), fatal_exit, "multilib exclusion 'm32' is invalid");
}

}  // namespace
