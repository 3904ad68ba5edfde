// Fix-it application on copies of source lines, and unified diffs.
#include "edit-context.h"

#include "diagnostic-color.h"
#include "diagnostic-core.h"
#include "input.h"
#include "pretty-print.h"
#include "support/checked-alloc.h"
#include "vec.h"

#include <cstdlib>
#include <cstring>

// An ordered map kept as a splay tree, so that the lines near the last
// one touched are found fast.
typedef uintptr_t splay_key;
// Returns a negative, zero or positive number as a sorts before, with or after b, in the way of
// strcmp.
typedef int (*splay_compare_fn)(splay_key a, splay_key b);
typedef void (*splay_delete_fn)(uintptr_t);

struct splay_node {
  splay_key key;
  void *value;
  splay_node *left, *right;
  // Scratch link that splay_map_foreach and splay_map_delete_nodes use as their stack. Two walks
  // over the same map must not overlap, or one would overwrite the other's links.
  splay_node *work;
};

// The compare function must be set before the first lookup. Either delete function may be null,
// which leaves that part of a node to its owner.
struct splay_map {
  splay_node *root;
  splay_compare_fn compare;
  splay_delete_fn delete_key;
  splay_delete_fn delete_value;
};

// Lifts n, the right child of p, into the link pp that pointed at p. The left subtree of n sorts
// between the two, so it can become the right subtree of p without breaking the order.
static void rotate_left(splay_node **pp, splay_node *p, splay_node *n)
{
  p->right = n->left;
  n->left = p;
  *pp = n;
}

// Mirror image of rotate_left: n must be the left child of p.
static void rotate_right(splay_node **pp, splay_node *p, splay_node *n)
{
  p->left = n->right;
  n->right = p;
  *pp = n;
}

// Brings the node with this key to the root, or, if there is none, the last node met on the search
// path, which is a direct neighbour of the key in sort order. Insert and successor rely on that.
// Each pass lifts a grandchild two levels; an empty map is left alone.
static void splay(splay_map *map, splay_key key)
{
  while (map->root) {
    int c1 = map->compare(key, map->root->key);
    if (c1 == 0)
      return;
    splay_node *child = c1 < 0 ? map->root->left : map->root->right;
    if (!child)
      return;
    int c2 = map->compare(key, child->key);
    splay_node *grandchild = c2 == 0 ? nullptr : c2 < 0 ? child->left : child->right;
    // The search ends at the child, either by a match or for want of a further node, so one
    // rotation finishes the job.
    if (!grandchild) {
      if (c1 < 0)
        rotate_right(&map->root, map->root, child);
      else
        rotate_left(&map->root, map->root, child);
      return;
    }
    // Both steps go the same way. With 10 at the root, 5 to its left and 3 to the left of that,
    // looking for 3 gives root 3, with 10 on its right and 5 to the left of 10.
    if (c1 < 0 && c2 < 0) {
      rotate_right(&map->root->left, child, grandchild);
      rotate_right(&map->root, map->root, grandchild);
    } else if (c1 > 0 && c2 > 0) {
      rotate_left(&map->root->right, child, grandchild);
      rotate_left(&map->root, map->root, grandchild);
    } else if (c1 < 0) {
      rotate_left(&map->root->left, child, grandchild);
      rotate_right(&map->root, map->root, grandchild);
    } else {
      rotate_right(&map->root->right, child, grandchild);
      rotate_left(&map->root, map->root, grandchild);
    }
  }
}

// Reorders the tree even though it just reads a value, so it must not be called on a map that is
// being walked. A stored null would look the same as a missing key.
static void *splay_map_lookup(splay_map *map, splay_key key)
{
  splay(map, key);
  if (map->root && map->compare(map->root->key, key) == 0)
    return map->root->value;
  return nullptr;
}

// For a key that is present, releases the old value and puts in the new one, while the node keeps
// its old key.
static void splay_map_insert(splay_map *map, splay_key key, void *value)
{
  splay(map, key);
  int c = map->root ? map->compare(map->root->key, key) : 0;
  if (map->root && c == 0) {
    if (map->delete_value)
      map->delete_value((uintptr_t) map->root->value);
    map->root->value = value;
    return;
  }
  splay_node *node = static_cast<splay_node *>(checked_calloc(1, sizeof *node));
  node->key = key;
  node->value = value;
  if (map->root) {
    // After the splay the old root is a neighbour of the new key, so the tree splits cleanly
    // there: a smaller root goes left and its right subtree, all larger than the key, goes to the
    // new node.
    if (c < 0) {
      node->left = map->root;
      node->right = map->root->right;
      map->root->right = nullptr;
    } else {
      node->right = map->root;
      node->left = map->root->left;
      map->root->left = nullptr;
    }
  }
  map->root = node;
}

static splay_node *splay_map_min(splay_map *map)
{
  splay_node *n = map->root;
  while (n && n->left)
    n = n->left;
  return n;
}

// Finds the smallest key above the given one, which itself need not be in the map. Returns null
// when there is none.
static splay_node *splay_map_successor(splay_map *map, splay_key key)
{
  if (!map->root)
    return nullptr;
  splay(map, key);
  if (map->compare(map->root->key, key) > 0)
    return map->root;
  // The root is now at or below the key, so the answer is the leftmost node of its right subtree.
  splay_node *n = map->root->right;
  while (n && n->left)
    n = n->left;
  return n;
}

typedef int (*splay_visit_fn)(splay_node *node, void *data);

// Visits nodes in key order without recursion and stops at the first nonzero result, which it
// returns. The callback must not look anything up in this same map, since a splay would change the
// links being followed.
static int splay_map_foreach(splay_map *map, splay_visit_fn callback, void *data)
{
  splay_node *stack = nullptr;
  splay_node *n = map->root;
  for (;;) {
    while (n) {
      n->work = stack;
      stack = n;
      n = n->left;
    }
    if (!stack)
      return 0;
    n = stack;
    stack = n->work;
    if (int result = callback(n, data))
      return result;
    n = n->right;
  }
}

// Keeps unvisited nodes on a list through their work links, so a deep, lopsided tree cannot
// exhaust the call stack. Children are queued before their parent is freed.
static void splay_map_delete_nodes(splay_map *map)
{
  splay_node *pending = map->root;
  if (pending)
    pending->work = nullptr;
  while (pending) {
    splay_node *n = pending;
    pending = n->work;
    if (n->left) {
      n->left->work = pending;
      pending = n->left;
    }
    if (n->right) {
      n->right->work = pending;
      pending = n->right;
    }
    if (map->delete_key)
      map->delete_key(n->key);
    if (map->delete_value)
      map->delete_value((uintptr_t) n->value);
    free(n);
  }
  map->root = nullptr;
}

// One replacement already made: columns from start on moved by delta. start counts in the line as
// it stood just before that replacement, not in the original source.
struct patched_line_edit {
  int start;
  int delta;
};

struct patched_inserted_line {
  char *text;
  int length;
};

// Working copy of one source line. inserted holds whole new lines that go before it, while edits
// covers changes within it; both vectors stay null until first needed. allocated includes room for
// the terminator.
struct patched_line {
  int number;
  char *content;
  int length;
  int allocated;
  vec<patched_line_edit> *edits;
  vec<patched_inserted_line *> *inserted;
};

// name is borrowed and also serves as the map key, so the string must outlive the applier.
// line_count is -1 until get_num_lines has counted.
struct patched_file {
  const char *name;
  splay_map lines;
  int line_count;
};

struct fixit_applier {
  bool valid;
  splay_map files;
};

static int compare_names(splay_key a, splay_key b)
{
  return strcmp((const char *) a, (const char *) b);
}

// Subtraction gives the right order for non-negative line numbers, whose difference always fits in
// an int.
static int compare_line_numbers(splay_key a, splay_key b)
{
  return (int) a - (int) b;
}

static void delete_patched_line(uintptr_t p)
{
  patched_line *line = (patched_line *) p;
  free(line->content);
  for (unsigned i = 0; i < vec_safe_length(line->inserted); i++) {
    free((*line->inserted)[i]->text);
    free((*line->inserted)[i]);
  }
  vec_free(line->inserted);
  vec_free(line->edits);
  free(line);
}

// Leaves name alone because the file record does not own it.
static void delete_patched_file(uintptr_t p)
{
  patched_file *file = (patched_file *) p;
  splay_map_delete_nodes(&file->lines);
  free(file);
}

// The zeroed allocation leaves the map empty and delete_key null, so file names are not freed with
// their nodes.
fixit_applier *new_fixit_applier()
{
  fixit_applier *applier = static_cast<fixit_applier *>(checked_calloc(1, sizeof *applier));
  applier->valid = true;
  applier->files.compare = compare_names;
  applier->files.delete_value = delete_patched_file;
  return applier;
}

void delete_fixit_applier(fixit_applier *applier)
{
  if (!applier)
    return;
  splay_map_delete_nodes(&applier->files);
  free(applier);
}

bool applier_is_valid(const fixit_applier *applier)
{
  return applier->valid;
}

// Lines.

static int patched_line_effective_column(const patched_line *line, int column)
{
  // Replays the edits oldest first, since each start is relative to the result of the earlier
  // ones. With edits {5, +1} and {3, -2}, column 8 becomes 9 and then 7. A column equal to start
  // moves too, so a second insertion at the same place lands after the first.
  for (unsigned i = 0; i < vec_safe_length(line->edits); i++)
    if (column >= (*line->edits)[i].start)
      column += (*line->edits)[i].delta;
  return column;
}

// Whole inserted lines do not count, because they leave the text of this line as it was.
static bool has_edits(const patched_line *line)
{
  return !vec_safe_is_empty(line->edits);
}

static void ensure_patched_line_capacity(patched_line *line, int length)
{
  // Doubles the need so that repeated small edits seldom reallocate: a length of 20 gets 42 bytes.
  if (line->allocated < length + 1) {
    line->allocated = (length + 1) * 2;
    line->content = static_cast<char *>(checked_realloc(line->content, line->allocated));
  }
}

static void ensure_terminated(patched_line *line)
{
  zav_assert(line->length < line->allocated);
  line->content[line->length] = '\0';
}

// Replaces columns start up to but not including next, both given in original source columns.
// Equal columns make it a pure insertion. Returns false, with the line unchanged, when the range
// does not fit.
static bool patched_line_apply_fixit(patched_line *line, int start, int next,
                                     const char *text, int length)
{
  // Text ending in a newline becomes a separate line ahead of this one, stored without the
  // newline. The columns are not looked at, and no edit is recorded, so later columns do not
  // shift.
  if (length > 1 && text[length - 1] == '\n') {
    patched_inserted_line *inserted =
        static_cast<patched_inserted_line *>(checked_malloc(sizeof *inserted));
    inserted->text = duplicate_string_n(text, length - 1);
    inserted->length = length - 1;
    vec_safe_push(line->inserted, inserted);
    return true;
  }
  start = patched_line_effective_column(line, start);
  next = patched_line_effective_column(line, next);
  // Columns count from 1, and one past the end is allowed so that text can be appended: on a line
  // of length 7, column 8 passes and 9 fails.
  if (start < 1 || next < 1 || start > next || start - 1 > line->length ||
      next - 1 > line->length)
    return false;
  // Replacing columns 5 to 8 of "foo bar" with "quux" gives 7 + 4 - 3 = 8.
  int new_length = line->length + length - (next - start);
  ensure_patched_line_capacity(line, new_length);
  // The tail has to move before the new text goes in, or longer text would overwrite it. Old and
  // new position may overlap, hence memmove.
  memmove(line->content + start - 1 + length, line->content + next - 1,
          line->length - (next - 1));
  memcpy(line->content + start - 1, text, length);
  line->length = new_length;
  ensure_terminated(line);
  vec_safe_push(line->edits, patched_line_edit{start, length - (next - start)});
  return true;
}

// Files.

static patched_line *find_patched_line(patched_file *file, int number)
{
  return (patched_line *) splay_map_lookup(&file->lines, (splay_key) number);
}

// Copies the source line on first use, as edits write into it. Returns null, adding nothing, if
// the line cannot be read.
static patched_line *find_or_add_patched_line(patched_file *file, int number)
{
  if (patched_line *line = find_patched_line(file, number))
    return line;
  const char *text;
  int length;
  if (!cached_source_line(file->name, number, &text, &length))
    return nullptr;
  patched_line *line = static_cast<patched_line *>(checked_calloc(1, sizeof *line));
  line->number = number;
  line->allocated = (length + 1) * 2;
  line->content = static_cast<char *>(checked_malloc(line->allocated));
  memcpy(line->content, text, length);
  line->length = length;
  ensure_terminated(line);
  splay_map_insert(&file->lines, (splay_key) number, line);
  return line;
}

// Counts by asking for lines until one fails, then keeps the result for later calls.
static int get_num_lines(patched_file *file, bool *missing_trailing_newline)
{
  zav_assert(missing_trailing_newline);
  if (file->line_count < 0) {
    const char *text;
    int length;
    int count = 0;
    while (cached_source_line(file->name, count + 1, &text, &length))
      count++;
    file->line_count = count;
  }
  *missing_trailing_newline = lacks_trailing_newline(file->name);
  return file->line_count;
}

static int patched_line_line_count(const patched_line *line)
{
  return (int) vec_safe_length(line->inserted) + 1;
}

// Gives the length of an old line range after the changes. A line without a record counts as 1,
// one with two inserted lines as 3.
static int patched_file_line_count_after(patched_file *file, int first, int last)
{
  int count = 0;
  for (int i = first; i <= last; i++) {
    patched_line *line = find_patched_line(file, i);
    count += line ? patched_line_line_count(line) : 1;
  }
  return count;
}

// Writes the whole file with the changes in place. On false, the printer may already hold part of
// the text, which the caller has to discard.
static bool print_patched_file_content(patched_file *file, text_printer *printer)
{
  bool missing_newline;
  int count = get_num_lines(file, &missing_newline);
  for (int i = 1; i <= count; i++) {
    if (patched_line *line = find_patched_line(file, i)) {
      for (unsigned j = 0; j < vec_safe_length(line->inserted); j++) {
        pp_append_unwrapped(printer, (*line->inserted)[j]->text,
                            (*line->inserted)[j]->text + (*line->inserted)[j]->length);
        pp_append_char(printer, '\n');
      }
      pp_append_unwrapped(printer, line->content, line->content + line->length);
    } else {
      const char *text;
      int length;
      if (!cached_source_line(file->name, i, &text, &length))
        return false;
      pp_append_unwrapped(printer, text, text + length);
    }
    // Newlines go between lines here; the final one is added after the loop if the source ended
    // with one.
    if (i < count)
      pp_append_char(printer, '\n');
  }
  if (!missing_newline)
    pp_append_char(printer, '\n');
  return true;
}

static char *patched_file_content_text(patched_file *file)
{
  text_printer printer(0);
  if (!print_patched_file_content(file, &printer))
    return nullptr;
  // The text belongs to the local printer, so it is copied before that goes away.
  return duplicate_string(pp_current_text(&printer));
}

static void print_source_line(text_printer *printer, const char *name, int number)
{
  const char *text;
  int length;
  if (cached_source_line(name, number, &text, &length))
    pp_append_unwrapped(printer, text, text + length);
}

// Every line from first to last must have a record. The first pass shows old text, the second new
// text.
static void print_run_of_changed_lines(patched_file *file, text_printer *printer,
                                       int first, int last)
{
  pp_append_string(printer, color_start_sequence(printer->show_color, "diff-delete"));
  for (int i = first; i <= last; i++) {
    patched_line *line = find_patched_line(file, i);
    zav_assert(line);
    if (!has_edits(line))
      continue;
    pp_append_char(printer, '-');
    print_source_line(printer, file->name, i);
    pp_append_char(printer, '\n');
  }
  pp_append_string(printer, color_stop_sequence(printer->show_color));

  pp_append_string(printer, color_start_sequence(printer->show_color, "diff-insert"));
  for (int i = first; i <= last; i++) {
    patched_line *line = find_patched_line(file, i);
    zav_assert(line);
    for (unsigned j = 0; j < vec_safe_length(line->inserted); j++) {
      pp_append_char(printer, '+');
      pp_append_unwrapped(printer, (*line->inserted)[j]->text,
                          (*line->inserted)[j]->text + (*line->inserted)[j]->length);
      pp_append_char(printer, '\n');
    }
    // A line that just had others inserted before it keeps its own text, so it appears as context.
    pp_append_char(printer, has_edits(line) ? '+' : ' ');
    pp_append_unwrapped(printer, line->content, line->content + line->length);
    pp_append_char(printer, '\n');
  }
  pp_append_string(printer, color_stop_sequence(printer->show_color));
}

static int print_unified_hunk(patched_file *file, text_printer *printer, int old_first,
                              int old_last, int new_first)
{
  int old_count = old_last - old_first + 1;
  int new_count = patched_file_line_count_after(file, old_first, old_last);
  pp_append_string(printer, color_start_sequence(printer->show_color, "diff-hunk"));
  char header[128];
  snprintf(header, sizeof header, "%s -%i,%i +%i,%i %s", "@@", old_first, old_count,
           new_first, new_count, "@@\n");
  pp_append_string(printer, header);
  pp_append_string(printer, color_stop_sequence(printer->show_color));
  for (int i = old_first; i <= old_last;) {
    if (find_patched_line(file, i)) {
      // Neighbouring recorded lines are gathered into one run, so that their removals are printed
      // together.
      int last = i;
      while (last + 1 <= old_last && find_patched_line(file, last + 1))
        last++;
      print_run_of_changed_lines(file, printer, i, last);
      i = last + 1;
    } else {
      pp_append_char(printer, ' ');
      print_source_line(printer, file->name, i);
      pp_append_char(printer, '\n');
      i++;
    }
  }
  return new_count - old_count;
}

static int context_end(const patched_line *line)
{
  return line->number + (has_edits(line) ? 3 : 2);
}

static void print_file_diff(patched_file *file, text_printer *printer, bool show_file_names)
{
  if (show_file_names) {
    pp_append_string(printer, color_start_sequence(printer->show_color, "diff-filename"));
    pp_append_string(printer, "--- ");
    pp_append_string(printer, file->name);
    pp_append_string(printer, "\n+++ ");
    pp_append_string(printer, file->name);
    pp_append_char(printer, '\n');
    pp_append_string(printer, color_stop_sequence(printer->show_color));
  }
  bool missing_newline;
  int line_count = get_num_lines(file, &missing_newline);
  int delta = 0;
  splay_node *node = splay_map_min(&file->lines);
  while (node) {
    patched_line *line = (patched_line *) node->value;
    int first = line->number - 3 > 1 ? line->number - 3 : 1;
    while (splay_node *next = splay_map_successor(&file->lines, node->key)) {
      patched_line *following = (patched_line *) next->value;
      if (context_end(line) < following->number - 3)
        break;
      node = next;
      line = following;
    }
    int last = context_end(line) < line_count ? context_end(line) : line_count;
    delta += print_unified_hunk(file, printer, first, last, first + delta);
    node = splay_map_successor(&file->lines, node->key);
  }
}

// The applier.

static patched_file *get_file(fixit_applier *applier, const char *name)
{
  zav_assert(name);
  return (patched_file *) splay_map_lookup(&applier->files, (splay_key) name);
}

// The -1 marks the lines as not yet counted; the zero from the allocation would read as an empty
// file.
static patched_file *get_or_insert_file(fixit_applier *applier, const char *name)
{
  zav_assert(name);
  if (patched_file *file = get_file(applier, name))
    return file;
  patched_file *file = static_cast<patched_file *>(checked_calloc(1, sizeof *file));
  file->name = name;
  file->lines.compare = compare_line_numbers;
  file->lines.delete_value = delete_patched_line;
  file->line_count = -1;
  splay_map_insert(&applier->files, (splay_key) name, file);
  return file;
}

// Takes a hint only when both ends lie on one line of one named file and have real columns.
static bool apply_one_fixit(fixit_applier *applier, const fixit_edit *hint)
{
  expanded_location start = expand_location(hint->start);
  expanded_location next = expand_location(hint->next);
  if (start.file != next.file || start.line != next.line || start.column == 0 ||
      next.column == 0 || !start.file)
    return false;
  patched_file *file = get_or_insert_file(applier, start.file);
  // An earlier hint of the same report may have cleared valid. The file is still entered, but its
  // lines stay untouched.
  if (!applier->valid)
    return false;
  patched_line *line = find_or_add_patched_line(file, start.line);
  if (!line)
    return false;
  return patched_line_apply_fixit(line, start.column, next.column, hint->text,
                                  (int) hint->text_length);
}

// Adds the hints of one report. A single failure clears valid for good: later reports are ignored,
// and no content or diff is produced, so a half-applied set of changes is not shown.
void record_fixits(fixit_applier *applier, annotated_location *location)
{
  if (!applier->valid)
    return;
  if (location->seen_impossible_fixit) {
    applier->valid = false;
    return;
  }
  for (int i = 0; i < location->fixit_count; i++)
    if (!apply_one_fixit(applier, get_fixit_edit(location, i)))
      applier->valid = false;
}

// Returns a new string, or null if the applier is invalid, the file has no record or a line cannot
// be read.
char *applier_file_content(fixit_applier *applier, const char *file_name)
{
  if (!applier->valid)
    return nullptr;
  patched_file *file = get_file(applier, file_name);
  return file ? patched_file_content_text(file) : nullptr;
}

// Maps an original column to its place after the edits. Files and lines without a record give the
// column back unchanged. It does not consult valid.
int applier_effective_column(fixit_applier *applier, const char *file_name, int line,
                             int column)
{
  patched_file *file = get_file(applier, file_name);
  if (!file)
    return column;
  patched_line *record = find_patched_line(file, line);
  return record ? patched_line_effective_column(record, column) : column;
}

namespace {
struct diff_walk {
  text_printer *printer;
  bool show_file_names;
};
}  // namespace

// Works on the line map inside the file, not on the map of files being walked, so its lookups do
// not disturb the walk. Returning 0 keeps the walk going.
static int print_one_file_diff(splay_node *node, void *data)
{
  diff_walk *walk = static_cast<diff_walk *>(data);
  print_file_diff((patched_file *) node->value, walk->printer, walk->show_file_names);
  return 0;
}

void print_fixit_diff(fixit_applier *applier, text_printer *printer, bool show_file_names)
{
  if (!applier->valid)
    return;
  diff_walk walk = {printer, show_file_names};
  splay_map_foreach(&applier->files, print_one_file_diff, &walk);
}

// Null means the applier is invalid; a valid one with no files yields a string without any hunks.
char *generate_fixit_diff(fixit_applier *applier, bool show_file_names)
{
  if (!applier->valid)
    return nullptr;
  text_printer printer(0);
  print_fixit_diff(applier, &printer, show_file_names);
  return duplicate_string(pp_current_text(&printer));
}
