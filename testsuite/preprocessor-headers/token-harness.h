// Preprocessing real inputs with the library and with clang -E, and the
// token sequences of both, for differential tests.
#ifndef ZAV_TESTSUITE_TOKEN_HARNESS_H
#define ZAV_TESTSUITE_TOKEN_HARNESS_H

#include <string>
#include <vector>

struct run_setup {
  int language;                          // a source_language row
  std::vector<std::string> system_dirs;  // -isystem, in order
  std::vector<std::string> quote_dirs;   // -I, in order
  std::string prelude;                   // a file given as -include, or empty
  std::vector<std::string> clang_flags;  // the language for clang, e.g. -std=gnu17
};

struct run_result {
  std::vector<std::string> tokens;       // spellings, #pragma lines left out
  std::vector<std::string> errors;       // error-level reports, as text
  bool ok = true;                        // the preprocessor took the file
};

// The include directories and the macro prelude both sides get: clang's own
// predefined macros, less those the library defines itself, written once.
run_setup default_setup(bool cxx);
run_result preprocess_with_library(const run_setup &setup, const std::string &file);
run_result preprocess_with_clang(const run_setup &setup, const std::string &file);
// The tokens of preprocessed TEXT, lexed by the library.
std::vector<std::string> lex_text(const std::string &text, int language);
// Where A and B first differ, with some context, or empty when equal.
std::string first_difference(const std::vector<std::string> &a, const std::vector<std::string> &b);

#endif
