// Regular expressions: matching the byte code at one position, searching,
// and the POSIX execute entry.
#include "support/regex.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace zav_regex {

namespace {

// Register positions use -1 for "no position yet"; a real subject position is 0 or more, so the
// two cannot be confused.
constexpr int unset = -1;
constexpr long none = -1; // no position in a failure point
// Beyond this many failure points an attempt ends as an internal error.
constexpr size_t failure_points_limit = 4000;
// The failure stack and the per-register arrays start on the stack of
// the call and move to the heap when the pattern needs more.
constexpr size_t failure_words_local = 128;
// 32 counts register 0 too, so patterns of up to 31 groups run without a heap allocation for their
// registers.
constexpr unsigned registers_local = 32;
// Group numbers are read from a single byte of the code, so 255 is the highest that can be
// tracked.
constexpr unsigned max_register = 255;
// Lies above every real register (257 against at most 255), so a loop from lowest to highest runs
// zero times while no group is open.
constexpr unsigned no_lowest = max_register + 2;
// Register 0 stands for the whole match and is no group, which frees 0 to mean "none active".
constexpr unsigned no_highest = 0;

// Register status bits.
constexpr unsigned char empty_mask = 3;
// The two low bits form one value: 0 means the group cannot match empty, 1 that it can, 3 that it
// has not been worked out yet.
constexpr unsigned char empty_yes = 1;
constexpr unsigned char empty_unknown = 3;
constexpr unsigned char reg_active = 4;
// Cleared at each entry to the group and set once something matches inside it, so at the group's
// end it tells an empty pass from a real one.
constexpr unsigned char reg_matched = 8;
// Unlike reg_matched this survives re-entry to the group; it says that an earlier pass has
// positions worth going back to.
constexpr unsigned char reg_ever_matched = 16;

// Steps over one instruction. Literals and sets carry their operand length in the second byte: a
// literal of 3 bytes takes 5. A new opcode with operands needs a case here, or code that walks the
// program would read its operands as opcodes.
size_t instruction_length(const unsigned char *code, size_t pc) {
  switch (code[pc]) {
  case op_literal:
  case op_set:
  case op_not_set:
    return 2 + code[pc + 1];
  case op_group_start:
  case op_group_end:
  case op_jump:
  case op_alt_end_jump:
  case op_push_alt:
  case op_push_alt_keep_pos:
  case op_pop_alt_jump:
  case op_loop_back:
  case op_dummy_alt_jump:
    return 3;
  case op_backref:
    return 2;
  case op_count_enter:
  case op_count_jump:
  case op_set_count:
    return 5;
  default:
    return 1;
  }
}

// Offsets count from the byte after the 3-byte opcode and offset, also in the 5-byte counting
// instructions. A jump at 10 with offset -7 goes to 6.
size_t jump_target(const unsigned char *code, size_t pc) {
  return pc + 3 + regex_read_number(code + pc + 1);
}

// The map may be cut short: set[1] is its size in bytes, and a byte value past it counts as
// absent. For 'a' (97) the test needs at least 13 map bytes and reads bit 1 of map byte 12.
bool in_map(const unsigned char *set, unsigned char ch) {
  return ch < set[1] * 8u && (set[2 + ch / 8] >> (ch % 8)) & 1;
}

// The whole state of one attempt. regex_match_2 fills it and owns the memory behind its pointers;
// run and its helpers change it, and a failure point is a snapshot of the parts that backtracking
// must bring back.
struct matcher {
  compiled_regex *re;
  // Not read-only: loop counters are stored in it, and rewrite_loop_back replaces opcodes in it.
  unsigned char *code;
  size_t length;
  const unsigned char *translate;
  const unsigned char *s1;
  const unsigned char *s2;
  // Positions below n1 lie in s1 and the rest in s2, so the two strings are matched as one
  // subject.
  int n1;
  int total;
  // No byte at or past stop is consumed, yet anchors and word tests look at total, so they still
  // see the bytes that lie beyond stop.
  int stop;
  unsigned nregs; // registers 0 .. nregs-1 carry positions

  // The old pair holds a group's positions from its previous pass; the best pair holds the
  // registers of the longest match found so far. The six arrays share one allocation.
  int *start, *end, *old_start, *old_end, *best_start, *best_end;
  unsigned char *status;
  signed char *empty_cache; // per group: -1 not yet known, else 0 or 1
  // Bounds, not an exact set: a register between them can be inactive, so users of the range also
  // test reg_active.
  unsigned lowest, highest; // the active registers

  long *stack;
  size_t depth, room; // in words
  size_t points;

  // Loop counters live in the code; each change made while failure
  // points exist is logged, so that failing back undoes it.
  struct counter_change {
    // Offset in the code of the counter's number, and the value it had before the change.
    size_t at;
    int value;
  } *trail;
  size_t trail_depth, trail_room;
  bool trail_on_heap;
  bool stack_on_heap;
};

// The caller keeps pos within 0 .. total-1; nothing is checked here.
unsigned char subject_byte(const matcher &m, int pos) {
  return pos < m.n1 ? m.s1[pos] : m.s2[pos - m.n1];
}

unsigned char tr(const matcher &m, unsigned char ch) {
  return m.translate ? m.translate[ch] : ch;
}

bool word_before(const matcher &m, int d) {
  return d > 0 && regex_word_byte(subject_byte(m, d - 1));
}

bool word_after(const matcher &m, int d) {
  return d < m.total && regex_word_byte(subject_byte(m, d));
}

// A failure point holds every group register with its previous pass, so
// that failing back to it also undoes groups that were entered after it
// was pushed; then the active range, the subject position and the code
// position.
constexpr size_t words_per_register = 5;

// Saves the registers and both positions, growing the stack when needed. Returns false at the
// point limit or when memory runs out, and run turns either into -2. Each point takes 5 words per
// group plus 5: with one group that is 10 words, so the local 128 words hold 12 points.
bool push_point(matcher &m, long code_pos, long subject_pos) {
  size_t words = words_per_register * (m.nregs - 1) + 5;
  if (m.points == failure_points_limit)
    return false;
  if (m.depth + words > m.room) {
    size_t room = m.room * 2;
    // Doubling may not be enough for a pattern with many groups: 255 groups need 1280 words for a
    // single point.
    if (room < m.depth + words)
      room = m.depth + words;
    long *grown;
    if (m.stack_on_heap) {
      // A failed realloc leaves the old block in place, so m.stack stays valid and regex_match_2
      // can still free it.
      grown = static_cast<long *>(realloc(m.stack, room * sizeof *grown));
    } else {
      grown = static_cast<long *>(malloc(room * sizeof *grown));
      if (grown)
        memcpy(grown, m.stack, m.depth * sizeof *grown);
    }
    if (!grown)
      return false;
    m.stack = grown;
    m.room = room;
    m.stack_on_heap = true;
  }
  // The push order here, the pops in pop_point and the fixed offsets in pass_consumed_nothing must
  // agree; change them together.
  for (unsigned r = 1; r < m.nregs; r++) {
    m.stack[m.depth++] = m.old_start[r];
    m.stack[m.depth++] = m.old_end[r];
    m.stack[m.depth++] = m.start[r];
    m.stack[m.depth++] = m.end[r];
    m.stack[m.depth++] = m.status[r];
  }
  m.stack[m.depth++] = m.lowest;
  m.stack[m.depth++] = m.highest;
  m.stack[m.depth++] = subject_pos;
  // Marks how long the counter log was, so that pop_point undoes just the changes made after this
  // point.
  m.stack[m.depth++] = (long)m.trail_depth;
  m.stack[m.depth++] = code_pos;
  m.points++;
  return true;
}

// Takes the top failure point off; with `restore` its registers and
// active range come back.
void pop_point(matcher &m, bool restore, long *code_pos, long *subject_pos) {
  *code_pos = m.stack[--m.depth];
  size_t trail_mark = (size_t)m.stack[--m.depth];
  *subject_pos = m.stack[--m.depth];
  unsigned hi = (unsigned)m.stack[--m.depth];
  unsigned lo = (unsigned)m.stack[--m.depth];
  m.points--;
  if (!restore) {
    // The registers are skipped, not loaded. Log entries stay while older points exist, because
    // failing back to one of those must undo these changes as well.
    m.depth -= words_per_register * (m.nregs - 1);
    if (m.points == 0)
      m.trail_depth = 0; // no point is left to undo the changes for
    return;
  }
  m.lowest = lo;
  m.highest = hi;
  // Newest first, so the oldest value wins: a counter that went 3, 2, 1 has 3 and 2 in the log,
  // and writing back 2 and then 3 restores it.
  while (m.trail_depth > trail_mark) {
    const matcher::counter_change &change = m.trail[--m.trail_depth];
    regex_write_number(m.code + change.at, change.value);
  }
  // Registers come off in the reverse of the order in which they were pushed, highest register
  // first and status before positions.
  for (unsigned r = m.nregs - 1; r >= 1; r--) {
    m.status[r] = (unsigned char)m.stack[--m.depth];
    m.end[r] = (int)m.stack[--m.depth];
    m.start[r] = (int)m.stack[--m.depth];
    m.old_end[r] = (int)m.stack[--m.depth];
    m.old_start[r] = (int)m.stack[--m.depth];
  }
}

// Changes a loop counter inside the code. The old value is logged while a failure point exists;
// without one there is nothing to fail back to, so the write is final. Returns false when the log
// cannot grow, and the counter is then unchanged.
bool write_counter(matcher &m, size_t at, int value) {
  if (m.points > 0) {
    if (m.trail_depth == m.trail_room) {
      size_t room = m.trail_room * 2;
      matcher::counter_change *grown;
      if (m.trail_on_heap) {
        grown = static_cast<matcher::counter_change *>(realloc(m.trail, room * sizeof *grown));
      } else {
        grown = static_cast<matcher::counter_change *>(malloc(room * sizeof *grown));
        if (grown)
          memcpy(grown, m.trail, m.trail_depth * sizeof *grown);
      }
      if (!grown)
        return false;
      m.trail = grown;
      m.trail_room = room;
      m.trail_on_heap = true;
    }
    m.trail[m.trail_depth].at = at;
    m.trail[m.trail_depth].value = regex_read_number(m.code + at);
    m.trail_depth++;
  }
  regex_write_number(m.code + at, value);
  return true;
}

// Called after an instruction has matched, to tell every open group that its current pass was not
// empty.
void set_regs_matched(matcher &m) {
  unsigned hi = m.highest < m.nregs ? m.highest : m.nregs - 1;
  for (unsigned r = m.lowest; r <= hi; r++)
    if (m.status[r] & reg_active)
      m.status[r] |= reg_matched | reg_ever_matched;
}

// Narrows the range after a group has closed. With groups 1 and 2 open, closing 2 leaves 1 .. 1,
// and closing 1 then gives the "none" values, for which the loops over the range do nothing.
void recompute_active(matcher &m) {
  unsigned lo = no_lowest, hi = no_highest;
  unsigned top = m.highest < m.nregs ? m.highest : m.nregs - 1;
  for (unsigned r = m.lowest; r <= top; r++)
    if (m.status[r] & reg_active) {
      if (lo == no_lowest)
        lo = r;
      hi = r;
    }
  m.lowest = lo;
  m.highest = hi;
}

// The lower bound of an op_count_enter: the op_set_count before it holds
// the compiled value, which matching does not change.
int count_lower_bound(const matcher &m, size_t pc) {
  // The op_set_count belongs to this instruction if its target is the operand at pc + 3. Its own
  // operand, at pc - 5 + 3, is then the compiled bound, while the number at pc + 3 is a counter
  // that may already have run down.
  if (pc >= 5 && m.code[pc - 5] == op_set_count &&
      jump_target(m.code, pc - 5) == pc + 3)
    return regex_read_number(m.code + pc - 2);
  return regex_read_number(m.code + pc + 3);
}

bool group_can_be_empty(matcher &m, size_t start_pc);

// Whether what group r captures can be empty. The answer is computed once per attempt and kept in
// empty_cache.
bool backref_can_be_empty(matcher &m, unsigned r) {
  if (r >= m.nregs)
    return false;
  if (m.empty_cache[r] >= 0)
    return m.empty_cache[r];
  // Set before the recursion: a back reference inside its own group, or groups that refer to each
  // other, finds this 0 and stops instead of recursing for ever.
  m.empty_cache[r] = 0;
  for (size_t pc = 0; pc < m.length; pc += instruction_length(m.code, pc))
    if (m.code[pc] == op_group_start && m.code[pc + 1] == r) {
      m.empty_cache[r] = group_can_be_empty(m, pc);
      break;
    }
  return m.empty_cache[r];
}

// Whether some path through the group from its start to its end
// consumes nothing.  Only forward edges are followed: another pass of a
// loop that consumed nothing adds nothing.
bool group_can_be_empty(matcher &m, size_t start_pc) {
  const unsigned char *code = m.code;
  unsigned r = code[start_pc + 1];
  // One flag per code offset, so each instruction is expanded once and the walk ends even where
  // paths join. An instruction adds at most one pending target, so m.length entries are enough. If
  // either allocation fails the answer is false.
  unsigned char *seen = static_cast<unsigned char *>(calloc(m.length, 1));
  size_t *pending = static_cast<size_t *>(malloc(m.length * sizeof *pending));
  bool result = false;
  size_t count = 0;
  if (!seen || !pending)
    goto done;
  pending[count++] = start_pc + 3;
  while (count > 0 && !result) {
    size_t pc = pending[--count];
    for (;;) {
      if (pc >= m.length || seen[pc])
        break;
      seen[pc] = 1;
      unsigned char op = code[pc];
      // Inner groups have their own op_group_end, so the number must match too.
      if (op == op_group_end && code[pc + 1] == r) {
        result = true;
        break;
      }
      bool dead = false;
      switch (op) {
      case op_backref:
        if (!backref_can_be_empty(m, code[pc + 1]))
          dead = true;
        break;
      case op_literal:
      case op_any:
      case op_set:
      case op_not_set:
      case op_word_byte:
      case op_non_word_byte:
      // Besides the byte-consuming instructions, reaching the end of the pattern also closes the
      // path, since the group's end was not met on it.
      case op_succeed:
        dead = true;
        break;
      case op_jump:
      case op_alt_end_jump:
      case op_dummy_alt_jump:
      case op_loop_back:
      case op_pop_alt_jump:
        if (regex_read_number(code + pc + 1) < 0) {
          dead = true;
        } else {
          pc = jump_target(code, pc);
          continue;
        }
        break;
      // Both ways are open: the target waits in pending while the walk goes on with the next
      // instruction.
      case op_push_alt:
      case op_push_alt_keep_pos: {
        size_t target = jump_target(code, pc);
        if (target > pc && target < m.length && !seen[target])
          pending[count++] = target;
        break;
      }
      case op_count_enter:
        // With a lower bound of 0 the counted body can be skipped altogether, so the exit is a
        // path as well; the body is walked in either case.
        if (count_lower_bound(m, pc) == 0) {
          size_t target = jump_target(code, pc);
          if (target > pc && target < m.length && !seen[target])
            pending[count++] = target;
        }
        break;
      // Anchors, word edges, group marks and counter set-up consume nothing, so the path simply
      // goes on.
      default:
        break;
      }
      if (dead)
        break;
      pc += instruction_length(code, pc);
    }
  }
done:
  free(seen);
  free(pending);
  return result;
}

// The first pass of a loop's back edge rewrites it for good: when no
// byte that can follow the loop can also start its body, the failure
// point of the finished pass is dropped, else it stays.
void rewrite_loop_back(matcher &m, size_t pc) {
  // Dropping the point is right for "a*b": if 'b' comes next, 'a' could not have matched there, so
  // giving back a pass never helps. For "a*ab" both sides start with 'a' and the points must stay.
  unsigned char *code = m.code;
  size_t length = m.length;
  // The edge leads back to a 3-byte push instruction, and the body starts right behind it.
  size_t body = jump_target(code, pc) + 3;
  size_t next = pc + 3;
  for (;;) {
    if (next + 2 < length && (code[next] == op_group_start || code[next] == op_group_end))
      next += 3;
    else if (next + 5 < length && code[next] == op_dummy_alt_jump)
      next += 6; // a following "x+": look at what begins its body
    else
      break;
  }
  // False is the cautious answer: pairs of instructions not compared below keep their failure
  // points, which costs stack but loses no match.
  bool pop = false;
  if (next >= length || code[next] == op_succeed) {
    pop = true;
  } else if (body < length && (code[next] == op_literal ||
                               (m.re->anchors_at_newlines && code[next] == op_line_end))) {
    // Just the first byte of the literal counts, since it alone decides whether the part after the
    // loop can begin here.
    unsigned char ch = code[next] == op_line_end ? '\n' : code[next + 2];
    if (code[body] == op_literal)
      pop = code[body + 2] != ch;
    else if (code[body] == op_set)
      pop = !in_map(code + body, ch);
    else if (code[body] == op_not_set)
      pop = in_map(code + body, ch);
  } else if (body < length && code[next] == op_set) {
    const unsigned char *after = code + next;
    const unsigned char *first = code + body;
    if (first[0] == op_literal) {
      pop = !in_map(after, first[2]);
    } else if (first[0] == op_not_set) {
      pop = true;
      // The points can go if every byte the following set accepts is excluded by the body, as in
      // "[^b]*[b]". Map bytes past the end of the body's shorter map are accepted by the body, so
      // a set bit there keeps the points.
      for (unsigned i = 0; i < after[1]; i++)
        if (after[2 + i] != 0 && !(i < first[1] && (after[2 + i] & ~first[2 + i]) == 0))
          pop = false;
    } else if (first[0] == op_set) {
      pop = true;
      // One shared bit is enough to keep the points. Past the shorter map one of the two sets has
      // no members, so there is nothing to compare.
      for (unsigned i = 0; i < after[1] && i < first[1]; i++)
        if (after[2 + i] & first[2 + i])
          pop = false;
    }
  }
  code[pc] = pop ? op_pop_alt_jump : op_jump;
}

// At the back edge of a loop: the nearest failure point that resumes at
// the loop's exit was pushed when a pass began.  Positions only grow
// along a path, so when that point holds the current position nothing
// was consumed since, and another pass would only repeat this one (for
// ever when the edge drops the point, or until the failure stack is
// full).  Leaving the loop here is the same as failing back to it.
bool pass_consumed_nothing(matcher &m, size_t exit, int d) {
  size_t words = words_per_register * (m.nregs - 1) + 5;
  size_t top = m.depth;
  // Walks down from the newest point, one fixed-size record at a time. The code position is the
  // last word of a record and the subject position the third from last.
  for (size_t k = 0; k < m.points; k++, top -= words) {
    if (m.stack[top - 1] != (long)exit)
      continue;
    if (m.stack[top - 3] != d)
      return false;
    // With other points above it the record cannot be removed without losing their alternatives,
    // so it stays.
    if (k == 0) {
      long cp, sp;
      pop_point(m, false, &cp, &sp); // the point would only repeat the exit
    }
    return true;
  }
  return false;
}

// Applies pass_consumed_nothing to a backward jump onto an op_push_alt. On false *exit is left
// alone; callers rely on this, as they pass the address of their own pc and then still use pc for
// the normal jump.
bool leave_empty_pass(matcher &m, size_t pc, int d, size_t *exit) {
  size_t head = jump_target(m.code, pc);
  if (head >= pc || m.code[head] != op_push_alt)
    return false;
  size_t target = jump_target(m.code, head);
  if (!pass_consumed_nothing(m, target, d))
    return false;
  *exit = target;
  return true;
}

// A failure point at the back edge of a loop would only start the loop
// over; such points are passed by.
bool at_loop_back_edge(const matcher &m, size_t pc) {
  unsigned char op = m.code[pc];
  if (op == op_jump || op == op_loop_back || op == op_pop_alt_jump) {
    size_t target = jump_target(m.code, pc);
    return target < pc && m.code[target] == op_push_alt;
  }
  // The op_count_jump of an interval is not passed by: the exit of a
  // loop that ends the interval's body ("a*{2}") lands on it, and the
  // count bounds the passes anyway.
  return false;
}

// op_push_alt and a zero op_count_enter: before a group that a
// repetition applies to, the group's registers and its inner groups'
// go into the point too.
bool push_alternative(matcher &m, size_t target, size_t next, long subject_pos) {
  // The group has not been entered yet, so the active range is widened here by hand. For group 2
  // with 3 inner groups the range must reach at least 2 .. 5.
  if (next + 2 < m.length && m.code[next] == op_group_start) {
    unsigned r = m.code[next + 1];
    unsigned top = r + m.code[next + 2];
    if (top > m.highest || m.highest == no_highest)
      m.highest = top;
    if (m.lowest == no_lowest || r < m.lowest)
      m.lowest = r;
  }
  return push_point(m, (long)target, subject_pos);
}

// Copies the match from pos to d and its groups to the caller's arrays, growing them as
// register_storage allows. Returns false if memory runs out, which run reports as -2. Fixed arrays
// are filled as far as they go.
bool fill_registers(matcher &m, match_registers *regs, int pos, int d) {
  compiled_regex *re = m.re;
  if (!regs || re->no_group_report)
    return true;
  if (re->group_count > UINT_MAX / 4)
    return false;
  // One entry for the whole match, one per group and one more, which the last loop sets to -1 as
  // an end mark.
  unsigned need = (unsigned)re->group_count + 2;
  if (re->register_storage == regs_unallocated) {
    unsigned n = need < 30 ? 30 : need;
    regoff_t *s = static_cast<regoff_t *>(malloc(n * sizeof *s));
    regoff_t *e = static_cast<regoff_t *>(malloc(n * sizeof *e));
    if (!s || !e) {
      free(s);
      free(e);
      return false;
    }
    regs->start = s;
    regs->end = e;
    regs->count = n;
    re->register_storage = regs_reallocate;
  } else if (re->register_storage == regs_reallocate && regs->count < need) {
    regoff_t *s = static_cast<regoff_t *>(realloc(regs->start, need * sizeof *s));
    if (!s)
      return false;
    // Stored at once, because realloc may have moved the block. If the second realloc fails, count
    // still has the old value, which fits both arrays.
    regs->start = s;
    regoff_t *e = static_cast<regoff_t *>(realloc(regs->end, need * sizeof *e));
    if (!e)
      return false;
    regs->end = e;
    regs->count = need;
  }
  if (regs->count > 0) {
    regs->start[0] = pos;
    regs->end[0] = d;
  }
  for (unsigned i = 1; i < regs->count; i++) {
    // Entries past the last group, and groups that took no part in the match, are reported as -1.
    if (i <= re->group_count && i < m.nregs && m.start[i] != unset && m.end[i] != unset) {
      regs->start[i] = m.start[i];
      regs->end[i] = m.end[i];
    } else {
      regs->start[i] = -1;
      regs->end[i] = -1;
    }
  }
  return true;
}

void restore_best(matcher &m) {
  for (unsigned r = 1; r < m.nregs; r++) {
    m.start[r] = m.best_start[r];
    m.end[r] = m.best_end[r];
  }
}

// Interprets the code from pos and returns the length of the match, -1 for no match or -2 for an
// internal error. An instruction either moves pc on or sets failed, which makes the loop at the
// bottom resume at the newest usable failure point.
int run(matcher &m, int pos, match_registers *regs) {
  unsigned char *code = m.code;
  size_t length = m.length;
  unsigned long syntax = m.re->syntax_bits;
  bool best_set = false;
  int match_end = 0;
  int d = pos;
  size_t pc = 0;
  for (;;) {
    bool failed = false;
    if (pc >= length || code[pc] == op_succeed) {
      // A match that reaches stop cannot be beaten, so it is taken at once. A shorter one is a
      // candidate while failure points remain, unless the syntax asks for the first match.
      if (d != m.stop && !(syntax & syn_first_match)) {
        // Strictly longer: of two matches of equal length the one found first keeps its registers.
        bool better = !best_set || d > match_end;
        if (m.depth > 0) {
          // Alternatives remain: keep the longest match seen so far.
          if (better) {
            best_set = true;
            match_end = d;
            for (unsigned r = 1; r < m.nregs; r++) {
              m.best_start[r] = m.start[r];
              m.best_end[r] = m.end[r];
            }
          }
          failed = true;
        } else if (best_set && !better) {
          d = match_end;
          restore_best(m);
        }
      }
      if (!failed)
        return fill_registers(m, regs, pos, d) ? d - pos : -2;
    } else {
      unsigned char op = code[pc];
      switch (op) {
      case op_nop:
        pc++;
        break;
      case op_literal: {
        unsigned n = code[pc + 1];
        for (unsigned i = 0; i < n && !failed; i++) {
          // Only the subject byte is translated; the literal in the code is compared as it stands.
          if (d >= m.stop || tr(m, subject_byte(m, d)) != code[pc + 2 + i])
            failed = true;
          else
            d++;
        }
        if (!failed) {
          set_regs_matched(m);
          pc += 2 + n;
        }
        break;
      }
      case op_any: {
        if (d >= m.stop) {
          failed = true;
          break;
        }
        unsigned char ch = tr(m, subject_byte(m, d));
        if ((!(syntax & syn_dot_matches_newline) && ch == '\n') ||
            ((syntax & syn_dot_not_nul) && ch == '\0')) {
          failed = true;
          break;
        }
        set_regs_matched(m);
        d++;
        pc++;
        break;
      }
      case op_set:
      case op_not_set: {
        // One comparison serves both opcodes: membership must be true for op_set and false for
        // op_not_set.
        if (d >= m.stop || in_map(code + pc, tr(m, subject_byte(m, d))) != (op == op_set)) {
          failed = true;
          break;
        }
        set_regs_matched(m);
        d++;
        pc += 2 + code[pc + 1];
        break;
      }
      case op_group_start: {
        unsigned r = code[pc + 1];
        if ((m.status[r] & empty_mask) == empty_unknown) {
          // Failure points may bring the unknown status back; the
          // answer itself is kept for the whole attempt.
          if (m.empty_cache[r] < 0)
            m.empty_cache[r] = group_can_be_empty(m, pc);
          bool empty = m.empty_cache[r];
          m.status[r] = (unsigned char)((m.status[r] & ~empty_mask) | (empty ? empty_yes : 0));
        }
        // Where the group started on its last pass, for undoing an
        // empty last pass of a loop ("(a*)*b" against "ab").
        if ((m.status[r] & empty_mask) == empty_yes)
          m.old_start[r] = m.start[r] == unset ? d : m.start[r];
        else
          m.old_start[r] = m.start[r];
        m.start[r] = d;
        // A new pass begins with nothing matched, while reg_ever_matched is kept from the passes
        // before.
        m.status[r] = (unsigned char)((m.status[r] | reg_active) & ~reg_matched);
        if (m.highest == no_highest || r > m.highest)
          m.highest = r;
        if (m.lowest == no_lowest || r < m.lowest)
          m.lowest = r;
        pc += 3;
        break;
      }
      case op_group_end: {
        unsigned r = code[pc + 1];
        unsigned inner = code[pc + 2];
        if ((m.status[r] & empty_mask) == empty_yes)
          m.old_end[r] = m.end[r] == unset ? d : m.end[r];
        else
          m.old_end[r] = m.end[r];
        m.end[r] = d;
        m.status[r] &= (unsigned char)~reg_active;
        // Needed after clearing reg_active, so that later matches are not credited to a range that
        // still ends at this group.
        recompute_active(m);
        // A pass is also empty when the group's start stands directly before its end, as in "()".
        bool empty_pass = !(m.status[r] & reg_matched) ||
                          (pc >= 3 && code[pc - 3] == op_group_start && code[pc - 2] == r);
        size_t next = pc + 3;
        if (empty_pass && next + 2 < length) {
          unsigned char jump = code[next];
          if (jump == op_jump || jump == op_pop_alt_jump || jump == op_loop_back ||
              jump == op_dummy_alt_jump || jump == op_count_jump) {
            int offset = regex_read_number(code + next + 1);
            size_t head = jump_target(code, next);
            // A pass that matched nothing leaves the loop instead of
            // entering it again.
            if (offset < 0 && code[head] == op_push_alt && head + 4 < length &&
                code[head + 3] == op_group_start && code[head + 4] == r) {
              // For "(a*)*" against "ab" the first pass sets 0 .. 1 and the second, empty one sets
              // 1 .. 1. Putting back old_start 0 and old_end 1 makes the group report the "a".
              if (m.status[r] & reg_ever_matched) {
                m.status[r] &= (unsigned char)~reg_ever_matched;
                for (unsigned k = r; k <= r + inner && k < m.nregs; k++) {
                  m.start[k] = m.old_start[k];
                  if (m.old_end[k] >= m.start[k])
                    m.end[k] = m.old_end[k];
                }
              }
              // The point is pushed after the registers were put right and is popped at once by
              // the failure, so matching resumes at the loop's exit with the corrected positions.
              if (!push_point(m, (long)jump_target(code, head), d))
                return -2;
              failed = true;
              break;
            }
          }
        }
        pc += 3;
        break;
      }
      case op_backref: {
        unsigned r = code[pc + 1];
        // A group that has not completed a pass has nothing to compare with, so the reference
        // fails; it does not match empty.
        if (r >= m.nregs || m.start[r] == unset || m.end[r] == unset ||
            m.end[r] < m.start[r]) {
          failed = true;
          break;
        }
        for (int i = m.start[r]; i < m.end[r]; i++) {
          if (d >= m.stop ||
              tr(m, subject_byte(m, i)) != tr(m, subject_byte(m, d))) {
            failed = true;
            break;
          }
          d++;
        }
        if (!failed) {
          set_regs_matched(m);
          pc += 2;
        }
        break;
      }
      // At position 0 the caller's flag decides. Elsewhere a line starts just behind a newline,
      // and only if anchors_at_newlines is set.
      case op_line_start:
        if (d == 0 ? m.re->subject_not_line_start
                   : !(m.re->anchors_at_newlines && subject_byte(m, d - 1) == '\n'))
          failed = true;
        else
          pc++;
        break;
      case op_line_end:
        if (d == m.total ? m.re->subject_not_line_end
                         : !(m.re->anchors_at_newlines && subject_byte(m, d) == '\n'))
          failed = true;
        else
          pc++;
        break;
      case op_text_start:
        failed = d != 0;
        // Moving pc is harmless on failure, since the failure loop replaces it or ends the
        // attempt.
        pc++;
        break;
      case op_text_end:
        failed = d != m.total;
        pc++;
        break;
      case op_word_start:
        failed = !(word_after(m, d) && !word_before(m, d));
        pc++;
        break;
      case op_word_end:
        failed = !(word_before(m, d) && !word_after(m, d));
        pc++;
        break;
      case op_word_edge:
        // An edge is where exactly one side is a word byte. At position 0 of "ab" nothing comes
        // before and 'a' comes after, so it is one.
        failed = word_before(m, d) == word_after(m, d);
        pc++;
        break;
      case op_not_word_edge:
        failed = word_before(m, d) != word_after(m, d);
        pc++;
        break;
      case op_word_byte:
      case op_non_word_byte:
        if (d >= m.stop || regex_word_byte(subject_byte(m, d)) != (op == op_word_byte)) {
          failed = true;
          break;
        }
        set_regs_matched(m);
        d++;
        pc++;
        break;
      case op_jump:
        if (!leave_empty_pass(m, pc, d, &pc))
          pc = jump_target(code, pc);
        break;
      case op_alt_end_jump:
        pc = jump_target(code, pc);
        break;
      case op_push_alt:
        if (!push_alternative(m, jump_target(code, pc), pc + 3, d))
          return -2;
        pc += 3;
        break;
      case op_push_alt_keep_pos:
        // With no subject position stored, failing back to this point goes on from wherever the
        // subject position stands at that moment.
        if (!push_point(m, (long)jump_target(code, pc), none))
          return -2;
        pc += 3;
        break;
      case op_pop_alt_jump: {
        long cp, sp;
        if (leave_empty_pass(m, pc, d, &pc))
          break;
        // The pass is settled, so its point goes without restoring anything: registers and
        // position stay as they are.
        if (m.depth > 0)
          pop_point(m, false, &cp, &sp);
        pc = jump_target(code, pc);
        break;
      }
      case op_loop_back:
        rewrite_loop_back(m, pc);
        break; // the rewritten instruction runs next
      case op_dummy_alt_jump:
        // The jump goes past the push at the loop's head, but the back edge may still pop a point.
        // This dummy is there to be popped, so that an older point is not lost.
        if (!push_point(m, none, none))
          return -2;
        pc = jump_target(code, pc);
        break;
      case op_push_dummy:
        if (!push_point(m, none, none))
          return -2;
        pc++;
        break;
      case op_count_enter: {
        int count = regex_read_number(code + pc + 3);
        // Passes below the lower bound are mandatory and leave no way out. With counters of 2 here
        // and 2 in the op_count_jump, two passes run the counter down to 0; the third pushes a
        // point that leads to the exit, and the jump then lets the loop end. The body runs 2 or 3
        // times.
        if (count > 0) {
          if (!write_counter(m, pc + 3, count - 1))
            return -2;
        } else if (!push_alternative(m, jump_target(code, pc), pc + 5, d)) {
          return -2;
        }
        pc += 5;
        break;
      }
      case op_count_jump: {
        int count = regex_read_number(code + pc + 3);
        size_t enter = jump_target(code, pc);
        // Past the lower bound (the op_count_enter's counter is 0), a
        // pass that consumed nothing ends the loop.
        if (count > 0 && code[enter] == op_count_enter &&
            regex_read_number(code + enter + 3) == 0 &&
            pass_consumed_nothing(m, jump_target(code, enter), d))
          count = 0;
        // The counter holds how many more passes may start; at 0 the code falls through to
        // whatever follows the loop.
        if (count > 0) {
          if (!write_counter(m, pc + 3, count - 1))
            return -2;
          pc = enter;
        } else {
          pc += 5;
        }
        break;
      }
      case op_set_count: {
        // The target is the number inside a counting instruction, not an instruction. Setting it
        // on each entry to the loop wipes out what an earlier pass or attempt left there.
        size_t target = jump_target(code, pc);
        if (target + 1 < length && !write_counter(m, target, regex_read_number(code + pc + 3)))
          return -2;
        pc += 5;
        break;
      }
      default:
        return -2;
      }
    }
    while (failed) {
      // No alternative is left: the result is the longest match recorded on the way, or -1 if
      // there was none.
      if (m.depth == 0) {
        if (!best_set)
          return -1;
        d = match_end;
        restore_best(m);
        return fill_registers(m, regs, pos, d) ? d - pos : -2;
      }
      long cp, sp;
      pop_point(m, true, &cp, &sp);
      if (sp != none)
        d = (int)sp;
      // Its registers have been restored, but it leads nowhere, so the next older point is tried.
      if (cp == none)
        continue; // a dummy point
      pc = (size_t)cp;
      if (pc < length && at_loop_back_edge(m, pc))
        continue;
      failed = false;
    }
  }
}

} // namespace

// Matches at exactly this position in the two strings taken as one; it does not search. Returns
// the number of bytes matched, 0 included, -1 for no match or bad arguments and -2 for an internal
// error. No byte at or past stop is consumed.
int regex_match_2(compiled_regex *buffer, const char *string1, int length1,
                  const char *string2, int length2, int position,
                  match_registers *regs, int stop) {
  // Compared by subtraction, so that the sum of the lengths cannot overflow.
  if (length1 < 0 || length2 < 0 || length2 > INT_MAX - length1)
    return -1;
  int total = length1 + length2;
  if (position < 0 || position > total || !buffer->code)
    return -1;
  matcher m;
  m.re = buffer;
  m.code = buffer->code;
  m.length = buffer->code_length;
  m.translate = buffer->byte_translation;
  m.s1 = reinterpret_cast<const unsigned char *>(string1);
  m.s2 = reinterpret_cast<const unsigned char *>(string2);
  m.n1 = length1;
  m.total = total;
  m.stop = stop < 0 ? 0 : stop > total ? total : stop;
  // Groups beyond 255 get no register here, and fill_registers reports them as -1.
  size_t groups = buffer->group_count < max_register ? buffer->group_count : max_register;
  m.nregs = (unsigned)groups + 1;

  // Sized by the pattern: on the stack while small, else on the heap.
  int local_positions[6 * registers_local];
  unsigned char local_status[2 * registers_local];
  long local_stack[failure_words_local];
  int *positions = local_positions;
  unsigned char *status = local_status;
  if (m.nregs > registers_local) {
    // Six position arrays of nregs entries in one block, and two byte arrays, status and
    // empty_cache, in the other.
    positions = static_cast<int *>(malloc(6 * m.nregs * sizeof *positions));
    status = static_cast<unsigned char *>(malloc(2 * m.nregs));
    if (!positions || !status) {
      free(positions);
      free(status);
      return -2;
    }
  }
  m.start = positions;
  m.end = positions + m.nregs;
  m.old_start = positions + 2 * m.nregs;
  m.old_end = positions + 3 * m.nregs;
  m.best_start = positions + 4 * m.nregs;
  m.best_end = positions + 5 * m.nregs;
  m.status = status;
  for (unsigned i = 0; i < 6 * m.nregs; i++)
    positions[i] = unset;
  memset(status, empty_unknown, m.nregs);
  m.empty_cache = reinterpret_cast<signed char *>(status + m.nregs);
  // Filling with -1 gives every signed byte the value -1, which is "not yet known".
  memset(m.empty_cache, -1, m.nregs);
  m.lowest = no_lowest;
  m.highest = no_highest;
  m.stack = local_stack;
  m.depth = 0;
  m.points = 0;
  m.room = failure_words_local;
  m.stack_on_heap = false;
  matcher::counter_change local_trail[16];
  m.trail = local_trail;
  m.trail_depth = 0;
  m.trail_room = 16;
  m.trail_on_heap = false;

  int result = run(m, position, regs);

  // run returns from many places without freeing anything; the flags tell whether the stack and
  // the log have left their local arrays.
  if (m.stack_on_heap)
    free(m.stack);
  if (m.trail_on_heap)
    free(m.trail);
  if (positions != local_positions) {
    free(positions);
    free(status);
  }
  return result;
}

int regex_match(compiled_regex *buffer, const char *string, int length,
                int position, match_registers *regs) {
  // With an empty first string every position falls into the second, so the null pointer is not
  // read.
  return regex_match_2(buffer, nullptr, 0, string, length, position, regs, length);
}

// Tries start and then up to |range| further positions, forward if range is positive and backward
// if negative. Returns the position where a match begins, not its length; -1 is no match and -2 an
// internal error.
int regex_search_2(compiled_regex *buffer, const char *string1, int length1,
                   const char *string2, int length2, int start, int range,
                   match_registers *regs, int stop) {
  if (length1 < 0 || length2 < 0 || length2 > INT_MAX - length1)
    return -1;
  int total = length1 + length2;
  if (start < 0 || start > total)
    return -1;
  // Keeps every position inside the subject: for start 5, total 8 and range 10 the range becomes
  // 3, so positions 5 to 8 are tried.
  if (range > 0 && range > total - start)
    range = total - start;
  else if (range < 0 && range < -start)
    range = -start;

  const unsigned char *code = buffer->code;
  if (code && buffer->code_length > 0 &&
      (code[0] == op_text_start ||
       (code[0] == op_line_start && !buffer->anchors_at_newlines))) {
    // Anchored at the subject start: only position 0 can match.
    if (start > 0 && start + range > 0)
      return -1;
    start = 0;
    range = 0;
  }
  char *map = buffer->first_byte_map;
  // The table of possible first bytes is built on first use and then serves later searches with
  // the same buffer.
  if (map && !buffer->first_byte_map_valid && regex_compute_first_bytes(buffer) == -2)
    return -2;
  const unsigned char *translate = buffer->byte_translation;
  auto byte_at = [&](int pos) -> unsigned char {
    unsigned char ch = pos < length1 ? (unsigned char)string1[pos]
                                     : (unsigned char)string2[pos - length1];
    return translate ? translate[ch] : ch;
  };
  // A pattern that can match empty may match in front of any byte, so the table must not rule out
  // a position.
  bool skip = map && !buffer->matches_empty;
  for (;;) {
    bool try_here = true;
    if (skip && start < total) {
      if (range > 0) {
        // Start and range move together, so start + range, the last position to try, stays the
        // same.
        while (range > 0 && start < total && !map[byte_at(start)]) {
          start++;
          range--;
        }
      } else if (!map[byte_at(start)]) {
        try_here = false;
      }
    }
    if (try_here) {
      // At the end of the subject only an empty match would be possible, and skip means that the
      // pattern has none.
      if (range >= 0 && start == total && skip)
        return -1;
      int val = regex_match_2(buffer, string1, length1, string2, length2, start, regs, stop);
      if (val >= 0)
        return start;
      if (val == -2)
        return -2;
    }
    if (range == 0)
      break;
    if (range > 0) {
      range--;
      start++;
    } else {
      range++;
      start--;
    }
  }
  return -1;
}

int regex_search(compiled_regex *buffer, const char *string, int length,
                 int start, int range, match_registers *regs) {
  return regex_search_2(buffer, nullptr, 0, string, length, start, range, regs, length);
}

// Hands the caller's arrays to later matches. With a count they may be resized by realloc in
// fill_registers, so they must come from malloc; with 0 the next match that reports groups
// allocates its own.
void regex_set_registers(compiled_regex *buffer, match_registers *regs,
                         unsigned count, regoff_t *starts, regoff_t *ends) {
  if (count) {
    buffer->register_storage = regs_reallocate;
    regs->count = count;
    regs->start = starts;
    regs->end = ends;
  } else {
    buffer->register_storage = regs_unallocated;
    regs->count = 0;
    regs->start = nullptr;
    regs->end = nullptr;
  }
}

// Searches the whole subject and returns 0 or ZAV_REG_NOMATCH; running out of memory and internal
// errors give ZAV_REG_NOMATCH too. pmatch is written only after a match.
int regexec(const regex_t *preg, const char *subject, size_t nmatch,
            regmatch_t pmatch[], int eflags) {
  size_t length = strlen(subject);
  // Offsets are 32-bit; a longer subject cannot be reported.
  if (length > INT_MAX)
    return ZAV_REG_NOMATCH;
  // The flags of this call go into a copy, so the caller's object keeps its own settings; the copy
  // still points to the same code.
  compiled_regex copy = *preg;
  copy.subject_not_line_start = (eflags & ZAV_REG_NOTBOL) != 0;
  copy.subject_not_line_end = (eflags & ZAV_REG_NOTEOL) != 0;
  // The arrays have exactly nmatch entries, and fixed storage keeps fill_registers from resizing
  // them. Entries beyond the pattern's groups come back as -1.
  copy.register_storage = regs_fixed;
  bool want = nmatch > 0 && !preg->no_group_report;
  match_registers regs = {0, nullptr, nullptr};
  if (want) {
    if (nmatch > UINT_MAX / 2)
      nmatch = UINT_MAX / 2;
    regs.count = (unsigned)nmatch;
    regs.start = static_cast<regoff_t *>(malloc(nmatch * sizeof(regoff_t)));
    regs.end = static_cast<regoff_t *>(malloc(nmatch * sizeof(regoff_t)));
    if (!regs.start || !regs.end) {
      free(regs.start);
      free(regs.end);
      return ZAV_REG_NOMATCH;
    }
  }
  int result = regex_search(&copy, subject, (int)length, 0, (int)length,
                            want ? &regs : nullptr);
  if (want) {
    if (result >= 0)
      for (size_t i = 0; i < nmatch; i++) {
        pmatch[i].rm_so = regs.start[i];
        pmatch[i].rm_eo = regs.end[i];
      }
    free(regs.start);
    free(regs.end);
  }
  return result >= 0 ? 0 : ZAV_REG_NOMATCH;
}

} // namespace zav_regex
