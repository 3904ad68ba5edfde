// Both preprocessors on the same file, under the same macro prelude and
// include directories.  The library's feature queries (__has_attribute,
// __has_builtin) are answered by asking clang the same question, so both
// sides see the same answers; clang's other queries are macros of the
// prelude.
#include "token-harness.h"

#include "testsuite/kit/system-dirs.h"
#include "testsuite/kit/varn-instance.h"

#include "libvarn/annotated-location.h"
#include "libvarn/varnlib.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <unistd.h>

namespace {

// Reads the pipe to its end before pclose, so the command never blocks on a full pipe. Trailing
// newlines stay in the result. STATUS receives the wait status from pclose, where zero means a
// normal exit with code 0.
std::string run_command(const std::string &command, int *status = nullptr)
{
  std::string output;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe)
    return output;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  int result = pclose(pipe);
  if (status)
    *status = result;
  return output;
}

// Nothing is special to the shell between single quotes except the quote itself, which has to
// close the string, appear escaped and open it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string &text)
{
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// The directory comes back as a line, so its newline must go before the subdirectory is appended.
std::string clang_resource_include()
{
  std::string dir = run_command("clang -print-resource-dir 2>/dev/null");
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' '))
    dir.pop_back();
  return dir + "/include";
}

// mkstemps overwrites the X's in place, hence the writable, NUL-terminated copy, and it needs the
// suffix length to find them. The result is empty when the file can't be made or filled; otherwise
// the caller has to unlink it.
std::string write_temp(const std::string &text, const char *suffix)
{
  std::string name = std::string("/tmp/varn-headers-XXXXXX") + suffix;
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  int fd = mkstemps(path.data(), (int) strlen(suffix));
  if (fd < 0)
    return "";
  if (write(fd, text.data(), text.size()) != (ssize_t) text.size()) {
    close(fd);
    return "";
  }
  close(fd);
  return path.data();
}

// Each flag brings its own leading space, so the text can be appended directly to a command. It is
// also part of the cache key in ask_clang.
std::string clang_flags_text(const run_setup &setup)
{
  std::string text;
  for (const std::string &flag : setup.clang_flags)
    text += " " + shell_quote(flag);
  return text;
}

// clang's answer to one query, e.g. "__has_attribute(noreturn)".
std::map<std::string, std::string> clang_answers;
// The query callbacks receive no set-up, so run_library leaves it here. It points at the caller's
// object and is meaningful only during that run, which also means one run at a time.
const run_setup *current_setup;

// Answers are cached under flags and query together, since C and C++ may answer the same question
// differently. Each new key costs one clang process; headers repeat the same queries many times.
unsigned ask_clang(const std::string &query)
{
  std::string key = clang_flags_text(*current_setup) + "|" + query;
  auto found = clang_answers.find(key);
  if (found == clang_answers.end()) {
    std::string command = "printf '%s\\n' " + shell_quote(query) + " | clang -E -P"
                          + clang_flags_text(*current_setup) + " - 2>/dev/null";
    found = clang_answers.emplace(key, run_command(command)).first;
  }
  // Base 0 takes decimal and hexadecimal alike, and parsing stops at the first character that
  // doesn't fit, so 201904L gives 201904. Output without a number counts as 0, that is,
  // unsupported.
  return (unsigned) strtoul(found->second.c_str(), nullptr, 0);
}

// The parenthesised operand of a query, as one text.
std::string read_query_operand(preprocessor_instance *instance)
{
  std::string text;
  // The operand's own parentheses are counted and kept: for (a(b)) the depth goes 1, 2, 1, 0 and
  // the loop ends at the last one. Tokens after it are left for the caller.
  int depth = 0;
  for (;;) {
    const preprocessor_token *token = get_expanded_token(instance);
    if (token->kind == TK_PADDING)
      continue;
    if (token->kind == TK_EOF)
      break;
    if (token->kind == TK_OPEN_PAREN)
      depth++;
    if (token->kind == TK_CLOSE_PAREN && --depth == 0) {
      text += ")";
      break;
    }
    // Spellings are joined without blanks, as padding was dropped above.
    text += (const char *) token_as_text(instance, token);
  }
  return text;
}

// The operand already has its parentheses, so putting the query's name in front makes a complete
// question for clang.
int query_attribute(preprocessor_instance *instance, bool standard_syntax)
{
  std::string operand = read_query_operand(instance);
  return (int) ask_clang((standard_syntax ? "__has_c_attribute" : "__has_attribute") + operand);
}

int query_builtin(preprocessor_instance *instance)
{
  return (int) ask_clang("__has_builtin" + read_query_operand(instance));
}

// Set by run_library to the error list of its own result, for on_diagnostic to fill.
std::vector<std::string> *current_errors;

// Keeps only the three error levels, so warnings in system headers don't fail a comparison.
bool on_diagnostic(preprocessor_instance *, int level, int, annotated_location *location,
                   const char *message, va_list *args)
{
  if (level != level_error && level != level_fatal && level != level_internal_error)
    return true;
  expanded_location where = expand_annotated_range(location, 0);
  std::ostringstream out;
  out << (where.file ? where.file : "?") << ":" << where.line << ": "
      << varn_report_text(message, args);
  current_errors->push_back(out.str());
  return true;
}

// Runs the library over FILE with the given set-up and collects the tokens.
run_result run_library(const run_setup &setup, const std::string &file, bool preprocessed_input)
{
  run_result result;
  current_errors = &result.errors;
  current_setup = &setup;
  linemap_table table;
  preprocessor_instance *instance = open_varn_instance(&table, setup.language, on_diagnostic);
  preprocessor_settings *settings = get_settings(instance);
  settings->warn_dollars = 0;
  settings->input_preprocessed = preprocessed_input;
  if (!preprocessed_input) {
    preprocessor_callbacks *callbacks = get_callbacks(instance);
    callbacks->query_attribute = query_attribute;
    callbacks->query_builtin = query_builtin;
  }

  // Sized once and never grown: the entries point at each other and into the set-up's strings, so
  // neither may move while the instance is in use. Quote directories come first, matching the
  // order of -I and -isystem.
  std::vector<search_dir> dirs(setup.quote_dirs.size() + setup.system_dirs.size());
  size_t i = 0;
  for (const std::string &dir : setup.quote_dirs)
    dirs[i++].name = dir.c_str();
  for (const std::string &dir : setup.system_dirs) {
    dirs[i].system_level = 1;
    dirs[i++].name = dir.c_str();
  }
  // Written as j + 1 < size because size() - 1 would wrap round for an empty list.
  for (size_t j = 0; j + 1 < dirs.size(); j++)
    dirs[j].next = &dirs[j + 1];
  // One list serves as both chains, since -I directories are searched for quoted and angled
  // includes alike.
  if (!preprocessed_input)
    set_include_chains(instance, dirs.empty() ? nullptr : &dirs[0],
                       dirs.empty() ? nullptr : &dirs[0], false);

  finish_settings(instance);
  define_initial_builtins(instance, true);
  if (read_main_file(instance, file.c_str(), false)) {
    // Pushed once the main file is open but before its first token is read, so the prelude's
    // macros are in force from the start.
    if (!setup.prelude.empty() && !preprocessed_input)
      push_command_line_include(instance, setup.prelude.c_str());
    for (;;) {
      const preprocessor_token *token = get_expanded_token(instance);
      if (token->kind == TK_EOF)
        break;
      // Padding stands for spacing, in which the two sides may differ freely.
      if (token->kind == TK_PADDING)
        continue;
      result.tokens.push_back((const char *) token_as_text(instance, token));
    }
  }
  finish_preprocessing(instance, nullptr);
  close_varn_instance(instance, &table);
  return result;
}

} // namespace

static run_setup make_default_setup(bool cxx)
{
  run_setup setup;
  setup.language = cxx ? LANG_GNUCXX17 : LANG_GNUC17;
  setup.clang_flags = {cxx ? "-xc++" : "-xc", cxx ? "-std=gnu++17" : "-std=gnu17"};
  // Clang's own headers must precede the system's, because some of them wrap or replace a system
  // header of the same name.
  setup.system_dirs = {clang_resource_include(), multiarch_dir("/usr/include"), "/usr/include"};

  // clang's predefined macros, without the ones the library defines.
  std::string macros = run_command("clang -dM -E" + clang_flags_text(setup) + " /dev/null");
  std::istringstream lines(macros);
  std::string line, prelude;
  static const char *const own[] = {"__STDC__", "__STDC_VERSION__", "__STDC_HOSTED__",
                                    "__STDC_UTF_16__", "__STDC_UTF_32__", "__cplusplus"};
  while (std::getline(lines, line)) {
    bool skip = false;
    for (const char *name : own) {
      // The blank after the name makes the match exact: a longer macro name that merely starts the
      // same way stays in the prelude.
      std::string prefix = std::string("#define ") + name + " ";
      if (line.compare(0, prefix.size(), prefix) == 0)
        skip = true;
    }
    if (!skip)
      prelude += line + "\n";
  }
  // clang's queries that the library has no callback for.
  prelude += "#define __has_feature(x) 0\n#define __has_extension(x) 0\n"
             "#define __has_warning(x) 0\n";
  // Written once per process and removed at its exit.
  struct prelude_files {
    std::map<std::string, std::string> paths;
    ~prelude_files()
    {
      for (const auto &entry : paths)
        unlink(entry.second.c_str());
    }
  };
  static prelude_files written;
  // Keyed by the whole text, so differing C and C++ preludes get a file each. If the path is
  // empty, both preprocessors run without a prelude.
  std::string &path = written.paths[prelude];
  if (path.empty())
    path = write_temp(prelude, ".h");
  setup.prelude = path;
  return setup;
}

// The first call builds both set-ups, whichever was asked for. Callers get a copy that they can
// change without affecting later tests.
run_setup default_setup(bool cxx)
{
  static run_setup made[2] = {make_default_setup(false), make_default_setup(true)};
  return made[cxx];
}

run_result preprocess_with_library(const run_setup &setup, const std::string &file)
{
  return run_library(setup, file, false);
}

// Runs without prelude, include directories or query callbacks, as the text has been through
// preprocessing already. Errors from this run are dropped.
std::vector<std::string> lex_text(const std::string &text, int language)
{
  std::string path = write_temp(text, ".i");
  run_setup setup;
  setup.language = language;
  run_result result = run_library(setup, path, true);
  unlink(path.c_str());
  return result.tokens;
}

// With -undef, clang's predefined macros come from the same prelude the library reads. Its output
// is then lexed by the library, so both sides are split into tokens by the same rules.
run_result preprocess_with_clang(const run_setup &setup, const std::string &file)
{
  std::string command = "clang -E -P -undef" + clang_flags_text(setup);
  if (!setup.prelude.empty())
    command += " -include " + shell_quote(setup.prelude);
  for (const std::string &dir : setup.quote_dirs)
    command += " -I" + shell_quote(dir);
  for (const std::string &dir : setup.system_dirs)
    command += " -isystem " + shell_quote(dir);
  command += " " + shell_quote(file) + " 2>/dev/null";
  int status;
  std::string output = run_command(command, &status);

  // Pragmas stay lines of their own in clang's output; the library hands
  // them to its client instead.
  std::istringstream lines(output);
  std::string line, kept;
  while (std::getline(lines, line)) {
    size_t start = line.find_first_not_of(" \t");
    // A blank line gives npos, which must be tested first: compare throws when its start is past
    // the end.
    if (start != std::string::npos && line.compare(start, 7, "#pragma") == 0)
      continue;
    kept += line + "\n";
  }
  run_result result;
  result.ok = status == 0;
  result.tokens = lex_text(kept, setup.language);
  return result;
}

std::string first_difference(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i])
    i++;
  // When one list is a prefix of the other, they differ at the shorter one's end: sizes 3 and 5
  // give index 3.
  if (i == a.size() && i == b.size())
    return "";
  std::ostringstream out;
  out << "first difference at token " << i << " of " << a.size() << " / " << b.size() << "\n";
  // Clamped so that the unsigned subtraction can't wrap: index 5 starts at 0, index 20 at 8. The
  // window runs to 11 tokens past the difference; a side that has already ended shows no marked
  // token.
  size_t from = i > 12 ? i - 12 : 0;
  for (int side = 0; side < 2; side++) {
    const std::vector<std::string> &v = side ? b : a;
    out << (side ? "  clang:   " : "  library: ");
    for (size_t j = from; j < v.size() && j < i + 12; j++)
      out << (j == i ? "[[" : "") << v[j] << (j == i ? "]] " : " ");
    out << "\n";
  }
  return out.str();
}
