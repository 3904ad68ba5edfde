// Runs the preprocessor library in-process over one file and keeps what
// came out: the token spellings, the reports (with their lines) and what
// the client callbacks saw.  Shared by the tests that need the library's
// own interface rather than the varn-pp client.
#ifndef ZAV_TESTSUITE_PREPROCESSOR_DIRECTIVES_LIBRARY_RUN_H
#define ZAV_TESTSUITE_PREPROCESSOR_DIRECTIVES_LIBRARY_RUN_H

#include "libvarn/varnlib.h"

#include <functional>
#include <string>
#include <vector>

struct library_report {
  int level;
  std::string file;
  int line;
  std::string text;
  std::vector<std::string> fixits; // replacement texts
};

struct library_run {
  int language = LANG_GNUC17;
  std::vector<std::string> quote_dirs;   // -iquote
  std::vector<std::string> bracket_dirs; // -I
  std::vector<std::string> system_dirs;  // -isystem
  path_constructor construct = nullptr;  // given to every directory
  // Adjusts settings and callbacks before the run starts.
  std::function<void(preprocessor_instance *)> configure;
  // Called after the main file has been read to the end, before the
  // instance is destroyed.
  std::function<void(preprocessor_instance *)> inspect;

  std::vector<std::string> tokens;
  std::vector<library_report> reports;

  // Preprocesses FILE; false when the main file could not be entered.
  bool run(const std::string &file);
  // The reports as "LINE: TEXT" lines, one after another.
  std::string report_lines() const;
};

// A fresh directory under /tmp, removed with everything in it when the
// object goes.
struct scratch_dir {
  std::string path;
  scratch_dir();
  ~scratch_dir();
  // Writes TEXT to NAME (relative to the directory; parents are made).
  std::string write(const std::string &name, const std::string &text) const;
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

#endif
