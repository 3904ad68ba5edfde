// Source files written for one test and entered in a line table of the
// test's own, with the global engine set up around them.
#ifndef ZAV_TESTSUITE_DIAGNOSTICS_SOURCE_FIXTURE_H
#define ZAV_TESTSUITE_DIAGNOSTICS_SOURCE_FIXTURE_H

#include "diagnostic.h"
#include "diagnostic-color.h"
#include "input.h"
#include "libvarn/line-map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <unistd.h>

class source_fixture : public ::testing::Test {
protected:
  diagnostic_engine *e = global_diagnostic_engine;
  linemap_table table;
  std::string dir;

  void SetUp() override
  {
    program_name = "zavdrv";
    init_diagnostic_engine(e, 0);
    init_linemap_table(&table, builtins_location);
    current_linemap_table = &table;
    char pattern[] = "/tmp/zav-source-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }

  void TearDown() override
  {
    if (e->printer)
      finish_diagnostic_engine(e);
    release_linemap_table(&table);
    std::string command = "rm -rf '" + dir + "'";
    (void) !system(command.c_str());
  }

  // Writes TEXT as DIR/NAME; the name outlives the test because the
  // cache keeps pointers to it.
  const char *write_file(const char *name, const std::string &text)
  {
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    static std::list<std::string> kept;
    kept.push_back(path);
    return kept.back().c_str();
  }

  // Writes the file and makes it the current file of the line table.
  const char *source(const char *name, const std::string &text)
  {
    const char *path = write_file(name, text);
    current_line = 0;
    add_file_line_map(&table, LC_ENTER, 0, path, 1);
    return path;
  }

  // Lines must be asked for in ascending order.
  location_t at(unsigned line, unsigned column)
  {
    if (line != current_line)
      allocate_line_location(&table, line, 400);
    current_line = line;
    return make_column_location(&table, column);
  }
  unsigned current_line = 0;

  location_t range(location_t caret, location_t start, location_t finish)
  {
    return attach_span_and_data(&table, caret, location_span{start, finish}, nullptr, 0);
  }

  std::string line(const char *path, int n)
  {
    const char *text;
    int length;
    if (!cached_source_line(path, n, &text, &length))
      return "<none>";
    return std::string(text, length);
  }
};

#endif
