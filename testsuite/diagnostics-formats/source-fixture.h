// Source files written for one test, entered in a line table of the
// test's own that the diagnostics' expansion uses.
#ifndef ZAV_TESTSUITE_DIAGNOSTICS_FORMATS_SOURCE_FIXTURE_H
#define ZAV_TESTSUITE_DIAGNOSTICS_FORMATS_SOURCE_FIXTURE_H

#include "libvarn/line-map.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <unistd.h>

class source_test : public ::testing::Test {
protected:
  linemap_table table;
  std::string dir;

  void SetUp() override
  {
    init_linemap_table(&table, builtins_location);
    current_linemap_table = &table;
    char pattern[] = "/tmp/zav-formats-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }

  void TearDown() override
  {
    release_linemap_table(&table);
    std::string command = "rm -rf '" + dir + "'";
    (void) !system(command.c_str());
  }

  // Writes TEXT as DIR/NAME and makes it the current file of the table.
  // The name lives as long as the process: the diagnostics keep pointers.
  const char *source(const char *name, const std::string &text)
  {
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    static std::list<std::string> kept;
    kept.push_back(path);
    enter(kept.back().c_str());
    return kept.back().c_str();
  }

  void enter(const char *file_name) { add_file_line_map(&table, LC_ENTER, 0, file_name, 1); }

  location_t at(unsigned line, unsigned column)
  {
    allocate_line_location(&table, line, 80);
    return make_column_location(&table, column);
  }

  location_t span(location_t caret, location_t start, location_t finish)
  {
    return attach_span_and_data(&table, caret, location_span{start, finish}, nullptr, 0);
  }
};

#endif
