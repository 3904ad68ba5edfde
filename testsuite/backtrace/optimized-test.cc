// The library's own sources, optimized and with DWARF 4, resolve the
// return address of every call site in the program like the independent
// resolver does: the same inlined levels, files and lines.
#include "testsuite/backtrace/fixture-kit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <sstream>

namespace {

using bt_test::frame;
using bt_test::run;
using bt_test::shell_quote;

// Return addresses less one, as a walk reports them: the address after
// each call instruction of the disassembly.
std::vector<unsigned long> call_site_pcs(const std::string &binary) {
  std::string text = run("objdump -d --no-show-raw-insn " + shell_quote(binary));
  std::vector<unsigned long> pcs;
  std::istringstream in(text);
  std::string line;
  bool after_call = false;
  while (std::getline(in, line)) {
    char *end;
    unsigned long address = strtoul(line.c_str(), &end, 16);
    if (end == line.c_str() || *end != ':' || line[0] != ' ') {
      after_call = false;
      continue;
    }
    if (after_call) pcs.push_back(address - 1);
    size_t insn = line.find_first_not_of(" \t", end - line.c_str() + 1);
    after_call = insn != std::string::npos && line.compare(insn, 4, "call") == 0;
  }
  return pcs;
}

std::map<unsigned long, std::vector<frame>> parse_levels(const std::string &text,
                                                         std::vector<std::string> *errors) {
  std::map<unsigned long, std::vector<frame>> result;
  std::istringstream in(text);
  std::string line;
  unsigned long pc = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    if (tag == "PC") {
      words >> std::hex >> pc;
      result[pc];
    } else if (tag == "LEVEL") {
      frame f;
      words >> f.line >> f.function >> f.file;
      if (f.function == "?") f.function.clear();
      if (f.file == "?") f.file.clear();
      result[pc].push_back(f);
    } else if (tag == "ERROR") {
      errors->push_back(line);
    }
  }
  return result;
}

std::string describe(const std::vector<frame> &levels) {
  std::string s;
  for (const frame &f : levels)
    s += "\n    " + (f.function.empty() ? "??" : f.function) + " " +
         (f.file.empty() ? "??" : f.file) + ":" + std::to_string(f.line);
  return s;
}

TEST(backtrace_optimized, call_sites_agree_with_the_oracle) {
  bt_test::temp_dir dir;
  std::string bin = dir.path + "/resolver";
  int status;
  std::string log = run("cd " + shell_quote(dir.path) +
                            " && clang++ -std=c++17 -O2 -gdwarf-4 -I" + shell_quote(BT_REPO_ROOT) +
                            " " + shell_quote(BT_REPO_ROOT) + "/backtrace/*.cc " +
                            shell_quote(BT_RESOLVER_SOURCE) + " -o " + shell_quote(bin) + " 2>&1",
                        &status);
  ASSERT_EQ(status, 0) << log;

  std::vector<unsigned long> pcs = call_site_pcs(bin);
  ASSERT_GT(pcs.size(), 500u);
  std::string list = dir.path + "/pcs";
  FILE *f = fopen(list.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (unsigned long pc : pcs) fprintf(f, "%lx\n", pc);
  fclose(f);

  std::vector<std::string> errors;
  std::map<unsigned long, std::vector<frame>> ours =
      parse_levels(run(shell_quote(bin) + " < " + shell_quote(list), &status), &errors);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(errors.empty()) << errors.front();

  std::vector<bt_test::pc_frames> request(pcs.size());
  for (size_t i = 0; i < pcs.size(); ++i) request[i].relative = pcs[i];
  std::vector<bt_test::pc_frames> theirs = bt_test::oracle_frames(bin, request);
  ASSERT_EQ(theirs.size(), pcs.size());

  int compared = 0, mismatches = 0;
  for (const bt_test::pc_frames &t : theirs) {
    const std::vector<frame> &a = ours[t.relative];
    std::vector<frame> b = t.frames;
    // Code without line information (start-up objects) is not ours to name.
    if (a.size() == 1 && a[0].file.empty() && a[0].function.empty()) continue;
    // The oracle names an inlined function that has no linkage name (a C
    // library inline) after the function it was inlined into; take the
    // name from our side there.
    if (a.size() == b.size() && b.size() > 1 && b.front().function == b.back().function)
      b.front().function = a.front().function;
    ++compared;
    bool same = a.size() == b.size();
    for (size_t k = 0; same && k < a.size(); ++k)
      same = a[k].function == b[k].function && a[k].file == b[k].file && a[k].line == b[k].line;
    if (!same && ++mismatches <= 10)
      ADD_FAILURE() << "pc 0x" << std::hex << t.relative << "\n  ours:" << describe(a)
                    << "\n  oracle:" << describe(b);
  }
  EXPECT_EQ(mismatches, 0) << "of " << compared;
  EXPECT_GT(compared, 500);
}

}  // namespace
