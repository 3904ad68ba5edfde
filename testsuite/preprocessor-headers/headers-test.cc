// The machine's system headers and the C headers of its installed
// libraries, preprocessed by the library and by clang under the same
// macros: the token sequences must be the same, with no errors.
#include "token-harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Every header directly in DIR.
std::vector<std::string> headers_in(const std::string &dir)
{
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0)
        names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string source_including(const std::string &text, const char *suffix)
{
  char path[] = "/tmp/varn-include-XXXXXX.c";
  int fd = mkstemps(path, 2);
  if (fd < 0)
    return "";
  FILE *f = fdopen(fd, "w");
  fputs(text.c_str(), f);
  fclose(f);
  std::string result = path;
  if (suffix[0] != 'c' || suffix[1]) {
    std::string renamed = result.substr(0, result.size() - 1) + suffix;
    rename(path, renamed.c_str());
    result = renamed;
  }
  return result;
}

// False when clang itself refuses the text: there is nothing to compare.
bool expect_same_tokens(const std::string &text, bool cxx = false)
{
  run_setup setup = default_setup(cxx);
  std::string file = source_including(text, cxx ? "cc" : "c");
  run_result clang = preprocess_with_clang(setup, file);
  if (!clang.ok) {
    unlink(file.c_str());
    return false;
  }
  run_result ours = preprocess_with_library(setup, file);
  unlink(file.c_str());
  EXPECT_TRUE(ours.errors.empty()) << text << (ours.errors.empty() ? "" : ours.errors[0]);
  EXPECT_EQ(first_difference(ours.tokens, clang.tokens), "") << text;
  return true;
}

TEST(system_headers, named_c_headers_match_clang)
{
  for (const char *header : {"stdio.h", "stdlib.h", "string.h", "math.h", "pthread.h",
                             "signal.h", "sys/socket.h"})
    EXPECT_TRUE(expect_same_tokens(std::string("#include <") + header + ">\n")) << header;
  expect_same_tokens("#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
                     "#include <math.h>\n#include <pthread.h>\n#include <signal.h>\n"
                     "#include <sys/socket.h>\n");
}

TEST(system_headers, named_c_headers_match_clang_as_cxx)
{
  for (const char *header : {"stdio.h", "stdlib.h", "string.h", "math.h", "pthread.h",
                             "signal.h", "sys/socket.h"})
    EXPECT_TRUE(expect_same_tokens(std::string("#include <") + header + ">\n", true)) << header;
}

// Each header of /usr/include that clang itself takes without error.
TEST(system_headers, every_top_level_header_matches_clang)
{
  unsigned compared = 0;
  for (const std::string &name : headers_in("/usr/include")) {
    SCOPED_TRACE(name);
    compared += expect_same_tokens("#include <" + name + ">\n");
  }
  EXPECT_GT(compared, 100u);
}

} // namespace
