// Shared set-up for the spec interpreter and spec store tests: a clean
// switch table and input list, and the arguments a spec produced.
#ifndef ZAVTEST_SPEC_FIXTURE_H
#define ZAVTEST_SPEC_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct spec_case_switch {
  const char *text;                 // with its leading '-'
  std::vector<const char *> args;   // separate arguments
};

class spec_test : public ::testing::Test {
protected:
  void SetUp() override;
  void set_switches(const std::vector<spec_case_switch> &list);
  void set_input(const char *name);
  // Interprets SPEC from a fresh state and returns the arguments.
  std::vector<std::string> interpret(const char *spec);
};

#endif
