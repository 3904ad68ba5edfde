// Shared set-up for the spec-function and multilib tests: a clean switch
// table, input list and naming state, and the arguments a spec produced.
#ifndef ZAVTEST_FUNCTION_FIXTURE_H
#define ZAVTEST_FUNCTION_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

using args = std::vector<std::string>;

class function_test : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Switches as typed, each with its leading '-'.
  void set_switches(const std::vector<const char *> &texts);
  void set_input(const char *name);
  // Interprets SPEC from a fresh state and returns the arguments.
  args interpret(const char *spec);
  // A fresh folder for the test's files (ends without '/').
  std::string scratch();
  std::string write_file(const std::string &path, const std::string &text);

private:
  std::string scratch_;
};

// TEXT escaped so that a spec reads it back as one literal argument.
std::string spec_literal(const std::string &text);

#endif
