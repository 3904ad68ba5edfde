// Builds the call-chain fixture in its several forms and runs programs
// for the backtrace tests.
#ifndef ZAV_TESTSUITE_BACKTRACE_FIXTURE_KIT_H
#define ZAV_TESTSUITE_BACKTRACE_FIXTURE_KIT_H

#include <stdint.h>

#include <string>
#include <vector>

namespace bt_test {

// One frame as the fixture or the oracle reports it.
struct frame {
  std::string function;  // empty when unknown
  std::string file;      // empty when unknown
  int line = 0;
};

// The frames of one pc, innermost first.
struct pc_frames {
  unsigned long pc = 0;        // as the running program saw it
  unsigned long relative = 0;  // less the executable's load base
  std::vector<frame> frames;
};

// What the lookup callbacks below were given: each error as "MESSAGE
// [ERRNUM]", each frame as "FUNCTION FILE:LINE" ("??" for an unknown one),
// and the last symbol ("" for none).
struct reports {
  std::vector<std::string> errors;
  std::vector<std::string> frames;
  std::string symbol;
  uintptr_t symbol_value = 0, symbol_size = 0;
};

// Callbacks for the library's lookups, DATA being a reports.
void collect_error(void *data, const char *message, int errnum);
int collect_frame(void *data, uintptr_t pc, const char *file, int line, const char *function);
void collect_symbol(void *data, uintptr_t pc, const char *symbol, uintptr_t value,
                    uintptr_t size);

// A fresh temporary directory, removed with its contents on destruction.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  std::string path;
};

// Runs COMMAND through the shell; its standard output, and the exit code
// through STATUS.
std::string run(const std::string &command, int *status = nullptr);

// Compiles the call-chain fixture with FLAGS into OUT (cwd DIR), linked
// with the backtrace library.  False when the compiler failed.
// LIBRARY, when given, replaces the backtrace library.
bool build_fixture(const std::string &dir, const std::string &out,
                   const std::string &flags, const std::string &library = "");

// The FRAME lines of a fixture run, grouped by pc; ERROR lines go to ERRORS.
std::vector<pc_frames> parse_fixture_output(const std::string &text,
                                            std::vector<std::string> *errors);

// The oracle's frames for the relative pcs of FRAMES, on BINARY.
std::vector<pc_frames> oracle_frames(const std::string &binary,
                                     const std::vector<pc_frames> &frames);

std::string shell_quote(const std::string &s);
bool sanitized_build();

// Compiles SOURCE with FLAGS into the shared object OUT.  False when the
// compiler failed.
bool build_shared_object(const std::string &source, const std::string &out,
                         const std::string &flags);

std::vector<unsigned char> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<unsigned char> &bytes);

// Offset of the section header named NAME in the ELF file BYTES, or 0.
size_t section_header(const std::vector<unsigned char> &bytes, const char *name);

// NAME, kept for the rest of the run: a state borrows its file name for good.
const char *kept_name(const std::string &name);

}  // namespace bt_test

#endif
