// The spec store: built-in rewrites, spec files and their directives.
#include "testsuite/driver-specs/spec-fixture.h"

#include "zav-spec-texts.h"
#include "zav-specs.h"
#include "zav-switches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unistd.h>

// Gives each test its own directory for spec files. write returns the full path, ready to be
// passed to read_spec_file.
class spec_file_test : public spec_test {
protected:
  std::string dir;
  void SetUp() override
  {
    // Runs first because it loads the built-in specs that these tests look up and change.
    spec_test::SetUp();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/zavspecs.XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { system(("rm -rf " + dir).c_str()); }
  std::string write(const char *name, const std::string &text)
  {
    std::string path = dir + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anyone reads it.
    std::ofstream(path) << text;
    return path;
  }
  static std::string spec(const char *name)
  {
    const char *text = find_named_spec(name, strlen(name));
    // A missing spec becomes a visible text, since building a std::string from null is undefined.
    return text ? text : "(none)";
  }
};

TEST_F(spec_file_test, builtin_rewrites)
{
  EXPECT_EQ(std::string(libzav_spec),
            "%{static|static-libzav|static-pie:-lzav -lzav_eh}%{!static:%{!static-libzav:"
            "%{!static-pie:%{!shared-libzav:-lzav --push-state --as-needed -lzav_s --pop-state}"
            "%{shared-libzav:-lzav_s%{!shared: -lzav}}}}}");
  // rfind with position 0 matches only at the start, so this checks a prefix and leaves the rest
  // of the spec open.
  EXPECT_EQ(std::string(link_spec).rfind("%{!r:--build-id} %{!static|static-pie:--eh-frame-hdr} "
                                          "%{!mandroid|tno-android-ld:", 0),
            0u);
  spec_entry *last = named_specs;
  while (last->next)
    last = last->next;
  EXPECT_STREQ(last->name, "jorn_cpu");
}

TEST_F(spec_file_test, sections_define_append_and_replace)
{
  // The spec store is global; the pointer is kept so that the linker spec can be put back at the
  // end.
  const char *old_link = link_command;
  std::string before = spec("cpp_options");
  read_spec_file(write("a.specs", "*cpp_options:\n+ -DEXTRA\n\n"
                                  "*newspec:\nfirst \\\nsecond # a comment\nthird\n\n"
                                  ".foo:\nfoo-compiler %i\n").c_str(),
                 false, true);
  EXPECT_EQ(spec("cpp_options"), before + " -DEXTRA");
  // The backslash joins the first two lines. The comment goes from '#' up to the newline, so the
  // blank before it and the newline itself both stay in the text.
  EXPECT_EQ(spec("newspec"), "first second \nthird");
  EXPECT_EQ(link_command, old_link);
  EXPECT_STREQ(compiler_table[compiler_count - 1].suffix, ".foo");
  EXPECT_STREQ(compiler_table[compiler_count - 1].spec, "foo-compiler %i");
  // The row behind the last one must stay empty, as the end mark of the table.
  EXPECT_EQ(compiler_table[compiler_count].suffix, nullptr);

  read_spec_file(write("b.specs", "*link_command:\nmy-linker %o\n").c_str(), false, true);
  EXPECT_STREQ(link_command, "my-linker %o");
  link_command = old_link;
}

TEST_F(spec_file_test, rename_chains_the_old_text)
{
  define_user_spec("ren_a", "-DOLD", false);
  // The order inside the file matters: the rename moves -DOLD to ren_old first, which frees the
  // name ren_a for the new definition.
  read_spec_file(write("r.specs", "%rename ren_a ren_old\n*ren_a:\n%(ren_old) -DNEW\n").c_str(),
                 false, true);
  EXPECT_EQ(spec("ren_old"), "-DOLD");
  EXPECT_EQ(spec("ren_a"), "%(ren_old) -DNEW");
}

TEST_F(spec_file_test, comment_at_end_without_newline)
{
  read_spec_file(write("c.specs", "*endcomment:\nvalue\n\n# trailing").c_str(), false, true);
  EXPECT_EQ(spec("endcomment"), "value");
}

TEST_F(spec_file_test, include_noerr_skips_missing_file)
{
  read_spec_file(write("n.specs", "%include_noerr <no-such.specs>\n*inc_ok:\nyes\n").c_str(),
                 false, true);
  EXPECT_EQ(spec("inc_ok"), "yes");
}

using spec_file_death_test = spec_file_test;

TEST_F(spec_file_death_test, errors_are_fatal)
{
  // The counts in the messages are offsets into the file: "%include " is 9 characters long, while
  // %bogus fails at 0.
  const struct {
    const char *text;
    const char *message;
  } cases[] = {
    {"%include <no-such-file.specs>\n", "cannot read spec file 'no-such-file.specs'"},
    {"%include no-brackets\n", "specs %include syntax malformed after 9 characters"},
    {"%rename 1bad x\n", "specs %rename syntax malformed"},
    {"%rename no_such_spec other\n", "specs no_such_spec spec was not found to be renamed"},
    {"%rename cpp asm\n", "attempt to rename spec 'cpp' to already defined spec 'asm'"},
    {"%bogus\n", "specs unknown % command after 0 characters"},
    {"*name without colon\n", "specs file malformed after"},
  };
  for (const auto &c : cases) {
    std::string path = write("bad.specs", c.text);
    // The fatal exit happens in a child process, so the parent's store is untouched and the same
    // file can be rewritten for the next case.
    EXPECT_EXIT(read_spec_file(path.c_str(), false, true), ::testing::ExitedWithCode(1), c.message)
      << c.text;
  }
}

TEST_F(spec_file_death_test, self_include_stops)
{
  std::string path = dir + "/self.specs";
  // The file includes itself by its full path, as the directory is not the current one.
  write("self.specs", "%include <" + path + ">\n");
  EXPECT_EXIT(read_spec_file(path.c_str(), false, true), ::testing::ExitedWithCode(1),
              "spec nesting too deep");
}

TEST_F(spec_file_death_test, missing_link_command_is_fatal)
{
  const char *saved = link_command;
  // Only the child process exits. The parent carries on with the null pointer, so it has to be
  // restored below.
  link_command = nullptr;
  std::string path = write("nolink.specs", "*x:\ny\n");
  EXPECT_EXIT(read_spec_file(path.c_str(), true, false), ::testing::ExitedWithCode(1),
              "spec file has no spec for linking");
  link_command = saved;
}

TEST_F(spec_file_test, configure_time_options)
{
  std::vector<std::string> texts;
  // The lambda captures nothing, so that it converts to a plain function pointer; the vector
  // travels through the data argument.
  driver_get_configure_time_options(
    [](const char *text, void *data) {
      static_cast<std::vector<std::string> *>(data)->push_back(text);
    },
    &texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"mtune=generic", "march=x86-64"}));
  // Listing the options must not leave any switch recorded.
  EXPECT_EQ(switches.count, 0);
}
