// Regular expressions: the pattern compiler, the first-byte map and the
// POSIX compile, error and free entries.
#include "support/regex.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zav_regex {

namespace {

// Code offsets must stay reachable by 16-bit jumps; the buffer never
// grows beyond this.
constexpr size_t code_limit = 65536;
// Counts are written as two-byte signed numbers, and 32767 is the largest one that fits.
constexpr int interval_max = 32767;
// A group number is emitted as a single byte, so groups numbered above 255 get no code.
constexpr unsigned max_register = 255;
// A cap on stack entries in regex_compute_first_bytes. The stack starts at 5 entries and doubles,
// so it reaches 40960; the next step, 81920, would pass 76000 and is refused.
constexpr size_t first_bytes_stack_limit = 4000 * 19;

// Indexed directly by error code, so the order of the texts must match the numbering of the codes.
const char *const error_texts[] = {
    "Success",
    "No match",
    "Invalid regular expression",
    "Invalid collation character",
    "Invalid character class name",
    "Trailing backslash",
    "Invalid back reference",
    "Unmatched [ or [^",
    "Unmatched ( or \\(",
    "Unmatched \\{",
    "Invalid content of \\{\\}",
    "Invalid range end",
    "Memory exhausted",
    "Invalid preceding regular expression",
    "Premature end of regular expression",
    "Regular expression too big",
    "Unmatched ) or \\)",
};
constexpr int error_count = sizeof error_texts / sizeof error_texts[0];

// Read by regex_compile_pattern alone; regcomp chooses its syntax from its flags instead.
unsigned long default_syntax = 0;

// What open_group_now saves of the enclosing state and close_group_now puts back. The laststart
// here is the offset of the group's own first instruction, so that a repeat after the group covers
// all of it. inner_group_offset is -1 for a group without code.
struct open_group {
  size_t begalt;
  long fixup_alt_jump;
  long inner_group_offset;
  size_t laststart;
  unsigned regnum;
};

// One compilation in progress. Positions in the code are kept as offsets from buf->code, because
// growing the buffer can move it.
struct compiler {
  const unsigned char *pattern;
  const unsigned char *p;
  const unsigned char *pend;
  unsigned long syntax;
  const unsigned char *translate;
  compiled_regex *buf;
  size_t b;           // bytes of code used
  open_group *groups; // the group stack
  size_t group_depth;
  size_t group_room;
  int error;
};

// A null table means that bytes stand for themselves.
unsigned char tr(const compiler &c, unsigned char ch) {
  return c.translate ? c.translate[ch] : ch;
}

// Returns false so that a caller can record the error and leave in one statement; the main loop
// then stops and hands c.error to its caller.
bool fail(compiler &c, int error) {
  c.error = error;
  return false;
}

// Room for n more bytes of code, doubling up to the limit.
bool ensure(compiler &c, size_t n) {
  // After a call that grows the buffer, an earlier pointer into buf->code is stale. The used
  // length c.b is left alone; callers advance it themselves.
  compiled_regex *buf = c.buf;
  if (c.b + n <= buf->code_capacity)
    return true;
  if (c.b + n > code_limit)
    return fail(c, regex_err_too_big);
  size_t room = buf->code_capacity ? buf->code_capacity : 32;
  while (room < c.b + n)
    room *= 2;
  // A capacity that did not start as a power of two can overshoot: 200 doubles to 51200 and then
  // to 102400, which is cut to 65536. The request still fits, since larger ones were refused
  // above.
  if (room > code_limit)
    room = code_limit;
  // When realloc fails the old block stays in buf->code, still owned by the buffer.
  void *grown = realloc(buf->code, room);
  if (!grown)
    return fail(c, ZAV_REG_ESPACE);
  buf->code = static_cast<unsigned char *>(grown);
  buf->code_capacity = room;
  return true;
}

bool emit(compiler &c, unsigned char byte) {
  if (!ensure(c, 1))
    return false;
  c.buf->code[c.b++] = byte;
  return true;
}

// Opens n bytes of room at loc, moving the code after it up.
bool insert_room(compiler &c, size_t loc, size_t n) {
  // Jumps that lie wholly inside the moved code stay correct, because their offsets are relative.
  // Nothing else is patched, so callers must see to offsets they hold past loc, such as
  // pending_exact.
  if (!ensure(c, n))
    return false;
  memmove(c.buf->code + loc + n, c.buf->code + loc, c.b - loc);
  c.b += n;
  return true;
}

// A jump instruction at loc to `to`; an offset that 16 bits cannot hold
// would land outside the code, so the pattern is refused instead.
bool store_jump(compiler &c, size_t loc, unsigned char op, size_t to) {
  // Offsets count from the end of the three-byte instruction: a jump at 10 to 20 stores 7. This
  // neither reserves room nor advances c.b, so the three bytes at loc must already exist.
  long offset = (long)to - (long)(loc + 3);
  if (offset < INT16_MIN || offset > INT16_MAX)
    return fail(c, regex_err_too_big);
  c.buf->code[loc] = op;
  regex_write_number(c.buf->code + loc + 1, (int)offset);
  return true;
}

// A five-byte instruction: opcode, offset, count. The offset still counts from loc + 3, not from
// the end of the instruction, so one rule decodes both jump forms.
bool store_jump_count(compiler &c, size_t loc, unsigned char op, size_t to,
                      int count) {
  if (!store_jump(c, loc, op, to))
    return false;
  regex_write_number(c.buf->code + loc + 3, count);
  return true;
}

bool at_end(const compiler &c) { return c.p >= c.pend; }

// Whether the pattern at p starts with the given operator, written bare
// or after a backslash as `plain` says.
bool next_is(const compiler &c, unsigned char op, bool plain) {
  if (plain)
    return c.p < c.pend && tr(c, *c.p) == op;
  // The byte after the backslash is compared untranslated, as the main loop also reads it.
  return c.p + 1 < c.pend && *c.p == '\\' && c.p[1] == op;
}

// Lets add_literal see that a repeat follows, so that the repeat applies to the last byte and not
// to a whole run of them.
bool next_is_repeat(const compiler &c) {
  unsigned long syn = c.syntax;
  if (c.p < c.pend && tr(c, *c.p) == '*')
    return true;
  if (!(syn & syn_few_operators)) {
    bool plain = !(syn & syn_backslash_plus_question);
    if (next_is(c, '+', plain) || next_is(c, '?', plain))
      return true;
  }
  return (syn & syn_intervals) && next_is(c, '{', syn & syn_plain_braces);
}

// "$" is an anchor before a group close or an alternation operator.
bool at_line_end_context(const compiler &c) {
  // Called with p just past the "$". The end test comes first, which is what makes reading *c.p in
  // the last line valid.
  unsigned long syn = c.syntax;
  if (at_end(c))
    return true;
  if (next_is(c, ')', syn & syn_plain_parens))
    return true;
  if (!(syn & syn_few_operators) && next_is(c, '|', syn & syn_plain_bar))
    return true;
  return (syn & syn_newline_is_or) && *c.p == '\n';
}

// A group cannot refer back to itself while it is open; the main loop turns such a reference into
// a plain digit.
bool group_is_open(const compiler &c, unsigned regnum) {
  for (size_t i = 0; i < c.group_depth; i++)
    if (c.groups[i].regnum == regnum)
      return true;
  return false;
}

// The state of the alternative being compiled. The offsets here go stale when code is inserted
// before them, so each step that inserts code resets or recomputes the ones it affects. regnum is
// the number of groups opened so far, including closed ones.
struct state {
  long laststart;      // start of the last item, or -1
  long pending_exact;  // count byte of the open op_literal, or -1
  size_t begalt;       // start of the current alternative
  long fixup_alt_jump; // op_alt_end_jump waiting for its target, or -1
  unsigned regnum;
  bool alt_start;      // nothing yet in this alternative
};

bool add_literal(compiler &c, state &s, unsigned char ch) {
  compiled_regex *buf = c.buf;
  // A run can grow only while it is the last thing in the code, its one-byte count has room, and
  // no repeat follows. For "ab*" the "b" sees the star and starts a literal of its own, so the
  // star loops over "b" alone.
  bool extend = s.pending_exact >= 0 &&
                (size_t)s.pending_exact + 1 + buf->code[s.pending_exact] == c.b &&
                buf->code[s.pending_exact] < 255 && !next_is_repeat(c);
  if (!extend) {
    s.laststart = (long)c.b;
    // The count byte starts at zero and is raised once the byte itself is in place.
    if (!emit(c, op_literal) || !emit(c, 0))
      return false;
    s.pending_exact = (long)c.b - 1;
  }
  if (!emit(c, ch))
    return false;
  buf->code[s.pending_exact]++;
  return true;
}

// Clearing laststart means a repeat right after an anchor finds no item to repeat.
bool emit_zero_width(compiler &c, state &s, unsigned char op) {
  s.laststart = -1;
  s.pending_exact = -1;
  return emit(c, op);
}

// "*", "+" and "?" (first is the operator just read).
bool compile_repeat(compiler &c, state &s, unsigned char first, bool *literal) {
  unsigned long syn = c.syntax;
  *literal = false;
  // With nothing to repeat, the syntax decides: an error, an ordinary character (the caller adds
  // it through *literal), or a repeat that is parsed and then dropped.
  if (s.laststart < 0) {
    if (syn & syn_bad_free_repeats)
      return fail(c, ZAV_REG_BADRPT);
    if (!(syn & syn_free_repeats)) {
      *literal = true;
      return true;
    }
  }
  bool zero_ok = false, many_ok = false;
  unsigned char op = first;
  bool plain_pq = !(syn & syn_backslash_plus_question);
  // Folds a run of operators into one. "*" sets both flags, "+" sets many_ok and "?" sets zero_ok,
  // so "a+?" ends with both set and compiles exactly like "a*".
  for (;;) {
    zero_ok |= op != '+';
    many_ok |= op != '?';
    if (at_end(c))
      break;
    unsigned char next = tr(c, *c.p);
    if (next == '*') {
      op = next;
      c.p++;
    } else if (!(syn & syn_few_operators) && plain_pq &&
               (next == '+' || next == '?')) {
      op = next;
      c.p++;
    } else if (!(syn & syn_few_operators) && !plain_pq && *c.p == '\\') {
      if (c.p + 1 >= c.pend)
        return fail(c, ZAV_REG_EESCAPE);
      if (c.p[1] != '+' && c.p[1] != '?')
        break;
      op = c.p[1];
      c.p += 2;
    } else {
      break;
    }
  }
  // A repetition of nothing is nothing.
  if (s.laststart < 0)
    return true;
  // Everything from here to c.b is the body. New instructions go in front of it, which shifts the
  // body up.
  size_t start = (size_t)s.laststart;
  if (many_ok) {
    // ".*" before a newline that "." cannot match needs its failure
    // point only once: the loop jumps back to the "." itself.
    bool keep_pos = zero_ok && c.b - start == 1 &&
                    c.buf->code[start] == op_any && !at_end(c) &&
                    tr(c, *c.p) == '\n' && !(syn & syn_dot_matches_newline);
    if (!insert_room(c, start, 3) || !ensure(c, 3))
      return false;
    // For "a*" the literal takes 3 bytes, so after the insertion it sits at 3 to 5 and edge is 6.
    // The closing jump at 6 goes back to 0 with offset -9, and the head at 0 leaves for 9 with
    // offset 6.
    size_t edge = c.b;
    c.b += 3;
    if (keep_pos) {
      if (!store_jump(c, edge, op_jump, start + 3) ||
          !store_jump(c, start, op_push_alt_keep_pos, c.b))
        return false;
    } else {
      if (!store_jump(c, edge, op_loop_back, start) ||
          !store_jump(c, start, op_push_alt, c.b))
        return false;
    }
  } else {
    // "?" needs no closing jump: the head records the way past the body, and the body then runs at
    // most once.
    if (!insert_room(c, start, 3) || !store_jump(c, start, op_push_alt, c.b))
      return false;
  }
  if (!zero_ok) {
    // Skip the loop head on the first pass; the dummy point stands in
    // for the one the head would have pushed.
    if (!insert_room(c, start, 3) ||
        !store_jump(c, start, op_dummy_alt_jump, start + 6))
      return false;
  }
  // The literal has been moved and now belongs to the repeat, so later bytes must not join it.
  // laststart stays, so a following interval applies to the whole repeat.
  s.pending_exact = -1;
  return true;
}

// Reads a decimal bound; -1 when there are no digits.  Large values
// saturate above the limit so that they stay invalid.
int read_bound(compiler &c) {
  // The clamp also prevents integer overflow on long digit strings: 99999 becomes 32768, and
  // further digits keep it there. compile_interval then rejects it.
  int value = -1;
  while (!at_end(c) && isdigit(tr(c, *c.p))) {
    int digit = tr(c, *c.p) - '0';
    value = value < 0 ? digit : value * 10 + digit;
    if (value > interval_max + 1)
      value = interval_max + 1;
    c.p++;
  }
  return value;
}

// An interval; p is just past its opening brace.
bool compile_interval(compiler &c, state &s, bool *literal) {
  unsigned long syn = c.syntax;
  // Remembered so that a malformed interval can be read again as ordinary text.
  const unsigned char *beg = c.p;
  *literal = false;
  int error = 0;
  int lower = -1, upper = -1;
  if (s.laststart < 0) {
    if (syn & syn_bad_free_repeats)
      return fail(c, ZAV_REG_BADRPT);
    if (!(syn & syn_free_repeats)) {
      *literal = true;
      return true;
    }
  }
  lower = read_bound(c);
  // "{3}" gives 3 and 3, "{3,}" gives 3 and 32767, and "{,5}" gives 0 and 5.
  if (!at_end(c) && tr(c, *c.p) == ',') {
    c.p++;
    upper = read_bound(c);
    if (upper < 0)
      upper = interval_max;
    if (lower < 0)
      lower = 0;
  } else if (lower < 0) {
    error = at_end(c) ? ZAV_REG_EBRACE : ZAV_REG_BADBR;
  } else {
    upper = lower;
  }
  if (!error) {
    // When the opening brace was written with a backslash, the closing one must be too.
    if (!(syn & syn_plain_braces)) {
      if (at_end(c))
        error = ZAV_REG_EBRACE;
      else if (*c.p != '\\')
        error = ZAV_REG_BADBR;
      else
        c.p++;
    }
    if (!error) {
      if (at_end(c))
        error = ZAV_REG_EBRACE;
      else if (tr(c, *c.p) != '}')
        error = ZAV_REG_BADBR;
      else
        c.p++;
    }
  }
  // Catches reversed bounds such as "{3,2}" as well as values that read_bound saturated.
  if (!error && (lower > interval_max || upper > interval_max || upper < lower))
    error = ZAV_REG_BADBR;
  if (error) {
    if (!(syn & syn_bad_interval_literal))
      return fail(c, error);
    // Goes back to just past the brace; the caller adds the brace as a literal and the bounds are
    // then compiled as normal pattern text.
    c.p = beg;
    *literal = true;
    return true;
  }
  if (s.laststart < 0)
    return true;
  size_t start = (size_t)s.laststart;
  s.pending_exact = -1;
  // Zero repetitions: the body stays in the code but is jumped over, so groups inside it keep
  // their numbers.
  if (upper == 0)
    return insert_room(c, start, 3) && store_jump(c, start, op_jump, c.b);
  // The same code as "?".
  if (lower == 0 && upper == 1)
    return insert_room(c, start, 3) && store_jump(c, start, op_push_alt, c.b);
  // [set_count upper-1] set_count lower, count_enter lower, body,
  // [count_jump upper-1]: the set_counts reset both counters each time
  // the loop is entered.
  bool loop = upper > 1;
  // Three five-byte instructions go before the body when it can loop, otherwise two. The last of
  // them is count_enter, directly in front of the body.
  size_t head = loop ? 15 : 10;
  if (!insert_room(c, start, head))
    return false;
  size_t enter = start + head - 5;
  size_t set_lower = enter - 5;
  if (loop) {
    if (!ensure(c, 5))
      return false;
    // For "a{2,3}" starting at 0, the body is at 15 to 17 and the count_jump at 18 with count 2,
    // so the code ends at 23. The count_jump returns to the count_enter at 10. The first set_count
    // aims at 21, which is the count field of the count_jump.
    size_t jump = c.b;
    c.b += 5;
    if (!store_jump_count(c, jump, op_count_jump, enter, upper - 1) ||
        !store_jump_count(c, start, op_set_count, jump + 3, upper - 1))
      return false;
  }
  // c.b already includes the count_jump here, so leaving through count_enter skips it too. The
  // set_count aims at enter + 3, the count field of count_enter.
  return store_jump_count(c, enter, op_count_enter, c.b, lower) &&
         store_jump_count(c, set_lower, op_set_count, enter + 3, lower);
}

// The map holds one bit per byte value, lowest bit first: "a" is 97, so it is bit 1 of byte 12.
void set_bit(unsigned char *map, unsigned ch) { map[ch / 8] |= 1 << (ch % 8); }

// False for a non-member and for an unknown name alike, so bracket_item checks the name with
// known_class first. The is* calls follow the current C locale.
bool class_member(const char *name, int ch) {
  if (!strcmp(name, "alnum")) return isalnum(ch);
  if (!strcmp(name, "alpha")) return isalpha(ch);
  if (!strcmp(name, "blank")) return ch == ' ' || ch == '\t';
  if (!strcmp(name, "cntrl")) return iscntrl(ch);
  if (!strcmp(name, "digit")) return isdigit(ch);
  if (!strcmp(name, "graph")) return isgraph(ch);
  if (!strcmp(name, "lower")) return islower(ch);
  if (!strcmp(name, "print")) return isprint(ch);
  if (!strcmp(name, "punct")) return ispunct(ch);
  if (!strcmp(name, "space")) return isspace(ch);
  if (!strcmp(name, "upper")) return isupper(ch);
  if (!strcmp(name, "xdigit")) return isxdigit(ch);
  return false;
}

bool known_class(const char *name) {
  static const char *const names[] = {"alnum", "alpha", "blank", "cntrl",
                                      "digit", "graph", "lower", "print",
                                      "punct", "space", "upper", "xdigit"};
  for (const char *known : names)
    if (!strcmp(name, known))
      return true;
  return false;
}

bool add_bracket_range(compiler &c, unsigned char *map, unsigned char start) {
  if (at_end(c))
    return fail(c, ZAV_REG_ERANGE);
  unsigned char end = tr(c, *c.p++);
  // Both ends are compared after translation. A reversed range such as "z-a" adds nothing unless
  // the syntax rejects it.
  if (end < start) {
    if (c.syntax & syn_reject_empty_range)
      return fail(c, ZAV_REG_ERANGE);
    return true;
  }
  // The counter is wider than a byte so that a range ending at 255 terminates.
  for (unsigned ch = start; ch <= end; ch++)
    set_bit(map, tr(c, (unsigned char)ch));
  return true;
}

// "[:name:]", "[=c=]" or "[.c.]"; p is at the ':', '=' or '.'.  False
// with no error set means the opener is ordinary text.
bool bracket_item(compiler &c, unsigned char *map, bool *taken) {
  unsigned char kind = tr(c, *c.p);
  *taken = false;
  const unsigned char *name = c.p + 1;
  if (name >= c.pend)
    return fail(c, regex_err_premature_end);
  const unsigned char *close = name;
  while (close + 1 < c.pend && !(tr(c, close[0]) == kind && tr(c, close[1]) == ']'))
    close++;
  // No closer was found: p is unmoved and *taken stays false, while the return value is true
  // because this is not an error.
  if (close + 1 >= c.pend)
    return true;
  size_t length = close - name;
  c.p = close + 2;
  *taken = true;
  if (kind == ':') {
    char text[8];
    // The longest class name, "xdigit", has 6 letters, so the copy and its terminator fit in text.
    if (length > 6)
      return fail(c, ZAV_REG_ECTYPE);
    for (size_t i = 0; i < length; i++)
      text[i] = (char)tr(c, name[i]);
    text[length] = '\0';
    if (!known_class(text))
      return fail(c, ZAV_REG_ECTYPE);
    // A translation table may fold case, so "upper" and "lower" each accept letters of both cases.
    // Otherwise "[[:upper:]]" would lose its meaning once the subject is folded.
    bool both_cases = c.translate && (!strcmp(text, "upper") || !strcmp(text, "lower"));
    for (int ch = 0; ch < 256; ch++)
      if (class_member(text, ch) || (both_cases && (isupper(ch) || islower(ch))))
        set_bit(map, tr(c, (unsigned char)ch));
    return true;
  }
  // Just single bytes are supported as collating elements; "[.ab.]" and an empty name are errors.
  if (length != 1)
    return fail(c, ZAV_REG_ECOLLATE);
  set_bit(map, tr(c, name[0]));
  return true;
}

// A bracket expression; p is just past the "[".
bool compile_bracket(compiler &c, state &s) {
  unsigned long syn = c.syntax;
  if (at_end(c))
    return fail(c, ZAV_REG_EBRACK);
  // Opcode, length byte and a full 32-byte map. Reserving them at once keeps the map pointer below
  // valid, since nothing later in this method grows the buffer.
  if (!ensure(c, 34))
    return false;
  bool negated = tr(c, *c.p) == '^';
  if (negated)
    c.p++;
  s.laststart = (long)c.b;
  s.pending_exact = -1;
  unsigned char *code = c.buf->code;
  size_t at = c.b;
  code[at] = negated ? op_not_set : op_set;
  code[at + 1] = 32;
  unsigned char *map = code + at + 2;
  memset(map, 0, 32);
  // A bit set in a negated map means the byte is refused, so this keeps newline out of the
  // matches.
  if (negated && (syn & syn_negated_list_no_newline))
    set_bit(map, '\n');
  // Taken after the "^", so that "]" is ordinary text when it comes first in both "[]a]" and
  // "[^]a]".
  const unsigned char *first = c.p;
  bool after_class = false;
  for (;;) {
    if (at_end(c))
      return fail(c, ZAV_REG_EBRACK);
    unsigned char ch = tr(c, *c.p++);
    if ((syn & syn_escape_in_brackets) && ch == '\\') {
      if (at_end(c))
        return fail(c, ZAV_REG_EESCAPE);
      set_bit(map, *c.p++);
      after_class = false;
      continue;
    }
    if (ch == ']' && c.p != first + 1)
      break;
    // A class cannot start a range, so "[[:digit:]-z]" is an error, while a "-" right before the
    // closing bracket is still a literal.
    if (after_class && ch == '-' && !at_end(c) && tr(c, *c.p) != ']')
      return fail(c, ZAV_REG_ERANGE);
    after_class = false;
    if (ch == '[' && !at_end(c)) {
      unsigned char kind = tr(c, *c.p);
      if ((kind == ':' && (syn & syn_class_names)) || kind == '=' || kind == '.') {
        bool taken;
        if (!bracket_item(c, map, &taken))
          return false;
        if (taken) {
          after_class = kind == ':';
          continue;
        }
        // An unterminated opener is ordinary text.
        set_bit(map, '[');
        set_bit(map, kind);
        c.p++;
        continue;
      }
    }
    // "[a-z]" is a range and "[a-]" is two characters. A "-" that ends the pattern also goes this
    // way, and add_bracket_range reports the missing end.
    if (!at_end(c) && tr(c, *c.p) == '-' &&
        (c.p + 1 >= c.pend || tr(c, c.p[1]) != ']')) {
      c.p++;
      if (!add_bracket_range(c, map, ch))
        return false;
      continue;
    }
    set_bit(map, ch);
  }
  // Drops the zero bytes at the end of the map; readers take bytes past the stored length as unset
  // bits. "[a]" keeps 13 map bytes, 15 bytes of code in all. An empty list ends with length 0.
  while (code[at + 1] > 0 && map[code[at + 1] - 1] == 0)
    code[at + 1]--;
  // The expression counts as emitted from here on; an earlier error return leaves c.b where it
  // was.
  c.b = at + 2 + code[at + 1];
  return true;
}

bool open_group_now(compiler &c, state &s) {
  if (c.group_depth == c.group_room) {
    size_t room = c.group_room * 2;
    void *grown = realloc(c.groups, room * sizeof *c.groups);
    if (!grown)
      return fail(c, ZAV_REG_ESPACE);
    c.groups = static_cast<open_group *>(grown);
    c.group_room = room;
  }
  // Counts groups above the register limit too, although they get no code.
  c.buf->group_count++;
  s.regnum++;
  open_group &g = c.groups[c.group_depth++];
  g.begalt = s.begalt;
  g.fixup_alt_jump = s.fixup_alt_jump;
  // Recorded before the start instruction is emitted, so that a repeat after the group includes
  // it.
  g.laststart = c.b;
  g.regnum = s.regnum;
  g.inner_group_offset = -1;
  if (s.regnum <= max_register) {
    // The third byte, the number of inner groups, is not known yet; a zero holds its place until
    // close_group_now fills it in.
    g.inner_group_offset = (long)c.b + 2;
    if (!emit(c, op_group_start) || !emit(c, (unsigned char)s.regnum) || !emit(c, 0))
      return false;
  }
  // The group begins with a fresh alternative, so a "|" inside it cannot patch the jumps of the
  // enclosing level, and a "^" straight after the opening is an anchor.
  s.fixup_alt_jump = -1;
  s.laststart = -1;
  s.begalt = c.b;
  s.pending_exact = -1;
  s.alt_start = true;
  return true;
}

bool close_group_now(compiler &c, state &s) {
  if (s.fixup_alt_jump >= 0) {
    // A dummy point at the end of the alternatives, for a loop's
    // op_pop_alt_jump to drop instead of an alternative's point.
    if (!emit(c, op_push_dummy) ||
        !store_jump(c, (size_t)s.fixup_alt_jump, op_alt_end_jump, c.b - 1))
      return false;
  }
  // The popped slot can still be read through this reference, because no group is opened before
  // the method ends.
  open_group &g = c.groups[--c.group_depth];
  s.begalt = g.begalt;
  s.fixup_alt_jump = g.fixup_alt_jump;
  s.laststart = (long)g.laststart;
  s.pending_exact = -1;
  if (g.regnum <= max_register) {
    // Inner groups above the last recorded register have no code.
    unsigned last = s.regnum < max_register ? s.regnum : max_register;
    // In "(a(b)(c))" the outer group is number 1 and regnum is 3 when it closes, so inner is 2.
    // The saved offset is still right, since code inserted inside the group goes after its
    // three-byte start instruction.
    unsigned char inner = (unsigned char)(last - g.regnum);
    c.buf->code[g.inner_group_offset] = inner;
    if (!emit(c, op_group_end) || !emit(c, (unsigned char)g.regnum) || !emit(c, inner))
      return false;
  }
  return true;
}

bool alternation(compiler &c, state &s) {
  // For "a|b" the literal moves to 3 to 5, and the instruction put in at 0 aims at 9, just past
  // the end jump that will sit at 6. The second alternative then starts at 9.
  if (!insert_room(c, s.begalt, 3) || !ensure(c, 3) ||
      !store_jump(c, s.begalt, op_push_alt, c.b + 3))
    return false;
  // The previous alternative's end jump lands on the end jump about to be written here, so with
  // several alternatives they form a chain that leads to the end.
  if (s.fixup_alt_jump >= 0 &&
      !store_jump(c, (size_t)s.fixup_alt_jump, op_alt_end_jump, c.b))
    return false;
  s.fixup_alt_jump = (long)c.b;
  c.buf->code[c.b] = op_alt_end_jump;
  // A zero offset holds the place until the next "|", the group's close or the end of the pattern
  // supplies the target.
  regex_write_number(c.buf->code + c.b + 1, 0);
  c.b += 3;
  s.laststart = -1;
  s.begalt = c.b;
  s.pending_exact = -1;
  s.alt_start = true;
  return true;
}

// Returns 0 or an error code. The caller must have set byte_translation, code and code_capacity,
// since all three are read here. After an error the code buffer still belongs to buf.
int compile_pattern_code(const char *pattern, size_t length,
                         unsigned long syntax, compiled_regex *buf) {
  compiler c;
  c.pattern = reinterpret_cast<const unsigned char *>(pattern);
  c.p = c.pattern;
  c.pend = c.pattern + length;
  c.syntax = syntax;
  c.translate = buf->byte_translation;
  c.buf = buf;
  c.b = 0;
  c.error = 0;
  c.group_depth = 0;
  c.group_room = 32;
  c.groups = static_cast<open_group *>(malloc(c.group_room * sizeof *c.groups));
  if (!c.groups)
    return ZAV_REG_ESPACE;
  regex_word_byte('a'); // builds the word table on the first compilation

  buf->syntax_bits = syntax;
  buf->first_byte_map_valid = 0;
  buf->matches_empty = 0;
  buf->subject_not_line_start = 0;
  buf->subject_not_line_end = 0;
  buf->code_length = 0;
  buf->group_count = 0;
  // A buffer left from an earlier compilation is reused and grown when needed.
  if (!buf->code) {
    buf->code = static_cast<unsigned char *>(malloc(32));
    if (!buf->code) {
      free(c.groups);
      return ZAV_REG_ESPACE;
    }
    buf->code_capacity = 32;
  }

  state s = {-1, -1, 0, -1, 0, true};
  bool ok = true;
  while (ok && !at_end(c)) {
    unsigned char ch = tr(c, *c.p++);
    // The flag is read and cleared before the switch, because opening a group or starting an
    // alternative sets it again for the next character.
    bool alt_start = s.alt_start;
    s.alt_start = false;
    bool literal = false;
    bool plain_pq = !(syntax & syn_backslash_plus_question);
    switch (ch) {
    case '^':
      // Elsewhere, as in "a^b", the character is ordinary unless the syntax allows anchors
      // anywhere.
      if (alt_start || (syntax & syn_free_anchors))
        ok = emit_zero_width(c, s, op_line_start);
      else
        literal = true;
      break;
    case '$':
      if ((syntax & syn_free_anchors) || at_line_end_context(c))
        ok = emit_zero_width(c, s, op_line_end);
      else
        literal = true;
      break;
    case '*':
      ok = compile_repeat(c, s, ch, &literal);
      break;
    case '+':
    case '?':
      if (plain_pq && !(syntax & syn_few_operators))
        ok = compile_repeat(c, s, ch, &literal);
      else
        literal = true;
      break;
    case '.':
      // "." is a single byte of code, which compile_repeat relies on when it looks for ".*" before
      // a newline.
      s.laststart = (long)c.b;
      s.pending_exact = -1;
      ok = emit(c, op_any);
      break;
    case '[':
      ok = compile_bracket(c, s);
      break;
    case '(':
      if (syntax & syn_plain_parens)
        ok = open_group_now(c, s);
      else
        literal = true;
      break;
    case ')':
      if (!(syntax & syn_plain_parens))
        literal = true;
      else if (c.group_depth == 0) {
        if (syntax & syn_lone_close_literal)
          literal = true;
        else
          ok = fail(c, regex_err_unmatched_close);
      } else
        ok = close_group_now(c, s);
      break;
    case '|':
      if ((syntax & syn_plain_bar) && !(syntax & syn_few_operators))
        ok = alternation(c, s);
      else
        literal = true;
      break;
    case '\n':
      if ((syntax & syn_newline_is_or) && !(syntax & syn_few_operators))
        ok = alternation(c, s);
      else
        literal = true;
      break;
    case '{':
      if ((syntax & syn_intervals) && (syntax & syn_plain_braces))
        ok = compile_interval(c, s, &literal);
      else
        literal = true;
      break;
    case '\\': {
      if (at_end(c)) {
        ok = fail(c, ZAV_REG_EESCAPE);
        break;
      }
      // The byte after a backslash is not translated, so that "\W"
      // stays apart from "\w".
      unsigned char esc = *c.p++;
      bool word_ops = !(syntax & syn_no_word_ops);
      switch (esc) {
      case '(':
        // Each operator has one active spelling: where the bare form is the operator, the
        // backslash form is the literal character, and the other way round.
        if (!(syntax & syn_plain_parens))
          ok = open_group_now(c, s);
        else
          ch = tr(c, esc), literal = true;
        break;
      case ')':
        if (syntax & syn_plain_parens)
          ch = tr(c, esc), literal = true;
        else if (c.group_depth == 0) {
          if (syntax & syn_lone_close_literal)
            ch = tr(c, esc), literal = true;
          else
            ok = fail(c, regex_err_unmatched_close);
        } else
          ok = close_group_now(c, s);
        break;
      case '|':
        if (!(syntax & syn_plain_bar) && !(syntax & syn_few_operators))
          ok = alternation(c, s);
        else
          ch = tr(c, esc), literal = true;
        break;
      case '{':
        if ((syntax & syn_intervals) && !(syntax & syn_plain_braces)) {
          ok = compile_interval(c, s, &literal);
          ch = '{';
        } else
          ch = tr(c, esc), literal = true;
        break;
      case '+':
      case '?':
        if (!plain_pq && !(syntax & syn_few_operators)) {
          ok = compile_repeat(c, s, esc, &literal);
          // If the operator turns out to have nothing to repeat, the literal added below must be
          // the operator itself and not the backslash held in ch.
          ch = esc;
        } else
          ch = tr(c, esc), literal = true;
        break;
      case 'w':
      case 'W':
        if (word_ops) {
          s.laststart = (long)c.b;
          s.pending_exact = -1;
          ok = emit(c, esc == 'w' ? op_word_byte : op_non_word_byte);
        } else
          ch = tr(c, esc), literal = true;
        break;
      case '<':
      case '>':
      case 'b':
      case 'B':
      case '`':
      case '\'':
        if (word_ops) {
          unsigned char op = esc == '<'   ? op_word_start
                             : esc == '>' ? op_word_end
                             : esc == 'b' ? op_word_edge
                             : esc == 'B' ? op_not_word_edge
                             : esc == '`' ? op_text_start
                                          : op_text_end;
          ok = emit_zero_width(c, s, op);
        } else
          ch = tr(c, esc), literal = true;
        break;
      case '1': case '2': case '3': case '4': case '5':
      case '6': case '7': case '8': case '9': {
        unsigned group = esc - '0';
        // The digit is taken literally while its group is still open. A number above the groups
        // opened so far is an error, so "(a)\2" fails.
        if ((syntax & syn_no_backrefs) || group_is_open(c, group)) {
          ch = tr(c, esc), literal = true;
          break;
        }
        if (group > s.regnum) {
          ok = fail(c, ZAV_REG_ESUBREG);
          break;
        }
        s.laststart = (long)c.b;
        s.pending_exact = -1;
        ok = emit(c, op_backref) && emit(c, (unsigned char)group);
        break;
      }
      default:
        ch = tr(c, esc);
        literal = true;
        break;
      }
      break;
    }
    default:
      literal = true;
      break;
    }
    // The cases above only mark a character as ordinary; this is where it is added, after any
    // translation.
    if (ok && literal)
      ok = add_literal(c, s, ch);
  }
  // The last top-level end jump goes to the end of the code. Unlike a group, the top level cannot
  // be repeated, so it needs no dummy point.
  if (ok && s.fixup_alt_jump >= 0)
    ok = store_jump(c, (size_t)s.fixup_alt_jump, op_alt_end_jump, c.b);
  if (ok && c.group_depth > 0)
    ok = fail(c, ZAV_REG_EPAREN);
  free(c.groups);
  if (!ok)
    return c.error;
  // Set on success alone; after an error the length stays 0 from the reset above.
  buf->code_length = c.b;
  return 0;
}

} // namespace

bool regex_word_byte(unsigned char ch) {
  // Built once, on the first call, from the locale in force at that moment; later locale changes
  // do not alter it.
  static const struct table {
    bool word[256];
    table() {
      for (int i = 0; i < 256; i++)
        word[i] = isalnum(i) || i == '_';
    }
  } words;
  return words.word[ch];
}

// Returns the old value so that a caller can restore it. Patterns already compiled keep the syntax
// stored in their buffer.
unsigned long regex_set_syntax(unsigned long syntax) {
  unsigned long previous = default_syntax;
  default_syntax = syntax;
  return previous;
}

// Returns null on success or a static text that must not be freed. The first-byte map is marked
// invalid by the compilation and is not rebuilt here.
const char *regex_compile_pattern(const char *pattern, size_t length,
                                  compiled_regex *buffer) {
  buffer->register_storage = regs_unallocated;
  buffer->no_group_report = 0;
  buffer->anchors_at_newlines = 1;
  int error = compile_pattern_code(pattern, length, default_syntax, buffer);
  return error ? error_texts[error] : nullptr;
}

// The bytes that can start a match.  Every code position the walk
// reaches is reached without consuming anything, so a position already
// walked adds nothing and ends its path.
int regex_compute_first_bytes(compiled_regex *buffer) {
  char *map = buffer->first_byte_map;
  const unsigned char *code = buffer->code;
  size_t length = buffer->code_length;
  const unsigned char *translate = buffer->byte_translation;
  if (!map)
    return 0;
  memset(map, 0, 256);
  buffer->first_byte_map_valid = 1;
  buffer->matches_empty = 0;
  if (!code || length == 0) {
    buffer->matches_empty = 1;
    return 0;
  }
  // Holds the code positions of alternatives still to be walked; seen marks the instructions
  // already visited, which also keeps loops finite.
  size_t room = 5, depth = 0;
  size_t *stack = static_cast<size_t *>(malloc(room * sizeof *stack));
  unsigned char *seen = static_cast<unsigned char *>(calloc(length, 1));
  if (!stack || !seen) {
    free(stack);
    free(seen);
    return -2;
  }
  // Fails on the size cap or on lack of memory, and both end the walk with -2. The old stack is
  // still valid then and is freed at the end.
  auto push = [&](size_t target) {
    if (depth == room) {
      if (room * 2 > first_bytes_stack_limit)
        return false;
      void *grown = realloc(stack, room * 2 * sizeof *stack);
      if (!grown)
        return false;
      stack = static_cast<size_t *>(grown);
      room *= 2;
    }
    stack[depth++] = target;
    return true;
  };
  auto tr = [&](unsigned char ch) { return translate ? translate[ch] : ch; };
  bool dot_newline = buffer->syntax_bits & syn_dot_matches_newline;
  int result = 0;
  size_t pc = 0;
  bool path_empty = true;
  for (;;) {
    bool path_done = false;
    // Reaching the end of the code without consuming a byte means the pattern can match the empty
    // string.
    if (pc >= length || code[pc] == op_succeed) {
      buffer->matches_empty |= path_empty;
      path_done = true;
    } else if (seen[pc]) {
      path_done = true;
    }
    if (path_done) {
      if (depth == 0)
        break;
      pc = stack[--depth];
      path_empty = true;
      continue;
    }
    seen[pc] = 1;
    bool consumes = true;
    switch (code[pc]) {
    case op_literal:
      // The byte at pc + 1 is the count, so the first text byte is at pc + 2.
      map[tr(code[pc + 2])] = 1;
      break;
    case op_set:
      for (unsigned ch = 0; ch < code[pc + 1] * 8u; ch++)
        if (code[pc + 2 + ch / 8] & (1 << (ch % 8)))
          map[ch] = 1;
      break;
    case op_not_set:
      // Bytes beyond the stored map also match here. "[^a]" stores 13 map bytes, so all values
      // from 104 up are included.
      for (unsigned ch = 0; ch < 256; ch++)
        if (ch >= code[pc + 1] * 8u || !(code[pc + 2 + ch / 8] & (1 << (ch % 8))))
          map[ch] = 1;
      break;
    case op_word_byte:
    case op_non_word_byte:
      for (unsigned ch = 0; ch < 256; ch++)
        if (regex_word_byte((unsigned char)ch) == (code[pc] == op_word_byte))
          map[ch] = 1;
      break;
    case op_any: {
      // The old entry is put back after the fill, so a newline allowed by another path is not
      // lost. When "." takes newline too, the map is full, and once matches_empty is set there is
      // nothing left to learn.
      char newline = map[(unsigned char)'\n'];
      memset(map, 1, 256);
      if (!dot_newline)
        map[(unsigned char)'\n'] = newline;
      else if (buffer->matches_empty)
        goto done;
      break;
    }
    case op_backref:
      // The map cannot say what a back reference starts with.
      buffer->matches_empty = 1;
      goto done;
    case op_nop:
    case op_line_start:
    case op_line_end:
    case op_text_start:
    case op_text_end:
    case op_word_start:
    case op_word_end:
    case op_word_edge:
    case op_not_word_edge:
    case op_push_dummy:
      consumes = false;
      pc += 1;
      break;
    case op_group_start:
    case op_group_end:
      consumes = false;
      pc += 3;
      break;
    case op_set_count:
      consumes = false;
      pc += 5;
      break;
    case op_jump:
    case op_alt_end_jump:
    case op_pop_alt_jump:
    case op_loop_back:
    case op_dummy_alt_jump:
    case op_count_jump: {
      consumes = false;
      // The offset counts from pc + 3 for both the three-byte and the five-byte jumps. Forward
      // jumps are simply followed.
      int offset = regex_read_number(code + pc + 1);
      pc = pc + 3 + offset;
      if (offset > 0 || pc >= length)
        break;
      // A back edge after an empty pass: go on past the loop.
      if (code[pc] != op_push_alt && code[pc] != op_count_enter)
        break;
      // The body has been walked, so the walk takes the loop head's exit. If that same exit is on
      // top of the stack it is dropped, to avoid walking it twice.
      pc = pc + 3 + regex_read_number(code + pc + 1);
      if (depth > 0 && stack[depth - 1] == pc)
        depth--;
      break;
    }
    case op_count_enter:
      consumes = false;
      // A count above zero makes the body compulsory, so the exit is not a possible start and is
      // not pushed.
      if (regex_read_number(code + pc + 3) != 0) {
        pc += 5;
        break;
      }
      // fall through: a zero count pushes like op_push_alt
    case op_push_alt:
    case op_push_alt_keep_pos: {
      consumes = false;
      size_t target = pc + 3 + regex_read_number(code + pc + 1);
      // An exit at the end of the code means the rest of the pattern may be skipped, so an empty
      // match is possible.
      if (target < length) {
        if (!push(target)) {
          result = -2;
          goto done;
        }
      } else {
        buffer->matches_empty = 1;
      }
      pc += code[pc] == op_count_enter ? 5 : 3;
      break;
    }
    default:
      result = -2;
      goto done;
    }
    if (consumes) {
      // This path cannot match the empty string; take the next one.
      path_empty = false;
      if (depth == 0)
        break;
      pc = stack[--depth];
      path_empty = true;
    }
  }
done:
  free(stack);
  free(seen);
  // An unfinished map would wrongly rule out starting bytes, so it is marked invalid.
  if (result == -2)
    buffer->first_byte_map_valid = 0;
  return result;
}

int regcomp(regex_t *preg, const char *pattern, int cflags) {
  // Clears the pointers, so that regfree works at every later failure. Whatever preg held before
  // is not freed here.
  memset(preg, 0, sizeof *preg);
  unsigned long syntax =
      (cflags & ZAV_REG_EXTENDED) ? syntax_posix_extended : syntax_posix_basic;
  preg->first_byte_map = static_cast<char *>(malloc(256));
  if (!preg->first_byte_map)
    return ZAV_REG_ESPACE;
  if (cflags & ZAV_REG_ICASE) {
    preg->byte_translation = static_cast<unsigned char *>(malloc(256));
    if (!preg->byte_translation) {
      regfree(preg);
      return ZAV_REG_ESPACE;
    }
    // Folds capitals to lower case. The compiler applies the same table to the pattern, so both
    // sides meet in lower case.
    for (int i = 0; i < 256; i++)
      preg->byte_translation[i] = isupper(i) ? (unsigned char)tolower(i) : (unsigned char)i;
  }
  // With this flag neither "." nor a negated list matches a newline, and the anchors also apply at
  // newlines.
  if (cflags & ZAV_REG_NEWLINE) {
    syntax &= ~syn_dot_matches_newline;
    syntax |= syn_negated_list_no_newline;
    preg->anchors_at_newlines = 1;
  }
  preg->no_group_report = (cflags & ZAV_REG_NOSUB) != 0;
  int error = compile_pattern_code(pattern, strlen(pattern), syntax, preg);
  // POSIX has one code for both unmatched parentheses.
  if (error == regex_err_unmatched_close)
    error = ZAV_REG_EPAREN;
  if (error) {
    // The caller of a failed regcomp owns nothing.
    regfree(preg);
    return error;
  }
  // The map is an aid and not a requirement: if it cannot be built it is dropped, and the
  // compilation still succeeds.
  if (regex_compute_first_bytes(preg) == -2) {
    free(preg->first_byte_map);
    preg->first_byte_map = nullptr;
    preg->first_byte_map_valid = 0;
  }
  return 0;
}

size_t regerror(int errcode, const regex_t *, char *errbuf, size_t errbuf_size) {
  // The code indexes the table directly, so a value outside it ends the program.
  if (errcode < 0 || errcode >= error_count)
    abort();
  const char *text = error_texts[errcode];
  size_t size = strlen(text) + 1;
  if (errbuf_size != 0) {
    // Cuts the text to fit and always terminates it: "Success" in a 5-byte buffer becomes "Succ".
    // The return value is still the full 8, so a call with size 0 tells how much room is needed.
    if (size > errbuf_size) {
      memcpy(errbuf, text, errbuf_size - 1);
      errbuf[errbuf_size - 1] = '\0';
    } else {
      memcpy(errbuf, text, size);
    }
  }
  return size;
}

// Frees what the structure owns but not the structure itself. The pointers are cleared, so a
// second call has nothing left to free.
void regfree(regex_t *preg) {
  free(preg->code);
  preg->code = nullptr;
  preg->code_capacity = 0;
  preg->code_length = 0;
  free(preg->first_byte_map);
  preg->first_byte_map = nullptr;
  preg->first_byte_map_valid = 0;
  free(preg->byte_translation);
  preg->byte_translation = nullptr;
}

} // namespace zav_regex
