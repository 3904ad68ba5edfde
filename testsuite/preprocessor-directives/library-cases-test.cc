// Directives, pragmas and include files through the library's own
// interface: what varn-pp cannot show (the include caches, recorded
// guards, precompiled-header probing, name maps, the file list of a
// precompiled header, client pragmas and callbacks).
#include "library-run.h"

#include "libvarn/internal.h"
#include "testsuite/kit/varn-instance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <map>
#include <string>

namespace {

// The separator is added once text is non-empty, so {"x", "y"} gives "x y" with no space at either
// end, and no tokens give "". Many expectations below compare against this form.
std::string joined(const std::vector<std::string> &tokens)
{
  std::string text;
  for (const std::string &token : tokens)
    text += (text.empty() ? "" : " ") + token;
  return text;
}

// Paths built by counting_constructor, in call order. The list outlives a single run, so a test
// that counts its entries has to clear it before it starts.
std::vector<std::string> constructed_paths;

// Joins directory and name with one slash and records the result before handing it back, so the
// length of constructed_paths is the number of paths tried. The returned string comes from strdup:
// it is heap memory that has to be released with free.
char *counting_constructor(const char *name, search_dir *dir)
{
  std::string path = std::string(dir->name) + "/" + name;
  constructed_paths.push_back(path);
  return strdup(path.c_str());
}

// Walks the chain of file records through next_file and compares each record's name with the
// spelling used in the directive, not with a full path. Records for the same spelling found in
// different directories are therefore counted separately.
unsigned files_named(preprocessor_instance *instance, const char *name)
{
  unsigned count = 0;
  for (include_file *f = instance->includes.all_files; f; f = f->next_file)
    if (!strcmp(f->name, name))
      count++;
  return count;
}

TEST(include_cache, bracket_head_entry_answers_later_lookups)
{
  scratch_dir dir;
  // This file makes the directory "one" exist without an h.h in it, so the search for <h.h> has to
  // fail there before it succeeds in "two".
  dir.write("one/x", "");
  dir.write("two/h.h", "h\n");
  dir.write("sub/inner.h", "#include <h.h>\n");
  std::string main_file = dir.write("t.c", "#include <h.h>\n#include \"sub/inner.h\"\n");
  library_run run;
  run.bracket_dirs = {dir / "one", dir / "two"};
  run.construct = counting_constructor;
  constructed_paths.clear();
  // The inspect hook is where a test looks at the include records, since it is handed the instance
  // itself; the run's tokens and reports are read from the run object afterwards.
  run.inspect = [](preprocessor_instance *instance) {
    EXPECT_EQ(files_named(instance, "h.h"), 1u);
  };
  ASSERT_TRUE(run.run(main_file));
  EXPECT_EQ(joined(run.tokens), "h h");
  // The second #include <h.h> (from sub/) starts at the bracket head,
  // whose cache entry the first search left: no directory is tried again.
  ASSERT_EQ(constructed_paths.size(), 2u);
  // The / of scratch_dir binds tighter than +, so this is (dir / "one") + "/h.h". Two entries
  // stand for one miss and one hit; a second search of the directories would have added more.
  EXPECT_EQ(constructed_paths[0], dir / "one" + "/h.h");
  EXPECT_EQ(constructed_paths[1], dir / "two" + "/h.h");
}

// A quoted name is looked up first beside the file that includes it. Three files ask for "q.h":
// a.h and b.h from the top directory and c.h from other/, which gives the tokens q q other_q from
// just two records.
TEST(include_cache, quoted_lookups_are_cached_per_starting_directory)
{
  scratch_dir dir;
  dir.write("q.h", "q\n");
  dir.write("a.h", "#include \"q.h\"\n");
  dir.write("b.h", "#include \"q.h\"\n");
  dir.write("other/q.h", "other_q\n");
  dir.write("other/c.h", "#include \"q.h\"\n");
  std::string main_file = dir.write(
      "t.c", "#include \"a.h\"\n#include \"b.h\"\n#include \"other/c.h\"\n");
  library_run run;
  run.inspect = [](preprocessor_instance *instance) {
    // a.h and b.h share their directory and so one record; other/ has its own.
    EXPECT_EQ(files_named(instance, "q.h"), 2u);
  };
  ASSERT_TRUE(run.run(main_file));
  EXPECT_EQ(joined(run.tokens), "q q other_q");
  EXPECT_EQ(run.report_lines(), "");
}

// Shows which shapes are recognised as a guard. A comment before #ifndef does no harm and #if
// !defined(BANG) counts as well, but the extra "&& 1" in bang_and.h stops its macro from being
// recorded.
TEST(include_guards, recorded_guards_and_the_missing_guard_report)
{
  scratch_dir dir;
  dir.write("guarded.h", "// text\n#ifndef GUARD\n#define GUARD\n#endif\n");
  dir.write("bang.h", "#if !defined(BANG)\n#define BANG\n#endif\n");
  dir.write("bang_and.h", "#if !defined BANG_AND && 1\n#define BANG_AND\n#endif\n");
  dir.write("plain.h", "plain\n");
  dir.write("once.h", "#pragma once\n");
  std::string main_file = dir.write(
      "t.c",
      "#include \"guarded.h\"\n#include \"bang.h\"\n#include \"bang_and.h\"\n#include "
      "\"plain.h\"\n#include \"once.h\"\n#include \"guarded.h\"\n");
  library_run run;
  run.configure = [](preprocessor_instance *instance) {
    get_settings(instance)->list_included_files = 1;
  };
  // A record without a guard is stored as "-". Looking up a name that was never recorded would
  // yield an empty string instead, so the two cases cannot be confused in the checks.
  std::map<std::string, std::string> guards;
  // Capturing starts here and not before the run, because list_included_files also prints while
  // files are being entered. The guard report comes after this hook, so it alone ends up in the
  // captured text.
  run.inspect = [&guards](preprocessor_instance *instance) {
    for (include_file *f = instance->includes.all_files; f; f = f->next_file)
      guards[f->name] = f->guard_macro ? (const char *) f->guard_macro->text : "-";
    testing::internal::CaptureStderr();
  };
  ASSERT_TRUE(run.run(main_file));
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(guards["guarded.h"], "GUARD");
  EXPECT_EQ(guards["bang.h"], "BANG");
  EXPECT_EQ(guards["bang_and.h"], "-");
  EXPECT_EQ(guards["plain.h"], "-");
  EXPECT_EQ(report, "Multiple include guards may be useful for:\nbang_and.h\nplain.h\n");
}

TEST(pragma_once, in_the_main_file_warns_and_still_counts)
{
  scratch_dir dir;
  std::string main_file = dir.write("t.c", "#pragma once\nx\n#include \"t.c\"\ny\n");
  library_run run;
  ASSERT_TRUE(run.run(main_file));
  EXPECT_EQ(joined(run.tokens), "x y");
  EXPECT_EQ(run.report_lines(), "1: #pragma once in main file\n");
}

// Precompiled headers: the client's check accepts candidates whose name
// holds "good"; the accepted one is handed to load_pch instead of the
// header's text.
std::vector<std::string> loaded_pch;

// Returns 1 to accept and 0 to refuse. strstr searches the whole name it is given, directories
// included, so the word "good" should appear in a test's paths only where acceptance is wanted.
int check_pch(preprocessor_instance *, const char *name, int)
{
  return strstr(name, "good") != nullptr;
}

// The callback is handed an open descriptor and closes it itself. Nothing is read from it, which
// is why the empty candidate files of the tests are enough.
void load_pch(preprocessor_instance *, const char *name, int fd, const char *)
{
  loaded_pch.push_back(name);
  close(fd);
}

// The candidates are written in the order c, a, b, 0 so that creation order cannot pass for sorted
// order. Sorted, 0-bad and a-bad are refused and b-good is accepted, which ends the search before
// c-good.
TEST(precompiled_headers, candidates_are_tried_in_sorted_order)
{
  scratch_dir dir;
  dir.write("h.h", "real_header\n");
  dir.write("h.h.zph/c-good", "");
  dir.write("h.h.zph/a-bad", "");
  dir.write("h.h.zph/b-good", "");
  dir.write("h.h.zph/0-bad", "");
  std::string main_file = dir.write("t.c", "#include \"h.h\"\nafter\n");
  library_run run;
  run.configure = [](preprocessor_instance *instance) {
    get_settings(instance)->list_included_files = 1;
    get_callbacks(instance)->check_pch = check_pch;
    get_callbacks(instance)->load_pch = load_pch;
  };
  loaded_pch.clear();
  // Here the capture has to begin before the run, since the candidates are listed while the
  // #include is being handled.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(run.run(main_file));
  std::string listing = testing::internal::GetCapturedStderr();
  std::string zph = dir / "h.h.zph";
  // In the listing "x" marks a refused candidate and "!" the accepted one. c-good does not appear
  // because it was never tried.
  EXPECT_EQ(listing, "x " + zph + "/0-bad\nx " + zph + "/a-bad\n! " + zph + "/b-good\n");
  ASSERT_EQ(loaded_pch.size(), 1u);
  EXPECT_EQ(loaded_pch[0], zph + "/b-good");
  // real_header is missing from the tokens because the accepted candidate took the place of the
  // header's text; the main file then carries on with its next line.
  EXPECT_EQ(joined(run.tokens), "after");
}

// h.h.zph is a plain file this time, not a directory of candidates, and no h.h exists to fall back
// on. load_pch is left unset because check_pch accepts nothing here.
TEST(precompiled_headers, only_invalid_candidates_and_no_header)
{
  scratch_dir dir;
  dir.write("h.h.zph", "");
  std::string main_file = dir.write("t.c", "#include \"h.h\"\n");
  library_run run;
  run.configure = [](preprocessor_instance *instance) {
    get_callbacks(instance)->check_pch = check_pch;
  };
  // The run returns true even though its last report is fatal, so the outcome has to be judged
  // from the reports and not from this result.
  ASSERT_TRUE(run.run(main_file));
  ASSERT_EQ(run.reports.size(), 3u);
  EXPECT_EQ(run.reports[0].text, "one or more PCH files were found, but they were invalid");
  EXPECT_EQ(run.reports[0].level, level_error);
  EXPECT_EQ(run.reports[1].text, "use -Winvalid-pch for more information");
  EXPECT_EQ(run.reports[1].level, level_note);
  EXPECT_EQ(run.reports[2].text, "h.h: No such file or directory");
  EXPECT_EQ(run.reports[2].level, level_fatal);
}

// Each line of a header.zav gives a name and the file to open for it. Leading blanks, tabs and
// several spaces are accepted between the words, and anything after the second word is ignored.
TEST(name_maps, a_mapped_name_opens_the_mapped_file)
{
  scratch_dir dir;
  std::string target = dir.write("elsewhere/b.h", "mapped_b\n");
  dir.write("inc/header.zav", "  sys/a.h\t" + target + "  trailing words\nplain.h   real.h\n");
  dir.write("inc/real.h", "mapped_plain\n");
  dir.write("inc/sys/a.h", "unmapped_a\n");
  // A map also serves names below its own directory's parent: <sys/c.h> is found through the entry
  // c.h in inc/sys, and the relative target other.h is taken from that same directory.
  dir.write("inc/sys/header.zav", "c.h other.h\n");
  dir.write("inc/sys/other.h", "sub_mapped_c\n");
  std::string main_file =
      dir.write("t.c", "#include <sys/a.h>\n#include <plain.h>\n#include <sys/c.h>\n");
  library_run run;
  run.bracket_dirs = {dir / "inc"};
  run.configure = [](preprocessor_instance *instance) {
    get_settings(instance)->remap_file_names = 1;
  };
  ASSERT_TRUE(run.run(main_file));
  // sys/a.h is mapped by the entry in inc although inc/sys/a.h exists, so the map takes precedence
  // over a real file. plain.h leads to inc/real.h, a relative target beside its map.
  EXPECT_EQ(joined(run.tokens), "mapped_b mapped_plain sub_mapped_c");
  EXPECT_EQ(run.report_lines(), "");

  // The same directory without remap_file_names: the maps are still there but are not consulted,
  // so the real sys/a.h is opened.
  library_run plain;
  plain.bracket_dirs = {dir / "inc"};
  ASSERT_TRUE(plain.run(dir.write("u.c", "#include <sys/a.h>\n")));
  EXPECT_EQ(joined(plain.tokens), "unmapped_a");
}

// One run saves its list of entered files, the bytes are checked, and the list is then installed
// for a second run. The order matters, because the list must be in place before the second run
// begins and must be emptied after it.
TEST(file_list, written_and_read_back)
{
  scratch_dir dir;
  dir.write("a.h", "#pragma once\na_body\n");
  dir.write("b.h", "b_body\n");
  std::string list_path = dir / "list";
  library_run first;
  // The list has to be written from this hook, as save_file_entries needs the instance whose files
  // it records.
  first.inspect = [&list_path](preprocessor_instance *instance) {
    FILE *stream = fopen(list_path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(save_file_entries(instance, stream));
    fclose(stream);
  };
  ASSERT_TRUE(first.run(dir.write("t.c", "#include \"a.h\"\n#include \"b.h\"\n")));

  std::string bytes;
  {
    FILE *stream = fopen(list_path.c_str(), "rb");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0)
      bytes.append(buffer, n);
    fclose(stream);
  }
  // The three files entered: the main file, a.h and b.h.
  ASSERT_EQ(bytes.size(), 16u + 3 * 32u);
  // The layout is a header of two 64-bit words followed by 32 bytes per entry, so three entries
  // make 16 + 96 = 112 bytes. memcpy is used because the string's bytes should not be read through
  // a uint64_t pointer.
  uint64_t header[2];
  memcpy(header, bytes.data(), 16);
  EXPECT_EQ(header[0], 3u);
  EXPECT_EQ(header[1], 1u);
  // Entry i starts at 16 + 32 * i and its bytes 25 to 31 are padding that must be zero. For the
  // last entry, i = 2, these are offsets 105 to 111, the end of the file.
  for (int i = 0; i < 3; i++)
    for (int j = 25; j < 32; j++)
      EXPECT_EQ(bytes[16 + 32 * i + j], 0) << "padding of entry " << i;

  // With the list installed, a copy of the once-only a.h is not entered,
  // and #import refuses a copy of b.h as well.
  FILE *stream = fopen(list_path.c_str(), "rb");
  // No instance is passed: the installed list belongs to none in particular and still affects the
  // run created below.
  EXPECT_TRUE(read_file_entries(nullptr, stream));
  fclose(stream);
  // The copies have the same contents as the originals but different paths, so it is not the path
  // that makes them match the list.
  dir.write("copy/a.h", "#pragma once\na_body\n");
  dir.write("copy/b.h", "b_body\n");
  library_run second;
  ASSERT_TRUE(second.run(dir.write(
      "u.c", "#include \"copy/a.h\"\n#include \"copy/b.h\"\n#import \"copy/b.h\"\nend\n")));
  // copy/a.h adds nothing, the plain #include of copy/b.h is still entered and gives b_body, and
  // the #import after it is refused.
  EXPECT_EQ(joined(second.tokens), "b_body end");

  // An empty list leaves nothing behind for later tests.
  std::string empty(16, '\0');
  // Sixteen zero bytes form a complete header with a count of zero and no entries behind it.
  // fmemopen takes a non-const buffer, hence &empty[0].
  FILE *reset = fmemopen(&empty[0], empty.size(), "rb");
  EXPECT_TRUE(read_file_entries(nullptr, reset));
  fclose(reset);
}

// The count in the header must not be believed beyond the entries that are really there. The last
// row is the subtle one: 2^59 entries of 32 bytes make 2^64, which wraps to 0 in 64 bits, so a
// size computed by plain multiplication would seem to fit.
TEST(file_list, counts_the_file_cannot_hold_are_refused)
{
  scratch_dir dir;
  struct {
    uint64_t count;
    size_t entries; // entries actually present
  } rows[] = {{2, 1}, {1, 0}, {~(uint64_t) 0, 1}, {(uint64_t) 1 << 59, 2}};
  for (const auto &row : rows) {
    std::string bytes(16 + 32 * row.entries, '\0');
    uint64_t header[2] = {row.count, 0};
    memcpy(&bytes[0], header, 16);
    std::string path = dir.write("short", bytes);
    FILE *stream = fopen(path.c_str(), "rb");
    EXPECT_FALSE(read_file_entries(nullptr, stream)) << row.count;
    fclose(stream);
    // Through a stream whose size is not known the answer is the same.
    FILE *memory = fmemopen(&bytes[0], bytes.size(), "rb");
    EXPECT_FALSE(read_file_entries(nullptr, memory)) << row.count;
    fclose(memory);
  }
  // Five bytes are fewer than the 16-byte header, so the read must fail before there is any count
  // to look at.
  FILE *stream = fmemopen((void *) "short", 5, "rb");
  EXPECT_FALSE(read_file_entries(nullptr, stream));
  fclose(stream);
}

// Client pragmas.
std::vector<std::string> client_seen;

void seen_pragma_line(preprocessor_instance *instance, location_t)
{
  std::string text;
  for (;;) {
    const preprocessor_token *token = get_expanded_token(instance);
    if (token->kind == TK_EOF)
      break;
    if (token->kind != TK_PADDING)
      text += std::string(text.empty() ? "" : " ") + (const char *) token_as_text(instance, token);
  }
  client_seen.push_back(text);
}

// Takes a single token and marks it with "run:" so that the entry can be told from those of
// seen_pragma_line, which shares client_seen. The registration decides whether that token is
// macro-expanded.
void run_now_pragma(preprocessor_instance *instance)
{
  client_seen.push_back(std::string("run:") + (const char *) token_as_text(
                                                   instance, get_expanded_token(instance)));
}

TEST(pragmas, unknown_lines_reach_the_client_whole)
{
  scratch_dir dir;
  std::string main_file = dir.write(
      "t.c", "#pragma foo bar\n#define P(x) _Pragma(#x)\nP(baz qux)\n#pragma ZAV unknown words\n"
             "#define E expanded\n#pragma mine E\n#pragma ZAV poison p\n"
             "#define NAME unknown_name\n#pragma space NAME rest\n");
  library_run run;
  run.configure = [](preprocessor_instance *instance) {
    get_callbacks(instance)->on_def_pragma = seen_pragma_line;
    // The final true permits expansion, so "mine E" gives the handler the token expanded.
    EXPECT_NE(register_pragma(instance, nullptr, "mine", run_now_pragma, true), nullptr);
    EXPECT_NE(register_deferred_pragma(instance, "space", "known", 9, false, true), nullptr);
  };
  client_seen.clear();
  ASSERT_TRUE(run.run(main_file));
  ASSERT_EQ(client_seen.size(), 5u);
  EXPECT_EQ(client_seen[0], "foo bar");
  EXPECT_EQ(client_seen[1], "baz qux");
  EXPECT_EQ(client_seen[2], "ZAV unknown words");
  EXPECT_EQ(client_seen[3], "run:expanded");
  // A name that came out of a macro (the namespace expands its names) is
  // handed back as copies.
  EXPECT_EQ(client_seen[4], "space unknown_name rest");
  EXPECT_EQ(run.report_lines(), "");
}

TEST(pragmas, deferred_pragmas_become_tokens)
{
  scratch_dir dir;
  std::string main_file =
      dir.write("t.c", "#define N 4\n#pragma omp parallel N\nx\n#define P _Pragma(\"omp for N\") y\nP\n");
  library_run run;
  std::vector<std::string> seen;
  run.configure = [](preprocessor_instance *instance) {
    EXPECT_NE(register_deferred_pragma(instance, nullptr, "omp", 7, true, false), nullptr);
  };
  ASSERT_TRUE(run.run(main_file));
  // The tokens of the pragma were expanded, as the registration allows.
  EXPECT_EQ(joined(run.tokens), "<pragma 7> parallel 4 <end> x <pragma 7> for 4 <end> y");
}

TEST(pragmas, registration_conflicts_are_internal_errors)
{
  scratch_dir dir;
  library_run run;
  run.configure = [](preprocessor_instance *instance) {
    EXPECT_EQ(register_pragma(instance, nullptr, "ZAV", run_now_pragma, false), nullptr);
    EXPECT_EQ(register_pragma(instance, nullptr, "once", run_now_pragma, false), nullptr);
    EXPECT_EQ(register_pragma(instance, "ZAV", "poison", run_now_pragma, false), nullptr);
    EXPECT_EQ(register_pragma(instance, "once", "x", run_now_pragma, false), nullptr);
    EXPECT_EQ(register_pragma(instance, nullptr, "x", nullptr, false), nullptr);
    EXPECT_EQ(register_deferred_pragma(instance, nullptr, "y", 1, false, true), nullptr);
    EXPECT_EQ(register_deferred_pragma(instance, "ZAV", "z", 1, false, true), nullptr);
  };
  // The source is empty, so the reports can come only from the registrations in the configure
  // hook.
  ASSERT_TRUE(run.run(dir.write("t.c", "")));
  std::string texts;
  for (const library_report &report : run.reports) {
    EXPECT_EQ(report.level, level_internal_error);
    texts += report.text + "\n";
  }
  EXPECT_EQ(texts, "registering \"ZAV\" as both a pragma and a pragma namespace\n"
                   "#pragma once is already registered\n"
                   "#pragma ZAV poison is already registered\n"
                   "registering \"once\" as both a pragma and a pragma namespace\n"
                   "registering pragma with NULL handler\n"
                   "registering pragma \"y\" with name expansion and no namespace\n"
                   "registering pragmas in namespace \"ZAV\" with mismatched name expansion\n");
}

// The names offered for comparison start with "define", which is checked on each call. Returning
// null means that there is no suggestion, and the report then carries no fix.
const char *suggest_include(preprocessor_instance *, const char *word, const char *const *names)
{
  EXPECT_STREQ(names[0], "define");
  return strcmp(word, "inclde") == 0 ? "include" : nullptr;
}

// The second #inclde sits in a skipped #if 0 group and is not reported, so there are two reports
// rather than three.
TEST(directives, misspelt_names_get_a_suggestion_with_a_fix)
{
  scratch_dir dir;
  library_run run;
  run.configure = [](preprocessor_instance *instance) {
    get_callbacks(instance)->suggest_spelling = suggest_include;
  };
  ASSERT_TRUE(run.run(dir.write("t.c", "#inclde <x.h>\n#frob\n#if 0\n#inclde\n#endif\n")));
  ASSERT_EQ(run.reports.size(), 2u);
  EXPECT_EQ(run.reports[0].text, "invalid preprocessing directive #inclde; did you mean #include?");
  ASSERT_EQ(run.reports[0].fixits.size(), 1u);
  EXPECT_EQ(run.reports[0].fixits[0], "include");
  EXPECT_EQ(run.reports[1].text, "invalid preprocessing directive #frob");
  EXPECT_TRUE(run.reports[1].fixits.empty());
}

// Text without "=" defines the macro as 1, while "EMPTY=" gives it an empty body, so <EMPTY> comes
// out as "< >". GONE is defined and then undefined and stays an ordinary name.
TEST(directives, definitions_and_assertions_from_client_text)
{
  scratch_dir dir;
  library_run run;
  run.configure = [](preprocessor_instance *instance) {
    define_macro_from_text(instance, "EMPTY=");
    define_macro_from_text(instance, "ONE");
    define_macro_from_text(instance, "F(a)=[a]");
    // The definition ends at the newline: CUT is 1 and the 2 is dropped.
    define_macro_from_text(instance, "CUT=1\n2");
    define_formatted(instance, "FMT=%d", 42);
    define_macro_from_text(instance, "GONE");
    undefine_macro_text(instance, "GONE");
    assert_text(instance, "machine=x86");
    assert_text(instance, "other=a");
    // Without an answer in parentheses the whole predicate is withdrawn, so !#other holds and
    // "asserted" is reached.
    unassert_text(instance, "other");
  };
  ASSERT_TRUE(run.run(dir.write(
      "t.c", "<EMPTY> ONE F(b) CUT FMT GONE\n#if #machine(x86) && !#other\nasserted\n#endif\n")));
  EXPECT_EQ(joined(run.tokens), "< > 1 [ b ] 1 42 GONE asserted");
}

// The flags at the end of a line marker set the level of the map it starts: "3 4" gives 2, "3"
// alone gives 1 and no flag gives 0.
TEST(line_markers, system_levels_from_flags)
{
  scratch_dir dir;
  library_run run;
  std::vector<int> levels;
  run.configure = [](preprocessor_instance *instance) {
    get_settings(instance)->warn_deprecated = 0;
  };
  run.inspect = [&levels](preprocessor_instance *instance) {
    const linemap_table *table = instance->line_table;
    for (unsigned i = 0; i < table->file_maps.used; i++)
      levels.push_back(table->file_maps.maps[i].in_system_header);
  };
  ASSERT_TRUE(run.run(dir.write("t.c", "# 33 \"s.h\" 3 4\na\n# 34 \"s.h\" 3\nb\n# 35 \"s.h\"\nc\n")));
  // Other maps come before those of the three markers, so the checks count from the end. The size
  // is tested first because size() - 3 is unsigned and would wrap to a huge index on a shorter
  // list.
  ASSERT_GE(levels.size(), 4u);
  EXPECT_EQ(levels[levels.size() - 3], 2);
  EXPECT_EQ(levels[levels.size() - 2], 1);
  EXPECT_EQ(levels[levels.size() - 1], 0);
}

} // namespace

namespace {

// <sub/> and <sub//> leave no file name after the last slash, while inc/sub does have a map to
// look in. The lookup has to cope with the empty name without a report.
TEST(name_maps, names_ending_in_a_slash)
{
  scratch_dir dir;
  dir.write("inc/sub/header.zav", "x.h y.h\n");
  library_run run;
  run.bracket_dirs = {dir / "inc"};
  run.configure = [](preprocessor_instance *instance) {
    get_settings(instance)->remap_file_names = 1;
  };
  ASSERT_TRUE(run.run(dir.write("t.c", "#if __has_include(<sub/>) || __has_include(<sub//>)\n#endif\n")));
  EXPECT_EQ(run.report_lines(), "");
}

} // namespace

namespace {

// Filled by collect_number_report and shared by the number tests, which clear it before each row.
std::vector<std::string> number_reports;

// The text is formatted at once because the variable arguments are valid only during the call.
// Level and location are ignored, so the tables compare message texts alone.
bool collect_number_report(preprocessor_instance *, int, int, annotated_location *,
                           const char *message, va_list *args)
{
  number_reports.push_back(varn_report_text(message, args));
  return true;
}

// In the table below, a flags value of 0 means that the spelling was rejected, and it comes with a
// report. The last row has both flags and a report: the number is accepted, but with a complaint.
struct number_case {
  int language;
  const char *spelling;
  unsigned flags;      // the classification word
  const char *report;  // the one report expected, or ""
};

TEST(numbers, classification_and_its_reports)
{
  // Some rows belong together. "1z" is refused under LANG_GNUC17, plain under LANG_CXX23 and
  // accepted with a report under LANG_CXX17. "08" is a bad octal number, yet "09.5" is fine
  // because the point makes it decimal. For f16 and f32x the width is kept from bit 24 upwards, so
  // 16u << 24 is 0x10000000.
  const number_case rows[] = {
      {LANG_GNUC17, "7", NUMBER_INTEGER | NUMBER_SMALL | NUMBER_DECIMAL, ""},
      {LANG_GNUC17, "0x1fULL", NUMBER_INTEGER | NUMBER_LARGE | NUMBER_HEX | NUMBER_UNSIGNED, ""},
      {LANG_GNUC17, "017l", NUMBER_INTEGER | NUMBER_MEDIUM | NUMBER_OCTAL, ""},
      {LANG_GNUC17, "0b101", NUMBER_INTEGER | NUMBER_SMALL | NUMBER_BINARY, ""},
      {LANG_GNUC17, "1lL", 0, "invalid suffix \"lL\" on integer constant"},
      {LANG_GNUC17, "1lul", 0, "invalid suffix \"lul\" on integer constant"},
      {LANG_GNUC17, "08", 0, "invalid digit \"8\" in octal constant"},
      {LANG_GNUC17, "0b102", 0, "invalid digit \"2\" in binary constant"},
      {LANG_GNUC17, "1.0f16", NUMBER_FLOATING | NUMBER_FLOATN | (16u << 24) | NUMBER_DECIMAL, ""},
      {LANG_GNUC17, "1.0f32x", NUMBER_FLOATING | NUMBER_FLOATNX | (32u << 24) | NUMBER_DECIMAL, ""},
      {LANG_GNUC17, "1.0f96", 0, "invalid suffix \"f96\" on floating constant"},
      {LANG_GNUC17, "1.0f48x", 0, "invalid suffix \"f48x\" on floating constant"},
      {LANG_GNUC17, "1.0bf16", NUMBER_FLOATING | NUMBER_BFLOAT16 | NUMBER_DECIMAL, ""},
      {LANG_GNUC17, "1.5", NUMBER_FLOATING | NUMBER_DEFAULT | NUMBER_DECIMAL, ""},
      {LANG_GNUC17, "09.5", NUMBER_FLOATING | NUMBER_DEFAULT | NUMBER_DECIMAL, ""},
      {LANG_GNUC17, "1.0dd", NUMBER_FLOATING | NUMBER_DFLOAT | NUMBER_MEDIUM | NUMBER_DECIMAL, ""},
      {LANG_GNUC17, "1.0dD", 0, "invalid suffix \"dD\" on floating constant"},
      {LANG_GNUC17, "0x1p0df", 0, "invalid suffix \"df\" with hexadecimal floating constant"},
      {LANG_GNUC17, "0x1p", 0, "exponent has no digits"},
      {LANG_GNUC17, "1e+", 0, "exponent has no digits"},
      {LANG_GNUC17, "0x1.0", 0, "hexadecimal floating constants require an exponent"},
      {LANG_GNUC17, "0x.p1", 0, "no digits in hexadecimal floating constant"},
      {LANG_GNUC17, "1..2", 0, "too many decimal points in number"},
      {LANG_GNUC17, "0b1.0", 0, "invalid prefix \"0b\" for floating constant"},
      {LANG_GNUC17, "1.0i", NUMBER_FLOATING | NUMBER_DEFAULT | NUMBER_IMAGINARY | NUMBER_DECIMAL, ""},
      {LANG_GNUC17, "1z", 0, "invalid suffix \"z\" on integer constant"},
      {LANG_CXX23, "1z", NUMBER_INTEGER | NUMBER_SIZE_T | NUMBER_SMALL | NUMBER_DECIMAL, ""},
      {LANG_CXX23, "1uz", NUMBER_INTEGER | NUMBER_SIZE_T | NUMBER_SMALL | NUMBER_UNSIGNED | NUMBER_DECIMAL, ""},
      {LANG_CXX23, "1zl", NUMBER_INTEGER | NUMBER_USERDEF | NUMBER_UNSIGNED | NUMBER_LARGE | NUMBER_DECIMAL, ""},
      {LANG_CXX23, "1.0_km", NUMBER_FLOATING | NUMBER_USERDEF | NUMBER_LARGE | NUMBER_DECIMAL, ""},
      {LANG_CXX23, "1'000", NUMBER_INTEGER | NUMBER_SMALL | NUMBER_DECIMAL, ""},
      {LANG_CXX23, "0x'1", 0, "digit separator after base indicator"},
      {LANG_CXX23, "1'", 0, "digit separator outside digit sequence"},
      {LANG_CXX23, "1.'5", 0, "digit separator adjacent to decimal point"},
      {LANG_CXX23, "1'.5", 0, "digit separator adjacent to decimal point"},
      {LANG_CXX23, "1'e5", 0, "digit separator adjacent to exponent"},
      {LANG_CXX23, "1e'5", 0, "digit separator adjacent to exponent"},
      {LANG_CXX17, "1z", NUMBER_INTEGER | NUMBER_SIZE_T | NUMBER_SMALL | NUMBER_DECIMAL,
       "use of C++23 %<make_signed_t<size_t>%> integer constant"},
  };
  // The language is chosen when the instance is opened, so each row needs its own instance and
  // line table.
  for (const number_case &row : rows) {
    linemap_table table;
    preprocessor_instance *instance = open_varn_instance(&table, row.language, collect_number_report);
    finish_settings(instance);
    // The token is built by hand: zeroed, then pointed at the row's own characters with an
    // explicit length, so no source file or lexer is involved.
    preprocessor_token token = {};
    token.kind = TK_NUMBER;
    token.value.literal.text = (const unsigned char *) row.spelling;
    token.value.literal.length = (unsigned) strlen(row.spelling);
    number_reports.clear();
    const unsigned char *suffix = nullptr;
    unsigned flags = classify_number(instance, &token, &suffix, 0);
    EXPECT_EQ(flags, row.flags) << row.spelling;
    // The reports are run together into one string, so an unexpected second report makes the
    // comparison fail too.
    std::string reports;
    for (const std::string &report : number_reports)
      reports += report;
    EXPECT_EQ(reports, row.report) << row.spelling;
    // The suffix pointer is examined only for user-defined literals such as 1.0_km; it starts as
    // null so that a missing assignment shows up.
    if (flags & NUMBER_USERDEF)
      EXPECT_NE(suffix, nullptr) << row.spelling;
    close_varn_instance(instance, &table);
  }
}

// The first rows sit at the limits. 2^64 - 1 fits only as unsigned and is reported in decimal but
// not in hexadecimal; 2^64 wraps to 0; 2^63 - 1 is the largest signed value. 0777u is 7 * 64 + 7 *
// 8 + 7 = 511.
TEST(numbers, integer_values_and_their_reports)
{
  struct {
    const char *spelling;
    uint64_t value;
    bool uns;
    const char *report;
  } rows[] = {
      {"18446744073709551615", ~(uint64_t) 0, true, "integer constant is so large that it is unsigned"},
      {"18446744073709551616", 0, false, "integer constant is too large for its type"},
      {"0xffffffffffffffff", ~(uint64_t) 0, true, ""},
      {"9223372036854775807", 0x7fffffffffffffff, false, ""},
      {"0b1111", 15, false, ""},
      {"0777u", 511, true, ""},
      {"1'2'3", 123, false, ""},
  };
  for (const auto &row : rows) {
    linemap_table table;
    preprocessor_instance *instance = open_varn_instance(&table, LANG_CXX17, collect_number_report);
    finish_settings(instance);
    preprocessor_token token = {};
    token.kind = TK_NUMBER;
    token.value.literal.text = (const unsigned char *) row.spelling;
    token.value.literal.length = (unsigned) strlen(row.spelling);
    number_reports.clear();
    unsigned flags = classify_number(instance, &token, nullptr, 0);
    // interpret_integer relies on the flags from classify_number, so the two calls must stay in
    // this order and use the same token.
    preprocessor_number n = interpret_integer(instance, &token, flags);
    EXPECT_EQ(n.low, row.value) << row.spelling;
    EXPECT_EQ(n.high, 0u) << row.spelling;
    EXPECT_EQ(n.unsignedp, row.uns) << row.spelling;
    std::string reports;
    for (const std::string &report : number_reports)
      reports += report;
    EXPECT_EQ(reports, row.report) << row.spelling;
    close_varn_instance(instance, &table);
  }
}

TEST(pragmas, dependency_compares_dates)
{
  scratch_dir dir;
  dir.write("new.h", "");
  dir.write("old.h", "");
  std::string main_file = dir.write(
      "t.c", "#pragma ZAV dependency \"new.h\" rebuild  it\n#pragma ZAV dependency \"old.h\"\n"
             "#pragma ZAV dependency \"gone.h\"\n#pragma ZAV dependency nothing\n");
  // The dates are set explicitly so that the result does not depend on how fast the files were
  // written. In each pair the first time is that of access and the second that of modification.
  struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  struct timespec later[2] = {{1100000000, 0}, {1100000000, 0}};
  utimensat(AT_FDCWD, main_file.c_str(), later, 0);
  utimensat(AT_FDCWD, (dir / "new.h").c_str(), later, 0);
  utimensat(AT_FDCWD, (dir / "old.h").c_str(), past, 0);
  // This replaces the date just given to new.h, which was equal to that of the main file, with a
  // later one. The order is then old.h, main file, new.h.
  struct timespec newest[2] = {{1200000000, 0}, {1200000000, 0}};
  utimensat(AT_FDCWD, (dir / "new.h").c_str(), newest, 0);
  library_run run;
  ASSERT_TRUE(run.run(main_file));
  EXPECT_EQ(run.report_lines(), "1: current file is older than new.h\n"
                                "1: rebuild it\n"
                                "3: cannot find source file gone.h\n"
                                "4: #pragma dependency expects \"FILENAME\" or <FILENAME>\n");
}

} // namespace

namespace {

// -1 > 0u is true because -1 is converted to the largest unsigned value, hence "yes". 1u + 2 and
// -1 == 0u add no sign report. ALSO_UNDEFINED is not reported either: && binds tighter than ||,
// and its left operand 0 leaves the name unevaluated.
TEST(if_expressions, warnings_a_client_turns_on)
{
  scratch_dir dir;
  library_run run;
  run.configure = [](preprocessor_instance *instance) {
    preprocessor_settings *settings = get_settings(instance);
    settings->warn_num_sign_change = 1;
    settings->warn_undef = 1;
    settings->warn_traditional = 1;
    settings->warn_expansion_to_defined = 1;
  };
  ASSERT_TRUE(run.run(dir.write("t.c",
                                "#if -1 > 0u\nyes\n#endif\n"
                                "#if 0u < -1 && 1u + 2 && -1 == 0u\n#endif\n"
                                "#if UNDEFINED || 0 && ALSO_UNDEFINED\n#endif\n"
                                "#if +1\n#endif\n"
                                "#define D defined(X)\n#if D\n#endif\n")));
  EXPECT_EQ(joined(run.tokens), "yes");
  EXPECT_EQ(run.report_lines(),
            "1: traditional C rejects the \"u\" suffix\n"
            "1: the left operand of \">\" changes sign when promoted\n"
            "4: traditional C rejects the \"u\" suffix\n"
            "4: the right operand of \"<\" changes sign when promoted\n"
            "4: traditional C rejects the \"u\" suffix\n"
            "4: traditional C rejects the \"u\" suffix\n"
            "6: \"UNDEFINED\" is not defined, evaluates to 0\n"
            "8: traditional C rejects the unary plus operator\n"
            // At the operator's spelling, in the definition.
            "10: this use of \"defined\" may not be portable\n");
}

} // namespace
