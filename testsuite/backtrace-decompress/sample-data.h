// Inputs for the decoder tests and the tools that compress them.
#ifndef ZAV_TESTSUITE_BACKTRACE_DECOMPRESS_SAMPLE_DATA_H
#define ZAV_TESTSUITE_BACKTRACE_DECOMPRESS_SAMPLE_DATA_H

#include <string>
#include <vector>

typedef std::vector<unsigned char> bytes;

// Named sample inputs: empty, tiny, runs, text-like, random, and a slice of
// this test program's own binary.
struct sample {
  const char *name;
  bytes data;
};
const std::vector<sample> &samples();

// Runs "COMMAND IN > OUT" through the shell, IN a file holding INPUT; the
// output bytes, or false when the command failed.
bool run_filter(const std::string &command, const bytes &input, bytes *output);

bool read_file(const std::string &path, bytes *out);

// Path of this program's executable.
std::string self_path();

#endif
