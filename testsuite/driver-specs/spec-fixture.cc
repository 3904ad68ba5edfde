/*
 * Drives the spec interpreter through its global tables and copies the argument buffer out as
 * strings. The spec store is loaded once per process, so specs that one test defines remain for
 * the next, while switches and inputs are emptied before each test. Tests set switches and input
 * first, then interpret.
 */
#include "testsuite/driver-specs/spec-fixture.h"

#include "diagnostic.h"
#include "zav-spec.h"
#include "zav-specs.h"
#include "zav-state.h"
#include "zav-switches.h"

void spec_test::SetUp()
{
  static bool once;
  if (!once) {
    init_diagnostic_engine(global_diagnostic_engine, 0);
    init_spec_interpreter();
    install_compiler_table();
    load_builtin_specs();
    once = true;
  }
  switches.count = 0;
  inputs.count = 0;
  end_switch_table();
  current_compiler = nullptr;
  current_input = current_input_record();
  current_input_index = 0;
  save_temps_mode = save_temps_none;
  pipe_flag = false;
}

void spec_test::set_switches(const std::vector<spec_case_switch> &list)
{
  // Each call replaces the earlier switches instead of adding to them.
  switches.count = 0;
  for (const spec_case_switch &s : list)
    record_switch(s.text, s.args.size(), s.args.data(), false, true);
  end_switch_table();
}

void spec_test::set_input(const char *name)
{
  inputs.count = 0;
  append_input_file(name, nullptr);
  end_input_list();
  select_input_file(name);
  current_input_index = 0;
}

std::vector<std::string> spec_test::interpret(const char *spec)
{
  EXPECT_EQ(interpret_spec_fresh(spec, nullptr), 0) << spec;
  std::vector<std::string> out;
  // The buffer may still be null when a spec yields nothing; vec_safe_length then gives 0.
  for (unsigned i = 0; i < vec_safe_length(argument_buffer); i++)
    out.push_back((*argument_buffer)[i]);
  return out;
}
