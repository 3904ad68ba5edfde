// `cmake --install` into a fresh prefix, then the installed driver run
// from there with no -B and no ZAV_EXEC_PREFIX: it finds the siblings
// placed in the libexec folder it derives from its own location, before
// and after the whole prefix is moved.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

using zavtest::driver_sandbox;
using zavtest::run_result;
using zavtest::sibling_run;

namespace {

const std::string machine_dir = ZAV_TARGET "/" ZAV_VERSION "/";

bool is_dir(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Installs the build into ROOT/NAME; PATH then holds nothing, so any
// program the driver runs comes from the installation.
std::string install_into(driver_sandbox &box, const std::string &name)
{
  std::string prefix = box.root() + "/" + name;
  run_result r =
    box.run({"--install", ZAVTEST_BUILD_DIR, "--prefix", prefix}, "", ZAVTEST_CMAKE);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  box.set("PATH", box.root() + "/no-programs");
  box.unset("ZAV_EXEC_PREFIX");
  return prefix;
}

// What the driver finds for a prefix it runs from: it does not fold the
// "bin/.." of its own location.
std::string program_dir_seen(const std::string &prefix)
{
  return prefix + "/bin/../libexec/zav/" + machine_dir;
}

void place_siblings(driver_sandbox &box, const std::string &prefix)
{
  std::string dir = prefix + "/libexec/zav/" + machine_dir;
  for (const char *name : {"jornpp", "as", "tresk"})
    box.install_sibling(dir, name);
  box.write_file(dir + "libquorplug.so", "");
}

bool starts_with(const std::string &text, const std::string &start)
{
  return text.compare(0, start.size(), start) == 0;
}

// Compiles x.cc to x.o, then links x.o, through the driver in PREFIX, and
// checks that each sibling ran from the installation and that nothing
// the children see names OTHER_PREFIX (a place the prefix was moved from).
void compile_and_link(driver_sandbox &box, const std::string &prefix,
                      const std::string &other_prefix)
{
  std::string driver = prefix + "/bin/zavdrv";
  box.set("ZAVTEST_RECORD_ENV", "ZAV_EXEC_PREFIX:COMPILER_PATH:LIBRARY_PATH");
  box.write_file("x.cc", "int main() { return 0; }\n");
  size_t before = box.sibling_log().size();
  run_result r = box.run({"-c", "x.cc"}, "", driver);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = box.run({"x.o", "-o", "x"}, "", driver);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::vector<sibling_run> log = box.sibling_log();
  log.erase(log.begin(), log.begin() + before);
  std::vector<std::string> ran;
  for (const sibling_run &s : log) {
    ran.push_back(s.program);
    EXPECT_EQ(s.args[0], program_dir_seen(prefix) + s.program);
    auto exported = s.env.find("ZAV_EXEC_PREFIX");
    ASSERT_NE(exported, s.env.end()) << s.program;
    EXPECT_EQ(exported->second, prefix + "/bin/../lib/zav/");
    if (!other_prefix.empty()) {
      for (const std::string &a : s.args)
        EXPECT_EQ(a.find(other_prefix + "/"), std::string::npos) << s.program << ": " << a;
      for (const auto &kv : s.env)
        EXPECT_EQ(kv.second.find(other_prefix + "/"), std::string::npos)
          << s.program << ": " << kv.first << "=" << kv.second;
    }
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"jornpp", "as", "tresk"}));
  auto link = log.back().env.find("COMPILER_PATH");
  ASSERT_NE(link, log.back().env.end());
  EXPECT_TRUE(starts_with(link->second, program_dir_seen(prefix))) << link->second;
}

}  // namespace

TEST(install, lays_out_the_tree_the_driver_derives)
{
  driver_sandbox box;
  std::string prefix = install_into(box, "prefix");
  std::string library_dir = prefix + "/lib/zav/" + machine_dir;
  EXPECT_TRUE(is_file(prefix + "/bin/zavdrv"));
  EXPECT_TRUE(is_file(prefix + "/bin/varn-pp"));
  EXPECT_TRUE(is_dir(library_dir));
  EXPECT_TRUE(is_dir(prefix + "/libexec/zav/" + machine_dir));
  EXPECT_TRUE(is_file(library_dir + "libdebug.a"));
  for (const char *header : {"safe_base.h", "formatter.h", "concurrence.h"})
    EXPECT_TRUE(is_file(library_dir + "include/debug/" + header)) << header;

  run_result r = box.run({"-print-search-dirs"}, "", prefix + "/bin/zavdrv");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string seen_library_dir = prefix + "/bin/../lib/zav/" + machine_dir;
  EXPECT_TRUE(starts_with(r.out, "install: " + seen_library_dir + "\n")) << r.out;
  EXPECT_NE(r.out.find("programs: =" + program_dir_seen(prefix) + ":"), std::string::npos)
    << r.out;
  r = box.run({"-print-file-name=libdebug.a"}, "", prefix + "/bin/zavdrv");
  EXPECT_EQ(r.out, seen_library_dir + "libdebug.a\n");
}

TEST(install, installed_driver_finds_its_siblings)
{
  driver_sandbox box;
  std::string prefix = install_into(box, "prefix");
  place_siblings(box, prefix);
  compile_and_link(box, prefix, "");
}

TEST(install, moved_prefix_still_finds_its_siblings)
{
  driver_sandbox box;
  std::string prefix = install_into(box, "prefix");
  place_siblings(box, prefix);
  compile_and_link(box, prefix, "");

  std::string moved = box.root() + "/elsewhere/moved";
  mkdir((box.root() + "/elsewhere").c_str(), 0755);
  ASSERT_EQ(rename(prefix.c_str(), moved.c_str()), 0);
  compile_and_link(box, moved, prefix);
  run_result r = box.run({"-print-file-name=libdebug.a"}, "", moved + "/bin/zavdrv");
  EXPECT_EQ(r.out, moved + "/bin/../lib/zav/" + machine_dir + "libdebug.a\n");
}

// A program built against the installed headers and archive alone, as a
// runtime build would use them: an iterator attached to a sequence turns
// singular when the sequence drops its iterators.
TEST(install, debug_archive_and_headers_build_a_program)
{
  driver_sandbox box;
  std::string prefix = install_into(box, "prefix");
  std::string library_dir = prefix + "/lib/zav/" + machine_dir;
  box.write_file("checked.cc",
                 "#include <debug/safe_base.h>\n"
                 "#include <debug/formatter.h>\n"
                 "using namespace __kiv_debug;\n"
                 "int main() {\n"
                 "  _Safe_sequence_base seq;\n"
                 "  _Safe_iterator_base it;\n"
                 "  it._M_attach(&seq, false);\n"
                 "  if (it._M_singular() || seq._M_iterator_list != &it) return 1;\n"
                 "  seq._M_detach_all();\n"
                 "  return it._M_singular() ? 0 : 2;\n"
                 "}\n");
  std::vector<std::string> args = {"-std=c++17", "-I", library_dir + "include", "checked.cc",
                                    library_dir + "libdebug.a", "-pthread", "-o", "checked"};
  if (*ZAVTEST_SANITIZE)
    args.push_back("-fsanitize=" ZAVTEST_SANITIZE);
  box.set("PATH", "/usr/bin:/bin");
  run_result r = box.run(args, "", ZAVTEST_CXX);
  ASSERT_EQ(r.status, 0) << r.err;
  r = box.run({}, "", box.work() + "/checked");
  EXPECT_EQ(r.status, 0) << r.err;
}
