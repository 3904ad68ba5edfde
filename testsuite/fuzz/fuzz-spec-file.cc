// Spec files and spec texts from the fuzz input: the first byte chooses
// reading the rest as a spec file or interpreting it as a spec.  Commands
// are only echoed (as under -###), never run.
#include "diagnostic.h"
#include "support/checked-alloc.h"
#include "support/obstack.h"
#include "zav-spec.h"
#include "zav-specs.h"
#include "zav-state.h"
#include "zav-switches.h"
#include "zav-temps.h"

#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

// A malformed spec ends in a fatal error, which exits; here the exit comes
// back to the fuzz loop instead.
static jmp_buf fuzz_return;
static bool in_fuzz_input;

static std::string scratch;

// Temporary files that a fatal error kept from being queued go too.
static void empty_scratch()
{
  if (DIR *d = opendir(scratch.c_str())) {
    while (dirent *e = readdir(d))
      unlink((scratch + "/" + e->d_name).c_str());
    closedir(d);
  }
}

extern "C" void exit(int status)
{
  if (in_fuzz_input)
    longjmp(fuzz_return, 1);
  if (!scratch.empty()) {
    empty_scratch();
    rmdir(scratch.c_str());
  }
  _exit(status);
}

// A fatal error leaves through longjmp, so what the frames it skips had
// allocated (a spec file's text, a spec function's argument vector) is
// lost, where the program proper would have exited with it still in
// hand.  Such losses are the harness's, not the driver's, so leak
// checking stays off here; everything an input leaves in the driver's
// own state is freed below, so memory stays bounded.
extern "C" const char *__lsan_default_options() { return "detect_leaks=0"; }

// One spec entry as set up, put back before every input so that inputs
// do not build on each other.
struct saved_spec {
  spec_entry *entry;
  std::string text;         // what it held
  const char *installed;    // the pointer the entry held after the last restore
  bool allocated;
  bool user;
};
static std::vector<saved_spec> saved_specs;
static spec_entry *first_static_spec;
static int saved_compiler_count;
static const char *saved_link_command;
// Everything the interpreter puts on the argument obstack after set-up
// starts here.
static void *first_argument_text;
static size_t argument_memory_after_set_up;

// Whether TEXT asks for a temporary file with a suffix too long for a
// file name: that run ends in the abort that an uncreatable temporary
// file is meant to end in, which tells nothing new each time.
static bool names_overlong_temporary(const std::string &text)
{
  for (size_t i = 0; i + 1 < text.size(); i++) {
    if (text[i] != '%' || !strchr("guUjm|", text[i + 1]))
      continue;
    size_t length = 0;
    for (size_t j = i + 2; j < text.size(); j++, length++) {
      char c = text[j];
      if (c != '.' && !isalnum(static_cast<unsigned char>(c)))
        break;
    }
    if (length > 200)
      return true;
  }
  return false;
}

static void take_snapshot()
{
  first_static_spec = named_specs;
  for (spec_entry *e = named_specs; e; e = e->next)
    saved_specs.push_back({e, *e->current ? *e->current : "", *e->current, e->allocated, e->user});
  saved_compiler_count = compiler_count;
  saved_link_command = link_command;
  first_argument_text = obstack_alloc(&argument_obstack, 1);
  argument_memory_after_set_up = _obstack_memory_used(&argument_obstack);
}

static void restore_snapshot()
{
  // Entries a spec file defined sit in front of the built-in ones.
  while (named_specs != first_static_spec) {
    spec_entry *e = named_specs;
    named_specs = e->next;
    if (e->allocated)
      free(const_cast<char *>(*e->current));
    free(const_cast<char *>(e->name));
    free(e);
  }
  // A replaced text was freed by whatever replaced it, when it had to be.
  for (saved_spec &s : saved_specs) {
    if (*s.entry->current != s.installed) {
      if (s.entry->allocated)
        free(const_cast<char *>(*s.entry->current));
      *s.entry->current = s.installed = duplicate_string(s.text.c_str());
      s.allocated = true;
    }
    s.entry->allocated = s.allocated;
    s.entry->user = s.user;
  }
  for (int i = saved_compiler_count; i < compiler_count; i++) {
    free(const_cast<char *>(compiler_table[i].suffix));
    if (compiler_table[i].spec != link_command)
      free(const_cast<char *>(compiler_table[i].spec));
  }
  if (link_command != saved_link_command) {
    for (int i = saved_compiler_count; i < compiler_count; i++)
      if (compiler_table[i].spec == link_command)
        free(const_cast<char *>(link_command));
    link_command = saved_link_command;
  }
  compiler_count = saved_compiler_count;
  memset(&compiler_table[compiler_count], 0, sizeof(compiler_entry));
  for (char *option : *linker_option_list)
    free(option);
  vec_safe_truncate(linker_option_list, 0);
  for (int i = 0; i < switches.count; i++) {
    switches.entries[i].live_bits = 0;
    switches.entries[i].validated = false;
  }
  reset_spec_interpreter();
  obstack_free(&argument_obstack, first_argument_text);
  first_argument_text = obstack_alloc(&argument_obstack, 1);
  // What is left is what set-up made, in the chunks it took.
  if (_obstack_memory_used(&argument_obstack) > argument_memory_after_set_up)
    abort();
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
  vec_safe_reserve(linker_option_list, 1);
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

  if (names_overlong_temporary(text))
    return 0;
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
  empty_scratch();
  restore_snapshot();
  return 0;
}
