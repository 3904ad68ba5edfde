// The spec interpreter: arguments, commands and pipes, and the percent
// directives.  Brace constructs live in zav-braces.cc.
#include "zav-spec.h"

#include "diagnostic-core.h"
#include "intl.h"
#include "pretty-print.h"
#include "support/argv.h"
#include "support/checked-alloc.h"
#include "support/obstack.h"
#include "support/paths.h"
#include "support/temp-names.h"
#include "zav-execute.h"
#include "zav-prefixes.h"
#include "zav-spec-functions.h"
#include "zav-spec-texts.h"
#include "zav-specs.h"
#include "zav-state.h"
#include "zav-switches.h"
#include "zav-temps.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Words of the command being built, with a lone | between the parts of a pipeline. The vector does
// not own its texts: they lie on argument_obstack, in the switch and option lists or in literals,
// so truncating it frees none of them.
vec<const char *> *argument_buffer;
vec<const char *> *response_argument_buffer;
obstack argument_obstack;
current_input_record current_input;
compiler_entry *current_compiler;
int current_input_index;
bool combine_inputs;
const char **output_names;
int output_names_count;
const char *spec_being_read;

static bool response_group_open;
// Kept apart from the size of the obstack object, because %R, %M and %% add text without beginning
// an argument, while an empty switch argument begins one that has no text.
static bool argument_in_progress;
static int delete_mark;
static bool output_mark;
static bool library_mark;
static bool script_mark;
static char *suffix_substitution;
static bool input_from_pipe;
static int spec_function_depth;
static temp_name_record *temp_name_list;
static int response_file_counter;

static int spec_nesting;

// Must run before the other functions here, as reset_spec_interpreter and interpret_spec_fresh
// already expect an initialized obstack.
void init_spec_interpreter()
{
  vec_alloc(argument_buffer, 10);
  vec_alloc(response_argument_buffer, 10);
  // Default chunk size, through the block pool's chunk functions.
  _obstack_begin(&argument_obstack, 0, 0, pool_chunk_alloc, pool_chunk_free);
}

static void clear_marks()
{
  delete_mark = 0;
  output_mark = false;
  library_mark = false;
  script_mark = false;
}

void reset_spec_interpreter()
{
  spec_function_depth = 0;
  spec_nesting = 0;
  response_group_open = false;
  argument_in_progress = false;
  clear_marks();
  input_from_pipe = false;
  clear_suffix_substitution();
  spec_being_read = nullptr;
  // The records own both strings. Forgetting them makes the next %g.s create a new file instead of
  // reusing a name from the previous run.
  while (temp_name_record *t = temp_name_list) {
    temp_name_list = t->next;
    free(t->suffix);
    free(t->file_name);
    free(t);
  }
  vec_safe_truncate(argument_buffer, 0);
  vec_safe_truncate(response_argument_buffer, 0);
  // obstack_finish closes the partial text so that obstack_free can drop just that; the finished
  // argument texts below it stay.
  if (obstack_object_size(&argument_obstack) != 0)
    obstack_free(&argument_obstack, obstack_finish(&argument_obstack));
}

static void push_argument(const char *text, int delete_kind, bool is_output)
{
  if (response_group_open)
    vec_safe_push(response_argument_buffer, text);
  else
    vec_safe_push(argument_buffer, text);
  // For an option the file name is what follows the last '=': -plugin-opt=-fresolution=/tmp/x.res
  // queues /tmp/x.res. Text that does not start with '-' is queued whole, even if it contains '='.
  if (delete_kind || is_output) {
    const char *name = text;
    if (text[0] == '-') {
      if (const char *eq = strrchr(text, '='))
        name = eq + 1;
    }
    queue_temp_file(name, delete_kind != 0, is_output);
  }
}

// Argument texts live on the argument obstack until exit (switches and
// output names keep pointing at them); a text built on the heap moves
// there.  No argument may be in progress.
const char *keep_argument_text(char *text)
{
  // obstack_copy0 would append to an unfinished object and merge two arguments, hence the check.
  if (obstack_object_size(&argument_obstack) != 0)
    report_failed_assertion(__FILE__, __LINE__, "keep_argument_text");
  const char *kept =
    static_cast<const char *>(obstack_copy0(&argument_obstack, text, strlen(text)));
  free(text);
  return kept;
}

// When no argument is in progress, text already on the obstack stays there and becomes the start
// of the next word, so %R followed by /lib makes a single word.
void end_argument()
{
  if (!argument_in_progress)
    return;
  obstack_1grow(&argument_obstack, '\0');
  const char *text = static_cast<char *>(obstack_finish(&argument_obstack));
  // A file that is not found keeps its bare name, such as crt1.o, and goes to the command
  // unchanged.
  if (library_mark) {
    if (char *found = find_on_prefixes(&startfile_prefixes, text, R_OK, true))
      text = keep_argument_text(found);
  }
  // Unlike %s, %T drops the word when the lookup fails. On success --script goes in first, as a
  // word of its own before the path.
  if (script_mark) {
    char *found = find_on_prefixes(&startfile_prefixes, text, R_OK, true);
    if (!found) {
      error_at_input("unable to locate default linker script %qs in the library search paths",
                     text);
      argument_in_progress = false;
      return;
    }
    push_argument("--script", 0, false);
    text = keep_argument_text(found);
  }
  push_argument(text, delete_mark, output_mark);
  if (output_mark && output_names && current_input_index < output_names_count)
    output_names[current_input_index] = text;
  argument_in_progress = false;
}

// Sets the flag even for length 0, so an empty TEXT still makes an argument. TEXT need not end in
// a null byte, which lets callers pass part of a name.
static void begin_text(const char *text, size_t length)
{
  obstack_grow(&argument_obstack, text, length);
  argument_in_progress = true;
}

static void begin_text(const char *text) { begin_text(text, strlen(text)); }

char *escape_for_spec(const char *text)
{
  obstack ob;
  obstack_init(&ob);
  for (const char *p = text; *p; p++) {
    if (strchr(" \t\n|%\\", *p))
      obstack_1grow(&ob, '\\');
    obstack_1grow(&ob, *p);
  }
  obstack_1grow(&ob, '\0');
  char *escaped = duplicate_string(static_cast<char *>(obstack_finish(&ob)));
  obstack_free(&ob, nullptr);
  return escaped;
}

void clear_suffix_substitution()
{
  free(suffix_substitution);
  suffix_substitution = nullptr;
}

int spec_function_depth_now() { return spec_function_depth; }

// Does not begin an argument, unlike begin_text: the text shows up once later characters begin
// one.
static void append_text(const char *text) { obstack_grow_text(&argument_obstack, text); }

// Interprets SPEC with empty buffers and cleared marks and leaves the words of the last command in
// argument_buffer for the caller. Commands that end in a newline run on the way. The return is 0,
// or non-zero when a directive or command failed.
int interpret_spec_fresh(const char *spec, const char *soft_matched_part)
{
  // Text that an earlier spec appended without beginning an argument
  // (%M, %R at its end) must not leak into this one.
  if (obstack_object_size(&argument_obstack) != 0)
    obstack_free(&argument_obstack, obstack_finish(&argument_obstack));
  vec_safe_truncate(argument_buffer, 0);
  vec_safe_truncate(response_argument_buffer, 0);
  argument_in_progress = false;
  clear_marks();
  input_from_pipe = false;
  clear_suffix_substitution();
  int value = do_spec_1(spec, false, soft_matched_part);
  end_argument();
  return value;
}

int run_spec(const char *spec)
{
  int value = interpret_spec_fresh(spec, nullptr);
  if (value != 0)
    return value;
  // A spec without a final newline leaves its last command waiting; it is started here, but not
  // after a failure.
  return run_pending_command();
}

// The record points into NAME, which must therefore outlive it. For src/foo.tar.gz the base name
// is foo.tar.gz with full length 10, base length 7 and suffix gz; .profile has no suffix, as its
// dot is the first character.
void select_input_file(const char *name)
{
  current_input.name = name;
  current_input.name_length = strlen(name);
  const char *base = strrchr(name, '/');
  base = base ? base + 1 : name;
  current_input.base_name = base;
  current_input.full_base_length = strlen(base);
  current_input.base_length = current_input.full_base_length;
  current_input.suffix = "";
  const char *dot = strrchr(base, '.');
  if (dot && dot != base) {
    current_input.base_length = dot - base;
    current_input.suffix = dot + 1;
  }
  current_input.stat_state = 0;
}

// Interprets a named spec; a non-zero result ends the caller.
static int interpret_named(const char *text)
{
  if (!text)
    return 0;
  // No matched part is passed on, so %* inside a named spec is an error even when the caller
  // stands in a pattern body.
  return do_spec_1(text, false, nullptr);
}

static void open_response_group()
{
  // Without at-files the words go straight into the command, and close_response_group skips its
  // work by the same test.
  if (!at_files_used)
    return;
  if (response_group_open)
    fatal_error(unknown_location, "cannot open nested response file");
  response_group_open = true;
}

// A -save-temps response file has a name known in advance: whatever
// already stands there, a symbolic link included, is replaced by a new
// file, never written through.
static FILE *create_fresh_file(const char *name)
{
  unlink(name);
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    return nullptr;
  FILE *f = fdopen(fd, "w");
  if (!f)
    close(fd);
  return f;
}

// Writes the collected words to a file and puts the single word @file in their place. An empty
// group makes neither file nor word.
static void close_response_group()
{
  if (!at_files_used)
    return;
  if (!response_group_open)
    fatal_error(unknown_location, "cannot close nonexistent response file");
  // Must be cleared before the push below, or @file would land in the response buffer instead of
  // the command.
  response_group_open = false;
  if (vec_safe_is_empty(response_argument_buffer))
    return;

  char *name;
  // dump_base wins over dump_dir, and a.args.0 is the first fallback name. A prefix that already
  // ends in an added dash takes no dot: prog- gives prog-args.0.
  if (save_temps_mode != save_temps_none) {
    const char *base = "a";
    bool dot = true;
    if (dump_base && *dump_base)
      base = dump_base;
    else if (dump_dir && *dump_dir) {
      base = dump_dir;
      dot = !dumpdir_dash_added;
    }
    name = format_new_string(dot ? "%s.args.%d" : "%sargs.%d", base, response_file_counter);
  } else {
    name = create_temp_file("");
  }
  response_file_counter++;

  FILE *f = save_temps_mode != save_temps_none ? create_fresh_file(name) : fopen(name, "w");
  if (!f)
    fatal_error(unknown_location, "could not open temporary response file %s",
                escape_for_display(name));
  vec_safe_push(response_argument_buffer, static_cast<const char *>(nullptr));
  if (write_argument_vector(const_cast<char **>(response_argument_buffer->address()), f) != 0)
    fatal_error(unknown_location, "could not write to temporary response file %s",
                escape_for_display(name));
  if (fclose(f) != 0)
    fatal_error(unknown_location, "could not close temporary response file %s",
                escape_for_display(name));
  vec_safe_truncate(response_argument_buffer, 0);
  push_argument(keep_argument_text(join_strings("@", name, nullptr)), 0, false);
  if (save_temps_mode == save_temps_none)
    queue_temp_file(name, true, true);
  free(name);
}

static void *emit_library_directory(char *path, void *)
{
  if (!is_usable_directory(path, true))
    return nullptr;
  // One trailing slash is dropped, but n > 1 keeps the root: /usr/lib/ gives -L/usr/lib and /
  // gives -L/.
  size_t n = strlen(path);
  if (n > 1 && path[n - 1] == '/')
    n--;
  obstack_grow(&argument_obstack, "-L", 2);
  begin_text(path, n);
  end_argument();
  return nullptr;
}

struct include_pass {
  const char *subdirectory;   // null: candidate + "include"
};

static void *emit_include_directory(char *path, void *data)
{
  include_pass *pass = static_cast<include_pass *>(data);
  // Nothing is put between the two parts, so PATH must bring its own final slash. DIR is freed on
  // both ways out: by keep_argument_text if the directory is usable, here if not.
  char *dir = join_strings(path, pass->subdirectory, nullptr);
  if (is_usable_directory(dir, false)) {
    push_argument("-isystem", 0, false);
    push_argument(keep_argument_text(dir), 0, false);
  } else {
    free(dir);
  }
  return nullptr;
}

static void emit_include_options()
{
  // The pushes below bypass the obstack, so an open word must be stored first to keep its place,
  // and keep_argument_text accepts none in progress.
  end_argument();
  // A set directory counts even when it is "." (the -m32 entry).
  if (multilib_dir) {
    push_argument("-imultilib", 0, false);
    push_argument(multilib_dir, 0, false);
  }
  if (multiarch_dir) {
    push_argument("-imultiarch", 0, false);
    push_argument(multiarch_dir, 0, false);
  }
  if (exec_prefix) {
    push_argument("-iprefix", 0, false);
    push_argument(exec_prefix, 0, false);
  }
  if (target_system_root_changed || (target_system_root && target_sysroot_hdrs_suffix)) {
    push_argument("-isysroot", 0, false);
    push_argument(keep_argument_text(join_strings(
                    target_system_root ? target_system_root : "",
                    target_sysroot_hdrs_suffix ? target_sysroot_hdrs_suffix : "", nullptr)),
                  0, false);
  }
  // Plain include directories go in before the include-fixed ones, which gives them precedence in
  // the search.
  include_pass plain = {"include"};
  walk_search_prefixes(&include_prefixes, false, strlen("include"), emit_include_directory, &plain);

  const char *multilib = multilib_dir ? multilib_dir : ".";
  char *passes[2] = {nullptr, nullptr};
  // A header suffix selects include-fixed/ plus the multilib directory. With a multiarch directory
  // its own subdirectory is tried first and include-fixed itself second. Otherwise there is one
  // pass and the second entry stays null.
  if (*sysroot_hdrs_suffix_spec) {
    passes[0] = join_strings("include-fixed/", multilib, nullptr);
  } else if (multiarch_dir) {
    passes[0] = join_strings("include-fixed/", multiarch_dir, nullptr);
    passes[1] = duplicate_string("include-fixed");
  } else {
    passes[0] = duplicate_string("include-fixed");
  }
  for (char *sub : passes) {
    if (!sub)
      continue;
    include_pass fixed = {sub};
    walk_search_prefixes(&include_prefixes, false, strlen(sub), emit_include_directory, &fixed);
    free(sub);
  }
}

static bool is_suffix_char(char c)
{
  return c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

static bool same_file_as_input(const char *name)
{
  // The cheap name test comes first, then device and inode, which also catch links to the input.
  // The input is examined once per select_input_file: 1 means it was found, -1 that stat failed. A
  // NAME that does not exist yet counts as a different file.
  if (compare_file_names(name, current_input.name) == 0)
    return true;
  if (current_input.stat_state == 0)
    current_input.stat_state = stat(current_input.name, &current_input.st) == 0 ? 1 : -1;
  struct stat st;
  return current_input.stat_state > 0 && stat(name, &st) == 0
         && st.st_dev == current_input.st.st_dev && st.st_ino == current_input.st.st_ino;
}

// %g, %u, %U, %j, %m and %|; P is after the directive letter.
static const char *temporary_name(char c, const char *p)
{
  // delete_mark is cleared so that the device is not queued as a temporary. With saved
  // temporaries, or if /dev/null cannot be written, %j names a real file.
  if (c == 'j' && save_temps_mode == save_temps_none) {
    struct stat st;
    if (stat("/dev/null", &st) == 0 && !S_ISDIR(st.st_mode) && access("/dev/null", W_OK) == 0) {
      begin_text("/dev/null");
      delete_mark = 0;
      return p;
    }
  }
  // In a pipe there is no file to name: %| becomes "-", %m adds nothing, and the suffix, with a %O
  // after it, is read past so that it does not end up in the command.
  if ((c == 'm' || c == '|') && pipe_flag) {
    if (c == '|') {
      begin_text("-");
      delete_mark = 0;
    }
    while (is_suffix_char(*p))
      p++;
    if (p[0] == '%' && p[1] == 'O')
      p += 2;
    return p;
  }

  const char *start = p;
  while (is_suffix_char(*p))
    p++;
  char *suffix = duplicate_string_n(start, p - start);
  if (p[0] == '%' && p[1] == 'O') {
    p += 2;
    if (is_suffix_char(*p))
      fatal_error(unknown_location, "spec %qs has invalid %<%%0%c%>", spec_being_read, *p);
    char *with_object = join_strings(suffix, ".o", nullptr);
    free(suffix);
    suffix = with_object;
  }
  // Gives this mode names of its own, for example .gk.s in place of .s, so they do not collide
  // with those of the normal mode.
  if (compare_debug_mode < 0) {
    char *marked = join_strings(".gk", suffix, nullptr);
    free(suffix);
    suffix = marked;
  }

  if (save_temps_mode != save_temps_none) {
    const char *base = "";
    size_t base_length = 0;
    if (output_base_length) {
      base = output_base;
      base_length = output_base_length;
    } else if (current_input.base_name) {
      // The link step has cleared the base name: the dump directory
      // alone names its files.
      base = current_input.base_name;
      base_length = current_input.base_length;
    }
    const char *tail = suffix;
    if (*tail && base_length == 0 && !dumpdir_dash_added)
      tail++;
    // At the link step the dump directory ends in the '.' that joins it
    // to the output base, and its recorded length leaves that '.' out, so
    // that "prog." and ".res" give prog.res.
    size_t dir_length = dump_dir ? dump_dir_length : 0;
    // No null byte marks the end of the base part, so the pieces are copied by count: out/ with
    // foo and .s needs 4 + 3 + 2 = 9 bytes, and one more for the end.
    size_t name_length = dir_length + base_length + strlen(tail);
    char *name = static_cast<char *>(checked_malloc(name_length + 1));
    if (dir_length)
      memcpy(name, dump_dir, dir_length);
    memcpy(name + dir_length, base, base_length);
    strcpy(name + dir_length + base_length, tail);
    // If the saved name is the input itself, writing it would destroy the source, so the code goes
    // on to a temporary name.
    if (!current_input.name || !same_file_as_input(name)) {
      begin_text(name);
      free(name);
      free(suffix);
      delete_mark = 0;
      return p;
    }
    free(name);
  }

  // %u, %U and %j share one set of records and %g, %m and %| the other, so %g.s does not pick up a
  // %u.s name.
  int unique = c == 'u' || c == 'U' || c == 'j';
  int length = strlen(suffix);
  temp_name_record *t;
  for (t = temp_name_list; t; t = t->next)
    if (t->suffix_length == length && strcmp(t->suffix, suffix) == 0 && t->unique == unique)
      break;
  // %u and %j make a new name but keep it in the shared record, so the next %U finds the latest:
  // %u.s %U.s %u.s gives A, A, B, while %g.s twice gives the same name.
  if (!t || c == 'u' || c == 'j') {
    if (!t) {
      t = static_cast<temp_name_record *>(checked_calloc(1, sizeof *t));
      t->next = temp_name_list;
      temp_name_list = t;
    } else {
      // The old name was copied wherever it went.
      free(t->suffix);
      free(t->file_name);
    }
    t->suffix = suffix;
    t->suffix_length = length;
    t->unique = unique;
    t->file_name = create_temp_file(suffix);
    t->file_name_length = strlen(t->file_name);
  } else {
    free(suffix);
  }
  begin_text(t->file_name, t->file_name_length);
  delete_mark = 1;
  return p;
}

// %b and %B.
static void base_name_argument(bool with_suffix)
{
  if (!current_input.name || current_input_index >= inputs.count)
    report_failed_assertion(__FILE__, __LINE__, "do_spec_1");
  // %w has to come before %b in the word, since output_mark picks the plain base name. With
  // dump_dir out/, no output base and input src/foo.c, %b gives out/foo and %w%b gives foo; %B
  // adds .c.
  if (dump_dir && !output_mark)
    begin_text(dump_dir);
  if (output_base_length && !output_mark)
    begin_text(output_base, output_base_length);
  else
    begin_text(current_input.base_name, current_input.base_length);
  if (compare_debug_mode < 0)
    append_text(".gk");
  if (with_suffix && *current_input.suffix) {
    append_text(".");
    append_text(current_input.suffix);
  }
}

static void emit_option_list(vec<char *> *list)
{
  for (unsigned i = 0; i < vec_safe_length(list); i++)
    push_argument((*list)[i], 0, false);
}

static const char *text_to_line_end(const char *p, char **out)
{
  const char *end = strchr(p, '\n');
  if (!end)
    end = p + strlen(p);
  *out = duplicate_string_n(p, end - p);
  return end;
}

void emit_switch(int index, bool omit_first_word)
{
  driver_switch &s = switches.entries[index];
  if (s.live_bits & live_ignored)
    return;
  if (!omit_first_word) {
    // Passing true copies the text literally, so a space or % in a file name neither splits the
    // word nor starts a directive.
    do_spec_1("-", true, nullptr);
    do_spec_1(s.text, true, nullptr);
  }
  if (s.arguments) {
    for (const char **arg = s.arguments; *arg; arg++) {
      end_argument();
      if (suffix_substitution) {
        const char *slash = strrchr(*arg, '/');
        const char *dot = strrchr(*arg, '.');
        size_t length = strlen(*arg);
        // A dot inside a directory name is not a suffix: with .d, out/foo.o becomes out/foo.d and
        // a.b/foo becomes a.b/foo.d.
        if (dot && (!slash || dot > slash))
          length = dot - *arg;
        char *cut = duplicate_string_n(*arg, length);
        do_spec_1(cut, true, nullptr);
        free(cut);
        do_spec_1(suffix_substitution, true, nullptr);
      } else {
        do_spec_1(*arg, true, nullptr);
      }
    }
  }
  end_argument();
  s.validated = true;
}

// %<S and %>S.
static const char *ignore_switches(const char *p, bool keep_for_driver)
{
  const char *start = p;
  // The name runs to white space or the end of the text, so another directive written directly
  // after it would be taken as part of it.
  while (*p && *p != ' ' && *p != '\t')
    p++;
  size_t length = p - start;
  bool starred = length && start[length - 1] == '*';
  if (starred)
    length--;
  for (int i = 0; i < switches.count; i++) {
    driver_switch &s = switches.entries[i];
    // %<g* matches -g and -gdwarf, while a name without a star has to match the whole switch text.
    if (strncmp(s.text, start, length) != 0 || (!starred && s.text[length] != '\0'))
      continue;
    s.live_bits |= live_ignored;
    if (keep_for_driver)
      s.live_bits |= live_kept_for_driver;
    if (s.known)
      s.validated = true;
  }
  return p;
}

static int run_command_at_newline()
{
  end_argument();
  // A trailing | with pipe_flag keeps the words so far, and the next command is added after them,
  // for one execute() call later on. Without pipe_flag the bar is removed and the command runs
  // now.
  if (!vec_safe_is_empty(argument_buffer) && strcmp(argument_buffer->last(), "|") == 0) {
    if (pipe_flag) {
      input_from_pipe = true;
      return 0;
    }
    argument_buffer->pop();
  }
  build_tresk_options();
  if (!vec_safe_is_empty(argument_buffer)) {
    int value = execute();
    if (value != 0)
      return value;
  }
  vec_safe_truncate(argument_buffer, 0);
  vec_safe_truncate(response_argument_buffer, 0);
  argument_in_progress = false;
  clear_marks();
  input_from_pipe = false;
  return 0;
}

static int do_spec_2(const char *spec, bool in_switch, const char *soft_matched_part);

int do_spec_1(const char *spec, bool in_switch, const char *soft_matched_part)
{
  // A spec that names itself, directly or through others, would otherwise recurse until the stack
  // ran out.
  if (spec_nesting == max_spec_nesting)
    fatal_error(unknown_location, "spec nesting too deep at %qs", spec);
  spec_nesting++;
  int value = do_spec_2(spec, in_switch, soft_matched_part);
  spec_nesting--;
  return value;
}

static int do_spec_2(const char *spec, bool in_switch, const char *soft_matched_part)
{
  const char *saved_spec = spec_being_read;
  if (!in_switch)
    spec_being_read = spec;
  // An empty switch argument must still reach the command as an empty word; the loop below does
  // not run for it.
  if (in_switch && *spec == '\0')
    argument_in_progress = true;

  const char *p = spec;
  int value = 0;
  while (*p) {
    char c = *p++;
    if (in_switch) {
      obstack_1grow(&argument_obstack, c);
      argument_in_progress = true;
      continue;
    }
    switch (c) {
    case '\n':
      if ((value = run_command_at_newline()) != 0)
        goto done;
      break;
    case '|':
      end_argument();
      obstack_1grow(&argument_obstack, '|');
      argument_in_progress = true;
      break;
    case ' ':
    case '\t':
      // end_argument still needs the marks, so they are cleared after it and do not reach the next
      // word.
      end_argument();
      clear_marks();
      break;
    case '\\':
      // A backslash at the very end stands for nothing.
      if (*p) {
        obstack_1grow(&argument_obstack, *p++);
        argument_in_progress = true;
      }
      break;
    case '%': {
      char d = *p++;
      switch (d) {
      case '\0':
        fatal_error(unknown_location, "spec %qs invalid", spec);
      case '%':
        obstack_1grow(&argument_obstack, '%');
        break;
      case '"':
        end_argument();
        push_argument("", 0, false);
        break;
      case '(': {
        const char *name = p;
        while (*p && *p != ')')
          p++;
        if (!*p)
          fatal_error(unknown_location, "spec %qs invalid", spec);
        const char *text = find_named_spec(name, p - name);
        p++;
        // The named text joins the current word: -plugin-opt=%(drav_run) stays one argument unless
        // the text itself has spaces.
        if ((value = interpret_named(text)) != 0)
          goto done;
        break;
      }
      case '*':
        if (!soft_matched_part) {
          error_at_input("spec failure: %<%%*%> has not been initialized by pattern match");
          break;
        }
        // The matched text is copied literally. At the end of a body the word is closed, so that
        // what follows the brace starts a new one.
        if (*soft_matched_part)
          do_spec_1(soft_matched_part, true, nullptr);
        if (*p == '}' || *p == '\0')
          end_argument();
        break;
      case '.': {
        const char *start = p;
        while (*p && *p != ' ' && *p != '%')
          p++;
        free(suffix_substitution);
        // Starting one character back includes the dot: for %.d%* the copy is .d, two characters.
        suffix_substitution = duplicate_string_n(start - 1, p - start + 1);
        break;
      }
      case '1':
        if ((value = interpret_named(jorn_spec)) != 0)
          goto done;
        break;
      case '2':
        if ((value = interpret_named(jornpp_spec)) != 0)
          goto done;
        break;
      case ':': {
        bool returned;
        p = call_spec_function(p, &returned, soft_matched_part);
        if (!p) {
          value = -1;
          goto done;
        }
        break;
      }
      case '<':
        p = ignore_switches(p, false);
        break;
      case '>':
        p = ignore_switches(p, true);
        break;
      case '@':
        if (*p != '{')
          fatal_error(unknown_location, "spec %qs has invalid %<%%@%c%>", spec, *p);
        open_response_group();
        p = interpret_braces(p + 1);
        if (!p) {
          value = -1;
          goto done;
        }
        // The group's last argument belongs in the group too.
        if (at_files_used)
          end_argument();
        close_response_group();
        break;
      case 'A':
        if ((value = interpret_named(asm_final_spec)) != 0)
          goto done;
        break;
      case 'a':
        if ((value = interpret_named(asm_spec)) != 0)
          goto done;
        break;
      case 'B':
        base_name_argument(true);
        break;
      case 'b':
        base_name_argument(false);
        break;
      case 'C': {
        const char *cpp = current_compiler && current_compiler->cpp_spec
                            ? current_compiler->cpp_spec : cpp_spec;
        if ((value = interpret_named(cpp)) != 0)
          goto done;
        break;
      }
      case 'D':
        end_argument();
        walk_search_prefixes(&startfile_prefixes, true, 0, emit_library_directory, nullptr);
        break;
      case 'd':
        delete_mark = 2;
        break;
      case 'E':
        if ((value = interpret_named(endfile_spec)) != 0)
          goto done;
        break;
      case 'e': {
        char *text;
        p = text_to_line_end(p, &text);
        // Spec files are outside text too.
        char *shown = escape_for_display(_(text));
        // The text goes through %s, as a % in it would otherwise be read as a format. Ending with
        // -1 stops the callers too.
        error_at_input("%s", shown);
        free(shown);
        free(text);
        value = -1;
        goto done;
      }
      case 'G':
        if ((value = interpret_named(libzav_spec)) != 0)
          goto done;
        break;
      case 'g':
      case 'u':
      case 'U':
      case 'j':
      case 'm':
      case '|':
        p = temporary_name(d, p);
        break;
      case 'I':
        emit_include_options();
        break;
      case 'i':
        // Names the inputs of this compiler together and marks them compiled, skipping those whose
        // language starts with '*'.
        if (combine_inputs) {
          end_argument();
          open_response_group();
          for (int i = 0; i < inputs.count; i++) {
            input_file &f = inputs.entries[i];
            if ((f.language && f.language[0] == '*') || f.compiler != current_compiler)
              continue;
            push_argument(f.name, 0, false);
            f.compiled = true;
          }
          close_response_group();
        } else {
          begin_text(current_input.name, current_input.name_length);
        }
        break;
      case 'L':
        if ((value = interpret_named(lib_spec)) != 0)
          goto done;
        break;
      case 'l':
        if ((value = interpret_named(link_spec)) != 0)
          goto done;
        break;
      case 'M':
        append_text(multilib_os_dir ? multilib_os_dir : ".");
        break;
      case 'n': {
        char *text;
        p = text_to_line_end(p, &text);
        char *shown = escape_for_display(_(text));
        inform(unknown_location, "%s", shown);
        free(shown);
        free(text);
        // The newline belongs to the message; left in place it would run the command. Unlike %e,
        // interpretation goes on.
        if (*p == '\n')
          p++;
        break;
      }
      case 'O':
        begin_text(".o");
        break;
      case 'o':
        end_argument();
        open_response_group();
        for (int i = 0; i < output_names_count; i++)
          if (output_names[i])
            push_argument(output_names[i], 0, false);
        close_response_group();
        break;
      case 'R':
        if (target_system_root) {
          append_text(target_system_root);
          if (target_sysroot_suffix)
            append_text(target_sysroot_suffix);
        }
        break;
      case 'S':
        if ((value = interpret_named(startfile_spec)) != 0)
          goto done;
        break;
      case 's':
        library_mark = true;
        break;
      case 'T':
        script_mark = true;
        break;
      case 'V':
        if (output_names && current_input_index < output_names_count)
          output_names[current_input_index] = nullptr;
        break;
      case 'W': {
        if (*p != '{')
          fatal_error(unknown_location, "spec %qs has invalid %<%%W%c%>", spec, *p);
        // The count taken before the braces shows whether they added a word. The last one may
        // still be open, so it is ended before the counts are compared and its name is queued.
        unsigned before = vec_safe_length(argument_buffer);
        p = interpret_braces(p + 1);
        if (!p) {
          value = -1;
          goto done;
        }
        end_argument();
        if (vec_safe_length(argument_buffer) > before)
          queue_temp_file(argument_buffer->last(), false, true);
        break;
      }
      case 'w':
        output_mark = true;
        break;
      case 'X':
        end_argument();
        emit_option_list(linker_option_list);
        break;
      case 'x': {
        if (*p != '{')
          fatal_error(unknown_location, "spec %qs has invalid %<%%x%c%>", spec, *p);
        const char *start = ++p;
        while (*p && *p != '}')
          p++;
        if (!*p)
          fatal_error(unknown_location, "spec %qs invalid", spec);
        char *option = duplicate_string_n(start, p - start);
        p++;
        for (unsigned i = 0; i < vec_safe_length(linker_option_list); i++)
          if (strcmp((*linker_option_list)[i], option) == 0) {
            free(option);
            value = 0;
            goto done;
          }
        vec_safe_push(linker_option_list, option);
        break;
      }
      case 'Y':
        end_argument();
        emit_option_list(assembler_option_list);
        break;
      case 'Z':
        end_argument();
        emit_option_list(preprocessor_option_list);
        break;
      case '{':
        p = interpret_braces(p);
        if (!p) {
          value = -1;
          goto done;
        }
        break;
      default:
        error_at_input("spec failure: unrecognized spec option %qc", d);
        break;
      }
      break;
    }
    default:
      obstack_1grow(&argument_obstack, c);
      argument_in_progress = true;
      break;
    }
  }
  // While a function call is handled, the end of a text also ends the word, so the last word of a
  // function's result becomes an argument without a space after it.
  if (spec_function_depth != 0)
    end_argument();
done:
  spec_being_read = saved_spec;
  return value;
}

// Handles %:name(args) from the character after the colon: the arguments are interpreted in a
// fresh context, the function is called on them, and its result is interpreted in the caller's
// context. Returns the position after the closing parenthesis, or null if interpreting the result
// failed. *RETURNED tells an empty result from a null one, though neither adds text.
const char *call_spec_function(const char *p, bool *returned, const char *soft_matched_part)
{
  spec_function_depth++;
  const char *name = p;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')
         || *p == '-' || *p == '_')
    p++;
  if (*p != '(' && *p != '\0')
    fatal_error(unknown_location, "malformed spec function name");
  if (*p != '(')
    fatal_error(unknown_location, "no arguments for spec function");
  char *func_name = duplicate_string_n(name, p - name);
  const char *args_start = ++p;
  // Counts parentheses so that nested ones stay in the argument: in
  // pass-through-libs(%(link_zav_c_sequence)) the depth goes 1, 2, 1, 0 and the copy is
  // %(link_zav_c_sequence).
  int depth = 1;
  while (*p) {
    if (*p == '(')
      depth++;
    else if (*p == ')' && --depth == 0)
      break;
    p++;
  }
  if (*p != ')')
    fatal_error(unknown_location, "malformed spec function arguments");
  char *args = duplicate_string_n(args_start, p - args_start);
  p++;

  const spec_function *sf = lookup_spec_function(func_name);
  if (!sf)
    fatal_error(unknown_location, "unknown spec function %qs", func_name);

  // The call runs in a context of its own.
  vec<const char *> *saved_buffer = argument_buffer;
  vec<const char *> *saved_response = response_argument_buffer;
  bool saved_in_progress = argument_in_progress;
  int saved_delete = delete_mark;
  bool saved_output = output_mark, saved_library = library_mark, saved_script = script_mark;
  bool saved_pipe = input_from_pipe;
  // The call's own arguments start without a substitution; the caller's
  // comes back afterwards.
  char *saved_substitution = suffix_substitution;
  suffix_substitution = nullptr;
  bool saved_group = response_group_open;
  char *saved_text = nullptr;
  // interpret_spec_fresh throws away unfinished text, so the caller's partial word is finished and
  // set aside here and grown again below, without its null byte.
  size_t saved_length = obstack_object_size(&argument_obstack);
  if (saved_length) {
    obstack_1grow(&argument_obstack, '\0');
    saved_text = static_cast<char *>(obstack_finish(&argument_obstack));
  }
  // New vectors are needed because the fresh interpretation truncates them, which would lose the
  // caller's words.
  argument_buffer = nullptr;
  response_argument_buffer = nullptr;
  // An open group would send the arguments to the response buffer, where the function does not
  // look.
  response_group_open = false;
  vec_alloc(argument_buffer, 10);
  vec_alloc(response_argument_buffer, 10);

  if (interpret_spec_fresh(args, soft_matched_part) < 0)
    fatal_error(unknown_location, "error in arguments to spec function %qs", func_name);
  int argc = argument_buffer->length();
  vec_safe_push(argument_buffer, static_cast<const char *>(nullptr));
  char *result = sf->func(argc, argument_buffer->address());

  vec_free(argument_buffer);
  vec_free(response_argument_buffer);
  argument_buffer = saved_buffer;
  // An open response group keeps what it had collected.
  response_argument_buffer = saved_response;
  response_group_open = saved_group;
  argument_in_progress = saved_in_progress;
  delete_mark = saved_delete;
  output_mark = saved_output;
  library_mark = saved_library;
  script_mark = saved_script;
  input_from_pipe = saved_pipe;
  // Frees a substitution set inside the arguments before the caller's pointer comes back.
  clear_suffix_substitution();
  suffix_substitution = saved_substitution;
  if (saved_text)
    obstack_grow(&argument_obstack, saved_text, saved_length);

  free(args);
  bool ok = true;
  // The buffers and marks are the caller's again, so the words of the result join its command.
  if (result && do_spec_1(result, false, nullptr) < 0)
    ok = false;
  *returned = result != nullptr;
  free(result);
  free(func_name);
  spec_function_depth--;
  return ok ? p : nullptr;
}
