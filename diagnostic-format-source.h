// Source text for the machine-readable formats and the edit context: whole
// lines and files as read from disk, and display columns on them.  A small
// reader of its own until the diagnostics' source file cache serves these.
#ifndef ZAV_DIAGNOSTIC_FORMAT_SOURCE_H
#define ZAV_DIAGNOSTIC_FORMAT_SOURCE_H

#include "libvarn/display-width.h"
#include "libvarn/line-map.h"

// LINE (1-based) of PATH without its line ending ("\r\n" keeps the "\r").
// The text stays valid for the rest of the run.
bool format_source_line(const char *path, int line, const char **text, int *length);
bool format_source_file(const char *path, const char **text, int *length);
// Whether the file's last line has no line ending (false when unreadable).
bool format_source_lacks_trailing_newline(const char *path);
// LOCATION's column in display columns under RULES; the byte column when
// the line cannot be read.
int format_display_column(const column_width_rules &rules, expanded_location location);

#endif
