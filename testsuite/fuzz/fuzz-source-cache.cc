// The diagnostics' source file cache on arbitrary file contents: the
// first byte picks the byte-order-mark handling, the rest is the file.
// Every line read must match the same line split independently, and
// reading lines in a scrambled order must give the same texts.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diagnostic.h"
#include "input.h"

static std::vector<std::string> split_lines(const std::string &text)
{
  std::vector<std::string> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = ++i;
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.push_back(text.substr(start, i + 1 - start));
      i += 2;
      start = i;
    } else if (text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      start = ++i;
    } else {
      i++;
    }
  }
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > 1 << 16)
    return 0;
  static char path[] = "/tmp/zav-fuzz-source-XXXXXX";
  static int fd = mkstemp(path);
  if (fd < 0)
    return 0;
  bool skip_bom = data[0] & 1;
  std::string text((const char *) data + 1, size - 1);
  FILE *f = fopen(path, "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);

  if (!global_diagnostic_engine->printer)
    init_diagnostic_engine(global_diagnostic_engine, 0);
  init_source_input_context(global_diagnostic_engine, nullptr, skip_bom);
  diagnostics_file_cache_forcibly_evict_file(path);
  if (skip_bom && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    text.erase(0, 3);
  std::vector<std::string> lines = split_lines(text);
  size_t n = lines.size();
  for (size_t pass = 0; pass < 2; pass++)
    for (size_t k = 0; k < n; k++) {
      size_t i = pass ? (k * 7919 + (size_t) data[0]) % n : k;
      const char *line;
      int length;
      if (!cached_source_line(path, (int) i + 1, &line, &length))
        abort();
      if (std::string(line, length) != lines[i])
        abort();
    }
  const char *line;
  int length;
  if (cached_source_line(path, (int) n + 1, &line, &length))
    abort();
  return 0;
}
