// #if arithmetic against a model in 128-bit integers: random expression
// trees are printed with the fewest parentheses C needs, evaluated by
// the model at the target's precision (32, 64 or 128 bits), and checked
// in the preprocessor for value, signedness and the overflow and
// division-by-zero reports.
#include "library-run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Generates random expression trees, works out what #if should make of them with a model in
// 128-bit integers, and compares that with a real preprocessor run. A generator appends nodes to a
// model, which prints the tree and evaluates it. check_precision writes two #if blocks of five
// lines for each case into one file, runs it once, and maps tokens and reports back to cases by
// position and line number. Children are stored before their parents, so the root is the last
// node.
typedef unsigned __int128 u128;
typedef __int128 s128;

struct value {
  u128 bits; // the lowest PRECISION bits
  bool uns;
};

enum node_kind { LITERAL, UNARY, BINARY, TERNARY };

struct node {
  node_kind kind;
  std::string op;   // the operator's spelling
  std::string text; // a literal's spelling
  value literal;
  // Indices into the model's node list, with -1 for no child. Pointers would not do, since the
  // vector moves as it grows.
  int left = -1, right = -1, third = -1;
};

// C's precedence levels; higher binds tighter.
int level_of(const std::string &op)
{
  static const struct {
    const char *op;
    int level;
  } levels[] = {{",", 1},   {"?", 2},   {"||", 3},  {"&&", 4},  {"|", 5},   {"^", 6},
                {"&", 7},   {"==", 8},  {"!=", 8},  {"<", 9},   {">", 9},   {"<=", 9},
                {">=", 9},  {"<<", 10}, {">>", 10}, {"+", 11},  {"-", 11},  {"*", 12},
                {"/", 12},  {"%", 12}};
  for (const auto &row : levels)
    if (op == row.op)
      return row.level;
  return 0;
}

struct model {
  unsigned precision;
  std::vector<node> nodes;
  unsigned overflows = 0; // overflow reports expected before any error
  bool error = false;     // an evaluated division by zero

  // Shifting a 128-bit value by 128 is undefined, so the full width is handled apart. At 32 bits
  // the mask is 0xFFFFFFFF.
  u128 mask() const { return precision == 128 ? ~(u128) 0 : (((u128) 1 << precision) - 1); }
  u128 sign_bit() const { return (u128) 1 << (precision - 1); }
  bool negative(const value &v) const { return !v.uns && (v.bits & sign_bit()); }
  s128 as_signed(u128 bits) const
  {
    // Copies the sign into the bits above the precision: at 32 bits, 0xFFFFFFFF becomes -1.
    if (precision < 128 && (bits & sign_bit()))
      bits |= ~mask();
    return (s128) bits;
  }
  bool fits_signed(s128 v) const
  {
    // At full width every value of the type fits, and overflow is caught by the built-in
    // arithmetic checks in binary() instead.
    if (precision == 128)
      return true;
    s128 max = (s128) (sign_bit() - 1);
    return v <= max && v >= -max - 1;
  }
  void overflow(bool evaluated)
  {
    // Operands that C does not evaluate report nothing, and neither does anything after the first
    // division by zero, which ends the expression.
    if (evaluated && !error)
      overflows++;
  }

  value shift(value a, value b, bool left, bool evaluated)
  {
    u128 amount_bits = b.bits;
    // A negative count shifts the other way by its size: at 32 bits, 1 << -1 has the count
    // 0xFFFFFFFF, which negates to 1, and becomes 1 >> 1.
    if (negative(b)) {
      amount_bits = (0 - b.bits) & mask();
      left = !left;
    }
    // Counts at or above the precision are set apart, because shifting by the full width is
    // undefined in C++ as well.
    bool huge = amount_bits >= precision;
    unsigned amount = huge ? 0 : (unsigned) amount_bits;
    // The result takes its signedness from the left operand alone, unlike the other arithmetic
    // operators.
    value r = {0, a.uns};
    if (left) {
      if (huge) {
        if (!a.uns && a.bits)
          overflow(evaluated);
        return r;
      }
      r.bits = (a.bits << amount) & mask();
      // Shifting back must restore the operand, or bits were lost. At 32 bits, 0x40000000 << 1
      // gives 0x80000000, which comes back as 0xC0000000 and counts as an overflow.
      if (!a.uns && ((u128) (as_signed(r.bits) >> amount) & mask()) != a.bits)
        overflow(evaluated);
      return r;
    }
    if (negative(a))
      r.bits = huge ? mask() : (u128) (as_signed(a.bits) >> amount) & mask();
    else
      r.bits = huge ? 0 : a.bits >> amount;
    return r;
  }

  value binary(const std::string &op, value a, value b, bool evaluated)
  {
    bool uns = a.uns || b.uns;
    value r = {0, uns};
    if (op == "+" || op == "-" || op == "*") {
      // Unsigned arithmetic wraps, and its low bits are the same for signed operands, so one
      // formula serves both.
      u128 bits = op == "+" ? a.bits + b.bits : op == "-" ? a.bits - b.bits : a.bits * b.bits;
      r.bits = bits & mask();
      if (!uns) {
        s128 x = as_signed(a.bits), y = as_signed(b.bits), exact;
        bool over = op == "+"   ? __builtin_add_overflow(x, y, &exact)
                    : op == "-" ? __builtin_sub_overflow(x, y, &exact)
                                : __builtin_mul_overflow(x, y, &exact);
        // Two checks are needed: the first catches results too large for 128 bits, the second
        // those that are exact there but exceed a narrower precision.
        if (over || !fits_signed(exact))
          overflow(evaluated);
      }
      return r;
    }
    if (op == "/" || op == "%") {
      // Returning the left operand lets the walk go on, so the signedness is still known. In a
      // branch that is not evaluated, a zero divisor is no error.
      if (!b.bits) {
        if (evaluated && !error)
          error = true;
        return a;
      }
      if (uns) {
        r.bits = op == "/" ? a.bits / b.bits : a.bits % b.bits;
        return r;
      }
      s128 x = as_signed(a.bits), y = as_signed(b.bits);
      bool most_negative = a.bits == sign_bit();
      // Kept away from the ordinary division below, which at 128 bits would overflow in the model
      // itself. The remainder is 0 and reports nothing.
      if (y == -1 && most_negative) {
        // The quotient is the value's own negation.
        r.bits = op == "/" ? a.bits : 0;
        if (op == "/")
          overflow(evaluated);
        return r;
      }
      r.bits = (u128) (op == "/" ? x / y : x % y) & mask();
      return r;
    }
    if (op == "<<" || op == ">>")
      return shift(a, b, op == "<<", evaluated);
    if (op == "&" || op == "^" || op == "|") {
      r.bits = op == "&" ? a.bits & b.bits : op == "^" ? a.bits ^ b.bits : a.bits | b.bits;
      return r;
    }
    // Comparisons give a signed 0 or 1 even for unsigned operands. The operands' signedness still
    // decides the order: -1 < 0u is false.
    r.uns = false;
    if (op == "==" || op == "!=") {
      r.bits = (a.bits == b.bits) == (op == "==");
      return r;
    }
    int order;
    if (uns)
      order = a.bits < b.bits ? -1 : a.bits > b.bits;
    else
      order = as_signed(a.bits) < as_signed(b.bits) ? -1 : as_signed(a.bits) > as_signed(b.bits);
    r.bits = op == "<" ? order < 0 : op == ">" ? order > 0 : op == "<=" ? order <= 0 : order >= 0;
    return r;
  }

  // Walks the whole tree even where C would skip a part, because skipped operands still affect
  // signedness. EVALUATED only controls whether overflows and errors are counted.
  value eval(int index, bool evaluated)
  {
    const node &n = nodes[index];
    switch (n.kind) {
    case LITERAL:
      return n.literal;
    case UNARY: {
      value v = eval(n.left, evaluated);
      if (n.op == "-") {
        // The most negative value has no positive counterpart, so negating it overflows and leaves
        // its bits as they were.
        if (!v.uns && v.bits == sign_bit())
          overflow(evaluated);
        v.bits = (0 - v.bits) & mask();
      } else if (n.op == "~") {
        v.bits = ~v.bits & mask();
      } else if (n.op == "!") {
        v = {v.bits == 0, false};
      }
      return v;
    }
    case TERNARY: {
      value c = eval(n.left, evaluated);
      value x = eval(n.right, evaluated && c.bits);
      value y = eval(n.third, evaluated && !c.bits);
      value r = c.bits ? x : y;
      // The arm not taken still counts for the type: 1 ? -1 : 0u is unsigned.
      r.uns = x.uns || y.uns;
      return r;
    }
    case BINARY:
      break;
    }
    if (n.op == "&&" || n.op == "||") {
      value a = eval(n.left, evaluated);
      // A false left side settles && and a true one settles ||. The right side is then walked
      // without reports.
      bool decided = n.op == "&&" ? !a.bits : a.bits != 0;
      value b = eval(n.right, evaluated && !decided);
      bool result = n.op == "&&" ? a.bits && b.bits : a.bits || b.bits;
      return {result, false};
    }
    if (n.op == ",") {
      eval(n.left, evaluated);
      return eval(n.right, evaluated);
    }
    // The left operand goes first, because an error there stops the counting of overflows on the
    // right.
    value a = eval(n.left, evaluated);
    value b = eval(n.right, evaluated);
    return binary(n.op, a, b, evaluated);
  }

  int level(int index) const
  {
    const node &n = nodes[index];
    if (n.kind == LITERAL || n.kind == UNARY)
      return 13;
    if (n.kind == TERNARY)
      return 2;
    return level_of(n.op);
  }

  std::string print(int index) const
  {
    const node &n = nodes[index];
    auto wrap = [this](int child, bool parens) {
      std::string text = print(child);
      return parens ? "(" + text + ")" : text;
    };
    switch (n.kind) {
    case LITERAL:
      return n.text;
    case UNARY:
      // The space keeps two operators apart: a negated negation prints as - - 1 and not as the
      // token --.
      return n.op + " " + wrap(n.left, level(n.left) < 13);
    case TERNARY:
      // The condition needs parentheses around another ternary, but the last arm does not, since
      // ?: groups to the right. A comma is wrapped in any of the three places.
      return wrap(n.left, level(n.left) <= 2) + " ? " + wrap(n.right, level(n.right) <= 1)
             + " : " + wrap(n.third, level(n.third) < 2);
    case BINARY:
      break;
    }
    int mine = level_of(n.op);
    // Binary operators group to the left, so an equal level needs parentheses only on the right: a
    // - b - c, but a - (b - c).
    return wrap(n.left, level(n.left) < mine) + " " + n.op + " "
           + wrap(n.right, level(n.right) <= mine);
  }
};

std::string decimal(u128 v)
{
  if (!v)
    return "0";
  std::string text;
  while (v) {
    text.insert(text.begin(), char('0' + (unsigned) (v % 10)));
    v /= 10;
  }
  return text;
}

std::string hex(u128 v)
{
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // Runs at least once, so that zero prints as 0x0.
  do {
    text.insert(text.begin(), digits[(unsigned) (v & 15)]);
    v >>= 4;
  } while (v);
  return "0x" + text;
}

struct generator {
  std::mt19937_64 random;
  // Set anew for each case, while the random engine carries on from one case to the next.
  model *m;

  u128 random_bits()
  {
    u128 v = ((u128) random() << 64) | random();
    return v & m->mask();
  }

  int literal()
  {
    node n;
    n.kind = LITERAL;
    bool uns = random() % 4 == 0;
    u128 v;
    bool as_hex = false;
    switch (random() % 8) {
    case 0:
    case 1:
    case 2:
      // Small values keep many results in range, and the zeros among them produce divisions by
      // zero.
      v = random() % 11;
      break;
    case 3:
      v = random_bits();
      as_hex = true;
      break;
    case 4: {
      // Counts just around the three precisions, where shifts change their behaviour.
      static const unsigned shifts[] = {1, 2, 31, 32, 33, 63, 64, 65, 127, 128};
      v = shifts[random() % 10];
      break;
    }
    case 5:
      v = m->sign_bit() - 1;
      break;
    default:
      v = random_bits() >> (random() % m->precision);
      // A decimal above the signed range would be reported as unsigned.
      if (v >= m->sign_bit())
        v &= m->sign_bit() - 1;
      break;
    }
    if (!as_hex && v >= m->sign_bit())
      as_hex = true;
    // A hexadecimal literal with the sign bit set is unsigned even without a suffix, such as
    // 0x80000000 at 32 bits.
    n.literal = {v, uns || v >= m->sign_bit()};
    n.text = (as_hex ? hex(v) : decimal(v)) + (uns ? "u" : "");
    m->nodes.push_back(n);
    return (int) m->nodes.size() - 1;
  }

  int tree(int depth)
  {
    if (depth == 0 || random() % 5 == 0)
      return literal();
    // The last three entries repeat +, - and *, so these are drawn twice as often as the others.
    static const char *const binaries[] = {"+",  "-",  "*",  "/",  "%",  "<<", ">>", "<",
                                           ">",  "<=", ">=", "==", "!=", "&",  "^",  "|",
                                           "&&", "||", ",",  "+",  "-",  "*"};
    static const char *const unaries[] = {"-", "~", "!", "+"};
    node n;
    unsigned pick = random() % 20;
    if (pick < 3) {
      n.kind = UNARY;
      n.op = unaries[random() % 4];
      n.left = tree(depth - 1);
    } else if (pick < 5) {
      n.kind = TERNARY;
      n.left = tree(depth - 1);
      n.right = tree(depth - 1);
      n.third = tree(depth - 1);
    } else {
      n.kind = BINARY;
      n.op = binaries[random() % (sizeof binaries / sizeof *binaries)];
      n.left = tree(depth - 1);
      n.right = tree(depth - 1);
    }
    // Added after its children, whose recursive calls have already grown the list, so the index
    // returned is that of this node.
    m->nodes.push_back(n);
    return (int) m->nodes.size() - 1;
  }
};

struct expected_case {
  std::string expression;
  value result;            // evaluated, unless an error stops it
  bool sign_unsigned;      // the signedness the unevaluated check sees
  unsigned overflows;
  bool error;
};

void check_precision(unsigned precision, uint64_t seed, unsigned count)
{
  generator gen;
  gen.random.seed(seed);
  std::vector<expected_case> cases;
  std::string text;
  for (unsigned i = 0; i < count; i++) {
    model m;
    m.precision = precision;
    gen.m = &m;
    // Depths run from 1 to 5. The seed is fixed, so a failing case comes back on the next run.
    int root = gen.tree(1 + (int) (gen.random() % 5));
    expected_case c;
    c.expression = m.print(root);
    c.result = m.eval(root, true);
    c.overflows = m.overflows;
    c.error = m.error;
    model quiet = m;
    quiet.overflows = 0;
    quiet.error = false;
    // Nothing is evaluated in this walk, so it yields just the signedness.
    c.sign_unsigned = quiet.eval(root, false).uns;
    cases.push_back(c);
    // Ten lines a case: the value, then the signedness with the
    // expression in a branch that is not taken.
    text += "#if (" + c.expression + ") == " + hex(c.result.bits) + "u\nv\n#else\nx\n#endif\n";
    // If the expression is unsigned, the -1 is converted to a huge value and the test is false,
    // giving u; otherwise it gives s. The expression sits in the arm not taken, so it must report
    // nothing.
    text += "#if (1 ? -1 : 0 * (" + c.expression + ")) < 0\ns\n#else\nu\n#endif\n";
  }

  scratch_dir dir;
  std::string file = dir.write("random.c", text);
  library_run run;
  run.configure = [precision](preprocessor_instance *instance) {
    preprocessor_settings *settings = get_settings(instance);
    settings->target_intmax_bits = precision;
    // Sign change and pedantic warnings are turned off, so that the reports hold nothing beyond
    // the overflows and divisions by zero that the model predicts.
    settings->warn_num_sign_change = 0;
    settings->pedantic = 0;
  };
  ASSERT_TRUE(run.run(file));
  // The loop below indexes two tokens per case, so a wrong count must end the function here.
  ASSERT_EQ(run.tokens.size(), 2 * cases.size());

  std::vector<std::vector<std::string>> reports(cases.size());
  for (const library_report &report : run.reports) {
    ASSERT_GE(report.line, 1) << report.text;
    size_t index = (size_t) (report.line - 1) / 10;
    ASSERT_LT(index, cases.size()) << report.text;
    EXPECT_EQ((report.line - 1) % 10, 0) << "a report on the signedness line of case " << index
                                         << ": " << report.text << "\n  "
                                         << cases[index].expression;
    reports[index].push_back(report.text);
  }

  unsigned failures = 0;
  // Stops after ten failures, since one broken operator can spoil a great many cases.
  for (size_t i = 0; i < cases.size() && failures < 10; i++) {
    const expected_case &c = cases[i];
    // Overflows come first and the division last, which matches the order of the reports because
    // the model stops counting at the error.
    std::vector<std::string> want(c.overflows, "integer overflow in preprocessor expression");
    if (c.error)
      want.push_back("division by zero in #if");
    // A division by zero makes the #if fail, so its #else branch leaves x. Otherwise v shows that
    // the value's bits matched.
    bool ok = run.tokens[2 * i] == (c.error ? "x" : "v")
              && run.tokens[2 * i + 1] == (c.sign_unsigned ? "u" : "s") && reports[i] == want;
    if (!ok) {
      failures++;
      std::string seen;
      for (const std::string &r : reports[i])
        seen += "\n    " + r;
      ADD_FAILURE() << "precision " << precision << ", case " << i << ": " << c.expression
                    << "\n  model: " << hex(c.result.bits) << (c.result.uns ? " unsigned" : " signed")
                    << ", unevaluated " << (c.sign_unsigned ? "unsigned" : "signed") << ", "
                    << c.overflows << " overflows" << (c.error ? ", division by zero" : "")
                    << "\n  got: " << run.tokens[2 * i] << " " << run.tokens[2 * i + 1]
                    << ", reports:" << seen;
    }
  }
}

TEST(if_arithmetic, random_expressions_at_64_bits)
{
  check_precision(64, 1, 3000);
}

TEST(if_arithmetic, random_expressions_at_32_bits)
{
  check_precision(32, 2, 1500);
}

TEST(if_arithmetic, random_expressions_at_128_bits)
{
  // At this width the model has no spare bits above the precision, so mask() and fits_signed()
  // take their special paths.
  check_precision(128, 3, 1500);
}

} // namespace
