// Include files: the directories searched, the record of every file looked
// up (found or not), and the operations the directives and the reader's
// set-up use to find and enter them.
#ifndef ZAV_LIBVARN_INCLUDE_FILE_H
#define ZAV_LIBVARN_INCLUDE_FILE_H

#include "libvarn/location.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

struct preprocessor_instance;
struct identifier_node;
struct search_dir;

typedef char *(*path_constructor)(const char *file_name, search_dir *dir);

struct search_dir {
  search_dir *next;
  const char *name;
  uint32_t length;
  uint8_t system_level; // 0 user, 1 system, 2 system of the second kind
  // Pairs (name as written, file to use) from the directory's
  // "header.zav", ending with a null; null until first use.
  char **name_map;
  path_constructor construct;
};

enum header_unit_state { HEADER_UNIT_UNKNOWN = 0, HEADER_UNIT_KNOWN = 0x10,
                         HEADER_UNIT_KNOWN_NOT = 0x30 };

struct include_file {
  const char *name;          // as written in the directive
  const char *path;          // what was opened; the name when nothing was; "" is stdin
  char *pch_path;            // a valid precompiled header waiting to be loaded
  char *dir_name;            // the including directory of the path, cached
  include_file *next_file;   // the reader's list of all files, newest first
  unsigned char *buffer_start; // the block to free
  const unsigned char *buffer; // UTF-8 text inside buffer_start
  size_t length;
  const identifier_node *guard_macro;
  search_dir *dir;
  struct stat st;
  int fd;                    // -1 when not open
  int err_no;                // errno of the last failure, 0 after success
  uint16_t stack_count;
  bool once_only;
  bool dont_read;
  bool buffer_valid;
  bool implicit_preinclude;
  bool digest_valid;
  unsigned char header_unit;
  unsigned char digest[16];  // MD5 of the contents, once computed
};

enum include_kind {
  INCLUDE_DIRECTIVE = 0,
  INCLUDE_NEXT = 1,
  INCLUDE_IMPORT = 2,
  INCLUDE_COMMAND_LINE = 3,
  INCLUDE_FORCED = 4,
  INCLUDE_MAIN = 5,
  INCLUDE_MAIN_INJECTED = 6,
};

enum lookup_kind { LOOKUP_NORMAL = 0, LOOKUP_FAKE = 1, LOOKUP_PREINCLUDE = 2,
                   LOOKUP_HAS_INCLUDE = 3 };

void init_file_tables(preprocessor_instance *reader);
void free_file_tables(preprocessor_instance *reader);
void reset_file_tables(preprocessor_instance *reader);
void set_include_chains(preprocessor_instance *reader, search_dir *quote, search_dir *bracket,
                        bool quote_ignores_source_dir);
search_dir *choose_start_dir(preprocessor_instance *reader, const char *name, bool angled,
                             int kind);
search_dir *make_search_dir(preprocessor_instance *reader, const char *name, int system_level);
include_file *find_file(preprocessor_instance *reader, const char *name, search_dir *start,
                        bool angled, int kind, location_t location);
bool stack_include_file(preprocessor_instance *reader, include_file *file, int kind,
                        location_t location);
bool stack_include(preprocessor_instance *reader, const char *name, bool angled, int kind,
                   location_t location);
bool push_command_line_include(preprocessor_instance *reader, const char *name);
bool push_forced_include(preprocessor_instance *reader, const char *name);
include_file *make_fake_include(preprocessor_instance *reader, const char *name);
void make_system_header(preprocessor_instance *reader, bool system_header, bool second_kind);
void change_file(preprocessor_instance *reader, int reason, const char *name);
void cpp_retrofit_as_include(preprocessor_instance *reader);
void mark_file_once_only(preprocessor_instance *reader, include_file *file);
int compare_file_date(preprocessor_instance *reader, const char *name, bool angled);
bool has_header(preprocessor_instance *reader, const char *name, bool angled, int kind);
const char *find_header_unit(preprocessor_instance *reader, const char *name, bool angled,
                             location_t location);
const char *find_include_path(preprocessor_instance *reader, const char *name, bool angled,
                              location_t location);
bool file_was_included(preprocessor_instance *reader, const char *name);
bool file_was_included_before(preprocessor_instance *reader, const char *name,
                              location_t location);
void report_missing_guards(preprocessor_instance *reader);
void pop_file_buffer(preprocessor_instance *reader, include_file *file,
                     const unsigned char *block);
bool save_file_entries(preprocessor_instance *reader, FILE *stream);
bool read_file_entries(preprocessor_instance *reader, FILE *stream);

#endif
