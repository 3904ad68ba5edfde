// #if and #elif expressions: an operator-precedence parser over a growing
// stack, with arithmetic in two 64-bit words truncated to the target's
// widest integer type.  An operand that cannot change the result (the
// right side of a decided && or ||, the branch ?: does not take) is still
// parsed, but reports no semantic problems.
#include "libvarn/internal.h"
#include "support/checked-alloc.h"

#include <cstdlib>
#include <cstring>

// Turns the tokens of one #if or #elif line into a yes or no. The main loop reads macro-expanded
// tokens, stores each operand in the value of the top stack entry, and has reduce() apply the
// pending operators that bind tighter before a new one is pushed. Both consult one priority table,
// which must be filled before the first token is read. The reader's eval_skip_depth goes up when a
// pushed operator makes an operand irrelevant and comes down again later, and diagnostics consult
// it. Any error abandons the line and counts as false.
enum { OP_UPLUS = token_kind_count, OP_UMINUS, operator_code_count };

// NO_LEFT_OPERAND marks tokens that may stand only where a value is expected. LEFT_ASSOCIATIVE
// makes reduce() apply a waiting operator of equal priority first. CHECK_PROMOTION selects the
// operators examined for operands that change sign.
enum { NO_LEFT_OPERAND = 1, LEFT_ASSOCIATIVE = 2, CHECK_PROMOTION = 4 };

struct operator_row {
  // A higher number binds tighter.
  unsigned char priority;
  unsigned char flags;
  bool valid;
};

static operator_row operator_table[operator_code_count];

// The gaps at the bottom matter. '(' has priority 1, so ordinary operators stop in front of it,
// while ')' and the end of the line, both 0, reduce down to it. The end marker at the bottom of
// the stack is 0 as well, and since 0 < 0 is false, reduction stops there.
static void fill_operator_table()
{
  struct {
    // An int, since it holds token kinds as well as the two unary codes numbered after them.
    int op;
    unsigned char priority, flags;
  } rows[] = {
      {TK_NOT, 16, NO_LEFT_OPERAND},
      {TK_COMPL, 16, NO_LEFT_OPERAND},
      {OP_UPLUS, 16, NO_LEFT_OPERAND},
      {OP_UMINUS, 16, NO_LEFT_OPERAND},
      {TK_MULT, 15, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_DIV, 15, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_MOD, 15, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_PLUS, 14, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_MINUS, 14, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_LSHIFT, 13, LEFT_ASSOCIATIVE},
      {TK_RSHIFT, 13, LEFT_ASSOCIATIVE},
      {TK_LESS, 12, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_GREATER, 12, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_LESS_EQ, 12, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_GREATER_EQ, 12, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_EQ_EQ, 11, LEFT_ASSOCIATIVE},
      {TK_NOT_EQ, 11, LEFT_ASSOCIATIVE},
      {TK_AND, 9, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_XOR, 8, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_OR, 7, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_AND_AND, 6, LEFT_ASSOCIATIVE},
      {TK_OR_OR, 5, LEFT_ASSOCIATIVE},
      {TK_QUERY, 4, 0},
      {TK_COLON, 4, LEFT_ASSOCIATIVE | CHECK_PROMOTION},
      {TK_COMMA, 4, LEFT_ASSOCIATIVE},
      {TK_OPEN_PAREN, 1, NO_LEFT_OPERAND},
      {TK_CLOSE_PAREN, 0, 0},
      {TK_EOF, 0, 0},
  };
  // An index without a row keeps its static zeros, so its valid flag stays false and the main loop
  // rejects that token.
  for (const auto &row : rows)
    operator_table[row.op] = operator_row{row.priority, row.flags, true};
}

// Sizes run 20, 60, 140 and so on. The block may move, so a caller holding a pointer into the
// stack must rebuild it from an index afterwards.
void grow_operator_stack(preprocessor_instance *reader)
{
  size_t old = reader->op_stack ? reader->op_limit - reader->op_stack : 0;
  size_t size = old ? old * 2 + 20 : 20;
  reader->op_stack =
      static_cast<if_operator *>(checked_realloc(reader->op_stack, size * sizeof(if_operator)));
  reader->op_limit = reader->op_stack + size;
}

// Two-word arithmetic at a given precision.
namespace {

// Signed values are two's complement in the low `precision` bits of the high:low pair. Operations
// trim their results, and equal() and compare() rely on that, because they look at whole words.
struct arithmetic {
  // Must lie between 1 and 128, or the shifts that build the most negative value in multiply() go
  // out of range.
  size_t precision;

  bool sign(const preprocessor_number &n) const { return number_sign_bit(n, precision); }

  bool negative(const preprocessor_number &n) const { return !n.unsignedp && sign(n); }

  void trim(preprocessor_number *n) const { trim_number(n, precision); }

  static bool zero(const preprocessor_number &n) { return !n.high && !n.low; }

  // Compares bits only; signedness and the overflow flag play no part.
  static bool equal(const preprocessor_number &a, const preprocessor_number &b)
  {
    return a.high == b.high && a.low == b.low;
  }

  preprocessor_number number(uint64_t value, bool unsignedp) const
  {
    preprocessor_number n = {0, value, unsignedp, false};
    return n;
  }

  preprocessor_number negate(preprocessor_number n) const
  {
    preprocessor_number original = n;
    n.low = ~n.low + 1;
    // Adding 1 to the inverted low word carries into the high word only when the low word wraps to
    // zero.
    n.high = ~n.high + (n.low == 0);
    trim(&n);
    // Apart from zero, only the most negative value is its own negation: in 8 bits, 0x80 inverts
    // to 0x7f and adding 1 gives 0x80 again.
    n.overflow = !n.unsignedp && equal(n, original) && !zero(n);
    return n;
  }

  preprocessor_number complement(preprocessor_number n) const
  {
    n.high = ~n.high;
    n.low = ~n.low;
    trim(&n);
    n.overflow = false;
    return n;
  }

  preprocessor_number add(preprocessor_number a, preprocessor_number b, bool subtract) const
  {
    preprocessor_number r;
    if (subtract) {
      r.low = a.low - b.low;
      // The low word borrows from the high word when a.low is smaller than b.low.
      r.high = a.high - b.high - (a.low < b.low);
    } else {
      r.low = a.low + b.low;
      // A wrapped low sum is smaller than either addend, which reveals the carry.
      r.high = a.high + b.high + (r.low < a.low);
    }
    trim(&r);
    r.unsignedp = a.unsignedp || b.unsignedp;
    r.overflow = false;
    if (!r.unsignedp) {
      // Subtracting is treated as adding the opposite sign. Overflow means that both signs agree
      // and the result's differs: in 8 bits, 127 + 1 gives 0x80, and -128 - 1 gives 0x7f.
      bool sa = sign(a), sb = sign(b) != subtract, sr = sign(r);
      r.overflow = sa == sb && sr != sa;
    }
    return r;
  }

  // The magnitude of a signed value, for multiplication and division.
  preprocessor_number magnitude(const preprocessor_number &n, bool is_signed) const
  {
    // The most negative value comes back with the same bits, which is right when they are read as
    // unsigned: 0x80 in 8 bits is the magnitude 128.
    if (is_signed && sign(n)) {
      preprocessor_number m = n;
      m.low = ~m.low + 1;
      m.high = ~m.high + (m.low == 0);
      trim(&m);
      return m;
    }
    return n;
  }

  preprocessor_number multiply(preprocessor_number a, preprocessor_number b) const
  {
    bool unsignedp = a.unsignedp || b.unsignedp;
    bool negate_result = false;
    if (!unsignedp) {
      // Signed operands are multiplied as magnitudes and the sign is put back at the end.
      negate_result = sign(a) != sign(b);
      a = magnitude(a, true);
      b = magnitude(b, true);
    }
    // The full product's low 128 bits, and whether anything lies above.
    unsigned __int128 low = (unsigned __int128) a.low * b.low;
    // The cross products belong 64 bits up, so their low halves add into the high word and
    // anything in their upper halves lies beyond 128 bits.
    unsigned __int128 cross1 = (unsigned __int128) a.high * b.low;
    unsigned __int128 cross2 = (unsigned __int128) a.low * b.high;
    bool overflow = (a.high && b.high) || (cross1 >> 64) || (cross2 >> 64);
    uint64_t high = (uint64_t) (low >> 64);
    uint64_t sum = high + (uint64_t) cross1;
    // An unsigned sum smaller than one of its addends has wrapped, so a carry out of bit 127 was
    // lost.
    overflow |= sum < high;
    uint64_t total = sum + (uint64_t) cross2;
    overflow |= total < sum;
    preprocessor_number r = {total, (uint64_t) low, unsignedp, false};
    // Kept untrimmed, so that the comparison after trimming shows whether bits above the precision
    // were lost.
    preprocessor_number full = r;
    trim(&r);
    overflow |= !equal(r, full);
    // A signed magnitude must stay below the sign bit, except that the
    // most negative value itself is a valid negative product.
    if (!unsignedp && sign(r)) {
      // In 8 bits, 16 * 8 gives magnitude 128 and overflows, while -16 * 8 gives the same
      // magnitude but fits as -128.
      preprocessor_number most_negative = number(0, false);
      if (precision > 64)
        most_negative.high = (uint64_t) 1 << (precision - 65);
      else
        most_negative.low = (uint64_t) 1 << (precision - 1);
      if (!negate_result || !equal(r, most_negative))
        overflow = true;
    }
    // negate() sets an overflow flag of its own for the most negative value; the assignment below
    // replaces it with the one worked out here.
    if (negate_result)
      r = negate(r);
    r.unsignedp = unsignedp;
    // Unsigned products wrap, as unsigned sums do.
    r.overflow = overflow && !unsignedp;
    return r;
  }

  // Unsigned long division of magnitudes; QUOTIENT and REMAINDER out.
  void divide(preprocessor_number a, preprocessor_number b, preprocessor_number *quotient,
              preprocessor_number *remainder) const
  {
    // The divisor must not be zero; reduce() tests for that before it gets here.
    unsigned __int128 x = ((unsigned __int128) a.high << 64) | a.low;
    unsigned __int128 y = ((unsigned __int128) b.high << 64) | b.low;
    unsigned __int128 q = 0, r = 0;
    // Brings down one bit of the dividend at a time and subtracts the divisor whenever it fits.
    // For 7 / 2 the remainder goes 1, 3 less 2, 3 less 2, leaving quotient 3 and remainder 1.
    for (int bit = 127; bit >= 0; bit--) {
      r = (r << 1) | ((x >> bit) & 1);
      if (r >= y) {
        r -= y;
        q |= (unsigned __int128) 1 << bit;
      }
    }
    quotient->high = (uint64_t) (q >> 64);
    quotient->low = (uint64_t) q;
    remainder->high = (uint64_t) (r >> 64);
    remainder->low = (uint64_t) r;
  }

  // Truncates toward zero as C does: -7 / 2 is -3 and -7 % 2 is -1.
  preprocessor_number divide_or_modulo(preprocessor_number a, preprocessor_number b,
                                       bool modulo) const
  {
    bool unsignedp = a.unsignedp || b.unsignedp;
    bool negative_a = !unsignedp && sign(a), negative_b = !unsignedp && sign(b);
    preprocessor_number quotient, remainder;
    divide(magnitude(a, !unsignedp), magnitude(b, !unsignedp), &quotient, &remainder);
    preprocessor_number r = modulo ? remainder : quotient;
    r.unsignedp = unsignedp;
    r.overflow = false;
    trim(&r);
    if (!unsignedp) {
      // A remainder takes the sign of the dividend; a quotient is negative when the operand signs
      // differ.
      bool flip = modulo ? negative_a : negative_a != negative_b;
      if (flip)
        r = negate(r);
      // Drops the flag negate() raises for a legitimate most negative quotient, such as -128 / 1
      // in 8 bits.
      r.overflow = false;
      // The most negative value divided by -1 is its own negation.
      if (!modulo && !zero(r) && sign(r) && negative_a == negative_b)
        r.overflow = true;
    }
    return r;
  }

  preprocessor_number shift_left_raw(preprocessor_number n, uint64_t count) const
  {
    // The cases are split because C++ leaves a shift of a 64-bit word by 64 or more undefined. A
    // count of 0 is skipped for the same reason, as it would shift the low word right by 64.
    if (count >= 128) {
      n.high = n.low = 0;
    } else if (count >= 64) {
      n.high = n.low << (count - 64);
      n.low = 0;
    } else if (count) {
      n.high = (n.high << count) | (n.low >> (64 - count));
      n.low <<= count;
    }
    trim(&n);
    return n;
  }

  // With `fill` set, the vacated top bits become ones, which keeps a negative value negative. N
  // must already be trimmed, or stray high bits would move into range.
  preprocessor_number shift_right_raw(preprocessor_number n, uint64_t count, bool fill) const
  {
    // Nothing of the value remains, so the result is all sign: -1 with fill, otherwise 0.
    if (count >= precision) {
      n.high = n.low = fill ? ~(uint64_t) 0 : 0;
      trim(&n);
      return n;
    }
    if (count >= 64) {
      n.low = n.high >> (count - 64);
      n.high = 0;
    } else if (count) {
      n.low = (n.low >> count) | (n.high << (64 - count));
      n.high >>= count;
    }
    if (fill) {
      // Builds a mask of `count` ones at the top of the precision. In 8 bits with count 3, 0xff >>
      // 5 is 0x07 and << 5 makes it 0xe0, so -112 (0x90) >> 3 becomes 0x12 | 0xe0 = 0xf2, or -14.
      // The nested call passes no fill, so it does not recurse further.
      preprocessor_number ones = {~(uint64_t) 0, ~(uint64_t) 0, true, false};
      trim(&ones);
      ones = shift_right_raw(ones, precision - count, false);
      ones = shift_left_raw(ones, precision - count);
      n.high |= ones.high;
      n.low |= ones.low;
    }
    trim(&n);
    return n;
  }

  preprocessor_number shift(preprocessor_number n, preprocessor_number count, bool left) const
  {
    // A negative count shifts the other way: 8 << -2 is 8 >> 2.
    if (!count.unsignedp && sign(count)) {
      count = negate(count);
      left = !left;
    }
    // A count that needs the high word is clamped to the largest amount, so it lands in the
    // branches for counts beyond the precision.
    uint64_t amount = count.high ? ~(uint64_t) 0 : count.low;
    bool fill = !n.unsignedp && sign(n);
    preprocessor_number r;
    if (left) {
      if (amount >= precision) {
        r = n;
        r.high = r.low = 0;
        // Shifting out a signed value entirely loses information unless it was zero.
        r.overflow = !n.unsignedp && !zero(n);
      } else {
        r = shift_left_raw(n, amount);
        r.overflow = false;
        if (!n.unsignedp) {
          // Shifts the result back and compares. In 8 bits, 64 << 1 is 0x80, which returns as 0xc0
          // and so overflowed, while -64 << 1 is also 0x80 and returns intact.
          preprocessor_number back = shift_right_raw(r, amount, sign(r));
          r.overflow = !equal(back, n);
        }
      }
    } else {
      r = shift_right_raw(n, amount, fill);
      r.overflow = false;
    }
    r.unsignedp = n.unsignedp;
    return r;
  }

  // Returns -1, 0 or 1. If either side is unsigned, both are compared as unsigned, so -1 is
  // greater than 0u.
  int compare(const preprocessor_number &a, const preprocessor_number &b) const
  {
    if (!(a.unsignedp || b.unsignedp)) {
      // Differing signs settle the order. With equal signs, two's complement patterns sort like
      // unsigned numbers: in 8 bits, -3 is 0xfd and -2 is 0xfe.
      bool sa = sign(a), sb = sign(b);
      if (sa != sb)
        return sa ? -1 : 1;
    }
    if (a.high != b.high)
      return a.high < b.high ? -1 : 1;
    if (a.low != b.low)
      return a.low < b.low ? -1 : 1;
    return 0;
  }
};

} // namespace

static const unsigned char *spelling_of(preprocessor_instance *reader,
                                        const preprocessor_token *token)
{
  return token_as_text(reader, token);
}

static const char *operator_spelling(preprocessor_instance *reader, const if_operator *op)
{
  if (op->op == OP_UPLUS)
    return "+";
  if (op->op == OP_UMINUS)
    return "-";
  return (const char *) spelling_of(reader, op->token);
}

// The depth counts nested skipped operands, so it must return to zero before semantic warnings and
// errors resume.
static bool evaluated(const preprocessor_instance *reader)
{
  return reader->state.eval_skip_depth == 0;
}

struct expression_state {
  preprocessor_instance *reader;
  arithmetic math;
  bool is_if;
  // Counts the tokens the main loop reads, padding excluded. parse_defined() reads its operand
  // itself, so `!defined X` and `!defined(X)` both count 3: the '!', `defined` and the end of the
  // line.
  unsigned lex_count;
  unsigned defined_at; // lex count of the last `defined` operand
};

// Reads the operand of `defined`, with or without parentheses, and yields 1 or 0. A malformed
// operand sets *ERROR.
static preprocessor_number parse_defined(expression_state *state, location_t location,
                                         bool *error)
{
  preprocessor_instance *reader = state->reader;
  // Taken before the operand is read, so that it describes where `defined` itself came from.
  bool from_macro = reader->context->prev != nullptr;
  identifier_node *node = nullptr;
  // The operand must arrive as a name, not as its expansion. No path returns before the matching
  // decrement, or later names would stay unexpanded.
  reader->state.expansion_blocked++;
  location_t where;
  const preprocessor_token *token;
  do
    token = get_expanded_token_with_location(reader, &where);
  while (token->kind == TK_PADDING);
  bool paren = token->kind == TK_OPEN_PAREN;
  if (paren) {
    do
      token = get_expanded_token_with_location(reader, &where);
    while (token->kind == TK_PADDING);
  }
  if (token->kind == TK_NAME) {
    node = token->value.identifier.node;
    if (paren) {
      const preprocessor_token *close;
      do
        close = get_expanded_token_with_location(reader, &where);
      while (close->kind == TK_PADDING);
      if (close->kind != TK_CLOSE_PAREN) {
        report_at_location(reader, level_error, where, "missing ')' after \"defined\"");
        // Clearing the node sends this case through the common error exit below.
        node = nullptr;
      }
    }
  } else {
    report_at_location(reader, level_error, where, "operator \"defined\" requires an identifier");
    if (token->flags & TF_NAMED_OPERATOR) {
      // With its flags cleared, the copy is spelled as the ordinary operator, so the message can
      // pair `and` with `&&`.
      preprocessor_token op = *token;
      op.flags = 0;
      report_at_location(reader, level_error, where,
                         "(\"%s\" is an alternative token for \"%s\" in C++)",
                         (const char *) spelling_of(reader, token),
                         (const char *) spelling_of(reader, &op));
    }
  }
  reader->state.expansion_blocked--;
  if (!node) {
    *error = true;
    return state->math.number(0, false);
  }
  if (from_macro && reader->settings.warn_expansion_to_defined)
    report_pedwarn_at_line(reader, REASON_EXPANSION_TO_DEFINED, location, 0,
                           "this use of \"defined\" may not be portable");
  // A macro flagged NODE_CONDITIONAL yields 0 here, yet it is still reported and marked as used
  // below.
  bool is_macro = node_is_macro(node) && !(node->node_flags & NODE_CONDITIONAL);
  if (node_is_macro(node)) {
    if (!(node->node_flags & NODE_USED))
      _cpp_notify_macro_use(reader, node, location);
    if (node->node_kind == NODE_USER_MACRO && node->value.macro)
      node->value.macro->used = 1;
  }
  // Recorded for each well-formed `defined`; the main loop drops it unless the whole expression is
  // a lone negated test.
  reader->guard.if_not_defined_candidate = node;
  state->defined_at = state->lex_count;
  return state->math.number(is_macro, false);
}

// The value of one operand token; *ERROR after a reported problem.
static preprocessor_number evaluate_token(expression_state *state,
                                          const preprocessor_token *token, location_t location,
                                          bool *error)
{
  preprocessor_instance *reader = state->reader;
  const arithmetic &math = state->math;
  switch (token->kind) {
  case TK_NUMBER: {
    unsigned type = classify_number(reader, token, nullptr, location);
    if ((type & NUMBER_CATEGORY) == NUMBER_INVALID) {
      *error = true;
    } else if (type & NUMBER_USERDEF) {
      report_at_location(reader, level_error, location,
                         "user-defined literal in preprocessor expression");
      *error = true;
    } else if ((type & NUMBER_CATEGORY) == NUMBER_FLOATING) {
      report_at_location(reader, level_error, location,
                         "floating constant in preprocessor expression");
      *error = true;
    } else if (type & NUMBER_IMAGINARY) {
      report_at_location(reader, level_error, location,
                         "imaginary number in preprocessor expression");
      *error = true;
    } else {
      return interpret_integer(reader, token, type);
    }
    return math.number(0, false);
  }
  case TK_CHAR:
  case TK_WCHAR:
  case TK_CHAR16:
  case TK_CHAR32:
  case TK_UTF8CHAR: {
    unsigned count;
    int unsignedp;
    uint32_t value = interpret_char_constant(reader, token, &count, &unsignedp);
    preprocessor_number n = math.number(value, unsignedp != 0);
    // A signed character value with bit 31 set is negative, so the sign is copied through both
    // words: 0xffffffff becomes -1. Trimming then cuts it to the target width.
    if (!unsignedp && (value & 0x80000000u)) {
      n.low |= ~(uint64_t) 0 << 32;
      n.high = ~(uint64_t) 0;
    }
    math.trim(&n);
    return n;
  }
  case TK_NAME: {
    identifier_node *node = token->value.identifier.node;
    if (node == reader->spec_nodes.n_defined)
      return parse_defined(state, location, error);
    // When either setting is off, `true` and `false` are treated like any other leftover name and
    // give 0.
    if (reader->settings.is_cxx && reader->settings.true_false_in_if
        && (node == reader->spec_nodes.n_true || node == reader->spec_nodes.n_false))
      return math.number(node == reader->spec_nodes.n_true, false);
    // Macros have been expanded by now, so a name still standing here counts as 0. The warning is
    // held back in an operand that cannot affect the result.
    if (reader->settings.warn_undef && evaluated(reader))
      report_warning_at_line(reader, REASON_UNDEF, location, 0,
                             "\"%s\" is not defined, evaluates to 0", (const char *) node->text);
    return math.number(0, false);
  }
  case TK_HASH: {
    if (!reader->state.skipping_group) {
      if (reader->settings.pedantic)
        report_pedwarn_at_line(reader, REASON_NONE, location, 0,
                               "assertions are a ZAV extension");
      else if (reader->settings.warn_deprecated)
        report_warning_at_line(reader, REASON_DEPRECATED, location, 0,
                               "assertions are a deprecated extension");
    }
    int value = 0;
    // A nonzero return signals failure; the answer itself comes back through `value`.
    if (test_assertion(reader, &value))
      *error = true;
    return math.number(value != 0, false);
  }
  // The main loop sends only the user-defined character literals this way.
  default:
    report_at_location(reader, level_error, location,
                       "user-defined literal in preprocessor expression");
    *error = true;
    return math.number(0, false);
  }
}

// OP's own entry holds its right operand, and the entry below holds the left one. In -1 < 1u the
// left side is signed and negative, so conversion to unsigned would change its meaning.
static void check_promotion(expression_state *state, const if_operator *op)
{
  const arithmetic &math = state->math;
  const preprocessor_number &left = op[-1].value, &right = op->value;
  if (left.unsignedp == right.unsignedp)
    return;
  const char *side = nullptr;
  if (!left.unsignedp && math.sign(left))
    side = "the left operand of \"%s\" changes sign when promoted";
  else if (!right.unsignedp && math.sign(right))
    side = "the right operand of \"%s\" changes sign when promoted";
  if (side)
    report_warning_at_line(state->reader, REASON_NONE, op->location, 0, side,
                           operator_spelling(state->reader, op));
}

// Applies operators from the top of the stack while they bind tighter
// than OP, which stands at LOCATION; null after a reported error.
static if_operator *reduce(expression_state *state, if_operator *top, int op,
                           location_t location)
{
  preprocessor_instance *reader = state->reader;
  const arithmetic &math = state->math;
  // Lowering the priority by one lets an equal operator already on the stack go first: in 5 - 3 -
  // 1 the second '-' looks for anything above 13, so 5 - 3 is applied at once. '?' is not lowered,
  // so nested conditionals group to the right.
  unsigned priority = operator_table[op].priority;
  if (operator_table[op].flags & LEFT_ASSOCIATIVE)
    priority--;

  while (priority < operator_table[top->op].priority) {
    // The '?' must stay on the stack until the third operand is known. Without this stop, the
    // lowered priority of ':' would reach it and report a missing ':'.
    if (op == TK_COLON && top->op == TK_QUERY)
      break;
    if (reader->settings.warn_num_sign_change && (operator_table[top->op].flags & CHECK_PROMOTION))
      check_promotion(state, top);

    // Each entry holds an operator and the operand after it. For 1 + 2 * 3 the values are 1, 2, 3
    // from the bottom; '*' leaves 6 in the '+' entry, and '+' leaves 7 at the bottom. A unary
    // operator writes into the entry below, whose operand it is.
    preprocessor_number &left = top[-1].value;
    const preprocessor_number &right = top->value;
    // Set by the operators whose result may carry a meaningful overflow flag, which is tested
    // after the pop.
    bool arithmetic_result = false;
    switch (top->op) {
    case OP_UPLUS:
      if (reader->settings.warn_traditional && evaluated(reader))
        report_warning_at_line(reader, REASON_TRADITIONAL, top->location, 0,
                               "traditional C rejects the unary plus operator");
      left = right;
      left.overflow = false;
      break;
    case OP_UMINUS:
      left = math.negate(right);
      arithmetic_result = true;
      break;
    case TK_COMPL:
      left = math.complement(right);
      break;
    case TK_NOT:
      left = math.number(arithmetic::zero(right), false);
      break;
    case TK_MULT:
      left = math.multiply(left, right);
      arithmetic_result = true;
      break;
    case TK_DIV:
    case TK_MOD:
      if (arithmetic::zero(right)) {
        // In 0 && 1 / 0 the division is never needed, so it passes without an error.
        if (evaluated(reader)) {
          report_at_location(reader, level_error, top->location, "division by zero in #if");
          return nullptr;
        }
        // The left operand stands for the result.
      } else {
        left = math.divide_or_modulo(left, right, top->op == TK_MOD);
        arithmetic_result = true;
      }
      break;
    case TK_PLUS:
    case TK_MINUS:
      left = math.add(left, right, top->op == TK_MINUS);
      arithmetic_result = true;
      break;
    case TK_LSHIFT:
    case TK_RSHIFT:
      left = math.shift(left, right, top->op == TK_LSHIFT);
      arithmetic_result = true;
      break;
    case TK_LESS:
    case TK_GREATER:
    case TK_LESS_EQ:
    case TK_GREATER_EQ: {
      int c = math.compare(left, right);
      bool result = top->op == TK_LESS      ? c < 0
                    : top->op == TK_GREATER ? c > 0
                    : top->op == TK_LESS_EQ ? c <= 0
                                            : c >= 0;
      left = math.number(result, false);
      break;
    }
    case TK_EQ_EQ:
    case TK_NOT_EQ: {
      // Bits alone decide, so -1 equals the largest unsigned value, as it does after C's usual
      // conversions.
      bool same = arithmetic::equal(left, right);
      left = math.number(top->op == TK_EQ_EQ ? same : !same, false);
      break;
    }
    case TK_AND:
    case TK_XOR:
    case TK_OR: {
      preprocessor_number r = left;
      if (top->op == TK_AND)
        r.high &= right.high, r.low &= right.low;
      else if (top->op == TK_XOR)
        r.high ^= right.high, r.low ^= right.low;
      else
        r.high |= right.high, r.low |= right.low;
      r.unsignedp = left.unsignedp || right.unsignedp;
      r.overflow = false;
      left = r;
      break;
    }
    case TK_AND_AND:
    case TK_OR_OR: {
      bool left_true = !arithmetic::zero(left);
      // Repeats the test made when the operator was pushed. The left value has not changed since,
      // so the decrement matches the earlier increment exactly.
      bool decided = top->op == TK_AND_AND ? !left_true : left_true;
      if (decided)
        reader->state.eval_skip_depth--;
      bool result = top->op == TK_AND_AND ? left_true && !arithmetic::zero(right)
                                          : left_true || !arithmetic::zero(right);
      left = math.number(result, false);
      break;
    }
    case TK_COLON: {
      // top[-1] is the '?' with the middle operand, top[-2] the condition.
      if (!arithmetic::zero(top[-2].value))
        reader->state.eval_skip_depth--;
      preprocessor_number chosen =
          arithmetic::zero(top[-2].value) ? top->value : top[-1].value;
      // The branch not taken still affects the type: 1 ? -1 : 0u is unsigned.
      chosen.unsignedp = top->value.unsignedp || top[-1].value.unsignedp;
      chosen.overflow = false;
      // Three entries collapse into the one that held the condition. The `continue` avoids the
      // single pop at the end of the loop.
      top -= 2;
      top->value = chosen;
      continue;
    }
    // Reached when a token of lower priority arrives while the '?' still waits for its ':', as in
    // `1 ? 2`.
    case TK_QUERY:
      report_at_location(reader, level_error, top->location, "'?' without following ':'");
      return nullptr;
    case TK_COMMA:
      // Under C99 rules a comma in an unevaluated operand draws no complaint; otherwise it is
      // reported wherever it stands.
      if (reader->settings.pedantic && (!reader->settings.c99_rules || evaluated(reader)))
        report_pedwarn_at_line(reader, REASON_PEDANTIC, top->location, 0,
                               "comma operator in operand of #if");
      left = right;
      left.overflow = false;
      break;
    case TK_OPEN_PAREN:
      if (op != TK_CLOSE_PAREN) {
        report_at_location(reader, level_error, top->location, "missing ')' in expression");
        return nullptr;
      }
      // The value of the group becomes the operand of the entry below. Returning at once makes
      // each ')' close exactly one '('.
      top--;
      top->value = top[1].value;
      return top;
    default:
      report_at_location(reader, level_internal_error, top->location,
                         "impossible operator '%u'", (unsigned) top->op);
      return nullptr;
    }
    top--;
    // After the pop, top holds the result and top[1] is still the operator just applied, which
    // supplies the location.
    if (arithmetic_result && top->value.overflow && evaluated(reader))
      report_pedwarn_at_line(reader, REASON_NONE, top[1].location, 0,
                             "integer overflow in preprocessor expression");
  }

  // A matching '(' would have returned from inside the loop, so none was open.
  if (op == TK_CLOSE_PAREN) {
    report_at_location(reader, level_error, location, "missing '(' in expression");
    return nullptr;
  }
  return top;
}

bool evaluate_if_expression(preprocessor_instance *reader, bool is_if)
{
  static bool table_ready;
  if (!table_ready) {
    fill_operator_table();
    table_ready = true;
  }
  if (!reader->op_stack)
    grow_operator_stack(reader);

  expression_state state = {reader, arithmetic{(size_t) reader->settings.target_intmax_bits},
                            is_if, 0, 0};
  // An expression abandoned by an error may leave the depth raised, so each one starts afresh.
  reader->state.eval_skip_depth = 0;
  reader->guard.if_not_defined_candidate = nullptr;
  bool leading_not = false;
  // True at the start and after each pushed operator, false after an operand. It tells unary from
  // binary '+' and '-' and catches two operands in a row.
  bool want_value = true;
  bool error = false;

  if_operator *top = reader->op_stack;
  // The bottom entry is a sentinel that stops reduce(). Its value receives the first operand and,
  // in the end, the final result.
  top->op = TK_EOF;
  top->token = nullptr;
  top->value = state.math.number(0, false);
  top->location = 0;

  for (;;) {
    if_operator op;
    op.token = get_expanded_token_with_location(reader, &op.location);
    op.op = op.token->kind;
    if (op.op == TK_PADDING)
      continue;
    state.lex_count++;

    switch (op.op) {
    case TK_NUMBER:
    case TK_CHAR:
    case TK_WCHAR:
    case TK_CHAR16:
    case TK_CHAR32:
    case TK_UTF8CHAR:
    case TK_CHAR_USERDEF:
    case TK_WCHAR_USERDEF:
    case TK_CHAR16_USERDEF:
    case TK_CHAR32_USERDEF:
    case TK_UTF8CHAR_USERDEF:
    case TK_NAME:
    case TK_HASH:
      if (!want_value) {
        report_at_location(reader, level_error, op.location,
                           "missing binary operator before token \"%s\"",
                           (const char *) spelling_of(reader, op.token));
        goto syntax_error;
      }
      want_value = false;
      top->value = evaluate_token(&state, op.token, op.location, &error);
      if (error)
        goto syntax_error;
      continue;
    case TK_NOT:
      // True only if '!' is the very first token; a later '!' resets it.
      leading_not = state.lex_count == 1;
      break;
    case TK_PLUS:
      if (want_value)
        op.op = OP_UPLUS;
      break;
    case TK_MINUS:
      if (want_value)
        op.op = OP_UMINUS;
      break;
    default:
      if (op.op >= token_kind_count || !operator_table[op.op].valid) {
        report_at_location(reader, level_error, op.location,
                           "token \"%s\" is not valid in preprocessor expressions",
                           (const char *) spelling_of(reader, op.token));
        goto syntax_error;
      }
      break;
    }

    if (operator_table[op.op].flags & NO_LEFT_OPERAND) {
      if (!want_value) {
        report_at_location(reader, level_error, op.location,
                           "missing binary operator before token \"%s\"",
                           (const char *) spelling_of(reader, op.token));
        goto syntax_error;
      }
    } else if (want_value) {
      if (op.op == TK_CLOSE_PAREN && top->op == TK_OPEN_PAREN) {
        report_at_location(reader, level_error, op.location,
                           "missing expression between '(' and ')'");
        goto syntax_error;
      }
      // Both ends meet with no operand between them, so the line is empty.
      if (op.op == TK_EOF && top->op == TK_EOF) {
        report_at_location(reader, level_error, op.location, "%s with no expression",
                           is_if ? "#if" : "#elif");
        goto syntax_error;
      }
      // A missing operand is blamed on the new operator if nothing real waits below it, otherwise
      // on the waiting one. An unclosed '(' at the end of the line passes through, and reduce()
      // reports it.
      if (top->op == TK_EOF || top->op == TK_OPEN_PAREN) {
        // A ')' with nothing open is reported as unbalanced when reduced.
        if (op.op != TK_EOF && op.op != TK_CLOSE_PAREN) {
          report_at_location(reader, level_error, op.location,
                             "operator '%s' has no left operand", operator_spelling(reader, &op));
          goto syntax_error;
        }
      } else {
        report_at_location(reader, level_error, top->location,
                           "operator '%s' has no right operand", operator_spelling(reader, top));
        goto syntax_error;
      }
    }

    // A prefix operator or '(' has nothing on its left to finish, so it is pushed without
    // reducing.
    if (!(operator_table[op.op].flags & NO_LEFT_OPERAND)) {
      top = reduce(&state, top, op.op, op.location);
      if (!top)
        goto syntax_error;
    }

    if (op.op == TK_EOF)
      break;

    switch (op.op) {
    case TK_CLOSE_PAREN:
      // ')' is not pushed, and want_value stays false because the finished group is itself an
      // operand.
      continue;
    case TK_OR_OR:
      // reduce() has just completed the left operand, so its value already tells whether the right
      // one matters.
      if (!arithmetic::zero(top->value))
        reader->state.eval_skip_depth++;
      break;
    case TK_AND_AND:
    case TK_QUERY:
      if (arithmetic::zero(top->value))
        reader->state.eval_skip_depth++;
      break;
    case TK_COLON:
      // This check lets the ':' case in reduce() rely on a '?' directly below it.
      if (top->op != TK_QUERY) {
        report_at_location(reader, level_error, op.location, " ':' without preceding '?'");
        goto syntax_error;
      }
      // Skipping switches from one branch to the other. With a true condition '?' adds nothing,
      // ':' adds one and reduce() removes it; with a false one '?' adds one and ':' removes it.
      if (!arithmetic::zero(top[-1].value))
        reader->state.eval_skip_depth++;
      else
        reader->state.eval_skip_depth--;
      break;
    default:
      break;
    }

    want_value = true;
    if (++top == reader->op_limit) {
      // Growing may move the stack, so the position is carried across as an index.
      size_t index = top - reader->op_stack;
      grow_operator_stack(reader);
      top = reader->op_stack + index;
    }
    top->op = op.op;
    top->token = op.token;
    top->location = op.location;
  }

  // The end of the line reduces everything above the sentinel, so anything left means pushes and
  // pops did not match.
  if (top != reader->op_stack) {
    report_at_location(reader, level_internal_error, 0, "unbalanced stack in %s",
                       is_if ? "#if" : "#elif");
    goto syntax_error;
  }
  // Only `#if !defined X` with nothing else names a guard.
  if (!(leading_not && state.defined_at == 2 && state.lex_count == 3))
    reader->guard.if_not_defined_candidate = nullptr;
  return !arithmetic::zero(top->value);

syntax_error:
  // A `defined` seen before the error may already have set a candidate.
  reader->guard.if_not_defined_candidate = nullptr;
  return false;
}
