// The call-chain fixture, built in each form that the ELF and DWARF
// readers must handle, walks its own stack; every pc must resolve to the
// same function, file and line (inlined levels included) as the
// independent resolver gives for the same binary.
#include "testsuite/backtrace/fixture-kit.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <set>

namespace {

using bt_test::pc_frames;
using bt_test::run;
using bt_test::shell_quote;

enum class compare { full, function_only };

// Turns the built binary into the form under test.  Returns the file the
// oracle should read, or "" to skip the form here.
typedef std::string (*post_step)(const std::string &dir, const std::string &bin);

struct fixture_form {
  const char *name;
  const char *flags;
  post_step post;
  compare mode;
};

std::string sh(const std::string &command) {
  int status;
  std::string out = run(command + " 2>&1", &status);
  if (status != 0) {
    ADD_FAILURE() << command << "\n" << out;
    return "";
  }
  return "ok";
}

std::string as_built(const std::string &, const std::string &bin) { return bin; }

std::string compress_zlib(const std::string &, const std::string &bin) {
  if (sh("objcopy --compress-debug-sections=zlib " + shell_quote(bin)).empty()) return "";
  return bin;
}

// The older convention: ".zdebug" sections holding "ZLIB" streams.
std::string compress_zdebug(const std::string &, const std::string &bin) {
  if (sh("objcopy --compress-debug-sections=zlib-gnu " + shell_quote(bin)).empty()) return "";
  return bin;
}

std::string compress_zstd(const std::string &, const std::string &bin) {
  if (sh("objcopy --compress-debug-sections=zstd " + shell_quote(bin)).empty()) return "";
  return bin;
}

std::string split_debug_link(const std::string &dir, const std::string &bin) {
  std::string debug = dir + "/fixture.debug";
  if (sh("objcopy --only-keep-debug " + shell_quote(bin) + " " + shell_quote(debug)).empty() ||
      sh("cd " + shell_quote(dir) + " && objcopy --strip-debug --add-gnu-debuglink=fixture.debug " +
         shell_quote(bin)).empty())
    return "";
  return bin;
}

// The build-id folder is the system's; the test puts its file there for
// the run and takes it away again.
std::string build_id_path;

std::string split_build_id(const std::string &, const std::string &bin) {
  std::string note = run("readelf -n " + shell_quote(bin) + " 2>/dev/null");
  size_t at = note.find("Build ID: ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no build id in " << bin;
    return "";
  }
  std::string id = note.substr(at + 10, note.find('\n', at) - at - 10);
  std::string dir = "/usr/lib/debug/.build-id/" + id.substr(0, 2);
  if (run("mkdir -p " + shell_quote(dir) + " 2>&1 && test -w " + shell_quote(dir) + " && echo yes") != "yes\n")
    return "";
  build_id_path = dir + "/" + id.substr(2) + ".debug";
  if (sh("objcopy --only-keep-debug " + shell_quote(bin) + " " + shell_quote(build_id_path)).empty() ||
      sh("objcopy --strip-debug " + shell_quote(bin)).empty())
    return "";
  return build_id_path;
}

// Debug information shared with a second copy through an alternate
// file.  The library's own (newer) debug information is left out so that
// the sharing tool accepts the program.
std::string share_alt_file(const std::string &dir, const std::string &bin,
                           const std::string &alt_name) {
  if (run("command -v dwz >/dev/null && echo yes") != "yes\n") return "";
  std::string lib = dir + "/plain.a";
  if (sh("objcopy --strip-debug " + shell_quote(BT_LIBRARY) + " " + shell_quote(lib)).empty() ||
      !bt_test::build_fixture(dir, bin, "-gdwarf-4 -fPIE -pie", lib) ||
      sh("cd " + shell_quote(dir) + " && cp fixture twin && dwz -m " +
         shell_quote(dir + "/common.debug") + " -M " + shell_quote(alt_name) +
         " fixture twin").empty())
    return "";
  return bin;
}

std::string alt_file_absolute(const std::string &dir, const std::string &bin) {
  return share_alt_file(dir, bin, dir + "/common.debug");
}

std::string alt_file_relative(const std::string &dir, const std::string &bin) {
  return share_alt_file(dir, bin, "common.debug");
}

// The debug file, compressed with xz, travels inside the stripped
// program as its mini debug information.
std::string embed_mini_debuginfo(const std::string &dir, const std::string &bin) {
  std::string debug = dir + "/mini.debug";
  if (sh("objcopy --only-keep-debug " + shell_quote(bin) + " " + shell_quote(debug)).empty() ||
      sh("xz -T1 -k " + shell_quote(debug)).empty() ||
      sh("strip --strip-all " + shell_quote(bin)).empty() ||
      sh("objcopy --add-section .gnu_debugdata=" + shell_quote(debug + ".xz") + " " +
         shell_quote(bin)).empty())
    return "";
  return debug;
}

std::string strip_static(const std::string &, const std::string &bin) {
  if (sh("strip --strip-debug " + shell_quote(bin)).empty()) return "";
  return bin;
}

// A build id of our own, so that runs never share a debug file.
std::string unique_build_id_flag() {
  char buf[80];
  snprintf(buf, sizeof buf, "-Wl,--build-id=0x%08lx%08lx%08x",
           static_cast<unsigned long>(time(nullptr)),
           static_cast<unsigned long>(getpid()), static_cast<unsigned>(rand()));
  return buf;
}

const fixture_form forms[] = {
    {"dwarf4_no_pie", "-gdwarf-4 -fno-pie -no-pie", as_built, compare::full},
    {"dwarf5_pie", "-gdwarf-5 -fPIE -pie", as_built, compare::full},
    {"dwarf5_no_pie", "-gdwarf-5 -fno-pie -no-pie", as_built, compare::full},
    {"dwarf4_pie", "-gdwarf-4 -fPIE -pie", as_built, compare::full},
    {"dwarf64", "-gdwarf-5 -gdwarf64 -fno-pie -no-pie", as_built, compare::full},
    {"dwarf64_v4_pie", "-gdwarf-4 -gdwarf64 -fPIE -pie", as_built, compare::full},
    {"zlib_sections", "-gdwarf-5 -fPIE -pie", compress_zlib, compare::full},
    {"zdebug_sections", "-gdwarf-4 -fno-pie -no-pie", compress_zdebug, compare::full},
    {"zstd_sections", "-gdwarf-4 -fno-pie -no-pie", compress_zstd, compare::full},
    {"debug_link", "-gdwarf-5 -fPIE -pie", split_debug_link, compare::full},
    {"build_id_folder", "-gdwarf-5 -fPIE -pie", split_build_id, compare::full},
    {"alt_file_absolute", "-gdwarf-4", alt_file_absolute, compare::full},
    {"alt_file_relative", "-gdwarf-4", alt_file_relative, compare::full},
    {"mini_debuginfo", "-gdwarf-4 -fPIE -pie", embed_mini_debuginfo, compare::full},
    {"stripped_static", "-gdwarf-5 -static -fno-pie -no-pie", strip_static,
     compare::function_only},
};

class backtrace_fixture : public testing::TestWithParam<fixture_form> {
 protected:
  void TearDown() override {
    if (!build_id_path.empty()) unlink(build_id_path.c_str());
    build_id_path.clear();
  }
};

std::string describe(const bt_test::frame &f) {
  return (f.function.empty() ? "??" : f.function) + " " +
         (f.file.empty() ? "??" : f.file) + ":" + std::to_string(f.line);
}

TEST_P(backtrace_fixture, frames_agree_with_the_oracle) {
  const fixture_form &form = GetParam();
  if (form.post == strip_static && bt_test::sanitized_build())
    GTEST_SKIP() << "sanitizer runtimes do not link statically";
  bt_test::temp_dir dir;
  std::string bin = dir.path + "/fixture";
  std::string flags = form.flags;
  if (form.post == split_build_id) flags += " " + unique_build_id_flag();
  ASSERT_TRUE(bt_test::build_fixture(dir.path, bin, flags));
  std::string oracle_file = form.post(dir.path, bin);
  if (HasFailure()) return;
  if (oracle_file.empty()) GTEST_SKIP() << "form not available in this build";

  int status;
  std::string output = run(shell_quote(bin) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << output;
  std::vector<std::string> errors;
  std::vector<pc_frames> ours = bt_test::parse_fixture_output(output, &errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_FALSE(ours.empty()) << output;

  std::vector<pc_frames> theirs = bt_test::oracle_frames(oracle_file, ours);
  ASSERT_EQ(theirs.size(), ours.size()) << output;

  std::set<std::string> functions;
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "pc 0x" << std::hex << ours[i].relative);
    ASSERT_EQ(theirs[i].relative, ours[i].relative);
    const std::vector<bt_test::frame> &a = ours[i].frames, &b = theirs[i].frames;
    if (form.mode == compare::function_only) {
      // Symbols know no inlined levels: the outermost function stands.
      ASSERT_FALSE(b.empty());
      ASSERT_EQ(a.size(), 1u);
      EXPECT_EQ(a[0].function, b.back().function);
      EXPECT_TRUE(a[0].file.empty());
      functions.insert(a[0].function);
      continue;
    }
    ASSERT_EQ(a.size(), b.size()) << describe(a[0]) << " vs " << describe(b[0]);
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(describe(a[k]), describe(b[k])) << "level " << k;
      functions.insert(a[k].function);
    }
  }
  // The known chain, so that agreeing on nothing cannot pass.
  std::vector<std::string> chain = {"_Z9walk_herei", "_ZN5chain5level5enterEi",
                                    "_Z7recursei", "main"};
  if (form.mode == compare::full) {
    chain.push_back("_ZL13inlined_inneri");
    chain.push_back("_ZL13inlined_outeri");
  }
  for (const std::string &name : chain)
    EXPECT_TRUE(functions.count(name)) << name << " missing from\n" << output;
}

INSTANTIATE_TEST_SUITE_P(forms, backtrace_fixture, testing::ValuesIn(forms),
                         [](const testing::TestParamInfo<fixture_form> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
