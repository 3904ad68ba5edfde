// The preprocessor library's own records: the instance and what it holds.
// Shared by the library's files; clients see only libvarn/varnlib.h.
#ifndef ZAV_LIBVARN_INTERNAL_H
#define ZAV_LIBVARN_INTERNAL_H

#include "libvarn/charset.h"
#include "libvarn/errors.h"
#include "libvarn/include-file.h"
#include "libvarn/literals.h"
#include "libvarn/varnlib.h"
#include "support/obstack.h"

#include <cstddef>
#include <cstdint>

// Defines the records that carry a preprocessing run and declares the functions by which the
// library's parts work on them. Everything hangs off the instance: a stack of input buffers
// supplies text, token runs keep what is lexed from it, and a list of expansion contexts supplies
// tokens during macro expansion. The line scanner pointer, the trigraph map and the bidi context
// stack are shared by the process instead. Several functions are declared in more than one
// section; a changed parameter list must be changed in each, since C++ would take a differing one
// as an overload.
struct open_hash_table;
struct conditional_entry;
struct pragma_entry;
struct directive_row;

// The #if evaluator's stack entry.
struct if_operator {
  // Points at the token without copying it, so the token has to stay in place while the entry is
  // on the stack.
  const preprocessor_token *token;
  preprocessor_number value;
  location_t location;
  int op;
};

// The identifier hash table.
typedef identifier_node *(*node_allocator)(identifier_table *);
typedef void *(*text_allocator)(size_t);

// A hash table with its entries in one slot array. Removed entries need a mark different from
// null, because a probe that met null would stop and miss names placed further along.
struct identifier_table {
  obstack strings;
  identifier_node **slots; // null empty, all ones deleted
  // Receives the table so that it can find its storage; allocate_identifier_node goes through
  // owner to the instance's node obstack.
  node_allocator allocate_node;
  text_allocator allocate_text;
  uint32_t slot_count;
  uint32_t element_count;
  // Set by init_identifier_table before any name goes in, for a caller's table as well.
  preprocessor_instance *owner;
  uint32_t searches;
  uint32_t collisions;
  // Tells whether the slot array belongs to the table, since identifier_table_load can install one
  // that does not.
  bool owns_slots;
};

// Not a usable address: code that walks the slots has to skip both this value and null before it
// follows a pointer.
#define DELETED_IDENTIFIER_SLOT ((identifier_node *) ~(uintptr_t) 0)

// The hash is built one byte at a time and completed with the length, so a scanner can compute it
// while it reads a name. The result has to equal identifier_hash over the same bytes.
unsigned identifier_hash_step(unsigned hash, unsigned char c);
unsigned identifier_hash_finish(unsigned hash, size_t length);
unsigned identifier_hash(const unsigned char *text, size_t length);
identifier_table *create_identifier_table(unsigned order);
void destroy_identifier_table(identifier_table *table);
// With INSERT false an unknown name gives null; with it true the name is added and gets a node
// from allocate_node.
identifier_node *identifier_table_lookup(identifier_table *table, const unsigned char *text,
                                         size_t length, bool insert);
// HASH must be the value identifier_hash gives for TEXT; any other would start the probe elsewhere
// and could enter a name twice.
identifier_node *identifier_table_lookup_with_hash(identifier_table *table,
                                                   const unsigned char *text, size_t length,
                                                   unsigned hash, bool insert);
void identifier_table_for_each(identifier_table *table, identifier_callback callback,
                               void *data);
void identifier_table_purge(identifier_table *table, identifier_callback callback, void *data);
void identifier_table_load(identifier_table *table, identifier_node **slots, unsigned slot_count,
                           unsigned element_count, bool owned);
void identifier_table_print_statistics(identifier_table *table);
double approx_sqrt(double x);

// Input buffers and line cleaning.
enum line_note_type {
  // Zero cannot be mistaken for the other three, which are character codes, so overwriting the
  // type is enough to retire a note.
  NOTE_HANDLED = 0,
  NOTE_NEWLINE = '\n',
  NOTE_BACKSLASH = '\\',
  NOTE_BLANK = ' ',
};

struct line_note {
  // Points into the buffer's text, so a note is meaningful only as long as that text stays where
  // it is.
  const unsigned char *pos;
  unsigned type;
};

enum {
  // One bit each, kept together in the buffer's unsigned char flags; five of the eight bits are
  // taken.
  BUFFER_NEED_LINE = 0x1,
  BUFFER_WARNED_LINE_COMMENTS = 0x2,
  BUFFER_FROM_STAGE3 = 0x4,
  BUFFER_RETURN_AT_EOF = 0x8,
  BUFFER_MAIN_FILE = 0x10,
};

// One level of input, linked to the one that included it. Before a line has been fetched cur is at
// the start of the text; afterwards next_line shows where the following fetch begins, which lets
// read_recorded_directory look ahead without consuming anything.
struct input_buffer {
  const unsigned char *cur;
  const unsigned char *line_base;
  const unsigned char *next_line;
  const unsigned char *buf;
  // End of the text; a look ahead has to compare its distance to this before it reads.
  const unsigned char *rlimit;
  // Kept apart from buf because the text may begin inside its allocated block, as it may in an
  // include_file.
  const unsigned char *to_free;
  line_note *notes;
  // Index of the first note not yet dealt with; cur_note <= notes_used <= notes_cap holds.
  unsigned cur_note;
  unsigned notes_used;
  unsigned notes_cap;
  // Null in the outermost buffer, which ends the loops that pop until current_buffer is null.
  input_buffer *prev;
  include_file *file;
  const unsigned char *timestamp;
  conditional_entry *conditional_stack;
  unsigned char flags;
  // Coded as in search_dir: 0 is user code, and any other value counts as a system header.
  unsigned char system_level;
  search_dir *dir;
  encoding_converter input_converter;
};

// A block filled from the front, with base <= cur <= limit. The instance keeps three chains of
// them: aligned, unaligned and free.
struct scratch_buffer {
  scratch_buffer *next;
  unsigned char *base;
  unsigned char *cur;
  unsigned char *limit;
};

const size_t minimum_scratch_size = 8000;

// A fixed array of tokens in a two-way list. Runs are added when needed and stay until the
// instance is destroyed, so tokens never move when more are lexed.
struct token_run {
  token_run *next;
  token_run *prev;
  preprocessor_token *base;
  preprocessor_token *limit;
};

// Tokens in the first run of an instance.
const unsigned token_run_size = 250;

struct lexer_flags {
  // Turned on by read_recorded_directory just while it lexes the three tokens of a marker line.
  unsigned char directive_mode;
  unsigned char keep_padding_in_directive;
  unsigned char skipping_group;
  unsigned char header_names_allowed;
  unsigned char in_if_expression;
  // The opposite of the drop_comments setting, copied here at creation and again by
  // finish_settings.
  unsigned char keep_comments;
  unsigned char variadic_names_allowed;
  unsigned char poisoned_names_allowed;
  // Set by finish_settings for preprocessed input, unless only directives are to be handled.
  unsigned char expansion_blocked;
  unsigned char collecting_args;
  unsigned char output_discarded;
  uint32_t eval_skip_depth;
  unsigned char in_deferred_pragma;
  unsigned char header_token_index;
  unsigned char pragma_expands;
  unsigned char pragma_operator_ignored;
};

// Macros.
enum macro_kind_code { MACRO_ORDINARY = 0, MACRO_ASSERTION = 1, MACRO_TRADITIONAL = 2 };

// A record of variable size: it ends in a token array declared with one element. That element is
// part of sizeof, so a macro of three tokens needs space for two more.
struct macro_definition {
  // KIND tells which member is live: answers to an assertion are chained through next_answer,
  // while macros have their parameter nodes here.
  union {
    identifier_node **params;
    macro_definition *next_answer;
  } parm;
  location_t definition_location;
  uint32_t count;
  // Sixteen bits, so at most 65535 parameters can be recorded.
  uint16_t param_count;
  unsigned char lazy;
  // Two bits hold 0 to 3 and MACRO_TRADITIONAL is 2, so one more kind fits before the field has to
  // grow.
  unsigned kind : 2;
  unsigned function_like : 1;
  unsigned variadic : 1;
  unsigned in_system_header : 1;
  unsigned used : 1;
  unsigned extra_paste_tokens : 1;
  unsigned imported : 1;
  // Traditional macros keep their replacement as text, the other kinds as tokens; reading the
  // wrong member would treat token data as an address.
  union {
    preprocessor_token tokens[1]; // allocated to count tokens
    const unsigned char *text;
  } exp;
};

// Tells how a context's tokens are stored: an array of pointers to tokens, the tokens themselves
// one after another, or pointers with a location for each.
enum context_kind { CONTEXT_POINTERS = 0, CONTEXT_TOKENS = 1, CONTEXT_LOCATED = 2 };

struct located_tokens {
  identifier_node *macro;
  location_t *locations;
  // Has to advance together with the context's first pointer, otherwise tokens are paired with the
  // locations of their neighbours.
  location_t *current;
};

// One level of macro expansion. Popping leaves the record linked behind its predecessor, where the
// next push can find it, and the whole list is freed with the instance.
struct expansion_context {
  expansion_context *next;
  expansion_context *prev;
  // first moves towards last as tokens are taken, and the difference, in units of the live member,
  // is what is left: four pushed and one read leaves three.
  union {
    const preprocessor_token *tokens;
    const preprocessor_token **pointers;
    const unsigned char *text;
  } first, last;
  // Storage that belongs to the expansion and is given back when the context is popped.
  scratch_buffer *buffer;
  // located is live for CONTEXT_LOCATED and node otherwise, so kind must be checked before the
  // macro is read.
  union {
    identifier_node *node;
    located_tokens *located;
  } macro;
  int kind;
};

// Multiple-include guard detection (directives and include files).
struct guard_state {
  bool valid;
  const identifier_node *candidate;
  const identifier_node *if_not_defined_candidate;
};

// A definition saved by #pragma push_macro.
struct pushed_macro {
  pushed_macro *next;
  // Owned by the entry, as is the definition; both are freed with it.
  char *name;
  unsigned char *definition; // its text and a newline; null for the flags
  location_t line;
  unsigned char flags;       // undefined 1, built-in 2
  bool node_used;
  bool macro_used;
};

struct saved_comment {
  // A separate allocation for each comment, freed with the instance.
  unsigned char *text;
  location_t location;
};

struct saved_comment_table {
  saved_comment *entries;
  // Destruction frees this many texts, so it may count an entry only after its text has been set.
  int count;
  int allocated;
};

struct traditional_output {
  // Start of the block and the pointer to free; cur lies between it and limit.
  unsigned char *base;
  unsigned char *limit;
  unsigned char *cur;
  location_t first_line;
};

// The three pointers that overlay_buffer redirects to other text and remove_overlay puts back.
// There is one set in the instance, so an overlay must be removed before the next is made.
struct overlay_saved {
  const unsigned char *cur;
  const unsigned char *rlimit;
  const unsigned char *next_line;
};

// The include machinery's state in the instance.
struct file_entry_block;
// Embedded in the instance, so its tables live from init_file_tables to free_file_tables.
struct include_state {
  // Head of a search chain, as is bracket_include; read_main_file can start at either when the
  // main file is to be searched for.
  search_dir *quote_include;
  search_dir *bracket_include;
  search_dir no_search_path; // name "": names used as they stand
  open_hash_table *file_hash;
  open_hash_table *dir_hash;
  file_entry_block *entry_blocks;
  open_hash_table *nonexistent_file_hash;
  obstack nonexistent_file_obstack;
  include_file *all_files;
  include_file *main_file;
  bool quote_ignores_source_dir;
  bool seen_once_only;
};

// The table keeps one node per spelling, so comparing a pointer with these replaces comparing
// text.
struct special_nodes {
  identifier_node *n_defined;
  identifier_node *n_true;
  identifier_node *n_false;
  identifier_node *n__VA_ARGS__;
  identifier_node *n__VA_OPT__;
  identifier_node *n_modules[4][2]; // export, module, import, __import: lexer's, client's
};

// Allocated as zeroed memory with no constructors run, so members must work from all zeros and a
// member that needs a constructor does not belong here. The context, token run and search
// directory pointers may point back into the record itself, so it must be neither copied nor
// moved. A new member that owns memory has to be freed in destroy_preprocessor_instance.
struct preprocessor_instance {
  // Top of the input stack; null before the first file is entered and after the last buffer is
  // popped.
  input_buffer *current_buffer;
  input_buffer *overlay_prior_buffer;
  lexer_flags state;
  linemap_table *line_table;
  location_t directive_location;
  scratch_buffer *aligned_scratch;
  scratch_buffer *unaligned_scratch;
  scratch_buffer *free_scratch;
  expansion_context base_context;
  // Never null after creation: with no expansion open it points at base_context.
  expansion_context *context;
  const directive_row *current_directive;
  preprocessor_token directive_result;
  location_t invocation_location;
  identifier_node *top_macro_node;
  bool about_to_expand;
  include_state includes;
  guard_state guard;
  // Must lie in the array of current_token_run, so the two are changed together.
  preprocessor_token *next_token_slot;
  token_run first_token_run;
  token_run *current_token_run;
  unsigned lookahead_count;
  unsigned keep_tokens_depth;
  unsigned char *macro_buffer;
  unsigned macro_buffer_length;
  encoding_converter narrow_converter;
  encoding_converter utf8_converter;
  encoding_converter char16_converter;
  encoding_converter char32_converter;
  encoding_converter wide_converter;
  const unsigned char *date_text;
  const unsigned char *time_text;
  time_t time_stamp;
  int time_stamp_kind;
  preprocessor_token spacer_token;
  preprocessor_token arg_end_token;
  dependency_set *deps;
  // Initialised only when the instance made its own identifier table; otherwise it must not be
  // touched.
  obstack node_obstack;
  obstack buffer_obstack;
  pragma_entry *pragma_table;
  preprocessor_callbacks callbacks;
  identifier_table *identifiers;
  if_operator *op_stack;
  if_operator *op_limit;
  preprocessor_settings settings;
  special_nodes spec_nodes;
  // Decides whether release_identifier_table destroys the table and its nodes or leaves them to
  // the caller.
  bool owns_identifier_table;
  traditional_output trad_out;
  overlay_saved overlay;
  void *saved_pch_macros;
  uint32_t counter_next;
  saved_comment_table comments;
  pushed_macro *pushed_macro_list;
  // Zero means that tokens get their own locations.
  location_t forced_location;
  // Start of the last line map once the main file has been entered; zero until then.
  location_t main_location;
  location_t directive_name_location; // where the current directive's name is
  // Continuation bytes of a reported invalid UTF-8 sequence still to be
  // lexed as tokens of their own without a further report.
  unsigned invalid_utf8_pending;
  // Arguments being pre-expanded, one inside another.
  unsigned argument_nesting;
};

// The process-wide line scanner and trigraph map, set up once.
typedef const unsigned char *(*line_scanner)(const unsigned char *s, const unsigned char *end);
// Points to nothing useful until init_library has run, which creating an instance ensures.
extern line_scanner search_line_fast;
// Indexed by the third character of a trigraph: the entry for '=' is '#', and zero means that the
// character forms none.
extern unsigned char trigraph_map[256];

inline bool buffer_in_system_header(const preprocessor_instance *instance)
{
  // With no input open the answer is false, so callers need not check for a buffer first.
  return instance->current_buffer && instance->current_buffer->system_level != 0;
}

// What one part of the library asks of another.
// #if expressions.
bool evaluate_if_expression(preprocessor_instance *reader, bool is_if);
// Two-word numbers at a precision of up to 128 bits.
bool number_sign_bit(const preprocessor_number &n, size_t precision);
void trim_number(preprocessor_number *n, size_t precision);
void grow_operator_stack(preprocessor_instance *reader);
// Macro expansion.
const preprocessor_token *get_expanded_token(preprocessor_instance *reader);
const preprocessor_token *get_expanded_token_with_location(preprocessor_instance *reader,
                                                           location_t *location);
unsigned macro_real_count(const macro_definition *macro);
// Uses the tokens where they lie; they must outlast the context. push_owned_token_context is for
// tokens whose storage may go sooner.
void push_token_context(preprocessor_instance *reader, identifier_node *macro,
                        const preprocessor_token *first, unsigned count);
// FIRST is an array of COUNT pointers; BUFFER goes with the context so that it can be given back
// on popping.
void push_pointer_context(preprocessor_instance *reader, identifier_node *macro,
                          scratch_buffer *buffer, const preprocessor_token **first,
                          unsigned count);
// Copies TOKENS into storage the new context owns.
void push_owned_token_context(preprocessor_instance *reader, const preprocessor_token *tokens,
                              unsigned count);
// LOCATIONS needs one entry for each of the COUNT pointers, in the same order.
void push_located_context(preprocessor_instance *reader, identifier_node *macro,
                          scratch_buffer *buffer, location_t *locations,
                          const preprocessor_token **first, unsigned count);
void tokens_buff_add_token(scratch_buffer *buffer, location_t *locations,
                           const preprocessor_token *token, location_t location,
                           location_t definition_location, macro_expansion_map *map,
                           unsigned index);
preprocessor_token *lex_one_token_from_text(preprocessor_instance *reader, unsigned char *text,
                                            size_t length, bool *consumed);
const preprocessor_token *make_padding(preprocessor_instance *reader,
                                       const preprocessor_token *source);
// LEFT is passed by address so that the pasted token can take its place, which lets a ## b ## c go
// on from the result of the first paste.
bool paste_two_tokens(preprocessor_instance *reader, location_t location,
                      const preprocessor_token **left, const preprocessor_token *right);
const preprocessor_token *stringify_argument(preprocessor_instance *reader,
                                             const preprocessor_token *const *tokens,
                                             unsigned count);
void quote_for_string(unsigned char **out, const unsigned char *text, size_t length);
macro_definition *resolve_macro_definition(preprocessor_instance *reader, identifier_node *node,
                                           location_t location);
macro_definition *fetch_deferred_macro(preprocessor_instance *reader, identifier_node *node,
                                       location_t location);
void scan_without_output(preprocessor_instance *reader);
// STATE carries the progress of the check from one token of the definition to the next.
bool check_va_opt_definition(preprocessor_instance *reader, bool variadic,
                             const preprocessor_token *token, void **state);
// For a definition given up part-way, whose check would otherwise leave its state behind.
void discard_va_opt_definition(void **state);
extern unsigned long expanded_macro_count;
extern unsigned long macro_token_count;
bool _cpp_notify_macro_use(preprocessor_instance *reader, identifier_node *node,
                           location_t location);
bool current_macro_is_system(preprocessor_instance *reader);
// Spelling.
unsigned char *spell_token(preprocessor_instance *reader, const preprocessor_token *token,
                           unsigned char *out, bool as_written);
unsigned char *spell_identifier_ucns(unsigned char *out, const identifier_node *node);
const unsigned char *token_as_text(preprocessor_instance *reader,
                                   const preprocessor_token *token);
// Directives.
bool test_assertion(preprocessor_instance *reader, int *value);
input_buffer *push_buffer(preprocessor_instance *reader, const unsigned char *text, size_t length,
                          bool from_stage3);
// Each call has to take one buffer off the stack, or the loops that empty it would not end.
void pop_buffer(preprocessor_instance *reader);
void announce_file_change(preprocessor_instance *reader, int reason, const char *name,
                          unsigned line, unsigned system_level);

// Reader set-up and buffers.
scratch_buffer *get_scratch_buffer(preprocessor_instance *reader, size_t minimum);
// Hands the chain back to the instance for reuse, whereas free_scratch_chain returns the memory
// for good.
void release_scratch_buffer(preprocessor_instance *reader, scratch_buffer *chain);
void free_scratch_chain(scratch_buffer *chain);
scratch_buffer *append_extend_scratch_buffer(preprocessor_instance *reader,
                                             scratch_buffer *buffer, size_t extra);
void extend_scratch_buffer(preprocessor_instance *reader, scratch_buffer **chain, size_t extra);
void clean_line(preprocessor_instance *reader);
bool get_fresh_line(preprocessor_instance *reader);
preprocessor_token *make_temp_token(preprocessor_instance *reader);
const preprocessor_token *peek_token(preprocessor_instance *reader, int index);
// COUNT tokens will be read again: read_recorded_directory returns all three of a marker that
// names no directory.
void backup_tokens_direct(preprocessor_instance *reader, unsigned count);
// The tokenizer.
const preprocessor_token *_cpp_lex_token(preprocessor_instance *reader);
preprocessor_token *lex_direct_token(preprocessor_instance *reader);
// Macro expansion.
void _cpp_pop_context(preprocessor_instance *reader);
void _cpp_backup_tokens(preprocessor_instance *reader, unsigned count);
// Macro definitions.
bool create_definition(preprocessor_instance *reader, identifier_node *node);
void free_macro_definition(identifier_node *node);
int expand_builtin_macro(preprocessor_instance *reader, identifier_node *node, location_t location,
                         location_t expansion_location);
const unsigned char *_cpp_builtin_macro_text(preprocessor_instance *reader, identifier_node *node,
                                             location_t location);
// Has the form of an identifier_callback, so that for_each_identifier can run it over the table;
// finish_preprocessing passes null for DATA.
int warn_if_unused_macro(preprocessor_instance *reader, identifier_node *node, void *data);
const unsigned char *macro_definition_text_of(preprocessor_instance *reader,
                                              const identifier_node *node,
                                              const macro_definition *macro);
bool compare_macro_definitions(const macro_definition *a, const macro_definition *b);
int read_build_time(preprocessor_instance *reader, time_t *out);
// Reader set-up.
void restore_builtin_macro(preprocessor_instance *reader, const pushed_macro *saved);
// Pragmas.
void dir_pragma(preprocessor_instance *reader);
void init_internal_pragmas(preprocessor_instance *reader);
bool run_pragma_operator(preprocessor_instance *reader, location_t expansion_location);
// Traditional mode.
bool read_logical_line_trad(preprocessor_instance *reader);
macro_definition *create_trad_definition(preprocessor_instance *reader);
bool expansions_differ_trad(const macro_definition *old_macro, const macro_definition *new_macro);
size_t replacement_text_length(const macro_definition *macro);
unsigned char *copy_replacement_text(const macro_definition *macro, unsigned char *out);
bool scan_logical_line_trad(preprocessor_instance *reader, macro_definition *macro,
                            bool builtin_call);
void overlay_buffer(preprocessor_instance *reader, const unsigned char *text, size_t length);
void remove_overlay(preprocessor_instance *reader);
void push_text_context(preprocessor_instance *reader, identifier_node *node,
                       const unsigned char *text, size_t length);
// What traditional mode asks of the tokenizer and the macro expander.
// With the buffer's cur at the '*' that opens a block comment whose '/' is
// at BASE: skips the comment; true when the input ends inside it.  With
// TEXT, a comment that runs over several lines has its cleaned text from
// BASE on stored in *TEXT (new memory, the caller frees it) and *LENGTH; a
// comment on one line leaves *TEXT null.
bool skip_block_comment_body(preprocessor_instance *reader, const unsigned char *base,
                             unsigned char **text, size_t *length);
bool check_arg_count(preprocessor_instance *reader, const macro_definition *macro,
                     const identifier_node *node, unsigned argc);
// Directives-only scanning's looks at the raw text, past escaped line
// breaks.
const unsigned char *peek_after_backslash(const unsigned char *p, const unsigned char *limit);
const unsigned char *peek_next(const unsigned char *p, const unsigned char *limit);
const unsigned char *peek_before(const unsigned char *p, const unsigned char *bound);
const unsigned char *peek_identifier(const char *word, const unsigned char *p,
                                     const unsigned char *limit);
// Spelling.
int tokens_equal(const preprocessor_token *a, const preprocessor_token *b);
// Directives (the rest).
bool handle_directive(preprocessor_instance *reader, bool indented);
void init_directive_names(preprocessor_instance *reader);
void check_end_of_directive(preprocessor_instance *reader, bool expand, int reason);
identifier_node *lex_macro_name(preprocessor_instance *reader, bool definition);
char *parse_include_name(preprocessor_instance *reader, bool *angled,
                         const preprocessor_token ***comments, location_t *location);
char *gather_angle_header(preprocessor_instance *reader);
// Overflow is reported through WRAPPED, apart from the result that tells whether the digits could
// be read.
bool parse_line_number(const unsigned char *digits, size_t length, uint64_t *value,
                       bool *wrapped);
void open_conditional(preprocessor_instance *reader, bool skip, int type,
                      const identifier_node *candidate);
void run_directive_text(preprocessor_instance *reader, int row, const char *text,
                        size_t length);
const char *directive_name_of_row(int row);
const directive_row *pragma_directive_row();

// Library-wide spelling table: one row per token kind.
struct token_spelling {
  unsigned char category;
  const char *text;
};
// Indexed by token kind, so the rows must follow the order of the kinds, with none left out.
extern const token_spelling token_spellings[token_kind_count];

// ---------------------------------------------------------------------------
// Library set-up, the language defaults and the identifier operations.

// Runs once per process, from the first create_preprocessor_instance.
void init_library();
identifier_node *allocate_identifier_node(identifier_table *table);
void init_identifier_table(preprocessor_instance *instance, identifier_table *table);
void release_identifier_table(preprocessor_instance *instance);
void restore_builtin_macro(preprocessor_instance *instance, const pushed_macro *entry);

// ---------------------------------------------------------------------------
// Line scanners: each returns the first byte at or after S that is a
// newline, carriage return, backslash or question mark.  The text must end
// in a newline or carriage return at END, padded to the end of the 16-byte
// block that holds it.

const unsigned char *scan_line_scalar(const unsigned char *s, const unsigned char *end);
// Any of the three scanners may be chosen, so all must stop at the same byte for the same text.
// The vector ones take 16 bytes at a time, which is why the text is padded to a full block.
const unsigned char *scan_line_sse2(const unsigned char *s, const unsigned char *end);
const unsigned char *scan_line_sse42(const unsigned char *s, const unsigned char *end);
// Chooses search_line_fast by the processor.
void init_line_scanner();

// ---------------------------------------------------------------------------
// Lexer buffers, line cleaning, scratch storage and token runs.

void clean_line(preprocessor_instance *instance);
bool get_fresh_line(preprocessor_instance *instance);
bool _cpp_get_fresh_line(preprocessor_instance *instance);
void _cpp_process_line_notes(preprocessor_instance *instance, bool in_comment);
void add_line_note(input_buffer *buffer, const unsigned char *pos, unsigned type);

scratch_buffer *get_scratch_buffer(preprocessor_instance *instance, size_t minimum);
void release_scratch_buffer(preprocessor_instance *instance, scratch_buffer *chain);
void free_scratch_chain(scratch_buffer *chain);
void extend_scratch_buffer(preprocessor_instance *instance, scratch_buffer **head, size_t extra);
scratch_buffer *append_extend_scratch_buffer(preprocessor_instance *instance,
                                             scratch_buffer *buffer, size_t extra);
unsigned char *alloc_unaligned(preprocessor_instance *instance, size_t length);
unsigned char *alloc_aligned(preprocessor_instance *instance, size_t length);
unsigned char *commit_aligned(preprocessor_instance *instance, size_t size);
unsigned char *store_token_text(preprocessor_instance *instance, const unsigned char *text,
                                size_t length);
inline size_t scratch_room(const scratch_buffer *buffer)
{
  // A block of 8000 bytes with 300 in use has room for 7700. The result is unsigned, so cur beyond
  // limit would give a huge number, not a negative one.
  return (size_t) (buffer->limit - buffer->cur);
}

void init_token_run(token_run *run, unsigned count);
// The run after RUN, made on demand.
token_run *next_token_run(token_run *run);
preprocessor_token *make_temp_token(preprocessor_instance *instance);
const preprocessor_token *peek_token(preprocessor_instance *instance, int index);
void backup_tokens_direct(preprocessor_instance *instance, unsigned count);
int _cpp_remaining_tokens_num_in_context(const expansion_context *context);
// Stays in effect until stop_forcing_token_location, so the two calls belong in pairs.
void force_token_location(preprocessor_instance *instance, location_t location);
void stop_forcing_token_location(preprocessor_instance *instance);
const saved_comment_table *get_saved_comments(preprocessor_instance *instance);

// The line number of the line table's highest line, in its last file map.
inline unsigned current_line_number(const linemap_table *table)
{
  // No map means that no file has been entered; without this test the index below would wrap
  // around.
  if (!table->file_maps.used)
    return 0;
  const file_line_map *map = &table->file_maps.maps[table->file_maps.used - 1];
  return ((table->highest_line - map->start_location) >> map->column_and_span_bits)
         + map->first_line;
}

// ---------------------------------------------------------------------------
// The tokenizer.

// Normalization of the identifier or number being lexed.
struct normalize_state {
  uint32_t previous;         // previous starter code point
  unsigned char prev_class;  // previous canonical combining class
  int level;                 // worst form failed so far
};
// Ordered from the strictest form kept to none at all, so a larger level is a worse one and levels
// can be compared as numbers.
enum { NORMALIZED_KC = 0, NORMALIZED_C = 1, NORMALIZED_IDENTIFIER_C = 2, NORMALIZED_NONE = 3 };
inline void normalize_plain_char(normalize_state *state, unsigned c)
{
  // A plain character is a starter with combining class 0, so marks that follow are judged against
  // it. The level stays, since such a character cannot make the spelling better or worse.
  state->previous = c;
  state->prev_class = 0;
}

const preprocessor_token *_cpp_lex_token(preprocessor_instance *instance);
preprocessor_token *lex_direct_token(preprocessor_instance *instance);
int token_value_kind(const preprocessor_token *token);

// Identifier position of a universal character name or extended character.
enum { IDENT_POS_LITERAL = 0, IDENT_POS_FIRST = 1, IDENT_POS_SUBSEQUENT = 2 };

// The value of a hexadecimal digit; -1 for any other byte.
inline int hex_digit_value(unsigned char c)
{
  // The three ranges give 0 to 9 and, for letters of either case, 10 to 15: 'b' and 'B' are both
  // 11.
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  // Distinct from every digit value, zero included, so callers must test for a negative result
  // before they shift it in.
  return -1;
}

// Universal character names and identifier characters.
struct string_location_cursor;
bool _cpp_valid_ucn(preprocessor_instance *reader, const unsigned char **cursor,
                    const unsigned char *limit, int identifier_pos, normalize_state *state,
                    uint32_t *code_point, location_span *span,
                    string_location_cursor *locations);
int classify_identifier_char(preprocessor_instance *reader, uint32_t code_point,
                             normalize_state *state);
bool decode_identifier_utf8(preprocessor_instance *reader, const unsigned char **cursor,
                            const unsigned char *limit, int identifier_pos,
                            normalize_state *state, uint32_t *code_point);
identifier_node *convert_identifier_ucns(preprocessor_instance *reader,
                                         const unsigned char *spelling, size_t length);

// ---------------------------------------------------------------------------
// Bidirectional controls and invalid UTF-8.

enum bidi_kind {
  // Zero, so a kind can be tested directly for being a bidi control at all.
  BIDI_NONE = 0,
  // This and the next three open an embedding or override, which BIDI_PDF closes.
  BIDI_LRE,
  BIDI_RLE,
  BIDI_LRO,
  BIDI_RLO,
  // This and the next two open an isolate, which BIDI_PDI closes; BIDI_LRM and BIDI_RLM are marks
  // that open nothing.
  BIDI_LRI,
  BIDI_RLI,
  BIDI_FSI,
  BIDI_PDF,
  BIDI_PDI,
  BIDI_LRM,
  BIDI_RLM,
};

inline bool bidi_checks_on(const preprocessor_instance *instance)
{
  // Either bit is enough, and other bits of warn_bidi on their own do not turn the checks on. New
  // instances start with BIDI_WARN_UNPAIRED, so the checks are on by default.
  return (instance->settings.warn_bidi & (BIDI_WARN_UNPAIRED | BIDI_WARN_ANY)) != 0;
}
int bidi_kind_of_utf8(preprocessor_instance *instance, const unsigned char *position,
                      location_t *location);
int bidi_kind_of_ucn(const unsigned char *text, bool is_long, const unsigned char **end);
int bidi_kind_of_name(preprocessor_instance *instance, const unsigned char *text,
                      location_t *location);
location_t byte_range_location(preprocessor_instance *instance, const unsigned char *start,
                               unsigned count);
void warn_bidi_char(preprocessor_instance *instance, int kind, bool spelled_as_ucn,
                    location_t location);
void warn_bidi_unclosed(preprocessor_instance *instance, const unsigned char *position);
const unsigned char *report_invalid_utf8(preprocessor_instance *instance);
// A new text starts with no context open: a previous one's cannot pair
// with it.
void reset_bidi_context_stack();
// How many contexts are open (for tests).
unsigned bidi_context_depth();

// ---------------------------------------------------------------------------
// Spelling and output.

unsigned utf8_to_ucn(unsigned char *out, const unsigned char *text);
unsigned char *spell_identifier_ucns(unsigned char *out, const identifier_node *node);
void output_line(preprocessor_instance *instance, FILE *stream);
unsigned char *line_as_text(preprocessor_instance *instance, const unsigned char *directive);

// ---------------------------------------------------------------------------
// Reader converters.

void init_reader_converters(preprocessor_instance *reader);
void close_reader_converters(preprocessor_instance *reader);
encoding_converter select_token_converter(preprocessor_instance *reader, int kind);
const char *narrow_exec_charset_name(preprocessor_instance *reader);
const char *wide_exec_charset_name(preprocessor_instance *reader);
unsigned convert_host_char_to_exec(preprocessor_instance *reader, unsigned c);

// ---------------------------------------------------------------------------
// Directives.

bool handle_directive(preprocessor_instance *instance, bool indented);
void announce_file_change(preprocessor_instance *instance, int reason, const char *name,
                          unsigned line, unsigned system_level);
input_buffer *push_buffer(preprocessor_instance *instance, const unsigned char *text,
                          size_t length, bool preprocessed);
void pop_buffer(preprocessor_instance *instance);
// TEXT is the name, a blank and the replacement, as in "__STDC_HOSTED__ 1".
void define_builtin_text(preprocessor_instance *instance, const char *text);
void init_directive_names(preprocessor_instance *instance);

// Pragmas.
void init_internal_pragmas(preprocessor_instance *instance);

// #if expressions.
void grow_operator_stack(preprocessor_instance *instance);

// Include files.
void init_file_tables(preprocessor_instance *instance);
void free_file_tables(preprocessor_instance *instance);
// Null makes read_main_file give up before anything is stacked.
include_file *find_file(preprocessor_instance *instance, const char *name, search_dir *start,
                        bool angled, int kind, location_t location);
// False means that no buffer was entered, so the caller must not go on to read from the file.
bool stack_include_file(preprocessor_instance *instance, include_file *file, int kind,
                        location_t location);
void report_missing_guards(preprocessor_instance *instance);
void pop_file_buffer(preprocessor_instance *instance, include_file *file,
                     const unsigned char *block);

// Macro expansion.
const preprocessor_token *get_expanded_token_with_location(preprocessor_instance *instance,
                                                           location_t *location);
void _cpp_backup_tokens(preprocessor_instance *instance, unsigned count);
bool _cpp_notify_macro_use(preprocessor_instance *instance, identifier_node *node,
                           location_t location);

// Macro definitions.
int warn_if_unused_macro(preprocessor_instance *instance, identifier_node *node, void *data);

// Dependency output.
dependency_set *new_dependency_set();
void free_dependency_set(dependency_set *set);
void add_default_target(dependency_set *set, const char *file_name);
// COLUMN_LIMIT is the width at which output lines are to be broken; finish_preprocessing asks for
// 72.
void write_dependencies(preprocessor_instance *instance, FILE *stream, unsigned column_limit);

#endif
