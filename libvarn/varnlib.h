// The preprocessor library's client interface: the token and identifier
// records a client reads, the settings it adjusts, the callbacks it
// installs and the operations that run a preprocessing pass.  The state
// behind them is in libvarn/internal.h, which clients do not include.
#ifndef ZAV_LIBVARN_VARNLIB_H
#define ZAV_LIBVARN_VARNLIB_H

#include "libvarn/errors.h"
#include "libvarn/include-file.h"
#include "libvarn/mkdeps.h"
#include "libvarn/line-map.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct preprocessor_instance;
struct identifier_table;
struct macro_definition;
struct annotated_location;
struct include_file;
struct search_dir;
struct dependency_set;

// The rows of the language defaults table.
enum source_language {
  LANG_GNUC89 = 0,
  LANG_GNUC99,
  LANG_GNUC11,
  LANG_GNUC17,
  LANG_GNUC2X,
  LANG_STDC89,
  LANG_STDC94,
  LANG_STDC99,
  LANG_STDC11,
  LANG_STDC17,
  LANG_STDC2X,
  LANG_GNUCXX98,
  LANG_CXX98,
  LANG_GNUCXX11,
  LANG_CXX11,
  LANG_GNUCXX14,
  LANG_CXX14,
  LANG_GNUCXX17,
  LANG_CXX17,
  LANG_GNUCXX20,
  LANG_CXX20,
  LANG_GNUCXX23,
  LANG_CXX23,
  LANG_ASM,
  source_language_count
};

enum token_kind {
#define TOKEN_KIND(name, category, spelling) TK_##name,
#include "libvarn/token-kinds.def"
#undef TOKEN_KIND
  token_kind_count
};

const int TK_LAST_EQ_FORMABLE = TK_LSHIFT; // kinds up to this one take '='

enum token_category { TOKEN_CATEGORY_OPERATOR = 0, TOKEN_CATEGORY_IDENTIFIER = 1,
                      TOKEN_CATEGORY_LITERAL = 2, TOKEN_CATEGORY_NONE = 3 };

// Token flags.
enum {
  TF_WHITE_BEFORE = 0x1,
  TF_IS_DIGRAPH = 0x2,
  TF_STRINGIFY_PARAM = 0x4,
  TF_PASTE_WITH_NEXT = 0x8,
  TF_NAMED_OPERATOR = 0x10,
  TF_AFTER_FALLTHROUGH = 0x20,
  TF_CLIENT_DECIMAL_INT = 0x40,
  TF_ADJACENT_COLONS = 0x80,
  TF_HASH_WAS_DIGRAPH = 0x100,
  TF_WHITE_BEFORE_PASTE = 0x200,
  TF_NO_EXPAND = 0x400,
  TF_PRAGMA_OPERATOR = 0x800,
  TF_LINE_START = 0x1000,
};

// Which member of a token's value is live (token_value_kind).
enum token_value_kind_code {
  TOKEN_VALUE_NODE = 0,
  TOKEN_VALUE_SOURCE = 1,
  TOKEN_VALUE_TEXT = 2,
  TOKEN_VALUE_MACRO_ARG = 3,
  TOKEN_VALUE_PASTE = 4,
  TOKEN_VALUE_PRAGMA = 5,
  TOKEN_VALUE_NONE = 6,
};

struct identifier_node;

struct preprocessor_token {
  location_t location;
  unsigned char kind;
  unsigned short flags;
  union {
    struct {
      identifier_node *node;
      identifier_node *spelling;
    } identifier;
    struct {
      unsigned length;
      const unsigned char *text;
    } literal;
    struct {
      unsigned index;
      identifier_node *spelling;
    } macro_arg;
    unsigned paste_position;
    const preprocessor_token *source;
    unsigned pragma;
  } value;
};

// Node flags.
enum {
  NODE_NAMED_OPERATOR = 0x1,
  NODE_POISONED = 0x2,
  NODE_NEEDS_DIAGNOSTIC = 0x4,
  NODE_WARN_ON_REDEFINE = 0x8,
  NODE_DISABLED = 0x10,
  NODE_USED = 0x20,
  NODE_CONDITIONAL = 0x40,
  NODE_WARN_OPERATOR = 0x80,
  NODE_MODULE_NAME = 0x100,
};

enum node_kind_code { NODE_VOID = 0, NODE_MACRO_PARAM = 1, NODE_USER_MACRO = 2,
                      NODE_BUILTIN_MACRO = 3 };

enum builtin_macro_kind {
  BUILTIN_LINE = 0,
  BUILTIN_DATE,
  BUILTIN_FILE,
  BUILTIN_FILE_NAME,
  BUILTIN_BASE_FILE,
  BUILTIN_INCLUDE_LEVEL,
  BUILTIN_TIME,
  BUILTIN_STDC,
  BUILTIN_PRAGMA,
  BUILTIN_TIMESTAMP,
  BUILTIN_COUNTER,
  BUILTIN_HAS_ATTRIBUTE,
  BUILTIN_HAS_STD_ATTRIBUTE,
  BUILTIN_HAS_BUILTIN,
  BUILTIN_HAS_INCLUDE,
  BUILTIN_HAS_INCLUDE_NEXT,
};

// The line map's macro maps read the name through the first field.
struct identifier_node {
  const unsigned char *text;
  unsigned length;
  unsigned hash;
  unsigned is_directive : 1;
  unsigned directive_index : 7;
  unsigned client_code : 8;
  unsigned node_flags : 9;
  unsigned node_kind : 2;
  unsigned deferred;
  union {
    macro_definition *macro;
    int builtin;
    unsigned short param_index;
  } value;
};

inline bool node_is_macro(const identifier_node *node) { return (node->node_kind & 2) != 0; }

struct dependency_settings {
  int style; // 0 none, 1 user headers only, 2 all headers
  bool missing_files_generated;
  bool phony_targets;
  bool modules;
  bool ignore_main_file;
  bool preprocessed_output_wanted;
};

struct preprocessor_settings {
  int language;
  unsigned char is_cxx;
  unsigned char line_comments;
  unsigned char objective_c;
  unsigned char drop_comments;
  unsigned char drop_comments_in_expansion;
  unsigned char convert_trigraphs;
  unsigned char accept_digraphs;
  unsigned char extended_number_forms;
  unsigned char unicode_literals;
  unsigned char utf8_char_prefix;
  unsigned char raw_strings;
  unsigned char list_included_files;
  unsigned char warn_deprecated;
  unsigned char warn_comments;
  unsigned char warn_date_time;
  unsigned char warn_missing_include_dirs;
  unsigned char warn_trigraphs;
  unsigned char warn_multichar;
  unsigned char warn_traditional;
  unsigned char warn_long_long;
  unsigned char warn_endif_labels;
  unsigned char warn_num_sign_change;
  unsigned char warn_variadic_macros;
  unsigned char warn_builtin_macro_redefined;
  unsigned char warn_implicit_fallthrough;
  unsigned char remap_file_names;
  unsigned char dollars_in_identifiers;
  unsigned char extended_identifiers;
  unsigned char warn_dollars;
  unsigned char warn_undef;
  unsigned char warn_expansion_to_defined;
  unsigned char warn_unused_macros;
  unsigned char c99_rules;
  unsigned char strict_standard;
  unsigned char pedantic;
  unsigned char input_preprocessed;
  unsigned char debug_output;
  unsigned char track_macro_expansion;
  unsigned char named_operators;
  unsigned char warn_cxx_operator_names;
  unsigned char traditional_mode;
  unsigned char user_defined_literals;
  unsigned char warn_literal_suffix;
  unsigned char extended_numeric_suffixes;
  unsigned char c11_identifier_chars;
  unsigned char xid_identifier_chars;
  unsigned char binary_literals;
  unsigned char digit_separator_quote;
  unsigned char decimal_float_suffixes;
  unsigned char va_opt_allowed;
  unsigned char scope_token;
  unsigned char elifdef_directives;
  unsigned char warning_directive_std;
  unsigned char module_control_lines;
  unsigned char size_suffixes;
  unsigned char delimited_escapes;
  unsigned char true_false_in_if;
  const char *exec_charset;
  const char *wide_exec_charset;
  const char *source_charset;
  int warn_normalize;
  bool warn_invalid_pch;
  bool restore_pch_deps;
  signed char warn_c90_c99_compat;
  signed char warn_c11_c2x_compat;
  bool warn_cxx11_compat;
  bool warn_cxx20_compat;
  unsigned char warn_bidi;
  unsigned char warn_invalid_utf8;
  bool warn_unicode;
  bool source_charset_explicit;
  dependency_settings deps;
  uint64_t target_intmax_bits;
  uint64_t target_char_bits;
  uint64_t target_int_bits;
  uint64_t target_wchar_bits;
  bool char_unsigned;
  bool wchar_unsigned;
  bool utf8char_unsigned;
  bool target_big_endian;
  unsigned char stdc_zero_in_system_headers;
  bool directives_only;
  bool canonical_system_headers;
  uint32_t include_depth_limit;
  unsigned main_file_search : 8;
};

// Bits of warn_bidi.
enum { BIDI_WARN_NONE = 0, BIDI_WARN_UNPAIRED = 1, BIDI_WARN_ANY = 2, BIDI_WARN_UCN = 4 };

struct preprocessor_callbacks {
  void (*on_line_change)(preprocessor_instance *, const preprocessor_token *, int collecting_args);
  void (*on_file_change)(preprocessor_instance *, const file_line_map *);
  void (*on_dir_change)(preprocessor_instance *, const char *);
  void (*on_include)(preprocessor_instance *, location_t, const unsigned char *directive,
                     const char *name, int angled, const preprocessor_token **comments);
  void (*on_define)(preprocessor_instance *, location_t, identifier_node *);
  void (*on_undef)(preprocessor_instance *, location_t, identifier_node *);
  void (*on_ident)(preprocessor_instance *, location_t, const unsigned char *text);
  void (*on_def_pragma)(preprocessor_instance *, location_t);
  int (*check_pch)(preprocessor_instance *, const char *name, int fd);
  void (*load_pch)(preprocessor_instance *, const char *name, int fd, const char *as_given);
  const char *(*on_missing_header)(preprocessor_instance *, const char *header, search_dir **dir);
  identifier_node *(*choose_macro)(preprocessor_instance *, const preprocessor_token *);
  bool (*on_diagnostic)(preprocessor_instance *, int level, int reason, annotated_location *,
                        const char *message, va_list *args);
  void (*on_used_define)(preprocessor_instance *, location_t, identifier_node *);
  void (*on_used_undef)(preprocessor_instance *, location_t, identifier_node *);
  void (*before_definition_change)(preprocessor_instance *);
  void (*on_macro_used)(preprocessor_instance *, location_t, identifier_node *);
  int (*query_attribute)(preprocessor_instance *, bool standard_syntax);
  int (*query_builtin)(preprocessor_instance *);
  void (*on_lazy_macro)(preprocessor_instance *, macro_definition *, unsigned lazy_index);
  macro_definition *(*load_deferred_macro)(preprocessor_instance *, location_t,
                                           identifier_node *);
  time_t (*read_source_date_epoch)(preprocessor_instance *);
  const char *(*suggest_spelling)(preprocessor_instance *, const char *word,
                                  const char *const *candidates);
  void (*on_comment)(preprocessor_instance *, location_t, const unsigned char *text,
                     size_t length);
  const char *(*remap_file_name)(const char *name);
  char *(*translate_include_path)(preprocessor_instance *, linemap_table *, location_t,
                                  const char *path);
};

// Instance set-up and the run (reader set-up).
preprocessor_instance *create_preprocessor_instance(int language, identifier_table *table,
                                                    linemap_table *line_table);
void set_source_language(preprocessor_instance *instance, int language);
void set_line_table(preprocessor_instance *instance, linemap_table *line_table);
void finish_settings(preprocessor_instance *instance);
void define_initial_builtins(preprocessor_instance *instance, bool hosted);
const char *read_main_file(preprocessor_instance *instance, const char *file_name, bool inject);
location_t main_file_location(preprocessor_instance *instance);
void finish_preprocessing(preprocessor_instance *instance, FILE *dependency_stream);
void destroy_preprocessor_instance(preprocessor_instance *instance);

// Traditional mode: reads the next logical line, its macros replaced by
// text and its directives run; false at the end of the input.  The line
// (without its newline) is then the text of traditional_output_line,
// which sets *FIRST_LINE to the location of the line it started on.  A
// line may hold line breaks of its own (from a comment, or a macro name
// waiting for its arguments).
bool read_logical_line_trad(preprocessor_instance *instance);
const unsigned char *traditional_output_line(preprocessor_instance *instance, size_t *length,
                                             location_t *first_line);

// Directives-only preprocessing: the text between directives goes to the
// callback unchanged, the directives run.  The arguments after DATA, by
// task: print (unsigned line count, const unsigned char *text, size_t
// length): copy the text through, it spans that many line breaks;
// location (location_t): output resumes at that location, after a
// directive or a module control line; token (const preprocessor_token *,
// location_t spelling): one token of a module control line.
enum directives_only_task {
  DIRECTIVES_ONLY_PRINT = 0,
  DIRECTIVES_ONLY_LOCATION = 1,
  DIRECTIVES_ONLY_TOKEN = 2,
};
typedef void (*directives_only_callback)(preprocessor_instance *instance, int task, void *data,
                                         ...);
void cpp_directive_only_process(preprocessor_instance *instance, void *data,
                                directives_only_callback callback);

preprocessor_settings *get_settings(preprocessor_instance *instance);
preprocessor_callbacks *get_callbacks(preprocessor_instance *instance);
void set_callbacks(preprocessor_instance *instance, const preprocessor_callbacks *callbacks);
dependency_set *get_dependency_set(preprocessor_instance *instance);

// Definitions and assertions from client text ("NAME", "NAME=VALUE",
// "PRED=ANSWER").
void define_macro_from_text(preprocessor_instance *instance, const char *text);
void define_macro_quietly(preprocessor_instance *instance, const char *text);
void define_formatted(preprocessor_instance *instance, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void define_formatted_quietly(preprocessor_instance *instance, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void define_builtin_text(preprocessor_instance *instance, const char *text);
void undefine_macro_text(preprocessor_instance *instance, const char *name);
void assert_text(preprocessor_instance *instance, const char *text);
void unassert_text(preprocessor_instance *instance, const char *text);
void undefine_all_macros(preprocessor_instance *instance);

// Pragmas a client registers: run at once, or deferred into a PRAGMA
// token carrying IDENTIFIER for the client's parser.
struct pragma_entry;
pragma_entry *register_pragma(preprocessor_instance *instance, const char *space,
                              const char *name, void (*handler)(preprocessor_instance *),
                              bool allows_expansion);
pragma_entry *register_deferred_pragma(preprocessor_instance *instance, const char *space,
                                       const char *name, unsigned identifier,
                                       bool allows_expansion, bool allows_name_expansion);
char **save_pragma_names(preprocessor_instance *instance);
void restore_pragma_names(preprocessor_instance *instance, char **names);

// Identifiers.
identifier_node *lookup_identifier(preprocessor_instance *instance, const unsigned char *text,
                                   size_t length);
int identifier_is_macro(preprocessor_instance *instance, const unsigned char *text,
                        size_t length);
typedef int (*identifier_callback)(preprocessor_instance *, identifier_node *, void *);
void for_each_identifier(preprocessor_instance *instance, identifier_callback callback,
                         void *data);
const char *named_operator_name(int kind);

// Numbers: classification and interpretation, for #if and for the
// client's own parser.  Only the lowest target_intmax_bits bits count.
struct preprocessor_number {
  uint64_t high;
  uint64_t low;
  bool unsignedp;
  bool overflow;
};

// The classification word.
enum {
  NUMBER_CATEGORY = 0xF,
  NUMBER_INVALID = 0,
  NUMBER_INTEGER = 1,
  NUMBER_FLOATING = 2,
  NUMBER_WIDTH = 0xF0,
  NUMBER_SMALL = 0x10,
  NUMBER_MEDIUM = 0x20,
  NUMBER_LARGE = 0x40,
  NUMBER_RADIX = 0xF00,
  NUMBER_DECIMAL = 0x100,
  NUMBER_HEX = 0x200,
  NUMBER_OCTAL = 0x400,
  NUMBER_BINARY = 0x800,
  NUMBER_UNSIGNED = 0x1000,
  NUMBER_IMAGINARY = 0x2000,
  NUMBER_DFLOAT = 0x4000,
  NUMBER_DEFAULT = 0x8000,
  NUMBER_FLOAT_W = 0x10000,
  NUMBER_FLOAT_Q = 0x20000,
  NUMBER_FRACT = 0x100000,
  NUMBER_ACCUM = 0x200000,
  NUMBER_FLOATN = 0x400000,
  NUMBER_FLOATNX = 0x800000,
  NUMBER_USERDEF = 0x1000000,
  NUMBER_SIZE_T = 0x2000000,
  NUMBER_BFLOAT16 = 0x4000000,
  NUMBER_FLOATN_WIDTH = 0xFF000000u,
};

unsigned classify_number(preprocessor_instance *reader, const preprocessor_token *token,
                         const unsigned char **ud_suffix, location_t location);
preprocessor_number interpret_integer(preprocessor_instance *reader,
                                      const preprocessor_token *token, unsigned type);
unsigned float_suffix_flags(preprocessor_instance *reader, const unsigned char *text,
                            size_t length);
unsigned int_suffix_flags(preprocessor_instance *reader, const unsigned char *text,
                          size_t length);
preprocessor_number sign_extend_number(preprocessor_number number, size_t precision);

// User-defined literal kinds and their plain counterparts.
int userdef_string_kind(int kind);
int userdef_char_kind(int kind);
int plain_string_kind(int userdef_kind);
int plain_char_kind(int userdef_kind);
bool is_userdef_string_kind(int kind);
bool is_userdef_char_kind(int kind);
const unsigned char *userdef_literal_suffix(const preprocessor_token *token);

// Tokens.
const preprocessor_token *get_expanded_token(preprocessor_instance *instance);
identifier_node *lookup_plain_identifier(preprocessor_instance *instance,
                                         const unsigned char *text);
bool name_is_macro(preprocessor_instance *instance, const unsigned char *text);

// Spelling and output.  spell_token writes at most token_length_bound
// bytes; AS_WRITTEN keeps identifiers as spelled in the source instead of
// writing their extended characters as universal character names.
size_t token_length_bound(const preprocessor_token *token);
unsigned char *spell_token(preprocessor_instance *instance, const preprocessor_token *token,
                           unsigned char *out, bool as_written);
const unsigned char *token_as_text(preprocessor_instance *instance,
                                   const preprocessor_token *token);
const char *token_kind_name(int kind, int flags);
void output_token(const preprocessor_token *token, FILE *stream);
int tokens_equal(const preprocessor_token *a, const preprocessor_token *b);
// Whether TOKEN2 printed right after TOKEN1 would lex differently.
bool avoid_paste(preprocessor_instance *instance, const preprocessor_token *token1,
                 const preprocessor_token *token2);
bool token_is_identifier(const preprocessor_token *token, const char *text);


#endif
