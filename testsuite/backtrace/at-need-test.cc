// Debug information read at need: an object's debug information is read,
// and its faults reported, only when a pc inside it is looked up; and the
// answers are those of reading every object at once.
#include "backtrace/dwarf.h"
#include "backtrace/internal.h"
#include "testsuite/backtrace/fixture-kit.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using bt_test::collect_error;
using bt_test::collect_frame;
using bt_test::collect_symbol;
using bt_test::kept_name;
using bt_test::reports;
using bt_test::run;
using bt_test::shell_quote;

std::vector<std::string> frames_of(frame_lookup_state *state, uintptr_t pc, reports *errors) {
  reports out;
  lookup_pc_file_line(state, pc, collect_frame, collect_error, &out);
  errors->errors.insert(errors->errors.end(), out.errors.begin(), out.errors.end());
  return out.frames;
}

bool mentions(const std::vector<std::string> &errors, const std::string &text) {
  for (const std::string &e : errors)
    if (e.find(text) != std::string::npos) return true;
  return false;
}

// Every object read whole at the start, in the loader's order, as the
// first lookup did before debug information was read at need.  Lookups
// then go over all modules; that is the answer for a process where some
// object has DWARF, which *ANY_DWARF tells.
struct whole_read {
  frame_lookup_state *state;
  reports *out;
  const char *exe;
  int exe_descriptor;
  bool any_dwarf;
};

int read_loaded_object(dl_phdr_info *info, size_t, void *arg) {
  whole_read *w = static_cast<whole_read *>(arg);
  const char *name = info->dlpi_name;
  int descriptor;
  if (!name || !name[0]) {
    if (w->exe_descriptor < 0) return 0;
    name = w->exe;
    descriptor = w->exe_descriptor;
    w->exe_descriptor = -1;
  } else {
    descriptor = open(name, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return 0;
  }
  file_line_lookup fn = nullptr;
  int found_sym = 0, found_dwarf = 0;
  if (add_elf_file(w->state, name, descriptor, nullptr, 0, info->dlpi_addr, collect_error, w->out,
                   &fn, &found_sym, &found_dwarf, nullptr, 0, 0, nullptr, 0) == 1 &&
      found_dwarf)
    w->any_dwarf = true;
  return 0;
}

frame_lookup_state *read_everything(const char *filename, reports *out) {
  frame_lookup_state *state = create_frame_lookup_state(filename, 0, collect_error, out);
  const char *exe = filename ? filename : "/proc/self/exe";
  whole_read w = {state, out, exe, open(exe, O_RDONLY | O_CLOEXEC), false};
  file_line_lookup fn = nullptr;
  int found_sym = 0, found_dwarf = 0;
  int ret = add_elf_file(state, exe, w.exe_descriptor, nullptr, 0, 0, collect_error, out, &fn,
                         &found_sym, &found_dwarf, nullptr, 1, 0, nullptr, 0);
  if (ret == 1) {
    w.any_dwarf = found_dwarf;
    w.exe_descriptor = -1;
  }
  dl_iterate_phdr(read_loaded_object, &w);
  if (w.exe_descriptor >= 0) close(w.exe_descriptor);
  EXPECT_TRUE(w.any_dwarf) << "the comparison wants some object with DWARF";
  return state;
}

std::vector<std::string> whole_read_frames(frame_lookup_state *state, uintptr_t pc) {
  reports out;
  lookup_pc_all_modules(state, pc, collect_frame, collect_error, &out);
  return out.frames;
}

uintptr_t symbol_address(void *handle, const char *name) {
  return reinterpret_cast<uintptr_t>(dlsym(handle, name));
}

__attribute__((noinline)) int own_function(int n) { return n * 7 + 3; }

class backtrace_at_need : public testing::Test {
 protected:
  static bt_test::temp_dir *dir;
  static std::string good_object, broken_object, fixture, fixture_output;

  static void SetUpTestSuite() {
    dir = new bt_test::temp_dir;
    good_object = dir->path + "/libgood.so";
    broken_object = dir->path + "/libbroken.so";
    fixture = dir->path + "/fixture";
    if (!bt_test::build_shared_object(BT_LOADED_OBJECT_SOURCE, good_object, "-g -O0")) {
      good_object.clear();
    } else {
      // The first unit's version, the two bytes after its length, made
      // one that no reader accepts.
      std::vector<unsigned char> bytes = bt_test::read_file(good_object);
      size_t header = bt_test::section_header(bytes, ".debug_info");
      uint64_t offset;
      memcpy(&offset, bytes.data() + header + 24, 8);
      bytes[offset + 4] = 9;
      bytes[offset + 5] = 0;
      bt_test::write_file(broken_object, bytes);
    }
    if (!bt_test::build_fixture(dir->path, fixture, "-gdwarf-5 -fno-pie -no-pie"))
      fixture.clear();
    else
      fixture_output = run(shell_quote(fixture));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(good_object.empty());
    ASSERT_FALSE(fixture.empty());
  }

  // The pc of the fixture's innermost frame, as its own run saw it.
  uintptr_t walk_here_pc() {
    unsigned long pc = 0;
    sscanf(fixture_output.c_str(), "FRAME %lx", &pc);
    return pc;
  }
};

bt_test::temp_dir *backtrace_at_need::dir;
std::string backtrace_at_need::good_object, backtrace_at_need::broken_object,
    backtrace_at_need::fixture, backtrace_at_need::fixture_output;

// The broken object is not read, and its fault not reported, until a pc
// inside it is looked up; then once.
TEST_F(backtrace_at_need, broken_object_is_reported_at_its_first_pc) {
  void *handle = dlopen(broken_object.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  uintptr_t inside = symbol_address(handle, "loaded_object_answer") + 4;
  reports out;
  frame_lookup_state *state = create_frame_lookup_state(nullptr, 0, collect_error, &out);
  ASSERT_NE(state, nullptr);

  reports seen;
  EXPECT_EQ(lookup_pc_symbol(state, inside, collect_symbol, collect_error, &seen), 1);
  EXPECT_EQ(seen.symbol, "loaded_object_answer");
  std::vector<std::string> own =
      frames_of(state, reinterpret_cast<uintptr_t>(&own_function) + 1, &out);
  ASSERT_FALSE(own.empty());
  EXPECT_NE(own.back().find("own_function"), std::string::npos) << own.back();
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();

  std::vector<std::string> frames = frames_of(state, inside, &out);
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_NE(out.errors[0].find("unrecognized DWARF version in .debug_info"), std::string::npos)
      << out.errors[0];
  EXPECT_EQ(out.errors[0].substr(out.errors[0].size() - 4), "[-1]");
  // Other objects have DWARF, so a pc that none covers is a bare pc.
  EXPECT_EQ(frames, std::vector<std::string>{"?? ??:0"});
  out.errors.clear();
  EXPECT_EQ(frames_of(state, inside + 1, &out), std::vector<std::string>{"?? ??:0"});
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
  dlclose(handle);
}

// The same pcs, in two orders, on two states that read at need, and on
// one that read every object at the start: the same frames.
TEST_F(backtrace_at_need, answers_are_those_of_reading_everything) {
  void *good = dlopen(good_object.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(good, nullptr) << dlerror();
  void *broken = dlopen(broken_object.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(broken, nullptr) << dlerror();
  int on_the_stack = 0;
  std::vector<uintptr_t> pcs = {
      reinterpret_cast<uintptr_t>(&own_function) + 1,
      reinterpret_cast<uintptr_t>(&collect_frame) + 8,
      reinterpret_cast<uintptr_t>(&read_everything) + 16,
      symbol_address(good, "loaded_object_answer") + 4,
      symbol_address(broken, "loaded_object_answer") + 4,
      symbol_address(RTLD_DEFAULT, "qsort") + 2,
      symbol_address(RTLD_DEFAULT, "fopen") + 2,
      symbol_address(RTLD_DEFAULT, "cos") + 2,
      symbol_address(RTLD_DEFAULT, "_ZSt9terminatev") + 2,
      symbol_address(RTLD_DEFAULT, "_dl_find_object") + 2,
      symbol_address(RTLD_DEFAULT, "__tls_get_addr") + 2,
      0x10,
      reinterpret_cast<uintptr_t>(&on_the_stack),
  };
  pcs.erase(std::remove(pcs.begin(), pcs.end(), uintptr_t(2)), pcs.end());

  reports whole_errors;
  frame_lookup_state *whole = read_everything(nullptr, &whole_errors);
  EXPECT_TRUE(mentions(whole_errors.errors, "unrecognized DWARF version"));
  reports errors;
  frame_lookup_state *forward = create_frame_lookup_state(nullptr, 0, collect_error, &errors);
  frame_lookup_state *backward = create_frame_lookup_state(nullptr, 0, collect_error, &errors);
  std::vector<std::vector<std::string>> backward_frames(pcs.size());
  for (size_t i = pcs.size(); i-- > 0;) backward_frames[i] = frames_of(backward, pcs[i], &errors);
  bool named = false;
  for (size_t i = 0; i < pcs.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "pc " << i << ": 0x" << std::hex << pcs[i]);
    std::vector<std::string> expected = whole_read_frames(whole, pcs[i]);
    EXPECT_EQ(frames_of(forward, pcs[i], &errors), expected);
    EXPECT_EQ(backward_frames[i], expected);
    for (const std::string &f : expected)
      named |= f.rfind("loaded_object_answer ", 0) == 0 && f.find("loaded-object.cc:") != std::string::npos;
  }
  EXPECT_TRUE(named) << "the good object's function is resolved";
  dlclose(broken);
  dlclose(good);
}

// A threaded state whose threads meet objects not read yet at once, each
// thread in its own order: every thread gets the answers of one thread
// alone.
TEST_F(backtrace_at_need, threads_read_objects_at_need_together) {
  void *good = dlopen(good_object.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(good, nullptr) << dlerror();
  std::vector<uintptr_t> pcs = {reinterpret_cast<uintptr_t>(&own_function) + 1,
                                symbol_address(good, "loaded_object_answer") + 4,
                                symbol_address(RTLD_DEFAULT, "qsort") + 2,
                                symbol_address(RTLD_DEFAULT, "cos") + 2};
  reports errors;
  frame_lookup_state *alone = create_frame_lookup_state(nullptr, 0, collect_error, &errors);
  std::vector<std::vector<std::string>> expected;
  for (uintptr_t pc : pcs) expected.push_back(frames_of(alone, pc, &errors));

  frame_lookup_state *shared = create_frame_lookup_state(nullptr, 1, collect_error, nullptr);
  std::atomic<int> wrong(0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < pcs.size(); ++k) {
        size_t i = (k + t) % pcs.size();
        reports out;
        lookup_pc_file_line(shared, pcs[i], collect_frame, collect_error, &out);
        if (out.frames != expected[i] || !out.errors.empty()) ++wrong;
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  dlclose(good);
}

// A pc in an object without DWARF, in a process where another object has
// it, is a bare pc: finding that out reads the other objects.
TEST_F(backtrace_at_need, pc_without_dwarf_while_another_object_has_it) {
  std::string stripped = dir->path + "/stripped";
  ASSERT_EQ(run("strip --strip-debug -o " + shell_quote(stripped) + " " + shell_quote(fixture) +
                " && echo ok"),
            "ok\n");
  void *good = dlopen(good_object.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(good, nullptr) << dlerror();
  reports out;
  frame_lookup_state *state =
      create_frame_lookup_state(kept_name(stripped), 0, collect_error, &out);
  EXPECT_EQ(frames_of(state, walk_here_pc(), &out), std::vector<std::string>{"?? ??:0"});
  reports whole_errors;
  frame_lookup_state *whole = read_everything(kept_name(stripped), &whole_errors);
  EXPECT_EQ(whole_read_frames(whole, walk_here_pc()), std::vector<std::string>{"?? ??:0"});
  dlclose(good);
}

// An executable read before the loader's walk whose DWARF is broken:
// symbols are answered without it, and the first pc that needs it fails
// the state, as the whole read failed the initialisation.
TEST_F(backtrace_at_need, broken_executable_fails_the_state_at_its_first_pc) {
  std::vector<unsigned char> bytes = bt_test::read_file(fixture);
  size_t header = bt_test::section_header(bytes, ".debug_info");
  uint64_t offset;
  memcpy(&offset, bytes.data() + header + 24, 8);
  bytes[offset + 4] = 1;
  bytes[offset + 5] = 0;
  std::string damaged = dir->path + "/damaged";
  bt_test::write_file(damaged, bytes);

  reports out;
  frame_lookup_state *state =
      create_frame_lookup_state(kept_name(damaged), 0, collect_error, &out);
  reports seen;
  EXPECT_EQ(lookup_pc_symbol(state, walk_here_pc(), collect_symbol, collect_error, &seen), 1);
  EXPECT_EQ(seen.symbol, "_Z9walk_herei");
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();

  EXPECT_TRUE(frames_of(state, walk_here_pc(), &out).empty());
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_NE(out.errors[0].find("unrecognized DWARF version in .debug_info"), std::string::npos)
      << out.errors[0];
  out.errors.clear();
  EXPECT_TRUE(frames_of(state, walk_here_pc(), &out).empty());
  EXPECT_EQ(out.errors, std::vector<std::string>{"failed to read executable information [-1]"});
}

// Symbols that only mini debug information holds are read for a symbol
// lookup inside the object, which otherwise reads no debug information.
TEST_F(backtrace_at_need, symbols_from_mini_debug_information) {
  std::string mini = dir->path + "/mini";
  std::string debug = dir->path + "/mini.debug";
  ASSERT_EQ(run("cp " + shell_quote(fixture) + " " + shell_quote(mini) +
                " && objcopy --only-keep-debug " + shell_quote(mini) + " " + shell_quote(debug) +
                " && xz -T1 -f " + shell_quote(debug) + " && strip --strip-all " +
                shell_quote(mini) + " && objcopy --add-section .gnu_debugdata=" +
                shell_quote(debug + ".xz") + " " + shell_quote(mini) + " && echo ok"),
            "ok\n");
  reports out;
  frame_lookup_state *state = create_frame_lookup_state(kept_name(mini), 0, collect_error, &out);
  reports seen;
  EXPECT_EQ(lookup_pc_symbol(state, walk_here_pc(), collect_symbol, collect_error, &seen), 1);
  EXPECT_EQ(seen.symbol, "_Z9walk_herei");
  EXPECT_TRUE(out.errors.empty()) << out.errors.front();
}

}  // namespace
