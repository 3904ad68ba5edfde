// A line table for one test, registered as the table the diagnostics'
// expansion uses, and freed afterwards.
#ifndef ZAV_TESTSUITE_PREPROCESSOR_CORE_TABLE_FIXTURE_H
#define ZAV_TESTSUITE_PREPROCESSOR_CORE_TABLE_FIXTURE_H

#include "libvarn/line-map.h"
#include "support/open-hash.h"

#include <cstdlib>
#include <gtest/gtest.h>

class line_table_test : public ::testing::Test {
protected:
  linemap_table table;

  void SetUp() override
  {
    init_linemap_table(&table, builtins_location);
    current_linemap_table = &table;
  }

  void TearDown() override
  {
    release_linemap_table(&table);
  }

  // The location of LINE:COLUMN in the current file, as a lexer asks.
  location_t at(unsigned line, unsigned column, unsigned hint = 80)
  {
    allocate_line_location(&table, line, hint);
    return make_column_location(&table, column);
  }

  expanded_location expand(location_t location)
  {
    const file_line_map *map = nullptr;
    location = linemap_resolve_location(&table, location, resolve_spelling_point, &map);
    return linemap_expand_location(&table, map, location);
  }
};

#endif
