// Spec files and spec texts from the fuzz input: the first byte chooses
// reading the rest as a spec file or interpreting it as a spec.  Commands
// are only echoed (as under -###), never run.
#include "diagnostic.h"
#include "support/checked-alloc.h"
#include "zav-spec.h"
#include "zav-specs.h"
#include "zav-state.h"
#include "zav-switches.h"
#include "zav-temps.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// A malformed spec ends in a fatal error, which exits; here the exit comes
// back to the fuzz loop instead.
static jmp_buf fuzz_return;
static bool in_fuzz_input;

static std::string scratch;

extern "C" void exit(int status)
{
  if (in_fuzz_input)
    longjmp(fuzz_return, 1);
  if (!scratch.empty()) {
    if (DIR *d = opendir(scratch.c_str())) {
      while (dirent *e = readdir(d))
        unlink((scratch + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(scratch.c_str());
  }
  _exit(status);
}

extern "C" const char *__lsan_default_options() { return "detect_leaks=0"; }

// The spec store as set up, put back before every input so that inputs
// do not build on each other.
struct spec_store_snapshot {
  spec_entry *named;
  const char *texts[45];
  bool allocated[45];
  int compilers;
  const char *link;
};
static spec_store_snapshot snapshot;

static void take_snapshot()
{
  snapshot.named = named_specs;
  for (int i = 0; i < 45; i++) {
    snapshot.texts[i] = *static_spec_table[i].current;
    snapshot.allocated[i] = static_spec_table[i].allocated;
  }
  snapshot.compilers = compiler_count;
  snapshot.link = link_command;
}

static void restore_snapshot()
{
  named_specs = snapshot.named;
  for (int i = 0; i < 45; i++) {
    *static_spec_table[i].current = snapshot.texts[i];
    static_spec_table[i].allocated = snapshot.allocated[i];
  }
  compiler_count = snapshot.compilers;
  memset(&compiler_table[compiler_count], 0, sizeof(compiler_entry));
  link_command = snapshot.link;
  vec_safe_truncate(linker_option_list, 0);
}

static void set_up_once()
{
  static bool done;
  if (done)
    return;
  done = true;
  char tmpl[] = "/tmp/zavfuzz.XXXXXX";
  scratch = mkdtemp(tmpl);
  setenv("TMPDIR", scratch.c_str(), 1);
  init_diagnostic_engine(global_diagnostic_engine, 0);
  init_spec_interpreter();
  install_compiler_table();
  load_builtin_specs();
  verbose_flag = 1;
  dry_run_count = 1;
  record_switch("-c", 0, nullptr, false, true);
  record_switch("-O2", 0, nullptr, false, true);
  const char *out[] = {"out.o"};
  record_switch("-o", 1, out, false, true);
  end_switch_table();
  append_input_file("in.cc", nullptr);
  end_input_list();
  select_input_file("in.cc");
  take_snapshot();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size == 0 || size > 4096)
    return 0;
  set_up_once();
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (text.find('\0') != std::string::npos)
    return 0;

  int saved_stderr = dup(2);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  close(null);
  restore_snapshot();
  in_fuzz_input = true;
  volatile bool ended_fatally = true;
  if (setjmp(fuzz_return) == 0) {
    if (data[0] & 1) {
      std::string path = scratch + "/input.specs";
      FILE *f = fopen(path.c_str(), "w");
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
      read_spec_file(path.c_str(), data[0] & 2, true);
      validate_all_switches();
    } else {
      interpret_spec_fresh(text.c_str(), nullptr);
    }
    ended_fatally = false;
  }
  in_fuzz_input = false;
  // A fatal error left the engine finished: set it up again.
  if (ended_fatally)
    init_diagnostic_engine(global_diagnostic_engine, 0);
  remove_queued_temp_files();
  clear_failure_queue();
  dup2(saved_stderr, 2);
  close(saved_stderr);
  return 0;
}
