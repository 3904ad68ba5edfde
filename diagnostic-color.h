// Colours (SGR escapes) and terminal hyperlinks (OSC 8) of reports.
#ifndef ZAV_DIAGNOSTIC_COLOR_H
#define ZAV_DIAGNOSTIC_COLOR_H

#include <cstddef>

// How a terminal feature is chosen: never, always, or auto (decided from
// TERM and whether stderr is a terminal).
enum tty_feature_mode { tty_never = 0, tty_always = 1, tty_auto = 2 };

// How a hyperlink is terminated.
enum hyperlink_format { url_none = 0, url_st = 1, url_bel = 2 };

// True when colours are on.  Every switch-on re-reads ZAV_COLORS.
bool colorize_init(int mode);
bool parse_color_env();

int determine_url_format(int mode);
int parse_url_env();

// The empty text when colours are off or NAME is not a colour key.
const char *color_start_sequence(bool colors_on, const char *name, size_t name_length);
const char *color_start_sequence(bool colors_on, const char *name);
const char *color_stop_sequence(bool colors_on);

// The text that closes a hyperlink opened in FORMAT.
const char *get_end_url_string(int format);

// Restores the built-in colour table (for tests of ZAV_COLORS).
void reset_color_table();

#endif
