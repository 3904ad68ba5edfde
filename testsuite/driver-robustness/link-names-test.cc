// Names the link step builds from the output base under -save-temps (run
// for real through the stand-ins, so the sanitizer suite sees such a
// link), and the multilib directory the compiler is told about.
#include "testsuite/kit/driver-run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using zavtest::driver_sandbox;
using zavtest::sibling_run;

namespace {

const sibling_run *find_run(const std::vector<sibling_run> &log, const std::string &program)
{
  for (const sibling_run &r : log)
    if (r.program == program)
      return &r;
  return nullptr;
}

bool has_arg(const sibling_run &r, const std::string &arg)
{
  return std::find(r.args.begin(), r.args.end(), arg) != r.args.end();
}

std::string joined(const std::vector<std::string> &args)
{
  std::string text;
  for (const std::string &a : args)
    text += " " + a;
  return text;
}

struct link_name_case {
  std::vector<std::string> args;
  std::vector<std::string> link_args;   // each expected among the linker's
  std::vector<std::string> kept;        // files left behind for the user
};

TEST(link_names, save_temps_names_join_the_base_with_one_dot)
{
  const link_name_case cases[] = {
    {{"-save-temps", "-o", "prog", "a.cc", "b.cc"}, {"-plugin-opt=-fresolution=prog.res"}, {}},
    {{"-save-temps", "a.cc"}, {"-plugin-opt=-fresolution=a.res"}, {}},
    {{"-save-temps", "-o", "dir/prog", "a.cc"}, {"-plugin-opt=-fresolution=dir/prog.res"}, {}},
    {{"-save-temps=obj", "-o", "dir/prog", "a.cc", "b.cc"},
     {"-plugin-opt=-fresolution=dir/prog.res"}, {}},
    {{"-save-temps", "-o", "prog.exe", "a.cc"}, {"-plugin-opt=-fresolution=prog.res"}, {}},
    {{"-save-temps", "-dumpbase", "foo", "a.cc", "b.cc"}, {"-plugin-opt=-fresolution=foo.res"},
     {}},
    // Response files of the link: the -L group, then the inputs.
    {{"-save-temps", "-o", "prog", "@inputs.rsp", "-Lsome"},
     {"-plugin-opt=-fresolution=prog.res", "@prog.args.0", "@prog.args.1"},
     {"prog.args.0", "prog.args.1"}},
  };
  for (const link_name_case &c : cases) {
    driver_sandbox box;
    box.write_file("a.cc", "int a;\n");
    box.write_file("b.cc", "int b;\n");
    box.write_file("dir/.keep", "");
    box.write_file("inputs.rsp", "a.cc b.cc\n");
    auto r = box.run(c.args);
    EXPECT_EQ(r.status, 0) << joined(c.args) << "\n" << r.err;
    auto log = box.sibling_log();
    const sibling_run *link = find_run(log, "tresk");
    ASSERT_NE(link, nullptr) << joined(c.args);
    for (const std::string &expected : c.link_args)
      EXPECT_TRUE(has_arg(*link, expected)) << joined(c.args) << " lacks " << expected << "\n"
                                            << joined(link->args);
    for (const std::string &name : c.kept)
      EXPECT_TRUE(box.exists(name)) << joined(c.args) << ": " << name;
  }
}

// The dump names need an input; at the link step a spec asking for them
// is a failed internal check, reported as such, not a crash.
TEST(link_names, dump_names_at_the_link_step)
{
  driver_sandbox box;
  box.write_file("a.cc", "int a;\n");
  box.write_file("link.specs", "*link_command:\ntresk %:dumps() %o\n\n");
  auto r = box.run({"-specs=link.specs", "-save-temps", "a.cc"});
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("internal compiler error: in dump_names_spec_func"), std::string::npos)
    << r.err;
}

TEST(link_names, m32_names_its_multilib_directory)
{
  struct {
    std::vector<std::string> args;
    bool imultilib;
  } cases[] = {
    {{"-m32", "-c", "a.cc"}, true},
    {{"-c", "a.cc"}, false},
    {{"-m64", "-c", "a.cc"}, false},
  };
  for (const auto &c : cases) {
    driver_sandbox box;
    box.write_file("a.cc", "int a;\n");
    auto r = box.run(c.args);
    ASSERT_EQ(r.status, 0) << joined(c.args) << "\n" << r.err;
    auto log = box.sibling_log();
    const sibling_run *compile = find_run(log, "jornpp");
    ASSERT_NE(compile, nullptr);
    auto at = std::find(compile->args.begin(), compile->args.end(), "-imultilib");
    EXPECT_EQ(at != compile->args.end(), c.imultilib) << joined(compile->args);
    if (c.imultilib && at != compile->args.end()) {
      ASSERT_NE(at + 1, compile->args.end());
      EXPECT_EQ(at[1], ".");
    }
  }
}

}  // namespace
