// Reader set-up: the instance, its settings and their language defaults,
// the once-per-process library set-up, the initial built-in macros, the
// main file and the end of a run; and the identifier operations on top of
// the identifier table.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"

#include <cstdlib>
#include <cstring>
#include <libintl.h>

// Builds a preprocessor instance, fits it to one source language, opens its main file and at the
// end takes it apart again. The order of calls matters: creation fills in the defaults, the client
// may then change settings, and finish_settings settles the ones that depend on each other before
// input is read. The initial macros and the treatment of the main file follow from those settled
// settings. Identifier lookups all go through the instance's identifier table, where macros, named
// operators and special names are marked by flags on their nodes.
unsigned char trigraph_map[256];

// One row per source_language: the 23 flags of the legend below, '1' on.
static const char *const language_defaults[source_language_count] = {
    "00100001000000011000000", // C89 with extensions
    "10110001110000011000000", // C99 with extensions
    "10111001110000011000000", // C11 with extensions
    "10111001110000011000000", // C17 with extensions
    "10111101110110111101101", // C2X with extensions
    "00000010000001000000000", // ISO C89
    "00000011000001000000000", // ISO C94 (C89 with amendment 1)
    "10110011000001000000000", // ISO C99
    "10111011100001000000000", // ISO C11
    "10111011100001000000000", // ISO C17
    "10111111100110111101101", // ISO C2X
    "01110101000000011000001", // C++98 with extensions
    "01010111000001001000001", // ISO C++98
    "11111101111000011000001", // C++11 with extensions
    "11011111111001001000001", // ISO C++11
    "11111101111110011000001", // C++14 with extensions
    "11011111111111001000001", // ISO C++14
    "11111101111110111000001", // C++17 with extensions
    "11111111111110101000001", // ISO C++17
    "11111101111110111000001", // C++20 with extensions
    "11111111111110111000001", // ISO C++20
    "11111101111110111011111", // C++23 with extensions
    "11111111111110111011111", // ISO C++23
    "00100000000000000000000", // assembler
};

// Walks the row's characters and the list of field addresses in step, so character i decides field
// i. The assembler row has its only '1' at index 2 and therefore turns on extended_number_forms
// alone.
void set_source_language(preprocessor_instance *instance, int language)
{
  preprocessor_settings *s = &instance->settings;
  s->language = language;
  // LANGUAGE is the row index itself, so it must lie between 0 and source_language_count - 1 and
  // the rows must keep the order of the enumerators.
  const char *row = language_defaults[language];
  // The order here is the column order of the strings above. A new flag needs an address here and
  // a digit at the same position in every row; otherwise all later columns shift to the wrong
  // field.
  unsigned char *const fields[] = {
      &s->c99_rules,
      &s->is_cxx,
      &s->extended_number_forms,
      &s->extended_identifiers,
      &s->c11_identifier_chars,
      &s->xid_identifier_chars,
      &s->strict_standard,
      &s->accept_digraphs,
      &s->unicode_literals,
      &s->raw_strings,
      &s->user_defined_literals,
      &s->binary_literals,
      &s->digit_separator_quote,
      &s->convert_trigraphs,
      &s->utf8_char_prefix,
      &s->va_opt_allowed,
      &s->scope_token,
      &s->decimal_float_suffixes,
      &s->size_suffixes,
      &s->elifdef_directives,
      &s->warning_directive_std,
      &s->delimited_escapes,
      &s->true_false_in_if,
  };
  // Each field is written whether its digit is '1' or not, so choosing a language again also
  // clears flags left from the previous one and undoes client changes to these 23.
  for (unsigned i = 0; i < sizeof fields / sizeof *fields; i++)
    *fields[i] = row[i] == '1';
}

struct builtin_row {
  // Spelling under which make_builtin looks up the node.
  const char *name;
  // Stored in the node's value.builtin; two spellings may share one code, as __has_attribute and
  // __has_cpp_attribute do.
  unsigned char kind;
  // Becomes NODE_WARN_ON_REDEFINE on the node.
  bool warn_on_redefine;
};

// The last two rows have to stay last: register_builtin_macros leaves out __STDC__, or _Pragma and
// __STDC__, by shortening its count. New rows belong before _Pragma.
static const builtin_row builtin_table[] = {
    {"__TIMESTAMP__", BUILTIN_TIMESTAMP, false},
    {"__TIME__", BUILTIN_TIME, false},
    {"__DATE__", BUILTIN_DATE, false},
    {"__FILE__", BUILTIN_FILE, false},
    {"__FILE_NAME__", BUILTIN_FILE_NAME, false},
    {"__BASE_FILE__", BUILTIN_BASE_FILE, false},
    {"__LINE__", BUILTIN_LINE, true},
    {"__INCLUDE_LEVEL__", BUILTIN_INCLUDE_LEVEL, true},
    {"__COUNTER__", BUILTIN_COUNTER, true},
    {"__has_attribute", BUILTIN_HAS_ATTRIBUTE, true},
    {"__has_c_attribute", BUILTIN_HAS_STD_ATTRIBUTE, true},
    {"__has_cpp_attribute", BUILTIN_HAS_ATTRIBUTE, true},
    {"__has_builtin", BUILTIN_HAS_BUILTIN, true},
    {"__has_include", BUILTIN_HAS_INCLUDE, true},
    {"__has_include_next", BUILTIN_HAS_INCLUDE_NEXT, true},
    {"_Pragma", BUILTIN_PRAGMA, true},
    {"__STDC__", BUILTIN_STDC, true},
};
const unsigned builtin_count = sizeof builtin_table / sizeof *builtin_table;

// KIND is the token the word stands for; finish_settings stores it in the node's directive_index.
struct operator_row {
  const char *name;
  unsigned char kind;
};

// Read in both directions: finish_settings goes from the word to its node, and named_operator_name
// from the token kind back to the word.
static const operator_row operator_table[] = {
    {"and", TK_AND_AND}, {"and_eq", TK_AND_EQ}, {"bitand", TK_AND},  {"bitor", TK_OR},
    {"compl", TK_COMPL}, {"not", TK_NOT},       {"not_eq", TK_NOT_EQ}, {"or", TK_OR_OR},
    {"or_eq", TK_OR_EQ}, {"xor", TK_XOR},       {"xor_eq", TK_XOR_EQ},
};

// Searches the rows in turn; TK_AND_AND, for instance, gives "and".
const char *named_operator_name(int kind)
{
  for (const operator_row &row : operator_table)
    if (row.kind == kind)
      return row.name;
  // A token kind without a word spelling ends here, so callers have to allow for null.
  return nullptr;
}

// ---------------------------------------------------------------------------
// Once per process.

void init_library()
{
  // Keeps its value between calls, so a second instance leaves the tables as the first one set
  // them up.
  static bool done;
  if (done)
    return;
  done = true;
  init_line_scanner();
  // The two strings run in parallel: the third character of a trigraph in the first gives its
  // replacement in the second, so '=' maps to '#' and '(' to '['. Bytes not listed keep the zero
  // of static storage, meaning no trigraph.
  static const char from[] = "=(/)'<!>-";
  static const char to[] = "#[\\]^{|}~";
  for (unsigned i = 0; from[i]; i++)
    trigraph_map[(unsigned char) from[i]] = (unsigned char) to[i];
  bindtextdomain("varnlib", "/usr/share/locale");
}

// ---------------------------------------------------------------------------
// The instance.

preprocessor_instance *create_preprocessor_instance(int language, identifier_table *table,
                                                    linemap_table *line_table)
{
  // Has to come before any text is read, since it sets up the line scanner and the trigraph map.
  init_library();
  // This stack lies outside the instance, so the zeroed allocation below does not empty it.
  reset_bidi_context_stack();
  // Zeroed memory gives every field not assigned below a defined start: no current buffer, no
  // dependency set, no saved comments.
  preprocessor_instance *instance =
      (preprocessor_instance *) checked_calloc(1, sizeof(preprocessor_instance));
  memset(&instance->base_context, 0, sizeof instance->base_context);
  set_source_language(instance, language);

  preprocessor_settings *s = &instance->settings;
  s->drop_comments = 1;
  s->drop_comments_in_expansion = 1;
  s->warn_deprecated = 1;
  // The value 2 means undecided; finish_settings replaces it with the opposite of
  // convert_trigraphs unless the client has chosen 0 or 1 by then.
  s->warn_trigraphs = 2;
  s->warn_multichar = 1;
  s->warn_endif_labels = 1;
  s->warn_variadic_macros = 1;
  s->warn_builtin_macro_redefined = 1;
  s->dollars_in_identifiers = 1;
  s->warn_dollars = 1;
  s->track_macro_expansion = 2;
  s->named_operators = 1;
  s->warn_literal_suffix = 1;
  s->extended_numeric_suffixes = 1;
  s->exec_charset = get_default_input_charset();
  s->wide_exec_charset = nullptr;
  s->source_charset = get_default_input_charset();
  s->warn_normalize = 1;
  s->warn_c90_c99_compat = -1;
  s->warn_c11_c2x_compat = -1;
  s->warn_bidi = BIDI_WARN_UNPAIRED;
  s->warn_unicode = true;
  // The target is described as having 8-bit char, 32-bit int and wchar_t, 64-bit intmax_t and
  // big-endian order unless the client changes these settings.
  s->target_intmax_bits = 64;
  s->target_char_bits = 8;
  s->target_int_bits = 32;
  s->target_wchar_bits = 32;
  s->wchar_unsigned = true;
  s->utf8char_unsigned = true;
  s->target_big_endian = true;
  s->canonical_system_headers = true;
  s->include_depth_limit = 200;

  instance->includes.no_search_path.name = "";
  instance->line_table = line_table;
  // Holds for the default only; finish_settings computes it again from the final drop_comments.
  instance->state.keep_comments = !s->drop_comments;

  instance->spacer_token.kind = TK_PADDING;
  instance->spacer_token.value.source = nullptr;
  instance->arg_end_token.kind = TK_EOF;
  instance->arg_end_token.flags = 0;

  // The first run is embedded in the instance and only its token array is allocated apart, which
  // is why destruction frees its base but not the run. The current run and next slot must be set
  // to match it.
  init_token_run(&instance->first_token_run, token_run_size);
  instance->current_token_run = &instance->first_token_run;
  instance->next_token_slot = instance->first_token_run.base;
  // The embedded base context is the bottom of the expansion stack; context pointing at it means
  // that no expansion is open.
  instance->context = &instance->base_context;

  instance->aligned_scratch = get_scratch_buffer(instance, minimum_scratch_size);
  instance->unaligned_scratch = get_scratch_buffer(instance, minimum_scratch_size);

  instance->pushed_macro_list = nullptr;
  instance->forced_location = 0;
  instance->time_stamp = (time_t) -1;
  instance->time_stamp_kind = 0;

  // op_stack is still null, so this call provides the first block of the evaluator's stack.
  grow_operator_stack(instance);
  obstack_init(&instance->buffer_obstack);
  init_file_tables(instance);
  // A null TABLE makes the instance create and own one; a table passed in stays the caller's.
  init_identifier_table(instance, table);
  return instance;
}

void set_line_table(preprocessor_instance *instance, linemap_table *line_table)
{
  // Only the pointer is kept; destruction does not free the line table.
  instance->line_table = line_table;
}

// The node that module control lines hand to the client and the one the
// lexer recognises: "export " and the like, less the final blank.
static void set_up_module_names(preprocessor_instance *instance)
{
  // The final blank matters: "export " yields a client node with the blank and a lexer node
  // without it, while "__import" has no blank and uses one node for both.
  static const char *const names[] = {"export ", "module ", "import ", "__import"};
  for (unsigned i = 0; i < 4; i++) {
    const unsigned char *text = (const unsigned char *) names[i];
    size_t length = strlen(names[i]);
    identifier_node *client = lookup_identifier(instance, text, length);
    identifier_node *lexer = client;
    if (text[length - 1] == ' ')
      lexer = lookup_identifier(instance, text, length - 1);
    // The mark goes on the spelling without the blank, because that is what an identifier in the
    // source looks like.
    lexer->node_flags |= NODE_MODULE_NAME;
    instance->spec_nodes.n_modules[i][0] = lexer;
    instance->spec_nodes.n_modules[i][1] = client;
  }
}

// Settles settings that depend on one another, so it has to run after the client's last change and
// before input is read.
void finish_settings(preprocessor_instance *instance)
{
  preprocessor_settings *s = &instance->settings;
  if (s->is_cxx)
    s->warn_traditional = 0;
  // Preprocessed text has had its macros expanded already, so expansion is blocked, except in
  // directives-only mode where that work is still to be done. Clearing traditional_mode here also
  // keeps the traditional trigraph rule below from applying.
  if (s->input_preprocessed) {
    if (!s->directives_only)
      instance->state.expansion_blocked = 1;
    s->traditional_mode = 0;
  }
  // C17 with extensions does not convert trigraphs, so the undecided 2 becomes 1; ISO C17 converts
  // them and gets 0.
  if (s->warn_trigraphs == 2)
    s->warn_trigraphs = !s->convert_trigraphs;
  // Must follow the step above, as it overrides both values whatever was chosen.
  if (s->traditional_mode)
    s->convert_trigraphs = s->warn_trigraphs = 0;
  if (s->module_control_lines)
    set_up_module_names(instance);
  // The client may have changed drop_comments since the instance was made.
  instance->state.keep_comments = !s->drop_comments;

  unsigned flags = 0;
  if (s->is_cxx && s->named_operators)
    flags |= NODE_NAMED_OPERATOR;
  // Independent of the language: in C the words can be marked for a warning without becoming
  // operators.
  if (s->warn_cxx_operator_names)
    flags |= NODE_NEEDS_DIAGNOSTIC | NODE_WARN_OPERATOR;
  if (flags)
    for (const operator_row &row : operator_table) {
      identifier_node *node = lookup_identifier(
          instance, (const unsigned char *) row.name, strlen(row.name));
      node->node_flags |= flags;
      // directive_index is about to hold a token kind, so the node must not pass for a directive,
      // whose index would mean something else.
      node->is_directive = 0;
      node->directive_index = row.kind;
    }
  // Left until the end so that the converters are opened from the client's final character sets.
  init_reader_converters(instance);
}

// Creates the node if the name is new and turns it into a built-in. An earlier value is
// overwritten, not released, so a definition must have been dropped beforehand.
static void make_builtin(preprocessor_instance *instance, const builtin_row &row)
{
  identifier_node *node =
      lookup_identifier(instance, (const unsigned char *) row.name, strlen(row.name));
  node->node_kind = NODE_BUILTIN_MACRO;
  node->value.builtin = row.kind;
  if (row.warn_on_redefine)
    node->node_flags |= NODE_WARN_ON_REDEFINE;
}

static void register_builtin_macros(preprocessor_instance *instance)
{
  const preprocessor_settings *s = &instance->settings;
  // Counting from the table's end, this leaves out __STDC__, which define_initial_builtins then
  // defines as text. Of 17 rows, 16 are used here, 15 in traditional mode and all 17 when __STDC__
  // has to vary in system headers.
  unsigned count = builtin_count - 1;
  if (s->traditional_mode)
    count = builtin_count - 2;
  else if (s->stdc_zero_in_system_headers && !s->strict_standard)
    count = builtin_count;
  // Without the client's callback nothing could answer the attribute and built-in queries, so
  // those four names stay undefined and an #ifdef on them fails.
  bool no_queries = s->language == LANG_ASM || !instance->callbacks.query_attribute;
  for (unsigned i = 0; i < count; i++) {
    const builtin_row &row = builtin_table[i];
    if (no_queries && (row.kind == BUILTIN_HAS_ATTRIBUTE || row.kind == BUILTIN_HAS_STD_ATTRIBUTE
                       || row.kind == BUILTIN_HAS_BUILTIN))
      continue;
    make_builtin(instance, row);
  }
}

void restore_builtin_macro(preprocessor_instance *instance, const pushed_macro *entry)
{
  size_t length = strlen((const char *) entry->name);
  // Comparing lengths first lets memcmp read just the bytes both names have. A name not in the
  // table changes nothing.
  for (const builtin_row &row : builtin_table)
    if (strlen(row.name) == length && memcmp(row.name, entry->name, length) == 0) {
      make_builtin(instance, row);
      return;
    }
}

void define_initial_builtins(preprocessor_instance *instance, bool hosted)
{
  const preprocessor_settings *s = &instance->settings;
  int language = s->language;
  register_builtin_macros(instance);
  // The exact complement of the case in which register_builtin_macros keeps the __STDC__ row,
  // apart from traditional mode, which gets neither form.
  if (!s->traditional_mode && (!s->stdc_zero_in_system_headers || s->strict_standard))
    define_builtin_text(instance, "__STDC__ 1");

  // The comparisons rely on the enumerators rising from standard to standard, with the extended
  // form just before the ISO one. C++20 with extensions fails the C++17 test, passes the next and
  // gets 202002L; both C++23 forms reach the last branch.
  if (s->is_cxx) {
    const char *version;
    if (language <= LANG_CXX98)
      version = "__cplusplus 199711L";
    else if (language <= LANG_CXX11)
      version = "__cplusplus 201103L";
    else if (language <= LANG_CXX14)
      version = "__cplusplus 201402L";
    else if (language <= LANG_CXX17)
      version = "__cplusplus 201703L";
    else if (language <= LANG_CXX20)
      version = "__cplusplus 202002L";
    else
      version = "__cplusplus 202100L";
    define_builtin_text(instance, version);
  } else if (language == LANG_ASM) {
    define_builtin_text(instance, "__ASSEMBLER__ 1");
  } else if (language == LANG_STDC94) {
    // Needs its own branch because the C94 row has c99_rules off and would otherwise get no
    // version at all.
    define_builtin_text(instance, "__STDC_VERSION__ 199409L");
  } else if (language == LANG_GNUC2X || language == LANG_STDC2X) {
    define_builtin_text(instance, "__STDC_VERSION__ 202000L");
  } else if (language == LANG_GNUC17 || language == LANG_STDC17) {
    define_builtin_text(instance, "__STDC_VERSION__ 201710L");
  } else if (language == LANG_GNUC11 || language == LANG_STDC11) {
    define_builtin_text(instance, "__STDC_VERSION__ 201112L");
  } else if (s->c99_rules) {
    // Newer C languages have been taken by the branches above, so C99 is what remains with
    // c99_rules on; C89 has it off and defines no __STDC_VERSION__.
    define_builtin_text(instance, "__STDC_VERSION__ 199901L");
  }

  // C99 with extensions has unicode_literals on and gets both macros, ISO C99 does not.
  if (s->unicode_literals && language != LANG_GNUCXX98 && language != LANG_CXX98) {
    define_builtin_text(instance, "__STDC_UTF_16__ 1");
    define_builtin_text(instance, "__STDC_UTF_32__ 1");
  }
  define_builtin_text(instance, hosted ? "__STDC_HOSTED__ 1" : "__STDC_HOSTED__ 0");
  if (s->objective_c)
    define_builtin_text(instance, "__OBJC__ 1");
}

// Preprocessed input names its source in a first line such as
// '# 1 "file.c"'; a line marker begins with '#', a blank, a digit 0 or 1
// and a blank.
static bool looks_like_line_marker(const input_buffer *buffer, const unsigned char *p)
{
  return buffer->rlimit - p > 4 && p[0] == '#' && p[1] == ' ' && (p[2] == '0' || p[2] == '1')
         && p[3] == ' ';
}

// The working directory recorded after the file name: '# 1 "/dir//"'.
static void read_recorded_directory(preprocessor_instance *instance)
{
  input_buffer *buffer = instance->current_buffer;
  // The next line is inspected in place and fetched only if it has the right shape, since fetching
  // it would move the reader on.
  if (!buffer || !looks_like_line_marker(buffer, buffer->next_line) || !get_fresh_line(instance))
    return;
  instance->state.directive_mode = 1;
  const preprocessor_token *hash = lex_direct_token(instance);
  const preprocessor_token *number = lex_direct_token(instance);
  preprocessor_token *string = lex_direct_token(instance);
  instance->state.directive_mode = 0;
  (void) hash;
  (void) number;
  // The length includes both quotes. For "/dir//" it is 8, with the two slashes at 5 and 6; ending
  // the text at 5 and skipping the opening quote leaves /dir. The minimum of 5 demands at least
  // one character before the slashes.
  unsigned length = string->value.literal.length;
  unsigned char *text = (unsigned char *) string->value.literal.text;
  if (string->kind == TK_STRING && length >= 5 && text[length - 3] == '/'
      && text[length - 2] == '/') {
    if (instance->callbacks.on_dir_change) {
      text[length - 3] = '\0';
      instance->callbacks.on_dir_change(instance, (const char *) text + 1);
    }
  } else {
    // An ordinary marker, not a directory: its three tokens go back to be read again as normal
    // input.
    backup_tokens_direct(instance, 3);
  }
}

// A rename-verbatim map made by the recorded file name is folded into the
// map before it, so that the main file has one map.
static void fold_verbatim_rename(linemap_table *table)
{
  unsigned used = table->file_maps.used;
  if (used < 2)
    return;
  file_line_map *last = &table->file_maps.maps[used - 1];
  file_line_map *earlier = last - 1;
  if (last->reason != LC_RENAME_VERBATIM)
    return;
  // Locations handed out since the earlier map began are given up, so numbering starts again at
  // its start.
  table->highest_location = table->highest_line = earlier->start_location;
  // The later map keeps its own file name but takes over the start and reason of the earlier one,
  // then replaces it.
  last->start_location = earlier->start_location;
  last->reason = earlier->reason;
  *earlier = *last;
  table->file_maps.used--;
  // The cached index might name the map just removed.
  table->file_maps.cache = 0;
}

// Returns the name in the last line map, which for preprocessed input can be the recorded source
// name rather than FILE_NAME. Null means that the file was not found or entered, or that no map
// exists.
const char *read_main_file(preprocessor_instance *instance, const char *file_name, bool inject)
{
  preprocessor_settings *s = &instance->settings;
  if (dependency_set *deps = get_dependency_set(instance))
    add_default_target(deps, file_name);

  // Preprocessed input is always taken by its name as it stands; other input may be searched for
  // along the quote chain (2) or the bracket chain (3).
  search_dir *start = &instance->includes.no_search_path;
  if (!s->input_preprocessed) {
    if (s->main_file_search == 2)
      start = instance->includes.quote_include;
    else if (s->main_file_search == 3)
      start = instance->includes.bracket_include;
  }
  include_file *file = find_file(instance, file_name, start, false, LOOKUP_NORMAL, 0);
  if (!file)
    return nullptr;
  bool injected = inject || s->input_preprocessed;
  if (!stack_include_file(instance, file, injected ? INCLUDE_MAIN_INJECTED : INCLUDE_MAIN, 0))
    return nullptr;

  linemap_table *table = instance->line_table;
  if (s->input_preprocessed) {
    input_buffer *buffer = instance->current_buffer;
    bool handled = false;
    // No line has been fetched yet, so the test is on cur, whereas the directory line later is
    // tested at next_line.
    if (buffer && looks_like_line_marker(buffer, buffer->cur)) {
      const preprocessor_token *hash = lex_direct_token(instance);
      if (hash->kind == TK_HASH && handle_directive(instance, false))
        handled = true;
      else
        backup_tokens_direct(instance, 1);
    }
    if (handled) {
      // The directory line is read before the maps are folded, because folding resets the line
      // table's highest locations.
      read_recorded_directory(instance);
      fold_verbatim_rename(table);
    } else if (table->file_maps.used) {
      file_line_map *map = &table->file_maps.maps[table->file_maps.used - 1];
      map->first_line = 1;
      announce_file_change(instance, LC_RENAME_VERBATIM, map->file_name, 1,
                           map->in_system_header);
    }
  }
  if (!table->file_maps.used)
    return nullptr;
  const file_line_map *map = &table->file_maps.maps[table->file_maps.used - 1];
  instance->main_location = map->start_location;
  return map->file_name;
}

location_t main_file_location(preprocessor_instance *instance)
{
  // Zero until read_main_file has succeeded.
  return instance->main_location;
}

void finish_preprocessing(preprocessor_instance *instance, FILE *dependency_stream)
{
  // Runs while the input buffers are still stacked, and visits every identifier since macros have
  // no list of their own.
  if (instance->settings.warn_unused_macros)
    for_each_identifier(instance, warn_if_unused_macro, nullptr);
  while (instance->current_buffer)
    pop_buffer(instance);
  if (dependency_stream)
    write_dependencies(instance, dependency_stream, 72);
  if (instance->settings.list_included_files)
    report_missing_guards(instance);
}

void destroy_preprocessor_instance(preprocessor_instance *instance)
{
  // A client may stop before the end (after a fatal error): expansions
  // still open give back what they hold.
  while (instance->context != &instance->base_context)
    _cpp_pop_context(instance);
  free(instance->op_stack);
  instance->op_stack = instance->op_limit = nullptr;
  // Popped while the buffer obstack, identifier table and file tables still exist; all three are
  // released below.
  while (instance->current_buffer)
    pop_buffer(instance);
  free(instance->trad_out.base);
  free(instance->macro_buffer);
  instance->macro_buffer = nullptr;
  instance->macro_buffer_length = 0;
  if (instance->deps)
    free_dependency_set(instance->deps);
  obstack_free(&instance->buffer_obstack, nullptr);
  release_identifier_table(instance);
  free_file_tables(instance);
  close_reader_converters(instance);
  free_scratch_chain(instance->aligned_scratch);
  free_scratch_chain(instance->unaligned_scratch);
  free_scratch_chain(instance->free_scratch);

  free(instance->first_token_run.base);
  // Later runs were allocated as separate blocks, so both array and run are freed, after the link
  // has been read.
  for (token_run *run = instance->first_token_run.next; run;) {
    token_run *next = run->next;
    free(run->base);
    free(run);
    run = next;
  }
  // Popped contexts stay linked behind the base context, so following next from there reaches each
  // one ever allocated.
  for (expansion_context *context = instance->base_context.next; context;) {
    expansion_context *next = context->next;
    free(context);
    context = next;
  }
  for (int i = 0; i < instance->comments.count; i++)
    free(instance->comments.entries[i].text);
  free(instance->comments.entries);
  // Entries whose push was never matched by a pop; a null definition is fine for free.
  for (pushed_macro *entry = instance->pushed_macro_list; entry;) {
    pushed_macro *next = entry->next;
    free(entry->name);
    free(entry->definition);
    free(entry);
    entry = next;
  }
  free(instance);
}

// ---------------------------------------------------------------------------
// Identifiers.

identifier_node *allocate_identifier_node(identifier_table *table)
{
  // Reaches the obstack through the owner, so the table's owner must be set before the first name
  // is inserted.
  void *node = obstack_alloc(&table->owner->node_obstack, sizeof(identifier_node));
  // Obstack memory is not cleared, and a new node has to start without flags or a macro value.
  memset(node, 0, sizeof(identifier_node));
  return (identifier_node *) node;
}

void init_identifier_table(preprocessor_instance *instance, identifier_table *table)
{
  // Only a table made here gets allocate_node and the node obstack; a caller's table must bring
  // its own allocator.
  if (!table) {
    instance->owns_identifier_table = true;
    table = create_identifier_table(13);
    table->allocate_node = allocate_identifier_node;
    obstack_init(&instance->node_obstack);
  }
  table->owner = instance;
  instance->identifiers = table;
  init_directive_names(instance);
  init_internal_pragmas(instance);

  special_nodes *nodes = &instance->spec_nodes;
  // Looked up once so that later checks can compare node pointers; the lengths leave out the
  // terminating null.
  nodes->n_defined = lookup_identifier(instance, (const unsigned char *) "defined", 7);
  nodes->n_true = lookup_identifier(instance, (const unsigned char *) "true", 4);
  nodes->n_false = lookup_identifier(instance, (const unsigned char *) "false", 5);
  nodes->n__VA_ARGS__ = lookup_identifier(instance, (const unsigned char *) "__VA_ARGS__", 11);
  nodes->n__VA_ARGS__->node_flags |= NODE_NEEDS_DIAGNOSTIC;
  nodes->n__VA_OPT__ = lookup_identifier(instance, (const unsigned char *) "__VA_OPT__", 10);
  nodes->n__VA_OPT__->node_flags |= NODE_NEEDS_DIAGNOSTIC;
}

void release_identifier_table(preprocessor_instance *instance)
{
  // A caller's table and its nodes are left alone. An owned table goes before the obstack that
  // holds its nodes.
  if (instance->owns_identifier_table) {
    destroy_identifier_table(instance->identifiers);
    obstack_free(&instance->node_obstack, nullptr);
    instance->identifiers = nullptr;
  }
}

identifier_node *lookup_identifier(preprocessor_instance *instance, const unsigned char *text,
                                   size_t length)
{
  // Inserts the name when it is new, so looking it up is enough to create its node.
  return identifier_table_lookup(instance->identifiers, text, length, true);
}

int identifier_is_macro(preprocessor_instance *instance, const unsigned char *text,
                        size_t length)
{
  // Does not insert, so asking about an unknown name adds nothing to the table and gives 0.
  identifier_node *node = identifier_table_lookup(instance->identifiers, text, length, false);
  return node && node_is_macro(node);
}

void for_each_identifier(preprocessor_instance *instance, identifier_callback callback,
                         void *data)
{
  identifier_table_for_each(instance->identifiers, callback, data);
}
