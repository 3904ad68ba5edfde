// Multilib rule texts from the fuzz input, as a spec file could set them:
// the input holds select, matches, exclusions, reuse, defaults, options
// and extra texts and then switches, separated by bytes 0x01.  Each input
// is selected and listed.
#include "diagnostic.h"
#include "zav-multilib.h"
#include "zav-spec-texts.h"
#include "zav-switches.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// A malformed rule text ends in a fatal error, which exits; here the exit
// comes back to the fuzz loop instead.
static jmp_buf fuzz_return;
static bool in_fuzz_input;

extern "C" void exit(int status)
{
  if (in_fuzz_input)
    longjmp(fuzz_return, 1);
  _exit(status);
}

// The listing goes here; the reports and stderr stay as they are.
static FILE *listing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (!listing) {
    listing = fopen("/dev/null", "w");
    init_diagnostic_engine(global_diagnostic_engine, 0);
  }
  if (size > 2048)
    return 0;
  std::string input(reinterpret_cast<const char *>(data), size);
  if (input.find('\0') != std::string::npos)
    return 0;
  static std::vector<std::string> parts;
  parts.clear();
  for (size_t start = 0;;) {
    size_t end = input.find('\x01', start);
    parts.push_back(input.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  parts.resize(std::max<size_t>(parts.size(), 7));

  multilib_spec = parts[0].c_str();
  multilib_matches_spec = parts[1].c_str();
  multilib_exclusions_spec = parts[2].c_str();
  multilib_reuse_spec = parts[3].c_str();
  multilib_defaults_spec = parts[4].c_str();
  multilib_options_spec = parts[5].c_str();
  multilib_extra_spec = parts[6].c_str();
  static std::vector<std::string> switch_texts;
  switch_texts.assign(parts.begin() + 7, parts.end());
  switches.count = 0;
  for (std::string &s : switch_texts) {
    s.insert(0, "-");
    record_switch(s.c_str(), 0, nullptr, false, true);
  }
  end_switch_table();

  FILE *real_stdout = stdout;
  stdout = listing;
  in_fuzz_input = true;
  volatile bool ended_fatally = true;
  if (setjmp(fuzz_return) == 0) {
    select_multilib();
    print_multilib_list();
    fflush(stdout);
    ended_fatally = false;
  }
  in_fuzz_input = false;
  if (ended_fatally)
    init_diagnostic_engine(global_diagnostic_engine, 0);
  stdout = real_stdout;
  // The selection's texts go with it, so nothing piles up across inputs.
  release_multilib_state();
  return 0;
}
