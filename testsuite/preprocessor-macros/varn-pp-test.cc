// varn-pp end to end: the build time from SOURCE_DATE_EPOCH, and the
// dependency rules of -M, -MM, -MD and -MMD with -MF, -MT, -MQ and -MP,
// read back by make.
#include "macro-fixture.h"
#include "run-program.h"

#include <gtest/gtest.h>

#include <ctime>
#include <utime.h>

namespace {

std::string varn_pp() { return VARN_PP; }

TEST(varn_pp, source_date_epoch_fixes_the_build_time)
{
  scratch_dir dir;
  std::string file = dir.write("t.c", "__DATE__ __TIME__\n");
  program_result fixed = run_shell("SOURCE_DATE_EPOCH=86399 " + varn_pp() + " -P " + file);
  EXPECT_EQ(fixed.status, 0);
  EXPECT_EQ(fixed.out, "\"Jan  1 1970\" \"23:59:59\"\n");
  EXPECT_EQ(fixed.err, "");

  program_result far = run_shell("SOURCE_DATE_EPOCH=253402300800 " + varn_pp() + " -P " + file);
  EXPECT_EQ(far.status, 0);
  EXPECT_EQ(far.out, "\"??? ?? ????\" \"??:??:??\"\n");
  EXPECT_NE(far.err.find("warning: could not determine date and time"), std::string::npos)
      << far.err;

  for (const char *bad : {"x", "-1", "1e3", "99999999999999999999999"}) {
    program_result refused =
        run_shell(std::string("SOURCE_DATE_EPOCH=") + bad + " " + varn_pp() + " -P " + file);
    EXPECT_EQ(refused.status, 1) << bad;
    EXPECT_NE(refused.err.find("SOURCE_DATE_EPOCH"), std::string::npos) << bad;
  }

  // Unset or empty: the clock, so a date of this century.
  program_result clock = run_shell("SOURCE_DATE_EPOCH= " + varn_pp() + " -P " + file);
  EXPECT_EQ(clock.status, 0);
  EXPECT_EQ(clock.out.size(), 25u) << clock.out;
  EXPECT_EQ(clock.out.substr(8, 2), "20") << clock.out;
}

// A project with headers whose names make needs escaped, and one system
// header that -MM and -MMD leave out.
struct project {
  scratch_dir dir;
  std::string path(const std::string &name) const { return dir.path + "/" + name; }

  project()
  {
    dir.write("a b.h", "#define AB 1\n");
    dir.write("$x.h", "#define DOLLAR 2\n");
    dir.write("c#d.h", "#include \"plain.h\"\n");
    dir.write("plain.h", "#define PLAIN 3\n");
    dir.write("unrelated.h", "\n");
    if (mkdir(path("sys").c_str(), 0755) != 0)
      perror("mkdir");
    dir.write("sys/system.h", "#define SYSTEM 4\n");
    dir.write("main.c", "#include \"a b.h\"\n#include \"$x.h\"\n#include \"c#d.h\"\n"
                        "#include <system.h>\nAB DOLLAR PLAIN SYSTEM\n");
  }

  program_result run(const std::string &flags) const
  {
    return run_shell("cd " + shell_quoted(dir.path) + " && " + varn_pp() + " -isystem sys "
                     + flags + " main.c");
  }
};

TEST(varn_pp, dependency_rules_on_standard_output)
{
  project p;
  program_result all = p.run("-M");
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "main.o: main.c a\\ b.h $$x.h c\\#d.h plain.h sys/system.h\n");

  program_result user = p.run("-MM -MP");
  EXPECT_EQ(user.out, "main.o: main.c a\\ b.h $$x.h c\\#d.h plain.h\n"
                      "a\\ b.h:\n$$x.h:\nc\\#d.h:\nplain.h:\n");

  // -MT names a target as it stands, -MQ quotes it for make.
  program_result targets = p.run("-MM -MT 'out $(O).o' -MQ 'q $(O).o'");
  EXPECT_EQ(targets.out, "out $(O).o q\\ $$(O).o: main.c a\\ b.h $$x.h c\\#d.h plain.h\n");

  // Without -MF the rules of -M go where the output would.
  program_result to_file = p.run("-M -o rules.d");
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(read_whole_file(p.path("rules.d")), all.out);
}

TEST(varn_pp, dependency_file_beside_the_output)
{
  project p;
  program_result both = p.run("-P -MD -o main.i");
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(read_whole_file(p.path("main.i")), "1 2 3 4\n");
  EXPECT_EQ(read_whole_file(p.path("main.d")),
            "main.o: main.c a\\ b.h $$x.h c\\#d.h plain.h sys/system.h\n");

  program_result named = p.run("-P -MMD -MF deps/../user.d -MT main.i -o main.i");
  EXPECT_EQ(named.status, 1) << "the directory deps does not exist";
  ASSERT_EQ(mkdir(p.path("deps").c_str(), 0755), 0);
  named = p.run("-P -MMD -MF deps/../user.d -MT main.i -o main.i");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(read_whole_file(p.path("user.d")), "main.i: main.c a\\ b.h $$x.h c\\#d.h plain.h\n");
}

// make reads the rules back: a makefile that includes them rebuilds the
// output exactly when a listed file is newer.
TEST(varn_pp, make_rebuilds_exactly_when_a_listed_header_changes)
{
  project p;
  FILE *makefile = fopen(p.path("Makefile").c_str(), "w");
  ASSERT_NE(makefile, nullptr);
  fprintf(makefile,
          "main.i: main.c\n"
          "\t%s -isystem sys -P -MMD -MP -MF main.d -MT main.i -o main.i main.c\n"
          "\techo built >> log\n"
          "-include main.d\n",
          varn_pp().c_str());
  fclose(makefile);
  std::string make = "make -s -C " + shell_quoted(p.dir.path) + " main.i";
  auto builds = [&]() { return read_whole_file(p.path("log")).size() / 6; };
  // Times apart by whole seconds and in the past, so make sees no skew.
  time_t now = time(nullptr) - 100000;
  auto set_time = [&](const std::string &name) {
    now += 10;
    struct utimbuf times = {now, now};
    return utime(p.path(name).c_str(), &times);
  };
  const char *listed[] = {"main.c", "a b.h", "$x.h", "c#d.h", "plain.h"};
  for (const char *name : listed)
    ASSERT_EQ(set_time(name), 0);
  ASSERT_EQ(set_time("sys/system.h"), 0);
  ASSERT_EQ(set_time("unrelated.h"), 0);

  ASSERT_EQ(run_shell(make).status, 0);
  ASSERT_EQ(builds(), 1u);
  ASSERT_EQ(set_time("main.i"), 0);
  ASSERT_EQ(set_time("main.d"), 0);
  EXPECT_EQ(run_shell(make + " -q").status, 0) << "up to date after the build";

  for (const char *name : listed) {
    SCOPED_TRACE(name);
    ASSERT_EQ(set_time(name), 0);
    EXPECT_EQ(run_shell(make + " -q").status, 1) << "newer: the output is out of date";
    unsigned before = builds();
    program_result rebuilt = run_shell(make);
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_EQ(builds(), before + 1);
    ASSERT_EQ(set_time("main.i"), 0);
    ASSERT_EQ(set_time("main.d"), 0);
    EXPECT_EQ(run_shell(make + " -q").status, 0);
  }
  // Neither a file the rules do not list nor a system header rebuilds.
  for (const char *name : {"unrelated.h", "sys/system.h"}) {
    ASSERT_EQ(set_time(name), 0);
    EXPECT_EQ(run_shell(make + " -q").status, 0) << name;
  }
  // With the phony rules a header that is gone with its #include does
  // not stop make.
  ASSERT_EQ(unlink(p.path("c#d.h").c_str()), 0);
  p.dir.write("main.c", "#include \"a b.h\"\nAB\n");
  ASSERT_EQ(set_time("main.c"), 0);
  program_result without = run_shell(make);
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(read_whole_file(p.path("main.i")), "1\n");
  EXPECT_EQ(read_whole_file(p.path("main.d")), "main.i: main.c a\\ b.h\na\\ b.h:\n");
}

} // namespace
