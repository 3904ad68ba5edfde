/*
 * Supplies the decoder tests with repeatable input data and with the means to pass it through
 * external commands. The generators draw on a small seeded generator, except for the slice read
 * from the running executable, and their results are gathered once into a shared list. Commands
 * exchange data with the tests through temporary files, which are read back whole into memory.
 */
#include "testsuite/backtrace-decompress/sample-data.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

bool read_file(const std::string &path, bytes *out) {
  FILE *f = fopen(path.c_str(), "rb");
  // On this failure the caller's buffer keeps its old content.
  if (!f) return false;
  out->clear();
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

std::string self_path() {
  char buf[4096];
  // readlink adds no terminating null, so the returned count sets the string's length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

bool run_filter(const std::string &command, const bytes &input, bytes *output) {
  char in_name[] = "/tmp/zav-decomp-in-XXXXXX";
  char out_name[] = "/tmp/zav-decomp-out-XXXXXX";
  int in_fd = mkstemp(in_name);
  int out_fd = mkstemp(out_name);
  if (in_fd < 0 || out_fd < 0) return false;
  bool ok = write(in_fd, input.data(), input.size()) ==
            static_cast<ssize_t>(input.size());
  close(in_fd);
  close(out_fd);
  std::string line = command + " " + in_name + " > " + out_name;
  // Each step runs only if the one before succeeded, and the files are removed either way.
  ok = ok && system(line.c_str()) == 0 && read_file(out_name, output);
  unlink(in_name);
  unlink(out_name);
  return ok;
}

namespace {

// A small deterministic generator, so every run sees the same inputs.
struct lcg {
  unsigned long long s;
  unsigned next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so only the top 31 of the 64
    // are used.
    return static_cast<unsigned>(s >> 33);
  }
};

bytes text_like(size_t size) {
  static const char *const words[] = {
      "the",     "section", "offset", "line",    "table",  "function",
      "inlined", "unit",    "range",  "address", "debug",  "compile",
      "of",      "and",     "value",  "string",  "return", "pointer",
      "\n",      "(",       ")",      "{",       "}",      ";"};
  lcg g = {12345};
  bytes out;
  while (out.size() < size) {
    const char *w = words[g.next() % (sizeof words / sizeof *words)];
    out.insert(out.end(), w, w + std::string(w).size());
    out.push_back(g.next() % 7 == 0 ? '\n' : ' ');
  }
  // The last word may overshoot the size and is cut here.
  out.resize(size);
  return out;
}

bytes random_bytes(size_t size, unsigned long long seed) {
  lcg g = {seed};
  bytes out(size);
  for (auto &b : out) b = static_cast<unsigned char>(g.next());
  return out;
}

bytes runs(size_t size) {
  lcg g = {99};
  bytes out;
  while (out.size() < size) {
    unsigned char c = static_cast<unsigned char>(g.next());
    // Runs are 1 to 300 bytes long.
    size_t n = 1 + g.next() % 300;
    out.insert(out.end(), n, c);
  }
  out.resize(size);
  return out;
}

bytes self_slice(size_t size) {
  bytes all;
  if (!read_file(self_path(), &all)) return bytes();
  // A smaller executable is used whole, so this sample can be shorter than asked.
  if (all.size() > size) all.resize(size);
  return all;
}

}  // namespace

// Tests pick samples by position, text as 4 and random as 5, so new entries belong at the end.
const std::vector<sample> &samples() {
  static const std::vector<sample> all = {
      {"empty", bytes()},
      {"one_byte", bytes(1, 'x')},
      {"a100", bytes(100, 'a')},
      {"runs", runs(70000)},
      {"text", text_like(300000)},
      {"random", random_bytes(70000, 7)},
      {"binary", self_slice(400000)},
  };
  return all;
}
