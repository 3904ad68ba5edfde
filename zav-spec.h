// The spec interpreter: turns spec texts into the children's argument
// vectors.
#ifndef ZAV_SPEC_H
#define ZAV_SPEC_H

#include "vec.h"

#include <sys/stat.h>

struct compiler_entry;
struct obstack;

struct temp_name_record {
  char *suffix;
  int suffix_length;
  int unique;
  char *file_name;
  int file_name_length;
  temp_name_record *next;
};

struct current_input_record {
  const char *name;
  int name_length;
  const char *base_name;
  int base_length;           // without the suffix
  int full_base_length;
  const char *suffix;        // after the last '.', "" when none
  struct stat st;
  int stat_state;            // 0 not taken, 1 taken, negative failed
};

extern vec<const char *> *argument_buffer;
extern vec<const char *> *response_argument_buffer;
extern obstack argument_obstack;
extern current_input_record current_input;
extern compiler_entry *current_compiler;
extern int current_input_index;
extern bool combine_inputs;
extern const char **output_names;
extern int output_names_count;

// Sets up the two argument vectors and the argument obstack.
void init_spec_interpreter();

// Specs that name themselves through %(name), directly or not, or nest
// their conditions without end, would recurse until the stack runs out:
// deeper nesting than this is a fatal error.
const int max_spec_nesting = 200;

// Forgets what earlier interpretations left behind, a fatal error's
// unfinished one included: nesting, open groups, marks, temporary names.
// For harnesses that run many inputs in one process; the argument texts
// already made stay.
void reset_spec_interpreter();
int do_spec_1(const char *spec, bool in_switch, const char *soft_matched_part);
int interpret_spec_fresh(const char *spec, const char *soft_matched_part);
int run_spec(const char *spec);
void select_input_file(const char *name);
void emit_switch(int index, bool omit_first_word);
void end_argument();
// Moves TEXT (from the heap, which is freed) onto the argument obstack,
// where argument texts live until exit; no argument may be in progress.
const char *keep_argument_text(char *text);
void clear_suffix_substitution();
// A copy of TEXT (a path) that the interpreter reads back as the same
// literal text: every character it treats specially gets a backslash.
char *escape_for_spec(const char *text);
// Spec-function calls in progress; commands must not run inside one.
int spec_function_depth_now();

// Spec-function call at P (after "%:"); sets *RETURNED to whether the
// function gave a text.  Returns the position after ')', or null.
const char *call_spec_function(const char *p, bool *returned, const char *soft_matched_part);

// Brace constructs; P is just after '{'.  Null after a failure.
const char *interpret_braces(const char *p);
bool switch_matches_atom(const char *atom, int length, bool starred);

// The spec text that failed, for the fatal reports of malformed specs.
extern const char *spec_being_read;

#endif
