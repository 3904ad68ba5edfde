// The -v configuration block's last line, which names both versions when
// the driver runs a compiler of another version.
#include "zav-queries.h"
#include "zav-state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string block_with_compiler_version(const char *version)
{
  char *saved = compiler_version;
  compiler_version = const_cast<char *>(version);
  testing::internal::CaptureStderr();
  print_configuration_block(stderr);
  std::string text = testing::internal::GetCapturedStderr();
  compiler_version = saved;
  return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

TEST(configuration_block, version_line)
{
  EXPECT_EQ(block_with_compiler_version("31.7.2"), "zav version 31.7.2 (ZAV) \n");
  EXPECT_EQ(block_with_compiler_version("30.1"),
            "zav driver version 31.7.2 (ZAV) executing zav version 30.1\n");
}

}  // namespace
