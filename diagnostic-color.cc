// The colour table, its configuration through ZAV_COLORS, and the
// decisions whether colours and hyperlinks are used.
#include "diagnostic-color.h"
#include "diagnostic-core.h"
#include "support/checked-alloc.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#define SGR_SEQ(params) "\33[" params "m\33[K"

struct color_entry {
  const char *name;
  const char *escape;
  unsigned char name_length;
  // Set only by set_color_escape; the built-in escapes are string literals and must not reach
  // free.
  bool escape_owned;
};

// name, SGR parameters
#define DIAGNOSTIC_COLORS(X) \
  X("error", "01;31") \
  X("warning", "01;35") \
  X("note", "01;36") \
  X("range1", "32") \
  X("range2", "34") \
  X("locus", "01") \
  X("quote", "01") \
  X("path", "01;36") \
  X("fnname", "01;32") \
  X("targs", "35") \
  X("fixit-insert", "32") \
  X("fixit-delete", "31") \
  X("diff-filename", "01") \
  X("diff-hunk", "36") \
  X("diff-delete", "31") \
  X("diff-insert", "32") \
  X("type-diff", "01;32")

#define COLOR_ENTRY(name, params) { name, SGR_SEQ(params), sizeof name - 1, false },

static const color_entry builtin_colors[] = {
  DIAGNOSTIC_COLORS(COLOR_ENTRY)
  { nullptr, nullptr, 0, false },
};

// Counts the null row at the end too, so a reset also restores the terminator at which find_color
// stops.
static const size_t color_count = sizeof builtin_colors / sizeof builtin_colors[0];

// Process-wide; escapes built from ZAV_COLORS are owned by the entry.
static color_entry diagnostic_color_table[color_count] = {
  DIAGNOSTIC_COLORS(COLOR_ENTRY)
  { nullptr, nullptr, 0, false },
};

static const char color_stop[] = "\33[m\33[K";

// Indexed by hyperlink_format, so the order must follow that enum: none, st, bel.
static const char *const hyperlink_end_strings[] = {
  "",
  "\33]8;;\33\\",
  "\33]8;;\a",
};

void reset_color_table()
{
  for (size_t i = 0; i < color_count; i++) {
    if (diagnostic_color_table[i].escape_owned)
      free(const_cast<char *>(diagnostic_color_table[i].escape));
    diagnostic_color_table[i] = builtin_colors[i];
  }
}

static color_entry *find_color(const char *name, size_t length)
{
  for (color_entry *entry = diagnostic_color_table; entry->name; entry++)
    if (entry->name_length == length && memcmp(entry->name, name, length) == 0)
      return entry;
  return nullptr;
}

static void set_color_escape(color_entry *entry, const char *value, size_t length)
{
  // The sizeof covers the text around the value and the final null byte, 7 in all. For "01;31"
  // that makes 12 bytes, filled as 2, then 5, then 5.
  char *escape = static_cast<char *>(checked_malloc(length + sizeof "\33[m\33[K"));
  memcpy(escape, "\33[", 2);
  memcpy(escape + 2, value, length);
  memcpy(escape + 2 + length, "m\33[K", sizeof "m\33[K");
  if (entry->escape_owned)
    free(const_cast<char *>(entry->escape));
  entry->escape = escape;
  entry->escape_owned = true;
}

// Only an empty ZAV_COLORS turns colours off; an unset one leaves the table as it is. Entries
// overwrite the table one at a time, so colours not named keep the escape they had, and the last
// of a repeated name wins.
bool parse_color_env()
{
  const char *text = getenv("ZAV_COLORS");
  if (!text)
    return true;
  if (!*text)
    return false;

  const char *name = text;
  const char *value = nullptr;
  for (const char *p = text;; p++) {
    if (*p == ':' || *p == '\0') {
      // VALUE, when set, points just past the '=', so for "error=01;32" the name ends at value - 1
      // and has length 5. An entry without '=' or with an unknown name is skipped.
      size_t name_length = (value ? value - 1 : p) - name;
      color_entry *entry = find_color(name, name_length);
      if (entry && value)
        set_color_escape(entry, value, p - value);
      if (*p == '\0')
        return true;
      name = p + 1;
      value = nullptr;
    } else if (*p == '=') {
      // A nameless entry or a second '=' ends parsing; what was read stays.
      if (p == name || value)
        return true;
      value = p + 1;
    } else if (value && *p != ';' && (*p < '0' || *p > '9')) {
      // Values may hold digits and semicolons only. The entry being read is lost, since it is
      // stored only at its separator; earlier ones stay.
      return true;
    }
  }
}

// An unset TERM gives false, so after a true result getenv("TERM") is not null;
// determine_url_format relies on that.
static bool term_allows_features()
{
  const char *term = getenv("TERM");
  return term && strcmp(term, "dumb") != 0 && isatty(STDERR_FILENO);
}

bool colorize_init(int mode)
{
  switch (mode) {
  case tty_never:
    return false;
  case tty_always:
    return parse_color_env();
  case tty_auto:
    return term_allows_features() && parse_color_env();
  default:
    zav_unreachable();
  }
}

// TERM_URLS is consulted only when ZAV_URLS is unset, so an empty ZAV_URLS disables links whatever
// TERM_URLS says. Unrecognized values give url_bel.
int parse_url_env()
{
  const char *value = getenv("ZAV_URLS");
  if (!value)
    value = getenv("TERM_URLS");
  if (!value)
    return url_bel;
  if (!*value || strcmp(value, "no") == 0)
    return url_none;
  if (strcmp(value, "st") == 0)
    return url_st;
  return url_bel;
}

int determine_url_format(int mode)
{
  switch (mode) {
  case tty_never:
    return url_none;
  case tty_always:
    return parse_url_env();
  case tty_auto: {
    if (!term_allows_features())
      return url_none;
    const char *colorterm = getenv("COLORTERM");
    // These terminals garble OSC 8 sequences.
    if (colorterm && (strcmp(colorterm, "xfce4-terminal") == 0
                      || strcmp(colorterm, "gnome-terminal") == 0))
      return url_none;
    // An explicit setting is honoured ahead of the TERM test below, but not ahead of the terminal
    // checks above.
    if (getenv("ZAV_URLS") || getenv("TERM_URLS"))
      return parse_url_env();
    const char *term = getenv("TERM");
    if (!colorterm && (strcmp(term, "xterm") == 0 || strcmp(term, "linux") == 0))
      return url_none;
    return parse_url_env();
  }
  default:
    zav_unreachable();
  }
}

// The escape belongs to the colour table; a pointer to a configured one is valid until that colour
// is set again or the table is reset.
const char *color_start_sequence(bool colors_on, const char *name, size_t name_length)
{
  if (!colors_on)
    return "";
  const color_entry *entry = find_color(name, name_length);
  return entry ? entry->escape : "";
}

const char *color_start_sequence(bool colors_on, const char *name)
{
  return color_start_sequence(colors_on, name, strlen(name));
}

const char *color_stop_sequence(bool colors_on)
{
  return colors_on ? color_stop : "";
}

const char *get_end_url_string(int format)
{
  zav_assert(format >= url_none && format <= url_bel);
  return hyperlink_end_strings[format];
}
