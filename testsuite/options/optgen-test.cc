// The generator refuses faulty definitions with a message naming the
// fault, and accepts a small consistent set.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Runs the generator program on small definition files and checks its exit status and messages.
// run_generator() puts a file together from the fixed sections below, any extra ones, the column
// header and the rows, then runs the program in a temporary directory and collects its output. The
// fault tests begin with the consistent rows of good_rows() and change one piece of text, so that
// the message can be traced to that change.
const char *const languages =
    "%languages\nname\nC\n\n"
    "%help-classes\nword\tclass\ncommon\tcommon\n\n"
    "%prefix-rewrites\nfrom\tsecond\tto\tneeds_more_text\tnegates\n-fno-\t-\t-f\tno\tyes\n\n"
    "%enums\nindex\tused_by\theading\tunknown_value_message\tvalues\n"
    "0\t-fcolor=\t-\t-\talways=1 never=0\n\n"
    "%variables\nname\ttype\tinitial\tsource\nflag_a\tint\t0\tgiven\n"
    "flag_color\tenum\t0\tgiven\n\n"
    "%implied\nlanguage\ttrigger\timplied\tvalue\n\n"
    "%counts\nname\texpected\tstrictness\nrows\t6\tloose\n\n";

// Rows are tab-separated and need a field for each of these 18 columns, with "-" for an empty one.
// A new column must therefore be added to the rows in good_rows() too.
const char *const columns =
    "%rows\ntext\targs\tclasses\tlanguages\tbits\talias\talias_arg\tnegative_alias_arg\t"
    "negation\tvariable\tkind\tvalue\tenum\trange\twarning\tmissing_argument\thelp\tsource\n";

// The rows depend on one another: -fb is an alias of -fa, and -fcolor= uses enumeration 0 and the
// variable flag_color. They must stay in byte order, which the generator checks.
std::string good_rows() {
  return "-###\t-\tcommon\t-\t-\t-\t-\t-\t-\t-\t-\t0\t-\t-\t-\t-\t-\tgiven\n"
         "-fa\t-\tcommon\tC\t-\t-\t-\t-\tself\tflag_a\tinteger\t0\t-\t-\t-\t-\t-\tgiven\n"
         "-fb\t-\tcommon\tC\t-\t-fa\t-\t-\tself\t-\t-\t0\t-\t-\t-\t-\t-\tgiven\n"
         "-fcolor=\tJ\tcommon\t-\treject_negative\t-\t-\t-\t-\tflag_color\tenum\t0\t0\t-\t-\t-\t-\t"
         "given\n"
         "-gno-\tJ\t-\t-\tundocumented,reject_negative\t-\t-\t-\t-\t-\t-\t0\t-\t-\t-\t-\t-\t"
         "given\n";
}

struct run_result {
  // The exit code, or -1 if the temporary directory could not be made or the program did not exit
  // normally.
  int status;
  std::string output;
};

run_result run_generator(const std::string &rows, const std::string &extra = "",
                         const std::string &flags = "") {
  // A writable array, because mkdtemp() replaces the X characters in place.
  char dir[] = "/tmp/optgen-test-XXXXXX";
  if (!mkdtemp(dir))
    return {-1, "mkdtemp"};
  std::string def = std::string(dir) + "/options.def";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the generator reads it.
  std::ofstream(def) << languages << extra << "%spec-names\nname\n\n" << columns << rows;
  // popen() passes on standard output only, so stderr is redirected into it to catch the error
  // messages.
  std::string command = std::string(OPTGEN_PATH) + " " + def + " " + dir + " " + flags + " 2>&1";
  FILE *p = popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  // Reading to the end before pclose() keeps the generator from blocking on a full pipe or losing
  // its reader.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  int status = pclose(p);
  std::string cleanup = std::string("rm -rf ") + dir;
  if (system(cleanup.c_str()) != 0)
    out += "(cleanup failed)";
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(optgen, accepts_consistent_definitions) {
  run_result r = run_generator(good_rows());
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(optgen, refuses_faults) {
  struct fault_case {
    std::string replace_from, replace_to;
    const char *message;
  };
  // Each replacement breaks one rule. For example, -f0 in place of -fb sorts before -fa, since '0'
  // precedes 'a' in byte order, and a negation link from -fa to -fcolor= ends the chain there,
  // because that row has no link of its own.
  const fault_case cases[] = {
      {"-fb\t-\tcommon\tC\t-\t-fa", "-fb\t-\tcommon\tC\t-\t-fz", "alias target -fz is no option"},
      {"-fb\t", "-fa\t", "defined twice"},
      {"-fb\t-\tcommon\tC\t-\t-fa", "-f0\t-\tcommon\tC\t-\t-fa", "out of byte order"},
      {"-fa\t-\tcommon\tC\t-\t-\t-\t-\tself", "-fa\t-\tcommon\tC\t-\t-fb\t-\t-\tself",
       "which is itself an alias"},
      {"\tself\tflag_a", "\t-\tflag_a", "negatable row without a negation link"},
      {"-fcolor=\tJ", "-fcolor=\t-", "takes a joined argument"},
      {"flag_color\tenum\t0\t0", "flag_color\tenum\t0\t-", "kind enum without enumeration"},
      {"flag_a\tinteger", "flag_nosuch\tinteger", "unknown variable flag_nosuch"},
      {"\tself\tflag_a", "\t-fcolor=\tflag_a", "negation chain ends"},
  };
  for (const fault_case &c : cases) {
    std::string rows = good_rows();
    size_t at = rows.find(c.replace_from);
    // Stops if good_rows() no longer contains the text; replace() would throw on npos.
    ASSERT_NE(at, std::string::npos) << c.replace_from;
    rows.replace(at, c.replace_from.size(), c.replace_to);
    run_result r = run_generator(rows);
    EXPECT_NE(r.status, 0) << c.message;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

TEST(optgen, spec_names_must_be_options) {
  std::string rows = good_rows();
  // Names are written without the leading dash. Negated forms, an option with an enumeration value
  // and a pattern with a star are accepted too.
  run_result ok = run_generator(rows, "%spec-names\nname\nfa\nfno-a\nfcolor=always\nf*\n\n");
  // The section may appear once only; the second empty one adds nothing.
  EXPECT_EQ(ok.status, 0) << ok.output;
  run_result bad = run_generator(rows, "%spec-names\nname\nfnosuch\n\n");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.output.find("switch fnosuch"), std::string::npos) << bad.output;
}

TEST(optgen, strict_counts_fail_and_loose_ones_warn) {
  std::string rows = good_rows();
  // The fixed sections expect 6 rows and good_rows() has 5. The count is loose, so the run
  // succeeds, and it mentions the difference only when given the flag used next.
  run_result quiet = run_generator(rows, "");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output.find("(have/full)"), std::string::npos) << quiet.output;
  run_result loose = run_generator(rows, "", "--report-loose-counts");
  EXPECT_EQ(loose.status, 0);
  EXPECT_NE(loose.output.find("(have/full): rows 5/6"), std::string::npos) << loose.output;
  // One enumeration is defined and 2 are expected; being strict, this mismatch makes the run fail.
  run_result strict =
      run_generator(rows, "%counts\nname\texpected\tstrictness\nenums\t2\tstrict\n\n");
  EXPECT_NE(strict.status, 0);
  EXPECT_NE(strict.output.find("count enums is 1, expected 2"), std::string::npos)
      << strict.output;
}

}  // namespace
