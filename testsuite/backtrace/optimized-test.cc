// The library's own sources, optimized, resolve the return address of
// every call site in the program: with DWARF 4 like the independent
// resolver does (the same inlined levels, files and lines), and with
// DWARF 5, where that resolver loses inlined levels, exactly like the
// DWARF 4 build of the same code.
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
    // Instruction lines start with a space, then a hex address and a colon. Function headings
    // start with a digit, and on an empty line strtoul consumes nothing, so both are passed over.
    if (end == line.c_str() || *end != ':' || line[0] != ' ') {
      // A call that does not return can be the last instruction of a function. Clearing the flag
      // keeps the next function's first address from being taken for its return address.
      after_call = false;
      continue;
    }
    // With a call at 0x1000 and the next instruction at 0x1005, this stores 0x1004, which is still
    // inside the call, so the lookup finds the call's own line.
    if (after_call) pcs.push_back(address - 1);
    // The search starts after the colon. Comparing four letters accepts callq as well as call, and
    // npos is ruled out first because compare would throw on it.
    size_t insn = line.find_first_not_of(" \t", end - line.c_str() + 1);
    after_call = insn != std::string::npos && line.compare(insn, 4, "call") == 0;
  }
  return pcs;
}

// Turns the resolver's text into frames per pc: a PC line opens an entry, and the LEVEL lines
// after it are added in the order printed. ERROR lines go whole to the caller.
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
      // The stream is made anew for each line, so hex applies to this address alone and line
      // numbers are read as decimal.
      words >> std::hex >> pc;
      // Creates the entry even when no LEVEL line follows.
      result[pc];
    } else if (tag == "LEVEL") {
      frame f;
      // Extraction splits at white space, so a name or path must not contain any. A lone ? marks
      // an unknown one and becomes empty.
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

class backtrace_optimized : public testing::Test {
 protected:
  static bt_test::temp_dir *dir;
  static bool built;
  static std::vector<unsigned long> pcs;
  static std::string list;

  // Both debug formats at once; the code itself does not depend on them.
  static void SetUpTestSuite() {
    dir = new bt_test::temp_dir;
    std::string build;
    for (int version : {4, 5})
      build += "clang++ -std=c++17 -O2 -gdwarf-" + std::to_string(version) + " -I" +
               shell_quote(BT_REPO_ROOT) + " " + shell_quote(BT_REPO_ROOT) +
               "/backtrace/*.cc " + shell_quote(BT_RESOLVER_SOURCE) + " -o resolver" +
               std::to_string(version) + " 2>&1 & p" + std::to_string(version) + "=$!; ";
    int status;
    // Both compilers run in the background with their process ids in p4 and p5. Waiting on each id
    // yields that compiler's exit status, so status is 0 only if both builds succeeded.
    std::string log = run("cd " + shell_quote(dir->path) + " || exit 1; " + build +
                              "wait $p4 && wait $p5",
                          &status);
    built = status == 0;
    if (!built) {
      fprintf(stderr, "%s\n", log.c_str());
      // With built still false, SetUp fails each test before its body runs.
      return;
    }
    // The addresses come from the DWARF 4 binary alone. They fit the DWARF 5 one only if its code
    // is identical, which the second test checks first.
    pcs = call_site_pcs(dir->path + "/resolver4");
    list = dir->path + "/pcs";
    FILE *f = fopen(list.c_str(), "w");
    for (unsigned long pc : pcs) fprintf(f, "%lx\n", pc);
    fclose(f);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(built);
    // Keeps the tests from passing on next to nothing if call_site_pcs recognizes few lines of the
    // disassembly.
    ASSERT_GT(pcs.size(), 500u);
  }

  static std::map<unsigned long, std::vector<frame>> resolve(int version) {
    std::vector<std::string> errors;
    int status;
    std::string bin = dir->path + "/resolver" + std::to_string(version);
    std::map<unsigned long, std::vector<frame>> result =
        parse_levels(run(shell_quote(bin) + " < " + shell_quote(list), &status), &errors);
    EXPECT_EQ(status, 0);
    // The message is evaluated only when the check fails, so front is not reached with an empty
    // vector.
    EXPECT_TRUE(errors.empty()) << errors.front();
    return result;
  }
};

bt_test::temp_dir *backtrace_optimized::dir;
bool backtrace_optimized::built;
std::vector<unsigned long> backtrace_optimized::pcs;
std::string backtrace_optimized::list;

TEST_F(backtrace_optimized, dwarf4_call_sites_agree_with_the_oracle) {
  std::string bin = dir->path + "/resolver4";
  std::map<unsigned long, std::vector<frame>> ours = resolve(4);

  std::vector<bt_test::pc_frames> request(pcs.size());
  for (size_t i = 0; i < pcs.size(); ++i) request[i].relative = pcs[i];
  std::vector<bt_test::pc_frames> theirs = bt_test::oracle_frames(bin, request);
  ASSERT_EQ(theirs.size(), pcs.size());

  int compared = 0, mismatches = 0;
  for (const bt_test::pc_frames &t : theirs) {
    const std::vector<frame> &a = ours[t.relative];
    // A copy, since the name of its first level may be replaced below.
    std::vector<frame> b = t.frames;
    // Code without line information (start-up objects) is not ours to name.
    if (a.size() == 1 && a[0].file.empty() && a[0].function.empty()) continue;
    // The oracle names an inlined function that has no linkage name (a C
    // library inline) after the function it was inlined into; take the
    // name from our side there.
    if (a.size() == b.size() && b.size() > 1 && b.front().function == b.back().function)
      b.front().function = a.front().function;
    // Counted after the skip above, so the final check on compared fails if too many pcs were left
    // out.
    ++compared;
    bool same = a.size() == b.size();
    for (size_t k = 0; same && k < a.size(); ++k)
      same = a[k].function == b[k].function && a[k].file == b[k].file && a[k].line == b[k].line;
    // Every mismatch is counted, but only the first ten are printed in full.
    if (!same && ++mismatches <= 10)
      ADD_FAILURE() << "pc 0x" << std::hex << t.relative << "\n  ours:" << describe(a)
                    << "\n  oracle:" << describe(b);
  }
  EXPECT_EQ(mismatches, 0) << "of " << compared;
  EXPECT_GT(compared, 500);
}

TEST_F(backtrace_optimized, dwarf5_build_resolves_like_dwarf4) {
  // The first three lines of the output name the binary, which differs between the builds, so they
  // are cut before the comparison.
  std::string text4 = run("objdump -d --no-show-raw-insn " + shell_quote(dir->path + "/resolver4") +
                          " | tail -n +4");
  std::string text5 = run("objdump -d --no-show-raw-insn " + shell_quote(dir->path + "/resolver5") +
                          " | tail -n +4");
  if (text4 != text5) GTEST_SKIP() << "the compiler laid the code out differently";
  std::map<unsigned long, std::vector<frame>> v4 = resolve(4), v5 = resolve(5);
  int mismatches = 0;
  for (unsigned long pc : pcs) {
    const std::vector<frame> &a = v5[pc], &b = v4[pc];
    bool same = a.size() == b.size();
    for (size_t k = 0; same && k < a.size(); ++k)
      same = a[k].function == b[k].function && a[k].file == b[k].file && a[k].line == b[k].line;
    if (!same && ++mismatches <= 10)
      ADD_FAILURE() << "pc 0x" << std::hex << pc << "\n  DWARF 5:" << describe(a)
                    << "\n  DWARF 4:" << describe(b);
  }
  EXPECT_EQ(mismatches, 0) << "of " << pcs.size();
}

}  // namespace
