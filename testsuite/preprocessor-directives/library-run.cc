/*
 * Feeds one source file through the preprocessor library inside the test process, gathering token
 * spellings and reports, and manages throwaway directories for test inputs. A run opens an
 * instance, installs the include chain, lets the caller adjust it, then finishes the settings
 * before entering the main file. The report callback has no slot for caller data, so the active
 * run is published through a file-level pointer, and runs must not nest or overlap. Results are
 * appended to the run object, so a second run on the same object adds to the first one's.
 */
#include "library-run.h"

#include "libvarn/annotated-location.h"
#include "testsuite/kit/varn-instance.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Non-null only while run() is active; collect_report dereferences it unchecked, so it has to be
// set before the instance is opened and stay set until it is closed.
library_run *current_run;

bool collect_report(preprocessor_instance *, int level, int, annotated_location *location,
                    const char *message, va_list *args)
{
  // A location without a file yields a null name, which std::string cannot be built from, hence
  // the empty string in the next statement.
  expanded_location where = expand_annotated_range(location, 0);
  library_report report = {level, where.file ? where.file : "", where.line,
                           varn_report_text(message, args), {}};
  for (int i = 0; i < location->fixit_count; i++)
    report.fixits.push_back(get_fixit_edit(location, i)->text);
  current_run->reports.push_back(report);
  return true;
}

} // namespace

bool library_run::run(const std::string &file)
{
  current_run = this;
  linemap_table table;
  preprocessor_instance *instance = open_varn_instance(&table, language, collect_report);
  get_settings(instance)->warn_dollars = 0;

  // Sized once and never grown: the bracket pointer and the next links point into this vector. The
  // names borrow from the member strings, so those must not change during the run.
  std::vector<search_dir> dirs(quote_dirs.size() + bracket_dirs.size() + system_dirs.size());
  size_t used = 0;
  for (const std::string &dir : quote_dirs)
    dirs[used++].name = dir.c_str();
  // With one quote, two bracket and one system directory this is &dirs[1]. All four are linked in
  // one chain, so a quoted lookup continues into the bracket part. Without bracket directories it
  // starts at the first system one, and it is null if only quote directories exist.
  search_dir *bracket = used < dirs.size() ? &dirs[used] : nullptr;
  for (const std::string &dir : bracket_dirs)
    dirs[used++].name = dir.c_str();
  for (const std::string &dir : system_dirs) {
    dirs[used].system_level = 1;
    dirs[used++].name = dir.c_str();
  }
  for (size_t i = 0; i < dirs.size(); i++) {
    dirs[i].construct = construct;
    if (i + 1 < dirs.size())
      dirs[i].next = &dirs[i + 1];
  }
  set_include_chains(instance, dirs.empty() ? nullptr : &dirs[0], bracket, false);
  // Comes after the defaults and the include chain, so the caller can override them, and before
  // finish_settings.
  if (configure)
    configure(instance);
  finish_settings(instance);
  define_initial_builtins(instance, true);

  bool entered = read_main_file(instance, file.c_str(), false) != nullptr;
  if (entered) {
    for (;;) {
      const preprocessor_token *token = get_expanded_token(instance);
      if (token->kind == TK_EOF)
        break;
      if (token->kind == TK_PADDING)
        continue;
      if (token->kind == TK_PRAGMA)
        tokens.push_back("<pragma " + std::to_string(token->value.pragma) + ">");
      else if (token->kind == TK_PRAGMA_EOL)
        tokens.push_back("<end>");
      else
        tokens.push_back((const char *) token_as_text(instance, token));
    }
  }
  // Also reached when the main file could not be entered.
  if (inspect)
    inspect(instance);
  finish_preprocessing(instance, nullptr);
  close_varn_instance(instance, &table);
  // Cleared last, so that reports raised while finishing or closing are still collected.
  current_run = nullptr;
  return entered;
}

std::string library_run::report_lines() const
{
  std::string text;
  for (const library_report &report : reports)
    text += std::to_string(report.line) + ": " + report.text + "\n";
  return text;
}

// When mkdtemp fails, path stays empty; callers test for that before using the directory.
scratch_dir::scratch_dir()
{
  char name[] = "/tmp/varn-directives-XXXXXX";
  if (mkdtemp(name))
    path = name;
}

static int remove_entry(const char *name, const struct stat *, int, struct FTW *)
{
  return remove(name);
}

// FTW_DEPTH visits contents before their directory, which remove() needs to be empty. FTW_PHYS
// keeps the walk from following symbolic links, so a link is removed and its target left alone.
scratch_dir::~scratch_dir()
{
  if (!path.empty())
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string scratch_dir::write(const std::string &name, const std::string &text) const
{
  std::string full = path + "/" + name;
  // Creates each parent in turn, starting past the scratch path itself: "inc/a/n.h" makes inc,
  // then inc/a. The result is ignored because a parent often exists already from an earlier write.
  for (size_t slash = full.find('/', path.size() + 1); slash != std::string::npos;
       slash = full.find('/', slash + 1))
    mkdir(full.substr(0, slash).c_str(), 0755);
  FILE *stream = fopen(full.c_str(), "w");
  if (stream) {
    fwrite(text.data(), 1, text.size(), stream);
    fclose(stream);
  }
  return full;
}
