// Validation of the switches that the specs name: a switch is valid when
// any spec names it, whichever kind of spec and wherever it comes in the
// walk, and an unknown switch only when a user spec names it.
#include "testsuite/driver-specs/spec-fixture.h"

#include "zav-specs.h"
#include "zav-switches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

struct validation_case {
  const char *text;
  bool known;
  bool expect_valid;
};

class validation_test : public spec_test {
protected:
  int saved_count = 0;
  void SetUp() override
  {
    spec_test::SetUp();
    saved_count = compiler_count;
  }
  void TearDown() override
  {
    // Drops the rows the test's spec file appended, with their texts.
    for (int i = saved_count; i < compiler_count; i++) {
      free(const_cast<char *>(compiler_table[i].suffix));
      free(const_cast<char *>(compiler_table[i].spec));
    }
    compiler_count = saved_count;
    memset(&compiler_table[compiler_count], 0, sizeof compiler_table[0]);
  }
};

}  // namespace

TEST_F(validation_test, any_spec_naming_a_switch_validates_it)
{
  char path[] = "/tmp/zavvalidate.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = ".zz:\nzz-compiler %{zz-row-only:-x} %i\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
  close(fd);
  read_spec_file(path, false, false);
  unlink(path);
  define_user_spec("zz_user", "%{zz-unknown-user:-y}", true);
  define_user_spec("zz_builtin", "%{zz-unknown-builtin:-y}", false);

  // Switches that the first named specs validate come first, so a walk
  // that stopped early or skipped the compiler rows would miss the rest.
  const validation_case cases[] = {
    {"-c", true, true},
    {"-march=x86-64", true, true},
    {"-zz-row-only", true, true},
    {"-zz-nowhere", true, false},
    {"-zz-unknown-user", false, true},
    {"-zz-unknown-builtin", false, false},
  };
  switches.count = 0;
  for (const validation_case &c : cases)
    record_switch(c.text, 0, nullptr, false, c.known);
  end_switch_table();
  validate_all_switches();
  for (int i = 0; i < switches.count; i++)
    EXPECT_EQ(switches.entries[i].validated, cases[i].expect_valid) << cases[i].text;
}
