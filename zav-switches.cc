/*
 * Collects the command line's switches and input files in two growing arrays, then works out which
 * switches count. Recording comes first, because the liveness test scans forward for a later
 * switch that overrides an earlier one and caches what it finds. Separately, a recursive walk over
 * spec text marks the switches its conditions name as validated. Both passes write into the same
 * switch entries, one through live_bits and both through validated.
 */
#include "zav-switches.h"

#include "diagnostic-core.h"
#include "support/checked-alloc.h"
#include "zav-spec.h"

#include <cstring>

switch_table switches;
input_list inputs;

static void grow_switch_table()
{
  // Leaves room for the new entry and a terminator after it: with capacity 16, the call at count
  // 15 already doubles to 32. Growing may move the array, so no driver_switch reference may be
  // held across this call.
  if (switches.count + 1 < switches.capacity)
    return;
  switches.capacity = switches.capacity ? switches.capacity * 2 : 16;
  switches.entries = static_cast<driver_switch *>(
    checked_realloc(switches.entries, switches.capacity * sizeof(driver_switch)));
}

void record_switch(const char *option_text, int argument_count,
                   const char *const *arguments, bool validated, bool known)
{
  grow_switch_table();
  driver_switch &s = switches.entries[switches.count++];
  // Drops the leading character, so "-O2" is stored as "O2". The text and the argument strings are
  // shared with the caller and must outlive the table; only the pointer array below is new.
  s.text = option_text + 1;
  s.arguments = nullptr;
  if (argument_count != 0) {
    s.arguments = static_cast<const char **>(
      checked_malloc((argument_count + 1) * sizeof(const char *)));
    for (int i = 0; i < argument_count; i++)
      s.arguments[i] = arguments[i];
    s.arguments[argument_count] = nullptr;
  }
  s.live_bits = 0;
  s.known = known;
  s.validated = validated;
  s.ordering_mark = false;
}

void end_switch_table()
{
  grow_switch_table();
  // The zeroed entry is not counted, so a later record_switch overwrites it and this must then be
  // called again.
  memset(&switches.entries[switches.count], 0, sizeof(driver_switch));
}

void append_input_file(const char *name, const char *language)
{
  if (inputs.count + 1 >= inputs.capacity) {
    inputs.capacity = inputs.capacity ? inputs.capacity * 2 : 16;
    inputs.entries = static_cast<input_file *>(
      checked_realloc(inputs.entries, inputs.capacity * sizeof(input_file)));
  }
  input_file &f = inputs.entries[inputs.count++];
  f.name = name;
  f.language = language;
  f.compiler = nullptr;
  f.compiled = false;
  f.preprocessed = false;
}

void end_input_list()
{
  if (inputs.count + 1 >= inputs.capacity) {
    inputs.capacity = inputs.capacity ? inputs.capacity * 2 : 16;
    inputs.entries = static_cast<input_file *>(
      checked_realloc(inputs.entries, inputs.capacity * sizeof(input_file)));
  }
  memset(&inputs.entries[inputs.count], 0, sizeof(input_file));
}

// Returns false so that switch_is_live can return the verdict directly; live_off makes later calls
// skip the scan.
static bool kill_switch(driver_switch &s, bool validate)
{
  if (validate)
    s.validated = true;
  s.live_bits = live_off;
  return false;
}

bool switch_is_live(int index, int prefix_length)
{
  driver_switch &s = switches.entries[index];
  // A cached verdict wins even over a short prefix. The short-prefix answer below is not cached,
  // so a later call with another length still scans.
  if (s.live_bits != 0)
    return (s.live_bits & live_on) && !(s.live_bits & (live_off | live_ignored_always));
  if (prefix_length == 0 || prefix_length == 1)
    return true;

  const char *name = s.text;
  switch (name[0]) {
  case 'O':
    // The last -O wins: in "-O2 -O3" the first is killed, and marked validated even if it is not
    // known.
    for (int i = index + 1; i < switches.count; i++)
      if (switches.entries[i].text[0] == 'O')
        return kill_switch(s, true);
    break;
  case 'W':
  case 'f':
  case 'm':
  case 'g':
    if (strncmp(name + 1, "no-", 3) == 0) {
      // -Wno-foo dies when a later -Wfoo stands against it.
      for (int i = index + 1; i < switches.count; i++) {
        const char *later = switches.entries[i].text;
        if (later[0] == name[0] && strcmp(later + 1, name + 4) == 0)
          return kill_switch(s, s.known);
      }
    } else {
      // The mirror case: "Wfoo" dies when "Wno-foo" follows, as later + 4 and name + 1 both give
      // "foo". The first letters must agree, so -fno-foo leaves -Wfoo alone.
      for (int i = index + 1; i < switches.count; i++) {
        const char *later = switches.entries[i].text;
        if (later[0] == name[0] && strncmp(later + 1, "no-", 3) == 0
            && strcmp(later + 4, name + 1) == 0)
          return kill_switch(s, s.known);
      }
    }
    break;
  default:
    break;
  }
  s.live_bits |= live_on;
  return true;
}

static bool is_atom_char(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
         || c == '_' || c == '-' || c == '+' || c == '=' || c == ',' || c == '.' || c == '@';
}

static void validate_atom(const char *atom, size_t length, bool starred, bool user)
{
  for (int i = 0; i < switches.count; i++) {
    driver_switch &s = switches.entries[i];
    // A match proves the text has at least length characters, so reading s.text[length] is in
    // bounds. Atom "O" starred accepts "O2", unstarred only "O"; a bare star has length 0 and
    // matches every switch.
    if (strncmp(s.text, atom, length) != 0)
      continue;
    if (!starred && s.text[length] != '\0')
      continue;
    if (s.known || user)
      s.validated = true;
  }
}

// Skips a body to the ';' or '}' that ends it, validating the nested
// conditions it holds; stops at the end of the text.
static const char *validate_body(const char *p, bool user)
{
  // Counts only plain braces, since nested conditions are consumed whole by the calls below. A ';'
  // or '}' inside plain braces therefore does not end the body.
  int depth = 0;
  while (*p) {
    if (*p == '%' && p[1] == '{') {
      p = mark_named_switches_valid(p + 2, user, true);
      continue;
    }
    if (*p == '%' && p[1] == '<') {
      p = mark_named_switches_valid(p + 2, user, false);
      continue;
    }
    if (*p == '%' && (p[1] == 'W' || p[1] == '@') && p[2] == '{') {
      p = mark_named_switches_valid(p + 3, user, true);
      continue;
    }
    if (*p == '\\' && p[1]) {
      p += 2;
      continue;
    }
    if (*p == '{')
      depth++;
    else if (*p == '}') {
      if (depth == 0)
        return p;
      depth--;
    } else if (*p == ';' && depth == 0)
      return p;
    p++;
  }
  return p;
}

static const char *mark_condition_switches_valid(const char *p, bool user, bool braced)
{
  for (;;) {
    while (*p == ' ' || *p == '\t')
      p++;
    if (*p == '!')
      p++;
    while (*p == ' ' || *p == '\t')
      p++;
    bool names_no_switch = false;
    // Must precede the atom scan, because '.' and ',' are atom characters too.
    if (*p == '.' || *p == ',') {
      names_no_switch = true;
      p++;
    }
    if (p[0] == '%' && p[1] == ':') {
      // A spec-function test names no switch; skip its argument list.
      int depth = 0;
      while (*p && !(*p == ')' && depth == 1)) {
        depth += *p == '(' ? 1 : *p == ')' ? -1 : 0;
        p++;
      }
      if (*p)
        p++;
      names_no_switch = true;
    }
    const char *atom = p;
    while (is_atom_char(*p))
      p++;
    size_t length = p - atom;
    bool starred = false;
    if (*p == '*') {
      starred = true;
      p++;
    }
    // An empty atom is the default branch, as after the ';' in "a:x;:y}", and must not match
    // anything.
    if (!names_no_switch && (length != 0 || starred))
      validate_atom(atom, length, starred, user);
    if (!braced)
      return p;
    while (*p == ' ' || *p == '\t')
      p++;
    if (*p == '|' || *p == '&' || *p == ';') {
      p++;
      continue;
    }
    if (*p == ':') {
      // For "O*:x;g:y}" the body stops at ';', the loop goes round to validate "g", and the second
      // body stops at '}'.
      p = validate_body(p + 1, user);
      if (*p == ';') {
        p++;
        continue;
      }
    }
    if (*p == '}')
      return p + 1;
    // Malformed: the interpreter reports it when the spec runs.
    return *p ? p + 1 : p;
  }
}

// Conditions nest through validate_body; a spec nested deeper than the
// interpreter would run it must not exhaust the stack here.
static int validation_nesting;

// Expects P just past the opening "%{" or "%<". Returns the position after the closing brace, or
// after the single atom when not BRACED. Nested conditions must re-enter here rather than call the
// worker directly, or their depth goes uncounted.
const char *mark_named_switches_valid(const char *p, bool user, bool braced)
{
  if (validation_nesting == max_spec_nesting)
    fatal_error(unknown_location, "spec nesting too deep at %qs", p);
  validation_nesting++;
  const char *end = mark_condition_switches_valid(p, user, braced);
  validation_nesting--;
  return end;
}
