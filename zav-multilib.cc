// Multilib selection.  The rules are small texts that spec files may
// replace: "select" entries PATH ARG... ';' (PATH is DIR, DIR:OSDIR or
// DIR:OSDIR:MULTIARCH, an ARG is an option name, '!' negates it),
// "matches" entries OPTION REPLACEMENT ';', "exclusions" entries ARG... ';',
// "reuse" entries appended to select, and the blank-separated defaults.
#include "zav-multilib.h"

#include "common/config/i386/i386-common.h"
#include "diagnostic-core.h"
#include "support/checked-alloc.h"
#include "support/obstack.h"
#include "zav-spec-texts.h"
#include "zav-state.h"
#include "zav-switches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// A word is a pointer and a length into some longer text, so it need not end in a NUL and the text
// has to outlive it.
struct multilib_word {
  const char *text;
  size_t length;
};

static obstack multilib_obstack;
static bool multilib_obstack_ready;
// The first object of what a selection or a listing put on the obstack
// after the rule texts; release_multilib_state frees from there on.
static void *selection_texts;

static multilib_word *default_multilib_options;
static int default_multilib_count;

// Holds the replacement words of live switches plus the defaults that apply. The words point into
// the matches text and the default copies, so the cache has to be dropped before either of those
// goes away.
static multilib_word *switch_cache;
static int switch_cache_count;
static bool switch_cache_built;

static obstack *texts()
{
  if (!multilib_obstack_ready) {
    obstack_init(&multilib_obstack);
    multilib_obstack_ready = true;
  }
  return &multilib_obstack;
}

// Sets a one-byte marker ahead of the first selection text. Freeing an obstack object also frees
// everything allocated after it, so this one pointer is enough to undo a whole selection.
static void begin_selection_texts()
{
  if (!selection_texts)
    selection_texts = obstack_alloc(texts(), 1);
}

static const char *finish_text(const char *text)
{
  obstack_grow_text(texts(), text);
  obstack_1grow(texts(), '\0');
  return static_cast<const char *>(obstack_finish(texts()));
}

// Has to run before a selection begins: rule texts made after the marker would be freed by
// release_multilib_state along with the selection.
void build_multilib_texts()
{
  multilib_spec = finish_text(". !m64 !m32;"
                              ".:../lib m64 !m32;"
                              ".:../lib !m64 m32;");
  multilib_matches_spec = finish_text("m64 m64;"
                                      "m32 m32;");
  multilib_exclusions_spec = finish_text("");
  multilib_reuse_spec = finish_text("");
  multilib_defaults_spec = finish_text("m64");
}

static const char *text_or_empty(const char *text) { return text ? text : ""; }

// A copy of TEXT without newlines: select and exclusion texts may be
// written over several lines.
static const char *without_newlines(const char *a, const char *b = "")
{
  // B follows A with nothing in between, so A has to close its last entry with ';' or that entry
  // runs into the first one of B.
  for (const char *text : {a, b})
    for (const char *p = text; *p; p++)
      if (*p != '\n')
        obstack_1grow(texts(), *p);
  obstack_1grow(texts(), '\0');
  return static_cast<const char *>(obstack_finish(texts()));
}

static bool same_word(const char *text, size_t length, const multilib_word &w)
{
  return w.length == length && memcmp(w.text, text, length) == 0;
}

static bool is_default_option(const char *text, size_t length)
{
  for (int i = 0; i < default_multilib_count; i++)
    if (same_word(text, length, default_multilib_options[i]))
      return true;
  return false;
}

// Looks at what the cache holds so far and never builds it, which lets default_displaced ask while
// build_switch_cache is still filling it.
static bool in_switch_cache(const char *text, size_t length)
{
  for (int i = 0; i < switch_cache_count; i++)
    if (same_word(text, length, switch_cache[i]))
      return true;
  return false;
}

// Whether default D is displaced: some alternative of the option group
// that names it is already in use.
static bool default_displaced(const multilib_word &d, bool *named)
{
  *named = false;
  // The options text is made of blank-separated groups whose alternatives are split by '/', as in
  // "m32/m64 fpic". The first group that names D decides; later groups are not read.
  const char *p = text_or_empty(multilib_options_spec);
  while (*p) {
    while (*p == ' ')
      p++;
    const char *group = p;
    while (*p && *p != ' ')
      p++;
    const char *group_end = p;
    bool holds_d = false;
    for (const char *q = group; q < group_end;) {
      const char *alt = q;
      while (q < group_end && *q != '/')
        q++;
      if (same_word(alt, q - alt, d))
        holds_d = true;
      if (q < group_end)
        q++;
    }
    if (!holds_d)
      continue;
    *named = true;
    // The alternatives include D itself, so a default that was also given as a switch counts as
    // displaced and is not entered twice.
    for (const char *q = group; q < group_end;) {
      const char *alt = q;
      while (q < group_end && *q != '/')
        q++;
      if (in_switch_cache(alt, q - alt))
        return true;
      if (q < group_end)
        q++;
    }
    return false;
  }
  return false;
}

static void build_switch_cache()
{
  const char *matches = text_or_empty(multilib_matches_spec);
  // An upper bound: a switch adds at most one word and so does a default. The minimum of 1 avoids
  // a zero-sized request.
  int room = (switches.count > 0 ? switches.count : 1) + default_multilib_count;
  switch_cache = static_cast<multilib_word *>(checked_malloc(room * sizeof *switch_cache));
  switch_cache_count = 0;
  switch_cache_built = true;

  // Check the whole matches text before using any of it.
  for (const char *p = matches; *p;) {
    // An entry is an option, exactly one blank and a replacement. The ';' may be missing after the
    // last entry, but a missing or second blank is fatal.
    while (*p && *p != ' ' && *p != ';')
      p++;
    if (*p != ' ')
      fatal_error(unknown_location, "multilib spec %qs is invalid", matches);
    for (p++; *p && *p != ';'; p++)
      if (*p == ' ')
        fatal_error(unknown_location, "multilib spec %qs is invalid", matches);
    if (*p == ';')
      p++;
  }

  for (int i = 0; i < switches.count; i++) {
    const driver_switch &s = switches.entries[i];
    if (s.live_bits & live_ignored)
      continue;
    size_t length = strlen(s.text);
    for (const char *p = matches; *p;) {
      const char *option = p;
      // No test for the end of the text is needed, because the check above found a blank in each
      // entry.
      while (*p != ' ')
        p++;
      size_t option_length = p - option;
      const char *replacement = ++p;
      while (*p && *p != ';')
        p++;
      size_t replacement_length = p - replacement;
      if (*p == ';')
        p++;
      if (option_length == length && memcmp(option, s.text, length) == 0) {
        switch_cache[switch_cache_count++] = {replacement, replacement_length};
        // The first matching entry wins. Stopping here also keeps the cache within its room, since
        // a switch listed twice in the matches text would otherwise add two words.
        break;
      }
    }
  }

  for (int i = 0; i < default_multilib_count; i++) {
    bool named;
    // A default that no option group names stays out of the cache. With options "m32/m64" and
    // default m64, a cached m32 keeps m64 out; without it m64 is added and counts as used.
    if (!default_displaced(default_multilib_options[i], &named) && named)
      switch_cache[switch_cache_count++] = default_multilib_options[i];
  }
}

// The first query fixes the answers until release_multilib_state, so the switches and the default
// options have to be in place by then. Later changes to either are not seen.
bool multilib_switch_used(const char *text, size_t length)
{
  if (!switch_cache_built)
    build_switch_cache();
  return in_switch_cache(text, length);
}

// Splits the defaults at blanks and tabs into copies on the obstack. Both callers set the
// selection marker first, so the copies and the array are freed with the selection.
static void split_default_options()
{
  const char *defaults = text_or_empty(multilib_defaults_spec);
  // One slot per byte is more than the words can need, which saves a counting pass.
  int room = 1;
  for (const char *p = defaults; *p; p++)
    room++;
  default_multilib_options =
    static_cast<multilib_word *>(obstack_alloc(texts(), room * sizeof(multilib_word)));
  default_multilib_count = 0;
  for (const char *p = defaults; *p;) {
    while (*p == ' ' || *p == '\t')
      p++;
    const char *start = p;
    while (*p && *p != ' ' && *p != '\t')
      p++;
    if (p > start) {
      const char *copy = static_cast<const char *>(obstack_copy0(texts(), start, p - start));
      default_multilib_options[default_multilib_count++] = {copy, size_t(p - start)};
    }
  }
}

// Whether ARG (an option name, '!' negating it) holds for the switches.
static bool multilib_arg_holds(const char *arg, size_t length)
{
  // read_entry_args never yields an empty word, so the first byte can be read without testing the
  // length.
  if (arg[0] == '!')
    return !multilib_switch_used(arg + 1, length - 1);
  return multilib_switch_used(arg, length);
}

// Reads the ARGs of one entry up to its ';' into WORDS (room for all of
// them); returns the position after the ';', or null when there is none.
static const char *read_entry_args(const char *p, multilib_word *words, int *count)
{
  *count = 0;
  for (;;) {
    while (*p == ' ')
      p++;
    if (*p == ';')
      return p + 1;
    if (!*p)
      return nullptr;
    const char *start = p;
    while (*p && *p != ' ' && *p != ';')
      p++;
    // The word points into the entry's text and keeps any leading '!'; the callers deal with the
    // negation.
    words[(*count)++] = {start, size_t(p - start)};
  }
}

enum select_read { select_end, select_entry, select_invalid };

// Reads the select entry at P (its PATH, its ARGs and the closing ';')
// and moves P past it.
static select_read read_select_entry(const char *&p, multilib_word *args, const char **path,
                                     size_t *path_length, int *count)
{
  while (*p == ' ')
    p++;
  // The text may end here, between entries. Ending anywhere later makes the entry invalid.
  if (!*p)
    return select_end;
  *path = p;
  while (*p && *p != ' ' && *p != ';')
    p++;
  *path_length = p - *path;
  // The blank after PATH is required even without ARGs: ". ;" is an entry that asks for nothing,
  // ".;" is invalid. P may be null after a failure, so the caller has to stop reading.
  if (*p != ' ' || !(p = read_entry_args(p, args, count)))
    return select_invalid;
  return select_entry;
}

// Room for the ARGs of any entry of TEXT.
static multilib_word *arg_room(const char *text)
{
  // Words are at least one byte with a separator between them, so n words take 2n - 1 bytes or
  // more. The 7 bytes "a b c d" hold 4 words and get room for 7 / 2 + 2 = 5.
  return static_cast<multilib_word *>(
    obstack_alloc(texts(), (strlen(text) / 2 + 2) * sizeof(multilib_word)));
}

// Entries are alternatives, while the ARGs inside one entry must all hold. An empty text excludes
// nothing.
static bool first_exclusion_applies()
{
  const char *exclusions = without_newlines(text_or_empty(multilib_exclusions_spec));
  multilib_word *args = arg_room(exclusions);
  for (const char *p = exclusions;;) {
    while (*p == ' ')
      p++;
    if (!*p)
      return false;
    int count;
    p = read_entry_args(p, args, &count);
    if (!p)
      fatal_error(unknown_location, "multilib exclusions %qs is invalid", exclusions);
    // Starting from true means that an entry without ARGs applies to any set of switches.
    bool applies = true;
    for (int i = 0; i < count && applies; i++)
      applies = multilib_arg_holds(args[i].text, args[i].length);
    if (applies)
      return true;
  }
}

static const char *copy_part(const char *start, size_t length)
{
  return static_cast<const char *>(obstack_copy0(texts(), start, length));
}

// Walks the select entries in order and takes the directory from the first that holds. It reads on
// until an entry that holds without help from the defaults also names an OS directory, so the two
// directories can come from different entries.
void select_multilib()
{
  begin_selection_texts();
  split_default_options();
  // Cleared before the exclusion test, because an excluded combination returns with all three null
  // and without calling the target hook.
  multilib_dir = nullptr;
  multilib_os_dir = nullptr;
  multiarch_dir = nullptr;
  if (first_exclusion_applies())
    return;

  const char *select = text_or_empty(multilib_spec);
  const char *reuse = text_or_empty(multilib_reuse_spec);
  const char *rules = without_newlines(select, reuse);
  multilib_word *args = arg_room(rules);
  bool multilib_chosen = false;
  for (const char *p = rules;;) {
    const char *path;
    size_t path_length;
    int count;
    select_read read = read_select_entry(p, args, &path, &path_length, &count);
    if (read == select_end)
      break;
    if (read == select_invalid)
      fatal_error(unknown_location, "multilib select %qs %qs is invalid", select, reuse);

    // An ARG that fails is forgiven when it names a default, but then non_default is lost. With
    // m64 cached and as the default, ". !m64 !m32;" holds through the default and ".:../lib m64
    // !m32;" holds outright, so the second supplies ../lib as OS directory.
    bool holds = true, non_default = true;
    for (int i = 0; i < count; i++) {
      if (multilib_arg_holds(args[i].text, args[i].length))
        continue;
      non_default = false;
      const char *name = args[i].text + (args[i].text[0] == '!');
      // Default options are stored without '!', so the mark is stripped before the lookup.
      if (!is_default_option(name, args[i].length - (args[i].text[0] == '!'))) {
        holds = false;
        break;
      }
    }
    if (!holds)
      continue;
    if (!multilib_chosen) {
      multilib_chosen = true;
      // A PATH of just "." leaves multilib_dir null. ".:../lib" is longer than one byte and sets
      // it to ".", the part before the colon.
      if (!(path_length == 1 && path[0] == '.')) {
        const char *colon = static_cast<const char *>(memchr(path, ':', path_length));
        multilib_dir = copy_part(path, colon ? size_t(colon - path) : path_length);
      }
    }
    const char *colon = static_cast<const char *>(memchr(path, ':', path_length));
    if (non_default && colon) {
      const char *os = colon + 1;
      const char *end = path + path_length;
      const char *second = static_cast<const char *>(memchr(os, ':', end - os));
      const char *os_end = second ? second : end;
      // An empty OSDIR, as in DIR::MULTIARCH, becomes ".".
      multilib_os_dir = os_end > os ? copy_part(os, os_end - os) : ".";
      if (second)
        multiarch_dir = copy_part(second + 1, end - second - 1);
      break;
    }
  }

  // The hook can replace the directory, so it runs before the OS directory is derived from it
  // below. It receives the rule texts as written, newlines included.
  multilib_dir = target_hooks.multilib_hook(switches.entries, switches.count, multilib_dir,
                                            text_or_empty(multilib_defaults_spec), select,
                                            text_or_empty(multilib_matches_spec),
                                            text_or_empty(multilib_exclusions_spec), reuse);

  // An OS directory of "." beside no multilib directory is dropped. In the other case both names
  // share one string, so they must not be freed separately.
  if (!multilib_dir && multilib_os_dir && strcmp(multilib_os_dir, ".") == 0)
    multilib_os_dir = nullptr;
  else if (multilib_dir && !multilib_os_dir)
    multilib_os_dir = multilib_dir;
}

// Whether every ARG of the exclusion entry is among ARGS (as written) or
// among the default options.
static bool excluded_by(const multilib_word *exclusion, int exclusion_count,
                        const multilib_word *args, int count)
{
  for (int i = 0; i < exclusion_count; i++) {
    // Words are compared with their '!' included: an exclusion ARG !m32 is met by an entry that
    // itself says !m32, not by the mere absence of m32.
    bool present = is_default_option(exclusion[i].text, exclusion[i].length);
    for (int j = 0; j < count && !present; j++)
      present = same_word(exclusion[i].text, exclusion[i].length, args[j]);
    if (!present)
      return false;
  }
  return true;
}

// Tests the ARGs of a listed entry, where first_exclusion_applies tests the switches. ROOM has to
// be separate from ARGS, which is still in use while the exclusions are read.
static bool excluded_entry(const char *exclusions, multilib_word *room,
                           const multilib_word *args, int count)
{
  for (const char *p = exclusions;;) {
    while (*p == ' ')
      p++;
    if (!*p)
      return false;
    int exclusion_count;
    p = read_entry_args(p, room, &exclusion_count);
    if (!p)
      fatal_error(unknown_location, "multilib exclusion %qs is invalid", exclusions);
    if (excluded_by(room, exclusion_count, args, count))
      return true;
  }
}

// Lists variants from the rule texts and the defaults alone. It never asks multilib_switch_used,
// so the given switches don't change the output and no switch cache is built.
void print_multilib_list()
{
  begin_selection_texts();
  if (!default_multilib_options)
    split_default_options();
  const char *select = without_newlines(text_or_empty(multilib_spec));
  const char *exclusions = without_newlines(text_or_empty(multilib_exclusions_spec));
  const char *extra = text_or_empty(multilib_extra_spec);
  multilib_word *args = arg_room(select);
  multilib_word *exclusion_room = arg_room(exclusions);
  const char *last_path = nullptr;
  size_t last_path_length = 0;
  for (const char *p = select;;) {
    const char *path;
    size_t path_length;
    int count;
    select_read read = read_select_entry(p, args, &path, &path_length, &count);
    if (read == select_end)
      break;
    if (read == select_invalid)
      fatal_error(unknown_location, "multilib select %qs is invalid", select);

    // An entry that only names an OS directory.
    if (path_length >= 2 && path[0] == '.' && path[1] == ':'
        && !(path_length >= 3 && path[2] == ':'))
      continue;
    if (excluded_entry(exclusions, exclusion_room, args, count))
      continue;
    // Catches repeats of the path remembered from the last printed entry, not repeats further
    // apart.
    if (last_path && last_path_length == path_length
        && memcmp(last_path, path, path_length) == 0)
      continue;
    // The directory of the defaults was printed already; an entry with
    // no requirement at all is that directory.
    bool positive = false, only_defaults = true, negated_default = false;
    for (int i = 0; i < count; i++) {
      if (args[i].text[0] == '!') {
        negated_default |= is_default_option(args[i].text + 1, args[i].length - 1);
      } else {
        positive = true;
        only_defaults &= is_default_option(args[i].text, args[i].length);
      }
    }
    // With default m64, an entry "64 m64 !m32;" is left out as the default variant under another
    // name. ". !m64 !m32;" has no positive ARG and is printed as ".;".
    if (positive && only_defaults && !negated_default)
      continue;

    last_path = path;
    last_path_length = path_length;
    const char *colon = static_cast<const char *>(memchr(path, ':', path_length));
    fwrite(path, 1, colon ? size_t(colon - path) : path_length, stdout);
    putchar(';');
    for (int i = 0; i < count; i++) {
      // Negated ARGs help to choose a variant but are not options to build it with, so they are
      // not printed.
      if (args[i].text[0] == '!')
        continue;
      putchar('@');
      fwrite(args[i].text, 1, args[i].length, stdout);
    }
    // The extra options are added to each printed line in the same @ form.
    for (const char *q = extra; *q;) {
      while (*q == ' ')
        q++;
      const char *start = q;
      while (*q && *q != ' ')
        q++;
      if (q > start) {
        putchar('@');
        fwrite(start, 1, q - start, stdout);
      }
    }
    putchar('\n');
  }
}

// The cache, the default array and the directory names can refer to texts freed at the end, so all
// of them are cleared together. A second call does nothing harmful, as the pointers are null by
// then.
void release_multilib_state()
{
  free(switch_cache);
  switch_cache = nullptr;
  switch_cache_count = 0;
  switch_cache_built = false;
  default_multilib_options = nullptr;
  default_multilib_count = 0;
  multilib_dir = multilib_os_dir = multiarch_dir = nullptr;
  if (selection_texts) {
    // Frees the marker and all that came after it; the rule texts lie before it and stay valid.
    obstack_free(&multilib_obstack, selection_texts);
    selection_texts = nullptr;
  }
}
