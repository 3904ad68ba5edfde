/*
 * Puts the driver's global state into a known condition before each test and turns a spec into the
 * arguments it produces. The interpreter works on process-wide tables, so one-time setup runs for
 * the first test alone, while switches, inputs and naming state are emptied for each test. Tests
 * then fill those tables through the helpers and call interpret. Option values and output names
 * are not reset here, so a test that changes them must restore them.
 */
#include "testsuite/driver-functions/function-fixture.h"

#include "diagnostic.h"
#include "opts-common.h"
#include "zav-prefixes.h"
#include "zav-spec.h"
#include "zav-specs.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

void function_test::SetUp()
{
  static bool once;
  if (!once) {
    init_diagnostic_engine(global_diagnostic_engine, 0);
    init_spec_interpreter();
    install_compiler_table();
    load_builtin_specs();
    once = true;
  }
  // A table is emptied by zeroing its count and then closing it again at the new length.
  switches.count = 0;
  end_switch_table();
  inputs.count = 0;
  end_input_list();
  current_compiler = nullptr;
  current_input = current_input_record();
  current_input_index = 0;
  save_temps_mode = save_temps_none;
  compare_debug_mode = 0;
  dump_dir = dump_base = dump_base_ext = output_base = nullptr;
  dump_dir_length = output_base_length = 0;
  dumpdir_dash_added = false;
  undefined_env_allowed = false;
  pipe_flag = false;
}

void function_test::TearDown()
{
  free_search_prefixes(&startfile_prefixes);
  free_search_prefixes(&include_prefixes);
  if (!scratch_.empty())
    EXPECT_EQ(system(("rm -rf '" + scratch_ + "'").c_str()), 0);
}

void function_test::set_switches(const std::vector<const char *> &texts)
{
  switches.count = 0;
  for (const char *t : texts)
    record_switch(t, 0, nullptr, false, true);
  end_switch_table();
}

void function_test::set_input(const char *name)
{
  inputs.count = 0;
  append_input_file(name, nullptr);
  end_input_list();
  select_input_file(name);
  current_input_index = 0;
}

args function_test::interpret(const char *spec)
{
  EXPECT_EQ(interpret_spec_fresh(spec, nullptr), 0) << spec;
  args out;
  // The arguments are copied out as strings, so a later interpretation cannot change a result
  // already returned.
  for (unsigned i = 0; i < vec_safe_length(argument_buffer); i++)
    out.push_back((*argument_buffer)[i]);
  return out;
}

std::string function_test::scratch()
{
  if (scratch_.empty()) {
    char name[] = "/tmp/zavtest-functions.XXXXXX";
    if (mkdtemp(name))
      scratch_ = name;
  }
  return scratch_;
}

std::string function_test::write_file(const std::string &path, const std::string &text)
{
  // Creates each parent folder in turn; starting at 1 skips the root slash. For folders that
  // already exist mkdir fails, which is ignored.
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] == '/')
      mkdir(path.substr(0, i).c_str(), 0755);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string spec_literal(const std::string &text)
{
  std::string out;
  for (char c : text) {
    if (strchr(" \t\n|%\\", c))
      out += '\\';
    out += c;
  }
  return out;
}
