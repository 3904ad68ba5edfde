/*
 * Compiles test programs, runs them and other tools through the shell, and turns their text into
 * frame lists that can be compared. The fixture's output is parsed first; the relative pcs found
 * there are then given to addr2line, whose answer is parsed into the same structure. Both parsers
 * store unknown names as empty strings, so the two lists compare directly. The lookup callbacks
 * instead gather what they receive in the reports behind their data pointer.
 */
#include "testsuite/backtrace/fixture-kit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace bt_test {

void collect_error(void *data, const char *message, int errnum) {
  static_cast<reports *>(data)->errors.push_back(std::string(message) + " [" +
                                                  std::to_string(errnum) + "]");
}

int collect_frame(void *data, uintptr_t, const char *file, int line, const char *function) {
  static_cast<reports *>(data)->frames.push_back(std::string(function ? function : "??") + " " +
                                                 (file ? file : "??") + ":" +
                                                 std::to_string(line));
  return 0;
}

void collect_symbol(void *data, uintptr_t, const char *symbol, uintptr_t value, uintptr_t size) {
  reports *out = static_cast<reports *>(data);
  out->symbol = symbol ? symbol : "";
  out->symbol_value = value;
  out->symbol_size = size;
}

temp_dir::temp_dir() {
  // mkdtemp rewrites the X's in place, so the template must be a writable array. If it fails, path
  // is /tmp itself, which the destructor must not delete.
  char tmpl[] = "/tmp/zav-bt-XXXXXX";
  const char *p = mkdtemp(tmpl);
  path = p ? p : "/tmp";
}

temp_dir::~temp_dir() {
  if (path != "/tmp") run("rm -rf " + shell_quote(path));
}

std::string shell_quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) {
    // Single quotes cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Captures standard output only; commands whose error text matters add 2>&1. If popen fails, the
// result is empty and STATUS is -1.
std::string run(const std::string &command, int *status) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  // An end by signal gives 128 plus its number, as shells report it: signal 11 becomes 139.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
  return out;
}

bool sanitized_build() { return BT_SANITIZE[0] != '\0'; }

bool build_fixture(const std::string &dir, const std::string &out,
                   const std::string &flags, const std::string &library) {
  std::string sanitize =
      sanitized_build() ? std::string(" -fsanitize=") + BT_SANITIZE : "";
  // FLAGS follow -O0 -g so that they can override them. The library comes after the source because
  // a linker takes from an archive only what earlier inputs still need.
  std::string command = "cd " + shell_quote(dir) + " && clang++ -std=c++17 -O0 -g " +
                        flags + sanitize + " -I" + shell_quote(BT_REPO_ROOT) +
                        " " + shell_quote(BT_FIXTURE_SOURCE) + " " +
                        shell_quote(library.empty() ? BT_LIBRARY : library) + " -o " + shell_quote(out) +
                        " 2>&1";
  int status;
  std::string log = run(command, &status);
  if (status != 0) fprintf(stderr, "%s\n%s\n", command.c_str(), log.c_str());
  return status == 0;
}

bool build_shared_object(const std::string &source, const std::string &out,
                         const std::string &flags) {
  std::string command = "clang++ -std=c++17 -shared -fPIC " + flags + " " +
                        shell_quote(source) + " -o " + shell_quote(out) + " 2>&1";
  int status;
  std::string log = run(command, &status);
  if (status != 0) fprintf(stderr, "%s\n%s\n", command.c_str(), log.c_str());
  return status == 0;
}

std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

namespace {

template <typename T>
T get(const std::vector<unsigned char> &b, size_t at) {
  T v;
  memcpy(&v, b.data() + at, sizeof v);
  return v;
}

}  // namespace

// Walks the 64-bit ELF section table without bounds checks, so the headers and names in the image
// must still be intact. Entry 0 is the reserved null section and is skipped.
size_t section_header(const std::vector<unsigned char> &b, const char *name) {
  uint64_t shoff = get<uint64_t>(b, 40);
  unsigned shnum = get<uint16_t>(b, 60), shstrndx = get<uint16_t>(b, 62);
  uint64_t names = get<uint64_t>(b, shoff + shstrndx * 64 + 24);
  for (unsigned i = 1; i < shnum; ++i) {
    size_t h = shoff + i * 64;
    if (strcmp(reinterpret_cast<const char *>(b.data() + names + get<uint32_t>(b, h)), name) == 0)
      return h;
  }
  return 0;
}

const char *kept_name(const std::string &name) {
  // A deque's push_back does not move existing elements, so earlier pointers stay valid, even for
  // short strings stored inside the object. The container is never deleted, so they also last
  // through exit.
  static std::deque<std::string> *names = new std::deque<std::string>;
  names->push_back(name);
  return names->back().c_str();
}

std::vector<pc_frames> parse_fixture_output(const std::string &text,
                                            std::vector<std::string> *errors) {
  std::vector<pc_frames> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    if (tag == "ERROR") {
      if (errors) errors->push_back(line.substr(6));
      continue;
    }
    if (tag != "FRAME") continue;
    unsigned long pc, relative;
    frame f;
    // Two hexadecimal addresses, then a decimal line, function and file. std::dec must come before
    // the line, or 12 would be read as 18.
    words >> std::hex >> pc >> relative >> std::dec >> f.line >> f.function >> f.file;
    if (f.function == "?") f.function.clear();
    if (f.file == "?") f.file.clear();
    // Only the last group is compared, so a pc that returns after a different one starts a new
    // group.
    if (result.empty() || result.back().pc != pc) {
      pc_frames p;
      p.pc = pc;
      p.relative = relative;
      result.push_back(p);
    }
    result.back().frames.push_back(f);
  }
  // A recursive call site gives the same pc several times in a row: keep
  // one period of its frames.
  for (pc_frames &p : result) {
    std::vector<frame> &g = p.frames;
    // Tries the shortest period first and skips those that do not divide the count. A B A B A B
    // fails at 1, fits at 2 and is cut to A B.
    for (size_t period = 1; period < g.size(); ++period) {
      if (g.size() % period) continue;
      bool repeats = true;
      for (size_t i = period; i < g.size() && repeats; ++i)
        repeats = g[i].function == g[i % period].function &&
                  g[i].file == g[i % period].file && g[i].line == g[i % period].line;
      if (repeats) {
        g.resize(period);
        break;
      }
    }
  }
  return result;
}

namespace {

frame parse_location(const std::string &function, std::string location) {
  frame f;
  f.function = function == "??" ? "" : function;
  size_t disc = location.find(" (discriminator");
  if (disc != std::string::npos) location.erase(disc);
  // The last colon separates the line number, so colons in the path survive: /a:b/x.cc:12 gives
  // /a:b/x.cc and 12. A line given as ? becomes 0 in atoi.
  size_t colon = location.rfind(':');
  std::string file = colon == std::string::npos ? location : location.substr(0, colon);
  std::string line = colon == std::string::npos ? "" : location.substr(colon + 1);
  f.file = file == "??" ? "" : file;
  f.line = atoi(line.c_str());
  return f;
}

}  // namespace

std::vector<pc_frames> oracle_frames(const std::string &binary,
                                     const std::vector<pc_frames> &frames) {
  // Run from the binary's folder: the oracle loses alternate files that
  // it reaches from an absolute program path.
  size_t slash = binary.rfind('/');
  std::string folder = slash == std::string::npos ? "." : binary.substr(0, slash);
  std::string name = slash == std::string::npos ? binary : binary.substr(slash + 1);
  // For each address, -a prints it, -f adds function names and -i the inlined levels. FRAMES must
  // not be empty: without addresses addr2line reads them from standard input.
  std::string command = "cd " + shell_quote(folder) + " && addr2line -a -f -i -e " +
                        shell_quote(name);
  char buf[32];
  for (const pc_frames &p : frames) {
    snprintf(buf, sizeof buf, " 0x%lx", p.relative);
    command += buf;
  }
  std::string text = run(command + " 2>/dev/null");
  std::vector<pc_frames> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // An address line opens a group, and the pairs of function and location lines after it belong
    // to that group.
    if (line.rfind("0x", 0) == 0) {
      pc_frames p;
      p.relative = strtoul(line.c_str(), nullptr, 16);
      result.push_back(p);
      continue;
    }
    std::string location;
    if (result.empty() || !std::getline(in, location)) break;
    result.back().frames.push_back(parse_location(line, location));
  }
  return result;
}

}  // namespace bt_test
